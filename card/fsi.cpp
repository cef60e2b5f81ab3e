#include "fsi.h"

#include "card.h"
#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct KOV_FSI {
    uint8_t* blockBuffer;
    void* volume;
    char* mountPoint;
    uint8_t* savedFirstSector;
    uint32_t savedLength;
    uint32_t commandBlockOffset;
    // The command block's original content, put back when no card answered the
    // request: on an ordinary disk that place belongs to its file system, and our
    // request would corrupt it.
    uint8_t* savedCommandBlock;
    bool commandBlockSaved;
    // A request was written and no card has answered it yet.
    bool requestUnanswered;
};

namespace {

const FSI_Platform& platform() {
    return *FSI_GetPlatform();
}

void releaseBlock(uint8_t* block) {
    if (block) {
        platform().freeBlock(platform().context, block, FSI_BLOCK_SIZE);
    }
}

uint8_t* allocateBlock() {
    void* block = platform().allocBlock(platform().context, FSI_BLOCK_SIZE);
    if (block) {
        std::memset(block, 0, FSI_BLOCK_SIZE);
    }
    return static_cast<uint8_t*>(block);
}

bool isRequestBlock(const uint8_t* block) {
    return std::memcmp(block, FSI_requestSignature, FSI_SIGNATURE_SIZE) == 0;
}

bool transferBlock(KOV_FSI* handle, uint64_t offset, uint8_t* buffer, bool write) {
    const FSI_Platform& p = platform();
    long moved = write ? p.writeAt(p.context, handle->volume, offset, buffer, FSI_BLOCK_SIZE)
                       : p.readAt(p.context, handle->volume, offset, buffer, FSI_BLOCK_SIZE);
    return moved == static_cast<long>(FSI_BLOCK_SIZE);
}

} // namespace

int FSI_LastSystemError() {
    const FSI_Platform& p = platform();
    return p.lastError(p.context);
}

namespace {

// What an open has taken so far; a failing step gives all of it back, newest first.
struct OpenResources {
    uint8_t* savedFirstSector = nullptr;
    void* volume = nullptr;
    bool volumeOpen = false;
    KOV_FSI* record = nullptr;
    char* mountPointCopy = nullptr;
    uint8_t* blockBuffer = nullptr;
    uint8_t* savedCommandBlock = nullptr;

    int release(int result) {
        releaseBlock(savedCommandBlock);
        releaseBlock(blockBuffer);
        std::free(mountPointCopy);
        delete record;
        if (volumeOpen) {
            platform().closeVolume(platform().context, volume);
        }
        releaseBlock(savedFirstSector);
        return result;
    }
};

int openConnection(const char* mountPoint, int access, KOV_FSI** handle) {
    FSI_ClearSystemError();
    if (!mountPoint || !handle) {
        return FSI_RET_INVALID_PARAMETER;
    }
    const FSI_Platform& p = platform();
    OpenResources taken;
    taken.savedFirstSector = allocateBlock();
    if (!taken.savedFirstSector) {
        return taken.release(FSI_RET_MEM_ALLOC_ERR);
    }
    if (p.openVolume(p.context, mountPoint, access, &taken.volume) != 0) {
        return taken.release(FSI_RET_OPEN_ERR);
    }
    taken.volumeOpen = true;
    // A refused dismount with error 0 is no real failure: the volume was not mounted.
    if (!p.lockVolume(p.context, taken.volume) && !p.dismountVolume(p.context, taken.volume, FSI_DISMOUNT_AT_OPEN) &&
        p.lastError(p.context) != 0) {
        return taken.release(FSI_RET_OPEN_ERR);
    }
    if (p.readAt(p.context, taken.volume, 0, taken.savedFirstSector, FSI_BLOCK_SIZE) !=
        static_cast<long>(FSI_BLOCK_SIZE)) {
        return taken.release(FSI_RET_OPEN_ERR);
    }
    const size_t mountPointLength = std::strlen(mountPoint);
    taken.record = new (std::nothrow) KOV_FSI{};
    taken.mountPointCopy = taken.record ? static_cast<char*>(std::malloc(mountPointLength + 1)) : nullptr;
    taken.blockBuffer = taken.mountPointCopy ? allocateBlock() : nullptr;
    taken.savedCommandBlock = taken.blockBuffer ? allocateBlock() : nullptr;
    if (!taken.savedCommandBlock) {
        return taken.release(FSI_RET_MEM_ALLOC_ERR);
    }
    std::memcpy(taken.mountPointCopy, mountPoint, mountPointLength + 1);
    KOV_FSI* record = taken.record;
    record->blockBuffer = taken.blockBuffer;
    record->volume = taken.volume;
    record->mountPoint = taken.mountPointCopy;
    record->savedFirstSector = taken.savedFirstSector;
    record->savedLength = FSI_BLOCK_SIZE;
    record->commandBlockOffset = FSI_COMMAND_BLOCK_OFFSET;
    record->savedCommandBlock = taken.savedCommandBlock;
    // A card answers its command block with a reply, so what we read here is only
    // needed on a plain medium; a failed read just means nothing can be restored.
    record->commandBlockSaved = transferBlock(record, FSI_COMMAND_BLOCK_OFFSET, taken.savedCommandBlock, false);
    record->requestUnanswered = false;
    *handle = record;
    return FSI_RET_OK;
}

} // namespace

int FSI_Open(const char* mountPoint, KOV_FSI** handle) {
    return openConnection(mountPoint, FSI_ACCESS_EXCLUSIVE, handle);
}

int FSI_OpenForChange(const char* mountPoint, KOV_FSI** handle) {
    return openConnection(mountPoint, FSI_ACCESS_CHANGE, handle);
}

int FSI_WriteBlock(KOV_FSI* handle) {
    FSI_ClearSystemError();
    if (!handle) {
        return FSI_RET_INVALID_PARAMETER;
    }
    // Set before the transfer: a failed write may still have changed the block.
    handle->requestUnanswered = true;
    return transferBlock(handle, handle->commandBlockOffset, handle->blockBuffer, true) ? FSI_RET_OK
                                                                                        : FSI_RET_WRITE_ERR;
}

int FSI_SendRequest(KOV_FSI* handle, uint8_t payloadType, const uint8_t* data, uint32_t length) {
    FSI_ClearSystemError();
    if (!handle || (length > 0 && !data)) {
        return FSI_RET_INVALID_PARAMETER;
    }
    if (length > FSI_MAX_PAYLOAD) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    uint8_t* block = handle->blockBuffer;
    uint32_t remaining = length;
    const uint8_t* next = data;
    auto writeHeader = [&](uint8_t continuation, uint32_t count) {
        std::memcpy(block, FSI_requestSignature, FSI_SIGNATURE_SIZE);
        block[32] = payloadType;
        block[33] = continuation;
        block[34] = static_cast<uint8_t>(count >> 8);
        block[35] = static_cast<uint8_t>(count & 0xFF);
    };
    while (remaining > FSI_MAX_BLOCK_PAYLOAD) {
        writeHeader(1, FSI_MAX_BLOCK_PAYLOAD);
        std::memcpy(block + FSI_HEADER_SIZE, next, FSI_MAX_BLOCK_PAYLOAD);
        if (FSI_WriteBlock(handle) != FSI_RET_OK) {
            return FSI_RET_WRITE_ERR;
        }
        next += FSI_MAX_BLOCK_PAYLOAD;
        remaining -= FSI_MAX_BLOCK_PAYLOAD;
    }
    if (remaining > FSI_MAX_BLOCK_PAYLOAD) {
        return FSI_INTERNAL_ERROR;
    }
    writeHeader(0, remaining);
    if (remaining > 0) {
        std::memcpy(block + FSI_HEADER_SIZE, next, remaining);
    }
    return FSI_WriteBlock(handle) == FSI_RET_OK ? FSI_RET_OK : FSI_RET_WRITE_ERR;
}

int FSI_ReceiveReply(KOV_FSI* handle, uint8_t expectedType, uint8_t* reply, uint32_t* replyLength, int32_t timeoutMs) {
    FSI_ClearSystemError();
    if (!handle || !reply || !replyLength || *replyLength < 2) {
        return FSI_RET_INVALID_PARAMETER;
    }
    const FSI_Platform& p = platform();
    const uint32_t timeout = timeoutMs < 0 ? static_cast<uint32_t>(FSI_DEFAULT_TIMEOUT_MS) : uint32_t(timeoutMs);
    const uint32_t start = p.tickMs(p.context);
    uint8_t* block = handle->blockBuffer;
    for (;;) {
        if (!transferBlock(handle, handle->commandBlockOffset, block, false)) {
            return FSI_RET_READ_ERR;
        }
        if (isRequestBlock(block)) {
            // Our request still lies on the medium, whatever was read before it: it gets its data back.
            handle->requestUnanswered = true;
            return FSI_FSI_NOT_SUPPORTED;
        }
        handle->requestUnanswered = false;
        if (block[0] != FSI_PAYLOAD_BUSY) {
            break;
        }
        p.sleepMs(p.context, FSI_POLL_INTERVAL_MS);
        if (static_cast<uint32_t>(p.tickMs(p.context) - start) >= timeout) {
            reply[0] = static_cast<uint8_t>(SW_NO_ANSWER >> 8);
            reply[1] = static_cast<uint8_t>(SW_NO_ANSWER & 0xFF);
            *replyLength = 2;
            return FSI_RET_TIMEOUT;
        }
    }
    if (block[0] != expectedType) {
        return FSI_RET_PAYLOAD_TYPE_ERR;
    }
    const uint32_t length = (uint32_t(block[2]) << 8) | block[3];
    if (length > *replyLength) {
        return FSI_RET_INVALID_PARAMETER;
    }
    *replyLength = length;
    if (length > FSI_MAX_PAYLOAD) {
        return FSI_RET_APDU_SIZE_ERR;
    }
    // Only one block is read; a length beyond it cannot be honoured.
    if (length > FSI_MAX_REPLY) {
        return FSI_RET_APDU_SIZE_ERR;
    }
    std::memcpy(reply, block + 4, length);
    return FSI_RET_OK;
}

int FSI_Transmit(KOV_FSI* handle, const uint8_t* command, uint32_t commandLength, uint8_t* reply, uint32_t* replyLength,
                 int32_t timeoutMs) {
    FSI_ClearSystemError();
    if (!handle) {
        return FSI_RET_INVALID_PARAMETER;
    }
    int result = FSI_SendRequest(handle, FSI_PAYLOAD_COMMAND, command, commandLength);
    if (result != FSI_RET_OK) {
        return result;
    }
    return FSI_ReceiveReply(handle, FSI_PAYLOAD_REPLY, reply, replyLength, timeoutMs);
}

// Not cleared here: a close ends a sequence whose failure the caller may still
// be about to report, and its own failures set their error.
int FSI_Close(KOV_FSI* handle) {
    if (!handle) {
        return FSI_RET_INVALID_PARAMETER;
    }
    const FSI_Platform& p = platform();
    bool failed = false;
    if (handle->requestUnanswered && handle->commandBlockSaved) {
        // Put the medium's own data back before anything else touches it.
        if (!transferBlock(handle, handle->commandBlockOffset, handle->savedCommandBlock, true)) {
            failed = true;
        }
    }
    if (p.writeAt(p.context, handle->volume, 0, handle->savedFirstSector, handle->savedLength) !=
        static_cast<long>(handle->savedLength)) {
        p.closeVolume(p.context, handle->volume);
        failed = true;
    } else if (!p.dismountVolume(p.context, handle->volume, FSI_DISMOUNT_AT_CLOSE)) {
        p.closeVolume(p.context, handle->volume);
        failed = true;
    } else {
        if (!p.unlockVolume(p.context, handle->volume)) {
            failed = true;
        }
        p.closeVolume(p.context, handle->volume);
    }
    // The block buffer last carried a request, possibly with a PIN in it.
    cardWipeSecret(handle->blockBuffer, FSI_BLOCK_SIZE);
    releaseBlock(handle->savedFirstSector);
    releaseBlock(handle->blockBuffer);
    releaseBlock(handle->savedCommandBlock);
    std::free(handle->mountPoint);
    delete handle;
    return failed ? FSI_RET_CLOSE_ERR : FSI_RET_OK;
}
