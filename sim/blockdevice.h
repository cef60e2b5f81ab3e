// What the host sees of a medium: byte-addressed block transfers.
#pragma once

#include <cstdint>

namespace sim {

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    // Bytes moved, or -1 on an I/O error (as a pulled or faulty card gives).
    virtual long hostRead(uint64_t offset, void* buffer, uint32_t length) = 0;
    virtual long hostWrite(uint64_t offset, const void* buffer, uint32_t length) = 0;
    virtual uint64_t size() const = 0;
    // False once the card is pulled: the system can no longer open it.
    virtual bool present() const { return true; }
};

} // namespace sim
