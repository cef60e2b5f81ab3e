/*
 * Carries out a card operation as one short connection: open with retries, send one command,
 * close, and, where the command asks for it, make the system read the volume again. The card
 * functions pack their arguments into a stack object and pass it with a captureless lambda through
 * run to runCardCommand, which turns SW_SUCCESS into 0 and hands other results back unchanged. The
 * refresh and the raw sector read use the platform's volume calls directly. No state is kept here
 * between calls.
 */
#include "card.h"
#include "platform.h"

namespace {

constexpr int OPEN_ATTEMPTS = 3;
constexpr uint32_t OPEN_RETRY_PAUSE_MS = 100;
constexpr uint32_t REFRESH_STEP_MS = 20;
constexpr uint32_t REFRESH_LIMIT_MS = 30000;

// Borrowed bytes: nothing is copied or freed here, so the caller's buffer must stay valid until
// the call returns.
struct Secret {
    const uint8_t* data;
    uint32_t length;
};

// Bytes of the well-formed UTF-8 sequence at text[0, length), with the UTF-16
// units it stands for in *units; a byte that starts no such sequence is 1 and 1.
uint32_t utf8SequenceLength(const uint8_t* text, uint32_t length, uint32_t* units) {
    *units = 1;
    // length must be at least 1, since the first byte is read unchecked. E2 82 AC gives 3 bytes
    // and 1 unit, F0 9F 98 80 gives 4 and 2, and a lone E2 gives 1 and 1, so a caller's loop
    // always moves on.
    const uint8_t lead = text[0];
    uint32_t size = 0;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return 1;
    }
    // The length is tested first, so a sequence cut off at the end is never read past.
    if (length < size || text[1] < low || text[1] > high) {
        return 1;
    }
    for (uint32_t i = 2; i < size; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) {
            return 1;
        }
    }
    *units = size == 4 ? 2 : 1;
    return size;
}

int run(const char* mountPoint, int (*command)(KOV_FSI*, void*), void* context, bool refresh) {
    return runCardCommand(mountPoint, CardCommand{command, context}, refresh);
}

int openWithRetry(int (*open)(const char*, KOV_FSI**), const char* mountPoint, KOV_FSI** handle) {
    const FSI_Platform& p = *FSI_GetPlatform();
    int result = FSI_RET_OPEN_ERR;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        result = open(mountPoint, handle);
        if (result == FSI_RET_OK) {
            return FSI_RET_OK;
        }
        p.sleepMs(p.context, OPEN_RETRY_PAUSE_MS);
    }
    return result;
}

} // namespace

int openConnectionWithRetry(const char* mountPoint, KOV_FSI** handle) {
    return openWithRetry(FSI_Open, mountPoint, handle);
}

int refreshVolume(const char* mountPoint) {
    FSI_ClearSystemError();
    if (!mountPoint) {
        return FSI_RET_VOLUME_REFRESH_ERR;
    }
    const FSI_Platform& p = *FSI_GetPlatform();
    void* volume = nullptr;
    if (p.openVolume(p.context, mountPoint, FSI_ACCESS_REFRESH, &volume) != 0) {
        return FSI_RET_VOLUME_REFRESH_ERR;
    }
    // Counted in steps rather than measured, so the limit holds however long each refused request takes.
    uint32_t waited = 0;
    int granted;
    // 0 means refused for now and is asked again; 1 and -1 both end the loop at once. The limit is
    // tested before each pause, so a request refused throughout is made 1502 times with 1501
    // pauses of 20 ms, and granted is still 0 on leaving.
    while ((granted = p.dismountVolume(p.context, volume, FSI_DISMOUNT_REFRESH)) == 0) {
        if (waited > REFRESH_LIMIT_MS) {
            break;
        }
        p.sleepMs(p.context, REFRESH_STEP_MS);
        waited += REFRESH_STEP_MS;
    }
    p.closeVolume(p.context, volume);
    return granted > 0 ? 0 : FSI_RET_VOLUME_REFRESH_ERR;
}

int runCardCommand(const char* mountPoint, CardCommand command, bool refreshAfterSuccess) {
    FSI_ClearSystemError();
    if (!command.run) {
        return FSI_RET_INVALID_PARAMETER;
    }
    KOV_FSI* handle = nullptr;
    // A command that changes the content must not run under a live file system.
    int result = openWithRetry(refreshAfterSuccess ? FSI_OpenForChange : FSI_Open, mountPoint, &handle);
    if (result != FSI_RET_OK) {
        return result;
    }
    result = command.run(handle, command.context);
    // Closing first releases the lock, which the refresh needs.
    FSI_Close(handle);
    if (result != SW_SUCCESS) {
        return result;
    }
    // The command has already taken effect here, so an error from this refresh does not mean that
    // the card refused the command.
    return refreshAfterSuccess ? refreshVolume(mountPoint) : 0;
}

int cardStatus(const char* mountPoint, int* state, int* readOnly, int* loginRetryCounter, int* deactivateRetryCounter,
               int* securityFlags) {
    // Cleared here as well as in runCardCommand, so that a refusal of the arguments does not leave
    // an earlier call's error behind.
    FSI_ClearSystemError();
    if (!state || !readOnly || !loginRetryCounter || !deactivateRetryCounter || !securityFlags) {
        return FSI_RET_INVALID_PARAMETER;
    }
    // Filled locally, so the caller's five values stay untouched unless the command succeeds.
    CardStatus status{};
    int result = run(
        mountPoint, [](KOV_FSI* h, void* c) { return cmdGetStatus(h, static_cast<CardStatus*>(c)); }, &status, false);
    if (result == 0) {
        *state = status.state;
        *readOnly = status.readOnly ? 1 : 0;
        *loginRetryCounter = status.loginRetryCounter;
        *deactivateRetryCounter = status.deactivateRetryCounter;
        *securityFlags = status.securityFlags;
    }
    return result;
}

int cardFirmwareVersion(const char* mountPoint, uint32_t* version) {
    FSI_ClearSystemError();
    if (!version) {
        return FSI_RET_INVALID_PARAMETER;
    }
    return run(
        mountPoint, [](KOV_FSI* h, void* c) { return cmdGetFirmwareVersion(h, static_cast<uint32_t*>(c)); }, version,
        false);
}

int cardControllerId(const char* mountPoint, uint8_t* buffer, uint32_t* length) {
    FSI_ClearSystemError();
    if (!buffer || !length) {
        return FSI_RET_INVALID_PARAMETER;
    }
    // A command gets a single context pointer, so both arguments travel in one struct; it can live
    // on the stack because run returns only after the command has.
    struct Out {
        uint8_t* buffer;
        uint32_t* length;
    } out{buffer, length};
    return run(
        mountPoint,
        [](KOV_FSI* h, void* c) {
            auto* o = static_cast<Out*>(c);
            return cmdGetControllerId(h, o->buffer, o->length);
        },
        &out, false);
}

int cardActivate(const char* mountPoint, const uint8_t* pin, uint32_t pinLength, const uint8_t* adminPin,
                 uint32_t adminPinLength, uint8_t retryCounter) {
    FSI_ClearSystemError();
    // Checked before the card is opened: an oversized command is never sent.
    if (uint64_t(pinLength) + adminPinLength + 3 > CARD_MAX_DATA) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    struct Args {
        Secret pin, adminPin;
        uint8_t retryCounter;
    } args{{pin, pinLength}, {adminPin, adminPinLength}, retryCounter};
    return run(
        mountPoint,
        [](KOV_FSI* h, void* c) {
            auto* a = static_cast<Args*>(c);
            return cmdActivate(h, a->pin.data, a->pin.length, a->adminPin.data, a->adminPin.length, a->retryCounter);
        },
        &args, true);
}

int cardDeactivate(const char* mountPoint, const uint8_t* adminPin, uint32_t adminPinLength) {
    FSI_ClearSystemError();
    // Added in 64 bits: a length of 4294967295 plus 1 would wrap to 0 in 32 bits and pass the
    // check.
    if (uint64_t(adminPinLength) + 1 > CARD_MAX_DATA) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    Secret secret{adminPin, adminPinLength};
    return run(
        mountPoint,
        [](KOV_FSI* h, void* c) {
            auto* s = static_cast<Secret*>(c);
            return cmdDeactivate(h, s->data, s->length);
        },
        &secret, true);
}

int cardLogin(const char* mountPoint, const uint8_t* pin, uint32_t pinLength) {
    FSI_ClearSystemError();
    if (uint64_t(pinLength) + 1 > CARD_MAX_DATA) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    Secret secret{pin, pinLength};
    return run(
        mountPoint,
        [](KOV_FSI* h, void* c) {
            auto* s = static_cast<Secret*>(c);
            return cmdLogin(h, s->data, s->length);
        },
        &secret, true);
}

int cardLogout(const char* mountPoint) {
    return run(
        mountPoint, [](KOV_FSI* h, void*) { return cmdLogout(h); }, nullptr, true);
}

int cardWipeContent(const char* mountPoint) {
    return run(
        mountPoint, [](KOV_FSI* h, void*) { return cmdErase(h, CARD_ERASE_WIPE); }, nullptr, true);
}

int cardFactoryReset(const char* mountPoint) {
    return run(
        mountPoint, [](KOV_FSI* h, void*) { return cmdErase(h, CARD_ERASE_FACTORY_RESET); }, nullptr, true);
}

// The false makes this a plain FSI_Open with no refresh afterwards, unlike login, logout and the
// erase commands.
int cardSetReadOnly(const char* mountPoint) {
    return run(
        mountPoint, [](KOV_FSI* h, void*) { return cmdSetReadOnly(h); }, nullptr, false);
}

int cardSetReadWrite(const char* mountPoint) {
    return run(
        mountPoint, [](KOV_FSI* h, void*) { return cmdSetReadWrite(h); }, nullptr, false);
}

// Copies the PIN and appends '0' bytes until it counts CARD_ADMIN_PIN_MIN UTF-16 units: a PIN
// three units short gets three zeros, and one long enough is copied unchanged. *adminPinLength is
// the buffer's capacity on entry and the bytes written on success; on an error it keeps its value.
// An empty PIN, for which the pointer may be null, gives zeros only.
int adminPinFromPin(const uint8_t* pin, uint32_t pinLength, uint8_t* adminPin, uint32_t* adminPinLength) {
    if ((!pin && pinLength > 0) || !adminPin || !adminPinLength) {
        return FSI_RET_INVALID_PARAMETER;
    }
    uint32_t characters = 0;
    for (uint32_t at = 0; at < pinLength && characters < CARD_ADMIN_PIN_MIN;) {
        uint32_t units = 1;
        at += utf8SequenceLength(pin + at, pinLength - at, &units);
        characters += units;
    }
    // The last step may add two units and end one above the minimum, so the comparison keeps the
    // unsigned subtraction from wrapping.
    const uint32_t padding = characters < CARD_ADMIN_PIN_MIN ? CARD_ADMIN_PIN_MIN - characters : 0;
    if (uint64_t(pinLength) + padding > *adminPinLength) {
        return FSI_RET_BUFFER_SIZE_ERR;
    }
    for (uint32_t i = 0; i < pinLength; ++i) {
        adminPin[i] = pin[i];
    }
    for (uint32_t i = 0; i < padding; ++i) {
        adminPin[pinLength + i] = uint8_t('0');
    }
    *adminPinLength = pinLength + padding;
    return 0;
}

int cardReadRawSector(const char* mountPoint, uint32_t sector, uint8_t* buffer512) {
    FSI_ClearSystemError();
    if (!mountPoint || !buffer512) {
        return FSI_RET_INVALID_PARAMETER;
    }
    const FSI_Platform& p = *FSI_GetPlatform();
    // Read through an aligned block, as unbuffered I/O needs one and the caller's buffer may lie
    // anywhere.
    void* block = p.allocBlock(p.context, FSI_BLOCK_SIZE);
    if (!block) {
        return FSI_RET_MEM_ALLOC_ERR;
    }
    void* volume = nullptr;
    int result = FSI_RET_OK;
    if (p.openVolume(p.context, mountPoint, FSI_ACCESS_READ, &volume) != 0) {
        result = FSI_RET_OPEN_ERR;
    } else {
        // Widened before multiplying: with 512-byte sectors, sector 8388608 starts at 4294967296,
        // which would be 0 in 32 bits.
        const uint64_t offset = uint64_t(sector) * FSI_BLOCK_SIZE;
        // The sector is read twice and the second read is the one kept.
        for (int pass = 0; pass < 2 && result == FSI_RET_OK; ++pass) {
            // A short read, as at the end of an image file, counts as a failure too and ends the
            // loop.
            if (p.readAt(p.context, volume, offset, block, FSI_BLOCK_SIZE) != static_cast<long>(FSI_BLOCK_SIZE)) {
                result = FSI_RET_READ_ERR;
            }
        }
        p.closeVolume(p.context, volume);
    }
    if (result == FSI_RET_OK) {
        // buffer512 is written only after both reads succeeded.
        for (uint32_t i = 0; i < FSI_BLOCK_SIZE; ++i) {
            buffer512[i] = static_cast<uint8_t*>(block)[i];
        }
    }
    p.freeBlock(p.context, block, FSI_BLOCK_SIZE);
    return result;
}
