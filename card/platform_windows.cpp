// Windows backend: the card's raw volume through the "\\.\x:" device, unbuffered.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "card.h"
#include "platform.h"

#include <climits>
#include <windows.h>
#include <winioctl.h>

namespace {

// Callers read GetLastError after a failure and may clean up first; cleanup must not change it.
class KeepLastError {
public:
    // Construction takes the calling thread's error code and destruction puts it back, so the
    // guard must be declared before the cleanup call it covers.
    KeepLastError() : saved_(GetLastError()) {}
    ~KeepLastError() { SetLastError(saved_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD saved_;
};

HANDLE toHandle(void* volume) {
    return static_cast<HANDLE>(volume);
}

int openVolume(void*, const char* mountPoint, int access, void** volume) {
    // No system call has failed at this point, so the error code is set by hand for lastError to
    // report.
    if (!mountPoint || mountPoint[0] == '\0' || !volume) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Only the drive letter counts: "e:", "e" and "e:\" name the same volume.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Exclusive and change access open the volume identically; locking is a separate step through
    // lockVolume.
    switch (access) {
    case FSI_ACCESS_EXCLUSIVE:
    case FSI_ACCESS_CHANGE: {
        char path[] = "\\\\.\\x:";
        path[4] = mountPoint[0];
        // Unbuffered access requires offsets and lengths in whole sectors and a suitably aligned
        // buffer: with 512-byte sectors, offset 1024 works and offset 100 fails.
        handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
        break;
    }
    case FSI_ACCESS_REFRESH: {
        wchar_t path[] = L"\\\\.\\x:";
        // Going through unsigned char prevents sign extension: where char is signed, byte 0xE9
        // would otherwise become 0xFFE9 instead of 0x00E9.
        path[4] = static_cast<wchar_t>(static_cast<unsigned char>(mountPoint[0]));
        handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
        break;
    }
    case FSI_ACCESS_READ: {
        char path[] = "\\\\.\\x:";
        path[4] = mountPoint[0];
        // Without GENERIC_WRITE, writeAt fails on a handle opened this way.
        handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_NO_BUFFERING, nullptr);
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    *volume = handle;
    return 0;
}

int volumeControl(void* volume, DWORD code) {
    DWORD returned = 0;
    // These requests carry no data either way, but a synchronous call still needs somewhere to
    // store the byte count. Success is 1 and failure 0, unlike openVolume's 0 and -1.
    return DeviceIoControl(toHandle(volume), code, nullptr, 0, nullptr, 0, &returned, nullptr) ? 1 : 0;
}

int lockVolume(void*, void* volume) {
    // One attempt without waiting; it fails while others hold files open on the volume.
    return volumeControl(volume, FSCTL_LOCK_VOLUME);
}

// Every purpose is the same request here: the system drops its view of the volume.
int dismountVolume(void*, void* volume, int) {
    return volumeControl(volume, FSCTL_DISMOUNT_VOLUME);
}

int unlockVolume(void*, void* volume) {
    return volumeControl(volume, FSCTL_UNLOCK_VOLUME);
}

bool seekTo(void* volume, uint64_t offset) {
    // QuadPart is signed, so an offset of 2^63 or more would turn negative.
    if (offset > static_cast<uint64_t>(LLONG_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(toHandle(volume), position, nullptr, FILE_BEGIN) != 0;
}

// The result is a long, which is 32 bits wide on Windows.
bool lengthFits(uint32_t length) {
    // A count of 0x80000000 would come back as a negative long and look like a failure.
    if (length > static_cast<uint32_t>(LONG_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

long readAt(void*, void* volume, uint64_t offset, void* buffer, uint32_t length) {
    // The seek and the transfer share the handle's one file position, so calls on the same volume
    // must not overlap.
    if (!lengthFits(length) || !seekTo(volume, offset)) {
        return -1;
    }
    DWORD moved = 0;
    if (!ReadFile(toHandle(volume), buffer, length, &moved, nullptr)) {
        return -1;
    }
    return static_cast<long>(moved);
}

long writeAt(void*, void* volume, uint64_t offset, const void* buffer, uint32_t length) {
    if (!lengthFits(length) || !seekTo(volume, offset)) {
        return -1;
    }
    DWORD moved = 0;
    if (!WriteFile(toHandle(volume), buffer, length, &moved, nullptr)) {
        return -1;
    }
    // This is the count actually written, which callers must compare with the length they asked
    // for.
    return static_cast<long>(moved);
}

void closeVolume(void*, void* volume) {
    KeepLastError keep;
    CloseHandle(toHandle(volume));
}

void* allocBlock(void*, size_t size) {
    // Pages come zeroed and page-aligned, which suits unbuffered transfers; failure gives null.
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_NOCACHE);
}

void freeBlock(void*, void* block, size_t) {
    if (!block) {
        return;
    }
    KeepLastError keep;
    // MEM_RELEASE demands a size of 0 and the exact address VirtualAlloc returned, hence the
    // unused size parameter.
    VirtualFree(block, 0, MEM_RELEASE);
}

uint32_t tickMs(void*) {
    // The counter wraps after about 49.7 days, but unsigned subtraction survives it: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    return static_cast<uint32_t>(GetTickCount());
}

void sleepMs(void*, uint32_t milliseconds) {
    Sleep(milliseconds);
}

int lastError(void*) {
    // The code belongs to the calling thread, and later system calls may overwrite it.
    return static_cast<int>(GetLastError());
}

FSI_Platform makeWindowsPlatform() {
    FSI_Platform platform{};
    platform.context = nullptr;
    platform.openVolume = openVolume;
    platform.lockVolume = lockVolume;
    platform.dismountVolume = dismountVolume;
    platform.unlockVolume = unlockVolume;
    platform.readAt = readAt;
    platform.writeAt = writeAt;
    platform.closeVolume = closeVolume;
    platform.allocBlock = allocBlock;
    platform.freeBlock = freeBlock;
    platform.tickMs = tickMs;
    platform.sleepMs = sleepMs;
    platform.lastError = lastError;
    return platform;
}

} // namespace

// The system mounts a dismounted volume again by itself at its next use.
int cardFinishPendingMounts() {
    FSI_ClearSystemError();
    return 0;
}

void FSI_ClearSystemError() {
    SetLastError(0);
}

const FSI_Platform* FSI_SystemPlatform() {
    // Built once, at the first call; the returned pointer stays valid until the program exits.
    static const FSI_Platform windowsPlatform = makeWindowsPlatform();
    return &windowsPlatform;
}
