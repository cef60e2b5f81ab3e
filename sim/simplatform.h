// A platform backend that puts simulated media behind mount-point names, with
// a fake clock, so the card library runs unchanged against them in-process.
#pragma once

#include "blockdevice.h"
#include "platform.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

class SimPlatform {
public:
    SimPlatform();
    ~SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    // Installs this backend for the card library; the destructor restores the system's.
    void install();
    void uninstall();
    const FSI_Platform* platform() const { return &table_; }

    // Opening `mountPoint` reaches `device` (owned by the caller).
    void attach(const std::string& mountPoint, BlockDevice* device);
    void detach(const std::string& mountPoint);

    // The fake clock: sleeping advances it, nothing else does.
    uint32_t now() const { return now_; }
    void setNow(uint32_t milliseconds) { now_ = milliseconds; }
    const std::vector<uint32_t>& sleeps() const { return sleeps_; }
    uint64_t sleptMs() const;
    // Clock readings at every block read of the command block.
    const std::vector<uint32_t>& commandBlockReadTimes() const { return commandReadTimes_; }

    // Faults. A count of -1 means for ever.
    int failOpens = 0;       // next opens fail (no such volume)
    bool refuseLock = false; // the lock is refused at open
    bool refuseDismountAtOpen = false;
    int refuseDismountAtClose = 0;
    int refuseRefreshDismount = 0; // refresh dismount requests refused
    bool refuseUnlock = false;
    int failAllocationAt = 0; // the n-th block allocation (1-based) fails
    int errorForFailures = 5; // reported as the system's error after a failure (EIO)
    int errorAfterRefusedDismount = 5;

    struct Counters {
        int opens[4] = {0, 0, 0, 0}; // by access
        int closes = 0;
        int locks = 0, unlocks = 0;
        int dismounts[3] = {0, 0, 0}; // by purpose
        int reads = 0, writes = 0;
        int allocations = 0, frees = 0;
        int liveVolumes = 0;
    };
    Counters counters;
    void resetCounters();
    // Every first-sector read and write, so tests can see what close wrote back.
    std::vector<std::vector<uint8_t>> sectorZeroWrites;

private:
    struct Volume {
        std::string mountPoint;
        BlockDevice* device;
        int access;
    };
    BlockDevice* find(const std::string& mountPoint) const;
    static SimPlatform* self(void* context) { return static_cast<SimPlatform*>(context); }

    static int openVolume(void*, const char*, int, void**);
    static int lockVolume(void*, void*);
    static int dismountVolume(void*, void*, int);
    static int unlockVolume(void*, void*);
    static long readAt(void*, void*, uint64_t, void*, uint32_t);
    static long writeAt(void*, void*, uint64_t, const void*, uint32_t);
    static void closeVolume(void*, void*);
    static void* allocBlock(void*, size_t);
    static void freeBlock(void*, void*, size_t);
    static uint32_t tickMs(void*);
    static void sleepMs(void*, uint32_t);
    static int lastError(void*);

    FSI_Platform table_;
    std::map<std::string, BlockDevice*> devices_;
    uint32_t now_ = 1000;
    std::vector<uint32_t> sleeps_;
    std::vector<uint32_t> commandReadTimes_;
    int lastError_ = 0;
    bool installed_ = false;
};

// A medium without the card interface: it stores every block it is given.
class PlainMedium : public BlockDevice {
public:
    explicit PlainMedium(uint64_t size);
    long hostRead(uint64_t offset, void* buffer, uint32_t length) override;
    long hostWrite(uint64_t offset, const void* buffer, uint32_t length) override;
    uint64_t size() const override { return data_.size(); }
    std::vector<uint8_t>& data() { return data_; }

private:
    std::vector<uint8_t> data_;
};

} // namespace sim
