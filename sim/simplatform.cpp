/*
 * Fills a table of static callbacks that lets the card library run in-process against BlockDevice
 * objects looked up by mount-point name. install() hands the table to the library, and its first
 * entry, the SimPlatform pointer, comes back as the context of the callbacks. Opening a name
 * yields a heap-allocated Volume, through which reads and writes reach the device until
 * closeVolume deletes it. The callbacks count calls, apply the refusals a test has set and store
 * an error code for lastError. Time is a plain number that sleepMs advances without waiting.
 */
#include "simplatform.h"

#include "fsi.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

namespace sim {

// The initialisers fill FSI_Platform by position, so their order must follow its fields. Because
// the table holds this, the object has to stay at one address while installed.
SimPlatform::SimPlatform()
    : table_{this,        openVolume, lockVolume, dismountVolume, unlockVolume, readAt,   writeAt,
             closeVolume, allocBlock, freeBlock,  tickMs,         sleepMs,      lastError} {}

SimPlatform::~SimPlatform() {
    uninstall();
}

void SimPlatform::install() {
    FSI_SetPlatform(&table_);
    installed_ = true;
}

// Clears the library's platform only after an install() here, so destroying an instance that was
// never installed leaves another's table in place.
void SimPlatform::uninstall() {
    if (installed_) {
        FSI_SetPlatform(nullptr);
        installed_ = false;
    }
}

void SimPlatform::attach(const std::string& mountPoint, BlockDevice* device) {
    devices_[mountPoint] = device;
}

// Stops new opens only. A Volume already open keeps its device pointer, so the device must live
// until that volume is closed.
void SimPlatform::detach(const std::string& mountPoint) {
    devices_.erase(mountPoint);
}

// The uint64_t start value makes the sum 64-bit, so it does not wrap as now_ can.
uint64_t SimPlatform::sleptMs() const {
    return std::accumulate(sleeps_.begin(), sleeps_.end(), uint64_t(0));
}

// Clears liveVolumes too, so call it with no volume open, or later closes take the count below
// zero. The numbering for failAllocationAt restarts as well.
void SimPlatform::resetCounters() {
    counters = Counters{};
    sleeps_.clear();
    commandReadTimes_.clear();
    sectorZeroWrites.clear();
}

BlockDevice* SimPlatform::find(const std::string& mountPoint) const {
    auto it = devices_.find(mountPoint);
    return it == devices_.end() ? nullptr : it->second;
}

int SimPlatform::openVolume(void* context, const char* mountPoint, int access, void** volume) {
    SimPlatform* s = self(context);
    // Counted before the checks, so failed opens are included. The access value is the array index
    // and must be 0 to 3.
    s->counters.opens[access]++;
    BlockDevice* device = mountPoint ? s->find(mountPoint) : nullptr;
    if (s->failOpens != 0 || !device || !device->present()) {
        // A positive count is used up and -1 stays: with failOpens at 2, two opens fail and the
        // third goes through.
        if (s->failOpens > 0) {
            s->failOpens--;
        }
        s->lastError_ = 2; // no such volume
        return -1;
    }
    *volume = new Volume{mountPoint, device, access};
    s->counters.liveVolumes++;
    return 0;
}

int SimPlatform::lockVolume(void* context, void*) {
    SimPlatform* s = self(context);
    s->counters.locks++;
    if (s->refuseLock) {
        s->lastError_ = s->errorForFailures;
        return 0;
    }
    return 1;
}

int SimPlatform::dismountVolume(void* context, void*, int purpose) {
    SimPlatform* s = self(context);
    s->counters.dismounts[purpose]++;
    bool refused = false;
    if (purpose == FSI_DISMOUNT_AT_OPEN) {
        refused = s->refuseDismountAtOpen;
    } else {
        // Taken by reference so that the decrement below lands in the chosen public field; a
        // negative value is never decremented and keeps refusing.
        int& refusals = purpose == FSI_DISMOUNT_AT_CLOSE ? s->refuseDismountAtClose : s->refuseRefreshDismount;
        refused = refusals != 0;
        if (refusals > 0) {
            refusals--;
        }
    }
    if (refused) {
        s->lastError_ = s->errorAfterRefusedDismount;
        return 0;
    }
    return 1;
}

int SimPlatform::unlockVolume(void* context, void*) {
    SimPlatform* s = self(context);
    s->counters.unlocks++;
    if (s->refuseUnlock) {
        s->lastError_ = s->errorForFailures;
        return 0;
    }
    return 1;
}

long SimPlatform::readAt(void* context, void* opaque, uint64_t offset, void* buffer, uint32_t length) {
    SimPlatform* s = self(context);
    auto* volume = static_cast<Volume*>(opaque);
    s->counters.reads++;
    // Noted before the transfer, so a read that fails still leaves its time.
    if (offset == FSI_COMMAND_BLOCK_OFFSET) {
        s->commandReadTimes_.push_back(s->now_);
    }
    long moved = volume->device->hostRead(offset, buffer, length);
    // Only a negative result sets the error. A short count is passed on unchanged.
    if (moved < 0) {
        s->lastError_ = s->errorForFailures;
    }
    return moved;
}

long SimPlatform::writeAt(void* context, void* opaque, uint64_t offset, const void* buffer, uint32_t length) {
    SimPlatform* s = self(context);
    auto* volume = static_cast<Volume*>(opaque);
    s->counters.writes++;
    // The block is copied before the device sees it, so the record shows what was sent even when
    // the write fails.
    if (offset == 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        s->sectorZeroWrites.emplace_back(bytes, bytes + length);
    }
    long moved = volume->device->hostWrite(offset, buffer, length);
    if (moved < 0) {
        s->lastError_ = s->errorForFailures;
    }
    return moved;
}

void SimPlatform::closeVolume(void* context, void* volume) {
    SimPlatform* s = self(context);
    s->counters.closes++;
    s->counters.liveVolumes--;
    delete static_cast<Volume*>(volume);
}

void* SimPlatform::allocBlock(void* context, size_t size) {
    SimPlatform* s = self(context);
    s->counters.allocations++;
    // The counter has already been raised, so 1 fails the first allocation and 0 never matches.
    if (s->failAllocationAt == s->counters.allocations) {
        s->lastError_ = 8; // not enough memory
        return nullptr;
    }
    return std::calloc(1, size);
}

void SimPlatform::freeBlock(void* context, void* block, size_t) {
    self(context)->counters.frees++;
    std::free(block);
}

uint32_t SimPlatform::tickMs(void* context) {
    return self(context)->now_;
}

void SimPlatform::sleepMs(void* context, uint32_t milliseconds) {
    SimPlatform* s = self(context);
    s->sleeps_.push_back(milliseconds);
    s->now_ += milliseconds;
}

int SimPlatform::lastError(void* context) {
    return self(context)->lastError_;
}

PlainMedium::PlainMedium(uint64_t size) : data_(size, 0) {}

// A block must fit whole: with 4096 bytes, reading 1024 at 3584 would end at 4608 and returns -1
// with nothing copied.
long PlainMedium::hostRead(uint64_t offset, void* buffer, uint32_t length) {
    if (offset + length > data_.size()) {
        return -1;
    }
    std::memcpy(buffer, data_.data() + offset, length);
    return length;
}

long PlainMedium::hostWrite(uint64_t offset, const void* buffer, uint32_t length) {
    if (offset + length > data_.size()) {
        return -1;
    }
    std::memcpy(data_.data() + offset, buffer, length);
    return length;
}

} // namespace sim
