/*
 * Builds each card command as a five-byte header plus optional data, sends it over an open
 * connection and turns the answer into a status word or a negative transport code. The command
 * functions fill a local buffer, and exchange() passes it to FSI_Transmit and gets the reply back
 * in the same place. Commands that carry a PIN go through secretCommand(), which also clears that
 * buffer. Functions that return data check for success and for enough reply bytes before they
 * write to the caller's memory.
 */
#include "card.h"

#include <cstring>

namespace {

constexpr uint32_t BUFFER_SIZE = 512;
// The largest reply one block can carry, 508 bytes, which therefore always fits the 512-byte
// command buffers.
constexpr uint32_t REPLY_CAPACITY = FSI_MAX_REPLY;
constexpr int32_t SHORT_TIMEOUT_MS = 1000;
// A negative timeout selects FSI_DEFAULT_TIMEOUT_MS, so even these commands give up after 120
// seconds.
constexpr int32_t LONG_TIMEOUT_MS = -1;

// One exchange: the command in buffer[0, length), the reply into the same buffer.
// Result: a negative code, or the status word with the reply length in *replyLength.
int exchange(KOV_FSI* handle, uint8_t* buffer, uint32_t length, int32_t timeoutMs, uint32_t* replyLength) {
    *replyLength = REPLY_CAPACITY;
    // One buffer can serve both ways because FSI_Transmit copies the whole command into its own
    // block before it writes a reply.
    int result = FSI_Transmit(handle, buffer, length, buffer, replyLength, timeoutMs);
    if (result != FSI_RET_OK) {
        return result;
    }
    // Fewer than the two status bytes is no valid answer.
    if (*replyLength < 2) {
        return FSI_RET_APDU_SIZE_ERR;
    }
    // The status word is the last two bytes, high byte first, with any data before it: a reply of
    // 6 bytes ending in 90 00 gives 0x9000 and 4 data bytes.
    const int statusWord = (int(buffer[*replyLength - 2]) << 8) | buffer[*replyLength - 1];
    // 0x0000 is no status word a card gives; passed on, it would read as success.
    return statusWord != 0 ? statusWord : FSI_RET_PAYLOAD_TYPE_ERR;
}

void header(uint8_t* buffer, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t lc) {
    buffer[0] = CARD_CLA;
    buffer[1] = ins;
    buffer[2] = p1;
    buffer[3] = p2;
    buffer[4] = lc;
}

// Appends a length-prefixed secret at buffer[at]; returns the new end.
uint32_t putSecret(uint8_t* buffer, uint32_t at, const uint8_t* secret, uint32_t length) {
    // The length must fit one byte, so callers check it against CARD_MAX_DATA first. A 4-byte PIN
    // put at 5 has its length in byte 5 and its content in bytes 6 to 9, and 10 is returned.
    buffer[at++] = static_cast<uint8_t>(length);
    if (length > 0) {
        std::memcpy(buffer + at, secret, length);
    }
    return at + length;
}

// A null pointer is accepted with length 0; putSecret() then writes just a zero length byte and
// copies nothing.
bool validSecret(const uint8_t* secret, uint32_t length) {
    return secret != nullptr || length == 0;
}

int simpleCommand(KOV_FSI* handle, uint8_t ins, uint8_t p1, uint8_t p2, int32_t timeoutMs) {
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, ins, p1, p2, 0);
    uint32_t replyLength = 0;
    return exchange(handle, buffer, 5, timeoutMs, &replyLength);
}

// Commands that carry secrets: the local buffer is wiped before it goes out of scope.
int secretCommand(KOV_FSI* handle, uint8_t* buffer, uint32_t length, int32_t timeoutMs) {
    uint32_t replyLength = 0;
    int result = exchange(handle, buffer, length, timeoutMs, &replyLength);
    // The whole buffer is cleared, on failure too, because a short reply overwrites only the start
    // of the command and leaves the rest of the PIN behind.
    cardWipeSecret(buffer, BUFFER_SIZE);
    return result;
}

} // namespace

// The volatile writes count as visible effects, so they stay even when the memory is never read
// again. A null pointer does nothing.
void cardWipeSecret(void* data, uint32_t length) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (uint32_t i = 0; bytes && i < length; ++i) {
        bytes[i] = 0;
    }
}

int cmdActivate(KOV_FSI* handle, const uint8_t* pin, uint32_t pinLength, const uint8_t* adminPin,
                uint32_t adminPinLength, uint8_t retryCounter) {
    if (!validSecret(pin, pinLength) || !validSecret(adminPin, adminPinLength)) {
        return FSI_RET_INVALID_PARAMETER;
    }
    // Checked as 64-bit so that huge lengths cannot wrap around the limit.
    const uint64_t dataLength = uint64_t(pinLength) + adminPinLength + 3;
    // The 3 extra bytes are two length prefixes and the retry counter. PINs of 4 and 8 bytes give
    // 15 data bytes, so the command ends at 20 with its header; together the PINs may take 252
    // bytes.
    if (dataLength > CARD_MAX_DATA) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, CARD_INS_ACTIVATE, 0x01, 0x00, static_cast<uint8_t>(dataLength));
    uint32_t end = putSecret(buffer, 5, pin, pinLength);
    end = putSecret(buffer, end, adminPin, adminPinLength);
    buffer[end++] = retryCounter;
    return secretCommand(handle, buffer, end, LONG_TIMEOUT_MS);
}

int cmdDeactivate(KOV_FSI* handle, const uint8_t* adminPin, uint32_t adminPinLength) {
    if (!validSecret(adminPin, adminPinLength)) {
        return FSI_RET_INVALID_PARAMETER;
    }
    // One byte goes to the length prefix, which leaves at most 254 for the PIN.
    if (uint64_t(adminPinLength) + 1 > CARD_MAX_DATA) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, CARD_INS_DEACTIVATE, 0x00, 0x00, static_cast<uint8_t>(adminPinLength + 1));
    uint32_t end = putSecret(buffer, 5, adminPin, adminPinLength);
    return secretCommand(handle, buffer, end, SHORT_TIMEOUT_MS);
}

int cmdLogin(KOV_FSI* handle, const uint8_t* pin, uint32_t pinLength) {
    if (!validSecret(pin, pinLength)) {
        return FSI_RET_INVALID_PARAMETER;
    }
    if (uint64_t(pinLength) + 1 > CARD_MAX_DATA) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, CARD_INS_LOGIN, 0x00, 0x00, static_cast<uint8_t>(pinLength + 1));
    uint32_t end = putSecret(buffer, 5, pin, pinLength);
    return secretCommand(handle, buffer, end, SHORT_TIMEOUT_MS);
}

int cmdLogout(KOV_FSI* handle) {
    return simpleCommand(handle, CARD_INS_LOGOUT, 0x00, 0x00, SHORT_TIMEOUT_MS);
}

int cmdErase(KOV_FSI* handle, uint8_t mode) {
    return simpleCommand(handle, CARD_INS_ERASE, 0x00, mode, LONG_TIMEOUT_MS);
}

// The card's own answer for this command, SW_READ_ONLY_SET, is mapped to SW_SUCCESS so that
// callers test for one success value. Other results pass through unchanged.
int cmdSetReadOnly(KOV_FSI* handle) {
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, CARD_INS_SET_READ_ONLY, 0x01, 0x00, 0x04);
    std::memset(buffer + 5, 0xFF, 4);
    uint32_t replyLength = 0;
    int result = exchange(handle, buffer, 9, SHORT_TIMEOUT_MS, &replyLength);
    return result == SW_READ_ONLY_SET ? SW_SUCCESS : result;
}

int cmdSetReadWrite(KOV_FSI* handle) {
    return simpleCommand(handle, CARD_INS_SET_READ_ONLY, 0x00, 0x00, SHORT_TIMEOUT_MS);
}

// The status is filled in only on success; after any other result the caller's structure is as it
// was.
int cmdGetStatus(KOV_FSI* handle, CardStatus* status) {
    if (!status) {
        return FSI_RET_INVALID_PARAMETER;
    }
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, CARD_INS_GET, 0x00, 0x00, 0x00);
    uint32_t replyLength = 0;
    int result = exchange(handle, buffer, 5, SHORT_TIMEOUT_MS, &replyLength);
    if (result != SW_SUCCESS) {
        return result;
    }
    // This cannot wrap below zero, since exchange() refuses replies shorter than the two status
    // bytes.
    const uint32_t dataLength = replyLength - 2;
    // A status record without its 14 fixed bytes cannot be read.
    if (dataLength < 14) {
        return FSI_RET_APDU_SIZE_ERR;
    }
    status->state = buffer[1];
    status->loginRetryCounter = buffer[2];
    status->deactivateRetryCounter = buffer[3];
    // Read-only is reported only when all four bytes are 0xFF, the same pattern cmdSetReadOnly()
    // sends; one differing byte makes it false.
    status->readOnly = buffer[10] == 0xFF && buffer[11] == 0xFF && buffer[12] == 0xFF && buffer[13] == 0xFF;
    // The flags byte follows the fixed part and may be absent, in which case the flags read as 0.
    status->securityFlags = dataLength >= 15 ? buffer[14] : 0;
    return SW_SUCCESS;
}

int cmdGetFirmwareVersion(KOV_FSI* handle, uint32_t* version) {
    if (!version) {
        return FSI_RET_INVALID_PARAMETER;
    }
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, CARD_INS_GET, 0x02, 0x00, 0x00);
    uint32_t replyLength = 0;
    int result = exchange(handle, buffer, 5, SHORT_TIMEOUT_MS, &replyLength);
    if (result != SW_SUCCESS) {
        return result;
    }
    // The version needs four data bytes, taken high byte first: 01 02 03 04 becomes 0x01020304.
    if (replyLength - 2 < 4) {
        return FSI_RET_APDU_SIZE_ERR;
    }
    *version = (uint32_t(buffer[0]) << 24) | (uint32_t(buffer[1]) << 16) | (uint32_t(buffer[2]) << 8) | buffer[3];
    return SW_SUCCESS;
}

int cmdGetControllerId(KOV_FSI* handle, uint8_t* out, uint32_t* length) {
    if (!out || !length) {
        return FSI_RET_INVALID_PARAMETER;
    }
    uint8_t buffer[BUFFER_SIZE] = {};
    header(buffer, CARD_INS_GET, 0x06, 0x00, 0x00);
    uint32_t replyLength = 0;
    int result = exchange(handle, buffer, 5, SHORT_TIMEOUT_MS, &replyLength);
    if (result != SW_SUCCESS) {
        return result;
    }
    const uint32_t idLength = replyLength - 2;
    // On entry the length is the capacity of the output. When the identifier does not fit, nothing
    // is copied and the length keeps that capacity, not the size needed.
    if (idLength > *length) {
        return FSI_RET_BUFFER_SIZE_ERR;
    }
    std::memcpy(out, buffer, idLength);
    *length = idLength;
    return SW_SUCCESS;
}
