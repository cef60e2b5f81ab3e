// Volume resolution and trust: which device or file a mount point names, and
// whether it may pose as a card.
#include "posix/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/loop.h>
#include <linux/major.h>
#endif

namespace posixbackend {

std::string canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The device or file behind a mount point; empty when it names no volume.
std::string resolveVolume(const char* mountPoint) {
    struct stat info {};
    if (stat(mountPoint, &info) != 0) {
        fail(errno);
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        return mountPoint;
    }
    // The folder's mount counts only as mountedVolumeOf counts it: never by its source text alone.
    MountInfoEntry entry;
    MountedVolume volume{};
    if (!volumeMountedAt(mountPoint, &entry, &volume)) {
        fail(errno == EACCES ? EACCES : ENODEV);
        return {};
    }
    return entry.source;
}

bool sameDevice(const MountInfoEntry& entry, const Volume& volume) {
    if (!isUserSpaceMount(entry)) {
        // The kernel's own word on what it mounted.
        unsigned major = 0, minor = 0;
        return volume.isBlockDevice && std::sscanf(entry.device.c_str(), "%u:%u", &major, &minor) == 2 &&
               makedev(major, minor) == volume.rdev;
    }
    MountedVolume mounted{};
    return mountedVolumeOf(entry, &mounted) && mounted == volume.identity;
}

bool isMounted(const Volume& volume) {
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (sameDevice(entry, volume)) {
            return true;
        }
    }
    return false;
}

namespace {

// A volume backed by a regular file is ours only when the file and the file
// system it lives on belong to this user or to root, and nobody else may write
// the file; anyone else's could pose as a card and receive its PIN.
bool trustedOwner(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

bool trustedFile(const struct stat& file) {
    if (!trustedOwner(file.st_uid)) {
        return false;
    }
    // Whoever else may write it could make it say anything; root's group counts as root.
    if ((file.st_mode & S_IWOTH) != 0 || ((file.st_mode & S_IWGRP) != 0 && file.st_gid != 0)) {
        return false;
    }
    const std::string number = deviceNumber(file.st_dev);
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (entry.device != number || !isUserSpaceMount(entry)) {
            continue;
        }
        // A user-space file system reports whatever owner it likes; its mount tells who serves it.
        const std::string options = "," + entry.superOptions + ",";
        const size_t at = options.find(",user_id=");
        if (at == std::string::npos) {
            return false;
        }
        char* end = nullptr;
        const unsigned long user = std::strtoul(options.c_str() + at + 9, &end, 10);
        if (!end || *end != ',' || !trustedOwner(static_cast<uid_t>(user))) {
            return false;
        }
    }
    return true;
}

std::string readLine(const std::string& path) {
    std::string line;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file) {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, file)) {
            line = buffer;
        }
        std::fclose(file);
    }
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

} // namespace

bool trustedVolume(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        return trustedFile(info);
    }
#ifdef __linux__
    if (!S_ISBLK(info.st_mode)) {
        return true;
    }
    const std::string sys = "/sys/dev/block/" + deviceNumber(info.st_rdev);
    std::string backing;
    if (access((sys + "/loop").c_str(), F_OK) == 0) {
        backing = readLine(sys + "/loop/backing_file");
    } else if (access((sys + "/partition").c_str(), F_OK) == 0 && access((sys + "/../loop").c_str(), F_OK) == 0) {
        backing = readLine(sys + "/../loop/backing_file");
    } else if (major(info.st_rdev) != LOOP_MAJOR) {
        return true;
    }
    // The path names the file only if it is still the one the loop device reads.
    loop_info64 loop{};
    struct stat file {};
    if (backing.empty() || ioctl(fd, LOOP_GET_STATUS64, &loop) != 0 || stat(backing.c_str(), &file) != 0 ||
        file.st_dev != static_cast<dev_t>(loop.lo_device) || file.st_ino != static_cast<ino_t>(loop.lo_inode)) {
        return false;
    }
    return trustedFile(file);
#else
    return true;
#endif
}

} // namespace posixbackend
