// FSI command-block transport: carries one command payload to the card through
// a reserved 512-byte block of its raw volume and returns the card's reply.
#pragma once

#include <cstdint>

enum FSI_ReturnCode : int {
    FSI_RET_OK = 0,
    FSI_RET_TIMEOUT = -1,
    FSI_RET_MEM_ALLOC_ERR = -2,
    FSI_RET_OPEN_ERR = -3,
    FSI_RET_WRONG_COMM_DIR = -4,
    FSI_RET_MEM_FREE_ERR = -5,
    FSI_RET_CLOSE_ERR = -6,
    FSI_RET_APDU_SIZE_ERR = -7,
    FSI_RET_FLUSH_ERR = -8,
    FSI_RET_WRITE_ERR = -9,
    FSI_RET_FCNTL_ERR = -10,
    FSI_RET_READ_ERR = -11,
    FSI_RET_READ_BYTE_ERR = -12,
    FSI_RET_PARAM_APDU_SIZE_ERR = -13,
    FSI_RET_PAYLOAD_TYPE_ERR = -14,
    FSI_RET_INVALID_PARAMETER = -15,
    FSI_FSI_NOT_SUPPORTED = -16,
    FSI_INTERNAL_ERROR = -17,
    FSI_RET_VOLUME_REFRESH_ERR = -24,
    FSI_RET_BUFFER_SIZE_ERR = -26,
};

// Layout constants of the protocol.
constexpr uint32_t FSI_BLOCK_SIZE = 512;
constexpr uint32_t FSI_COMMAND_BLOCK_OFFSET = 2048;
constexpr uint32_t FSI_SIGNATURE_SIZE = 32;
constexpr uint32_t FSI_HEADER_SIZE = 36;
constexpr uint32_t FSI_MAX_BLOCK_PAYLOAD = 472;
constexpr uint32_t FSI_MAX_PAYLOAD = 0x7FFF;
constexpr uint32_t FSI_MAX_REPLY = FSI_BLOCK_SIZE - 4;
constexpr uint8_t FSI_PAYLOAD_COMMAND = 1;
constexpr uint8_t FSI_PAYLOAD_REPLY = 3;
constexpr uint8_t FSI_PAYLOAD_BUSY = 4;
constexpr int32_t FSI_DEFAULT_TIMEOUT_MS = 120000;
constexpr uint32_t FSI_POLL_INTERVAL_MS = 10;

// The card protocol's request signature, fixed at build time.
extern const uint8_t FSI_requestSignature[FSI_SIGNATURE_SIZE];

struct KOV_FSI;

int FSI_Open(const char* mountPoint, KOV_FSI** handle);
// As FSI_Open, for a command that changes what the card presents: the system
// gives up its view of the volume until the connection is closed.
int FSI_OpenForChange(const char* mountPoint, KOV_FSI** handle);
// replyLength: in = capacity of reply, out = bytes copied. reply may alias command.
// timeoutMs < 0 means FSI_DEFAULT_TIMEOUT_MS.
int FSI_Transmit(KOV_FSI* handle, const uint8_t* command, uint32_t commandLength, uint8_t* reply, uint32_t* replyLength,
                 int32_t timeoutMs);
int FSI_Close(KOV_FSI* handle);

int FSI_SendRequest(KOV_FSI* handle, uint8_t payloadType, const uint8_t* data, uint32_t length);
int FSI_ReceiveReply(KOV_FSI* handle, uint8_t expectedType, uint8_t* reply, uint32_t* replyLength, int32_t timeoutMs);
int FSI_WriteBlock(KOV_FSI* handle);

// The operating system's error code of the last failing platform call.
int FSI_LastSystemError();
