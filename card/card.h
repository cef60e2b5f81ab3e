// Card command set and the card operations both programs call.
#pragma once

#include "fsi.h"

#include <cstdint>

enum CardState : uint8_t {
    CARD_STATE_TRANSPARENT = 0,
    CARD_STATE_UNLOCKED = 1,
    CARD_STATE_LOCKED = 2,
};

struct CardStatus {
    uint8_t state;
    bool readOnly;
    uint8_t loginRetryCounter;
    uint8_t deactivateRetryCounter;
    uint8_t securityFlags;
};

// Card status words the system gives a meaning to.
constexpr int SW_SUCCESS = 0x9000;
constexpr int SW_READ_ONLY_SET = 0x6F01;
constexpr int SW_WRONG_PIN = 0x6F02;
constexpr int SW_RETRY_EXCEEDED = 0x6F03;
constexpr int SW_RETRY_NOW_EXCEEDED = 0x6F04;
constexpr int SW_PIN_LENGTH = 0x6F05;
constexpr int SW_NO_FAT32 = 0x6F0B;
// What the library puts in the reply of an exchange the card did not answer in time.
constexpr int SW_NO_ANSWER = 0x6200;

constexpr uint8_t CARD_CLA = 0xFF;
constexpr uint8_t CARD_INS_ACTIVATE = 0x10;
constexpr uint8_t CARD_INS_DEACTIVATE = 0x20;
constexpr uint8_t CARD_INS_LOGIN = 0x30;
constexpr uint8_t CARD_INS_LOGOUT = 0x31;
constexpr uint8_t CARD_INS_SET_READ_ONLY = 0x53;
constexpr uint8_t CARD_INS_ERASE = 0x60;
constexpr uint8_t CARD_INS_GET = 0x70;
constexpr uint8_t CARD_ERASE_WIPE = 3;
constexpr uint8_t CARD_ERASE_FACTORY_RESET = 4;
constexpr uint32_t CARD_MAX_DATA = 255;
constexpr uint32_t CARD_CONTROLLER_ID_CAPACITY = 64;
constexpr uint32_t CARD_ADMIN_PIN_MIN = 8;

// Command functions: one exchange on an open connection. Result: a negative
// code, or the card's status word (0x9000 on success).
int cmdActivate(KOV_FSI* handle, const uint8_t* pin, uint32_t pinLength, const uint8_t* adminPin,
                uint32_t adminPinLength, uint8_t retryCounter);
int cmdDeactivate(KOV_FSI* handle, const uint8_t* adminPin, uint32_t adminPinLength);
int cmdLogin(KOV_FSI* handle, const uint8_t* pin, uint32_t pinLength);
int cmdLogout(KOV_FSI* handle);
int cmdErase(KOV_FSI* handle, uint8_t mode);
int cmdSetReadOnly(KOV_FSI* handle);
int cmdSetReadWrite(KOV_FSI* handle);
int cmdGetStatus(KOV_FSI* handle, CardStatus* status);
int cmdGetFirmwareVersion(KOV_FSI* handle, uint32_t* version);
int cmdGetControllerId(KOV_FSI* handle, uint8_t* buffer, uint32_t* length);

// One command run on one connection; holds pointers to the caller's arguments.
struct CardCommand {
    int (*run)(KOV_FSI* handle, void* context);
    void* context;
};

int runCardCommand(const char* mountPoint, CardCommand command, bool refreshAfterSuccess);
int openConnectionWithRetry(const char* mountPoint, KOV_FSI** handle);
int refreshVolume(const char* mountPoint);

// Card operations. Result: 0 on success, a card status word, or a negative code.
int cardStatus(const char* mountPoint, int* state, int* readOnly, int* loginRetryCounter, int* deactivateRetryCounter,
               int* securityFlags);
int cardFirmwareVersion(const char* mountPoint, uint32_t* version);
int cardControllerId(const char* mountPoint, uint8_t* buffer, uint32_t* length);
int cardActivate(const char* mountPoint, const uint8_t* pin, uint32_t pinLength, const uint8_t* adminPin,
                 uint32_t adminPinLength, uint8_t retryCounter);
int cardDeactivate(const char* mountPoint, const uint8_t* adminPin, uint32_t adminPinLength);
int cardLogin(const char* mountPoint, const uint8_t* pin, uint32_t pinLength);
int cardLogout(const char* mountPoint);
int cardWipeContent(const char* mountPoint);
int cardFactoryReset(const char* mountPoint);
int cardSetReadOnly(const char* mountPoint);
int cardSetReadWrite(const char* mountPoint);

// The admin PIN derived from a user PIN in UTF-8: the PIN extended with '0' to
// 8 characters, counted as the desktop program's PIN fields count them (UTF-16
// units: a character beyond U+FFFF counts two); a byte that starts no
// well-formed UTF-8 sequence counts one, as every byte did before.
// adminPinLength: in = capacity (pinLength + 8 always suffices), out = length.
// Result 0, or FSI_RET_INVALID_PARAMETER / FSI_RET_BUFFER_SIZE_ERR.
int adminPinFromPin(const uint8_t* pin, uint32_t pinLength, uint8_t* adminPin, uint32_t* adminPinLength);

// Reads one 512-byte sector of the volume raw (twice, keeping the second read),
// shared with other users of the volume. Result 0, FSI_RET_OPEN_ERR or FSI_RET_READ_ERR.
int cardReadRawSector(const char* mountPoint, uint32_t sector, uint8_t* buffer512);

// Mounts again what an earlier run unmounted for a command and could not mount
// afterwards (it was killed, or the mount kept failing). Called once at start by
// both programs. Result 0, or FSI_RET_VOLUME_REFRESH_ERR when some stay unmounted.
int cardFinishPendingMounts();

// The name of a result of this library (an FSI_RET_* code or a status word
// named here), for logs and test reports; "unknown result" for any other.
const char* cardResultName(int code);

// Overwrites a secret in a way the optimiser keeps.
void cardWipeSecret(void* data, uint32_t length);
