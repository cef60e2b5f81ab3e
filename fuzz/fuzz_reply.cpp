// Reply-block parsing of the transport: FSI_Transmit against a medium whose
// command block answers with the blocks of the input (busy replies, then a
// final one), behind the simulated platform with its fake clock.
//
// Input: capacity (2 bytes, big-endian, modulo 701), time-out selector,
// command length / 4, flags (bit 0: reply buffer is the command buffer; bit 1:
// the faulty read comes back short instead of failing; bits 2-7: which reply
// read fails, 0 for none), start of the clock (4 bytes), then the reply blocks,
// 512 bytes each, the last one padded with zeros.
#include "check.h"
#include "fsi.h"
#include "simplatform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t HEADER = 9;
constexpr uint64_t MEDIUM_SIZE = 64 * 1024;

uint8_t originalByte(size_t i) {
    return static_cast<uint8_t>(0xA5 ^ (i * 13));
}

class ScriptedMedium : public sim::BlockDevice {
public:
    std::vector<std::vector<uint8_t>> replies; // what the command block reads back, in turn
    uint32_t faultAt = 0;                      // 1-based reply read that fails; 0: none
    bool faultShort = false;

    uint32_t replyReads = 0;
    bool requested = false;
    std::vector<std::vector<uint8_t>> commandWrites;

    long hostRead(uint64_t offset, void* buffer, uint32_t length) override {
        if (offset + length > MEDIUM_SIZE) {
            return -1;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        if (offset == FSI_COMMAND_BLOCK_OFFSET && requested) {
            ++replyReads;
            if (replyReads == faultAt) {
                return faultShort ? long(length / 2) : -1;
            }
            std::memset(out, 0, length);
            if (!replies.empty()) {
                const auto& block = replies[std::min<size_t>(replyReads - 1, replies.size() - 1)];
                std::memcpy(out, block.data(), std::min<size_t>(length, block.size()));
            }
            return length;
        }
        for (uint32_t i = 0; i < length; ++i) {
            out[i] = offset == FSI_COMMAND_BLOCK_OFFSET ? originalByte(i) : 0;
        }
        return length;
    }

    long hostWrite(uint64_t offset, const void* buffer, uint32_t length) override {
        if (offset + length > MEDIUM_SIZE) {
            return -1;
        }
        if (offset == FSI_COMMAND_BLOCK_OFFSET) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            commandWrites.emplace_back(bytes, bytes + length);
            requested = true;
        }
        return length;
    }

    uint64_t size() const override { return MEDIUM_SIZE; }
};

struct Expected {
    int result;
    uint32_t replyLength; // valid for OK, TIMEOUT and APDU_SIZE_ERR
    const uint8_t* data;  // the reply bytes for OK
};

// What the protocol says the exchange must give for this script.
Expected expectedFor(const ScriptedMedium& medium, uint32_t capacity, int32_t timeoutMs) {
    if (capacity < 2) {
        return {FSI_RET_INVALID_PARAMETER, capacity, nullptr};
    }
    static const uint8_t zeros[FSI_BLOCK_SIZE] = {};
    const uint32_t timeout = timeoutMs < 0 ? uint32_t(FSI_DEFAULT_TIMEOUT_MS) : uint32_t(timeoutMs);
    uint32_t elapsed = 0;
    for (uint32_t read = 1;; ++read) {
        if (read == medium.faultAt) {
            return {FSI_RET_READ_ERR, capacity, nullptr};
        }
        const uint8_t* block = medium.replies.empty()
                                   ? zeros
                                   : medium.replies[std::min<size_t>(read - 1, medium.replies.size() - 1)].data();
        if (std::memcmp(block, FSI_requestSignature, FSI_SIGNATURE_SIZE) == 0) {
            return {FSI_FSI_NOT_SUPPORTED, capacity, nullptr};
        }
        if (block[0] == FSI_PAYLOAD_BUSY) {
            elapsed += FSI_POLL_INTERVAL_MS;
            if (elapsed >= timeout) {
                return {FSI_RET_TIMEOUT, 2, nullptr};
            }
            continue;
        }
        if (block[0] != FSI_PAYLOAD_REPLY) {
            return {FSI_RET_PAYLOAD_TYPE_ERR, capacity, nullptr};
        }
        const uint32_t length = (uint32_t(block[2]) << 8) | block[3];
        if (length > capacity) {
            return {FSI_RET_INVALID_PARAMETER, capacity, nullptr};
        }
        // One block carries at most 508 reply bytes; a longer length cannot be honoured.
        if (length > FSI_MAX_REPLY) {
            return {FSI_RET_APDU_SIZE_ERR, length, nullptr};
        }
        return {FSI_RET_OK, length, block + 4};
    }
}

// The request blocks must carry the command unchanged, chunked by 472 bytes.
void checkRequest(const ScriptedMedium& medium, const std::vector<uint8_t>& command) {
    std::vector<uint8_t> payload;
    const size_t blocks = std::max<size_t>(1, (command.size() + FSI_MAX_BLOCK_PAYLOAD - 1) / FSI_MAX_BLOCK_PAYLOAD);
    FUZZ_CHECK(medium.commandWrites.size() >= blocks);
    for (size_t i = 0; i < blocks; ++i) {
        const auto& block = medium.commandWrites[i];
        FUZZ_CHECK(block.size() == FSI_BLOCK_SIZE);
        FUZZ_CHECK(std::memcmp(block.data(), FSI_requestSignature, FSI_SIGNATURE_SIZE) == 0);
        FUZZ_CHECK(block[32] == FSI_PAYLOAD_COMMAND);
        FUZZ_CHECK(block[33] == (i + 1 < blocks ? 1 : 0));
        const uint32_t count = (uint32_t(block[34]) << 8) | block[35];
        FUZZ_CHECK(count <= FSI_MAX_BLOCK_PAYLOAD);
        FUZZ_CHECK(i + 1 == blocks || count == FSI_MAX_BLOCK_PAYLOAD);
        payload.insert(payload.end(), block.begin() + FSI_HEADER_SIZE, block.begin() + FSI_HEADER_SIZE + count);
    }
    FUZZ_CHECK(payload == command);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzcheck::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER) {
        return 0;
    }
    static sim::SimPlatform platform;
    platform.install();
    platform.resetCounters();

    const uint32_t capacity = ((uint32_t(data[0]) << 8) | data[1]) % 701;
    const int32_t timeouts[] = {-1, 0, 1000, int32_t(data[2]) * 7};
    const int32_t timeoutMs = timeouts[data[2] % 4];
    const uint32_t commandLength = uint32_t(data[3]) * 4;
    const bool alias = (data[4] & 1) != 0 && commandLength <= capacity;
    platform.setNow((uint32_t(data[5]) << 24) | (uint32_t(data[6]) << 16) | (uint32_t(data[7]) << 8) | data[8]);
    const uint32_t startClock = platform.now();

    ScriptedMedium medium;
    medium.faultShort = (data[4] & 2) != 0;
    medium.faultAt = data[4] >> 2;
    for (size_t at = HEADER; at < size; at += FSI_BLOCK_SIZE) {
        std::vector<uint8_t> block(FSI_BLOCK_SIZE, 0);
        std::memcpy(block.data(), data + at, std::min<size_t>(FSI_BLOCK_SIZE, size - at));
        medium.replies.push_back(std::move(block));
    }
    platform.attach("f:", &medium);

    std::vector<uint8_t> command(commandLength);
    for (uint32_t i = 0; i < commandLength; ++i) {
        command[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Exactly the capacity, so that a write past it is caught.
    std::unique_ptr<uint8_t[]> reply(new uint8_t[capacity]);
    if (alias && commandLength > 0) {
        std::memcpy(reply.get(), command.data(), commandLength);
    }

    KOV_FSI* handle = nullptr;
    FUZZ_CHECK(FSI_Open("f:", &handle) == FSI_RET_OK);
    uint32_t replyLength = capacity;
    const uint8_t* commandBytes = alias ? reply.get() : command.data();
    const int result = FSI_Transmit(handle, commandBytes, commandLength, reply.get(), &replyLength, timeoutMs);
    checkRequest(medium, command);

    const Expected expected = expectedFor(medium, capacity, timeoutMs);
    FUZZ_CHECK(result == expected.result);
    switch (result) {
    case FSI_RET_OK:
        FUZZ_CHECK(replyLength == expected.replyLength);
        FUZZ_CHECK(replyLength <= capacity && replyLength <= FSI_MAX_REPLY);
        FUZZ_CHECK(replyLength == 0 || std::memcmp(reply.get(), expected.data, replyLength) == 0);
        break;
    case FSI_RET_TIMEOUT:
        FUZZ_CHECK(replyLength == 2 && reply[0] == 0x62 && reply[1] == 0x00);
        FUZZ_CHECK(uint32_t(platform.now() - startClock) >=
                   (timeoutMs < 0 ? uint32_t(FSI_DEFAULT_TIMEOUT_MS) : uint32_t(timeoutMs)));
        break;
    case FSI_RET_APDU_SIZE_ERR:
        FUZZ_CHECK(replyLength == expected.replyLength);
        break;
    default:
        FUZZ_CHECK(replyLength == capacity);
        break;
    }

    const size_t writesBeforeClose = medium.commandWrites.size();
    FUZZ_CHECK(FSI_Close(handle) == FSI_RET_OK);
    // A medium without the card interface gets its own command block back; a card that answered does not. A
    // transfer that failed before any answer came back may have met either, so it may restore, but only the
    // original; after an answer (a reply, busy until the time-out, a reply too long) nothing is written back.
    const bool answered = result == FSI_RET_OK || result == FSI_RET_TIMEOUT || result == FSI_RET_APDU_SIZE_ERR;
    const bool mayRestore = !answered;
    if (result == FSI_FSI_NOT_SUPPORTED || (mayRestore && medium.commandWrites.size() == writesBeforeClose + 1)) {
        FUZZ_CHECK(medium.commandWrites.size() == writesBeforeClose + 1);
        const auto& restored = medium.commandWrites.back();
        for (size_t i = 0; i < FSI_BLOCK_SIZE; ++i) {
            FUZZ_CHECK(restored[i] == originalByte(i));
        }
    } else {
        FUZZ_CHECK(medium.commandWrites.size() == writesBeforeClose);
    }
    FUZZ_CHECK(platform.counters.liveVolumes == 0);
    FUZZ_CHECK(platform.counters.allocations == platform.counters.frees);
    platform.detach("f:");
    return 0;
}
