// Helpers shared by the simulated-card tests: temporary folders, running the
// dosfstools/mtools programs, and a small host-side exchange with the card.
#pragma once

#include "fsi.h"
#include "storage.h"
#include "tempdir.h"

#include <blockdevice.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

using testsupport::TempDir;

// Looks in the two sbin folders as well as in PATH, because fsck.fat is often installed there and
// an ordinary user's PATH may lack them.
inline bool haveProgram(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1 || test -x /usr/sbin/" + name +
                      " || test -x /sbin/" + name;
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; returns its exit status and collects its output.
inline int run(const std::string& command, std::string* output = nullptr) {
    // In a command with a pipe the PATH prefix applies to the first program and 2>&1 to the last,
    // whose exit status is also the one returned.
    std::string full = "PATH=$PATH:/usr/sbin:/sbin " + command + " 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    size_t n = 0;
    // Reads to the end before pclose waits for the program; otherwise one that prints a lot could
    // be cut off.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
        text.append(buffer, n);
    }
    int status = ::pclose(p);
    if (output) {
        *output = text;
    }
    // -1 stands for a program ended by a signal, as it does for a failed popen, so it never equals
    // a real exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The volume as the host sees it through the card, for reading a file system.
class HostView : public sim::Storage {
public:
    // Keeps only a reference, so the device must outlive the view.
    explicit HostView(sim::BlockDevice& device) : device_(device) {}
    uint64_t size() const override { return device_.size(); }
    bool read(uint64_t offset, void* buffer, size_t length) override {
        // A short transfer or -1 counts as failure. The length is narrowed to 32 bits for the call
        // but compared in full, so a larger request fails too.
        return device_.hostRead(offset, buffer, static_cast<uint32_t>(length)) == static_cast<long>(length);
    }
    bool write(uint64_t offset, const void* buffer, size_t length) override {
        return device_.hostWrite(offset, buffer, static_cast<uint32_t>(length)) == static_cast<long>(length);
    }
    // Nothing is buffered here: write hands its data to the device at once.
    bool flush() override { return true; }

private:
    sim::BlockDevice& device_;
};

// The signature comes first, then the type in byte 32, the continuation flag in 33 and the length
// in 34 and 35, high byte first: 472 becomes 01 D8. The unused rest stays zero. The caller must
// keep header and payload within one block, as the length is not checked.
inline Bytes commandBlock(const uint8_t* payload, uint32_t length, bool more) {
    Bytes block(FSI_BLOCK_SIZE, 0);
    std::memcpy(block.data(), FSI_requestSignature, FSI_SIGNATURE_SIZE);
    block[32] = FSI_PAYLOAD_COMMAND;
    block[33] = more ? 1 : 0;
    block[34] = static_cast<uint8_t>(length >> 8);
    block[35] = static_cast<uint8_t>(length);
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length > 0) {
        std::memcpy(block.data() + FSI_HEADER_SIZE, payload, length);
    }
    return block;
}

// Writes the payload in command blocks; false when a write was not accepted whole.
inline bool send(sim::BlockDevice& card, const Bytes& payload) {
    size_t at = 0;
    // The condition is tested last so that an empty payload still sends one block of length 0.
    do {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(FSI_MAX_BLOCK_PAYLOAD, payload.size() - at));
        // Strictly greater: a payload of exactly 472 bytes goes out as one block with the flag at
        // 0, not followed by an empty one.
        bool more = payload.size() - at > FSI_MAX_BLOCK_PAYLOAD;
        Bytes block = commandBlock(payload.data() + at, n, more);
        if (card.hostWrite(FSI_COMMAND_BLOCK_OFFSET, block.data(), FSI_BLOCK_SIZE) != FSI_BLOCK_SIZE) {
            return false;
        }
        at += n;
    } while (at < payload.size());
    return true;
}

inline Bytes readBlock(sim::BlockDevice& card) {
    Bytes block(FSI_BLOCK_SIZE, 0);
    card.hostRead(FSI_COMMAND_BLOCK_OFFSET, block.data(), FSI_BLOCK_SIZE);
    return block;
}

// One exchange with a card that answers at once: the response APDU, or empty.
inline Bytes transact(sim::BlockDevice& card, const Bytes& apdu) {
    if (!send(card, apdu)) {
        return {};
    }
    Bytes block = readBlock(card);
    // A card that is still busy also ends up here, since the block is read only once; statusWord
    // turns the empty result into -1.
    if (block[0] != FSI_PAYLOAD_REPLY) {
        return {};
    }
    uint32_t n = (uint32_t(block[2]) << 8) | block[3];
    // The length is the card's own claim and is capped, so that a value such as 0x8000 does not
    // run past the end of the block.
    return Bytes(block.begin() + 4, block.begin() + 4 + std::min<uint32_t>(n, FSI_MAX_REPLY));
}

// The status word is the last two bytes, high byte first: 90 00 gives 0x9000.
inline int statusWord(const Bytes& reply) {
    return reply.size() < 2 ? -1 : reply[reply.size() - 2] * 256 + reply.back();
}

// Appends one length byte and then the characters: "1234" becomes 04 31 32 33 34. head is taken by
// value, so the caller's copy is unchanged.
inline Bytes withSecret(Bytes head, const std::string& secret) {
    head.push_back(static_cast<uint8_t>(secret.size()));
    head.insert(head.end(), secret.begin(), secret.end());
    return head;
}

inline Bytes activateApdu(const std::string& pin, const std::string& admin, uint8_t retries) {
    // The 3 covers the two length bytes and the retry counter: PINs of 4 and 8 characters give 15.
    // The sum must fit in one byte.
    Bytes a = {0xFF, 0x10, 0x01, 0x00, static_cast<uint8_t>(pin.size() + admin.size() + 3)};
    a = withSecret(a, pin);
    a = withSecret(a, admin);
    a.push_back(retries);
    return a;
}
inline Bytes loginApdu(const std::string& pin) {
    // The 1 is the length byte in front of the PIN.
    return withSecret({0xFF, 0x30, 0x00, 0x00, static_cast<uint8_t>(pin.size() + 1)}, pin);
}
inline Bytes deactivateApdu(const std::string& admin) {
    return withSecret({0xFF, 0x20, 0x00, 0x00, static_cast<uint8_t>(admin.size() + 1)}, admin);
}
inline const Bytes LOGOUT = {0xFF, 0x31, 0x00, 0x00, 0x00};
inline const Bytes WIPE = {0xFF, 0x60, 0x00, 0x03, 0x00};
inline const Bytes FACTORY_RESET = {0xFF, 0x60, 0x00, 0x04, 0x00};
// The only constant here with data: the fifth byte announces the four that follow, while in the
// others it is 0 and ends the command.
inline const Bytes SET_READ_ONLY = {0xFF, 0x53, 0x01, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Bytes SET_READ_WRITE = {0xFF, 0x53, 0x00, 0x00, 0x00};
inline const Bytes GET_STATUS = {0xFF, 0x70, 0x00, 0x00, 0x00};
inline const Bytes GET_FIRMWARE = {0xFF, 0x70, 0x02, 0x00, 0x00};
inline const Bytes GET_CONTROLLER_ID = {0xFF, 0x70, 0x06, 0x00, 0x00};

} // namespace simtest
