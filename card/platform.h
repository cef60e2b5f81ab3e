// The card library's only contact with the operating system. One backend per
// system (posix/, platform_windows.cpp); tests install their own,
// for instance a simulated card.
#pragma once

#include <cstddef>
#include <cstdint>

enum FSI_VolumeAccess : int {
    FSI_ACCESS_EXCLUSIVE = 0, // an FSI connection: read/write, unbuffered, for our use only
    FSI_ACCESS_REFRESH = 1,   // volume refresh: read/write, no lock, nothing read
    FSI_ACCESS_READ = 2,      // raw identification read: read only, shared with others
    FSI_ACCESS_CHANGE = 3,    // an FSI connection for a command that changes the card's content: as
                              // exclusive, and the system's view of the volume is given up until it closes
};

enum FSI_DismountPurpose : int {
    FSI_DISMOUNT_AT_OPEN = 0,  // the lock was refused
    FSI_DISMOUNT_AT_CLOSE = 1, // the connection ends
    FSI_DISMOUNT_REFRESH = 2,  // make the system re-read the card's file system
};

struct FSI_Platform {
    void* context;
    // 0 on success with *volume set, -1 on failure (lastError tells why).
    int (*openVolume)(void* context, const char* mountPoint, int access, void** volume);
    // The next three return 1 when granted, 0 when refused. A refresh dismount may
    // also return -1: it failed in a way that asking again cannot mend.
    int (*lockVolume)(void* context, void* volume);
    int (*dismountVolume)(void* context, void* volume, int purpose);
    int (*unlockVolume)(void* context, void* volume);
    // Absolute positioning plus transfer; bytes moved, or -1 when positioning or transfer failed.
    // A write never makes the medium larger.
    long (*readAt)(void* context, void* volume, uint64_t offset, void* buffer, uint32_t length);
    long (*writeAt)(void* context, void* volume, uint64_t offset, const void* buffer, uint32_t length);
    void (*closeVolume)(void* context, void* volume);
    // Page-aligned, uncached buffers for unbuffered sector I/O; nullptr on failure.
    void* (*allocBlock)(void* context, size_t size);
    void (*freeBlock)(void* context, void* block, size_t size);
    // Millisecond clock; callers use the unsigned 32-bit difference, so a wrap does no harm.
    uint32_t (*tickMs)(void* context);
    void (*sleepMs)(void* context, uint32_t milliseconds);
    int (*lastError)(void* context);
};

// The backend of this operating system.
const FSI_Platform* FSI_SystemPlatform();
// Forgets the system backend's last error. Every call of the library starts
// with it, so that the error it leaves is its own and never an earlier call's.
void FSI_ClearSystemError();
// The platform in use; FSI_SetPlatform(nullptr) restores the system backend.
// A table with a function missing is refused with FSI_RET_INVALID_PARAMETER
// and the platform in use stays; 0 otherwise.
const FSI_Platform* FSI_GetPlatform();
int FSI_SetPlatform(const FSI_Platform* platform);

#ifndef _WIN32
// The POSIX backend's mount tools, by absolute path, and the time each may run
// before it is killed. For tests; nullptr restores the system's. Set it only
// while no card operation runs.
struct FSI_MountTools {
    const char* mount;
    const char* umount;
    const char* udisksctl;
    uint32_t timeLimitMs;
};
void FSI_SetMountTools(const FSI_MountTools* tools);
#endif
