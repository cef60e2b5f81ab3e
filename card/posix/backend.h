// The POSIX backend's parts, shared among its own files only; nothing outside
// card/posix includes this.
#pragma once

#include "mountinfo_posix.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace posixbackend {

// The error lastError reports, kept per thread as errno is.
extern thread_local int lastSystemError;
int fail(int error);

// ---- Clock ----
uint32_t nowMs();
void pause(uint32_t milliseconds);

// ---- Mount tools ----
struct Tools {
    std::string mount, umount, udisksctl;
    uint32_t timeLimitMs;
};
Tools tools();

// Unsafe: not run, since the folder or the medium is no longer the one it was for.
enum class ToolResult { Done, Refused, Hung, Unsafe };
// Run as root, a tool may be run as another user (asUser, 0 for none): udisks
// mounts for whoever asks.
ToolResult runTool(const std::string& tool, const std::vector<std::string>& arguments, uint32_t limitMs,
                   uid_t asUser = 0);

// ---- Mounts given up for a command ----
struct PendingMount {
    bool udisks;
    std::string device, fsType, options, mountDir;
    // The folder as it was once unmounted (0 when unknown), and the volume id of
    // the content it is to show again.
    dev_t dirDevice;
    ino_t dirInode;
    std::string volumeId;
};

bool isUdisksMount(const std::string& mountDir);
// The user a udisks mount folder (/media/USER/LABEL, /run/media/USER/LABEL) was
// made for; 0 when it names no known user.
uid_t udisksMountOwner(const std::string& mountDir);
std::string deviceNumber(dev_t device);
bool mountedAt(dev_t device, const PendingMount& mount);
ToolResult mountAgain(dev_t device, const PendingMount& mount);

// ---- The folder and the medium a mount is given back to ----
// The folder's identity, reached without following links; for root only when
// nobody else can change it or a folder above it.
bool folderIdentity(const std::string& path, dev_t* device, ino_t* inode);
bool sameFolder(const PendingMount& mount);
std::string volumeIdOf(int fd);
std::string volumeIdOfDevice(const std::string& path);

// ---- The record of mounts not yet mounted again ----
// Adds (or with remove, takes out) mounts of a device in its record; false,
// with the system error, when it could not be written.
bool updateRecord(dev_t device, const std::vector<PendingMount>& mounts, bool remove);
std::vector<PendingMount> recordedMounts(dev_t device);

// ---- Caches ----
bool dropDeviceCache(int fd);
bool dropViewCaches(const std::string& mountDir);

// ---- Volumes ----
struct Volume {
    int fd;
    std::string path;
    bool isBlockDevice;
    dev_t rdev;
    int access;
    MountedVolume identity;
    // Kernel file systems this connection unmounted, in mount order.
    std::vector<PendingMount> unmounted;
};

std::string canonical(const std::string& path);
// The device or file behind a mount point; empty when it names no volume.
std::string resolveVolume(const char* mountPoint);
bool sameDevice(const MountInfoEntry& entry, const Volume& volume);
bool isMounted(const Volume& volume);
bool trustedVolume(int fd);

void giveBack(Volume& volume);
bool takeFileSystems(Volume& volume);

} // namespace posixbackend
