// Dropping what the system cached of the card, so that no reader goes on
// seeing its content as it was.
#include "posix/backend.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#endif

namespace posixbackend {

// Makes the system forget what it cached of the device, so that whoever reads
// the card through that cache (a user-space file system) reads its new content.
// The flush needs CAP_SYS_ADMIN; a user given raw access by udev drops the
// device's clean pages instead (written ones were synced before), which needs
// no privilege.
bool dropDeviceCache(int fd) {
#ifdef BLKFLSBUF
    if (ioctl(fd, BLKFLSBUF, 0) == 0) {
        return true;
    }
    // A regular file (an image) has no buffer cache of its own, only its pages.
    if (errno != EACCES && errno != EPERM && errno != ENOTTY) {
        fail(errno);
        return false;
    }
#endif
#ifdef POSIX_FADV_DONTNEED
    const int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0) {
        fail(error);
        return false;
    }
    return true;
#else
    fail(EPERM);
    return false;
#endif
}

namespace {

bool isNumber(const char* name) {
    if (!*name) {
        return false;
    }
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// Drops the cached pages of the view's files that the process whose fd folder
// is given holds open, each file once.
void dropOpenFilesOf(DIR* fds, const std::string& prefix, dev_t view, std::vector<ino_t>* dropped) {
    while (const dirent* entry = readdir(fds)) {
        char target[PATH_MAX];
        const ssize_t length = readlinkat(dirfd(fds), entry->d_name, target, sizeof target);
        // Only what names the view is opened: anything else could wait on another file system.
        if (length <= 0 || size_t(length) >= sizeof target || size_t(length) <= prefix.size() ||
            std::memcmp(target, prefix.data(), prefix.size()) != 0) {
            continue;
        }
        // The same file again, through the process's descriptor: no path can lead elsewhere.
        const int fd = openat(dirfd(fds), entry->d_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && info.st_dev == view && S_ISREG(info.st_mode) &&
            std::find(dropped->begin(), dropped->end(), info.st_ino) == dropped->end()) {
#ifdef POSIX_FADV_DONTNEED
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
            dropped->push_back(info.st_ino);
        }
        close(fd);
    }
}

} // namespace

// A user-space file system of the card keeps the pages of its files in the
// kernel's cache, where a file held open goes on reading them: after a logout
// that would be the unlocked data. A file opened afresh has its pages dropped
// by the open itself, so only files that are open now need it: those of every
// process this user may look into. Dropping them needs nothing but access; a
// view closed to us at its root is the one failure. What cannot be read (a
// worn card's bad folder, another user's process) is not walked at all.
bool dropViewCaches(const std::string& mountDir) {
    const int root = open(mountDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        fail(errno);
        return false;
    }
    struct stat view {};
    const bool known = fstat(root, &view) == 0;
    const int error = errno;
    close(root);
    if (!known) {
        fail(error);
        return false;
    }
    DIR* processes = opendir("/proc");
    if (!processes) {
        // Without /proc no mount of the card was found either.
        return true;
    }
    const std::string prefix = mountDir.back() == '/' ? mountDir : mountDir + "/";
    std::vector<ino_t> dropped;
    while (const dirent* process = readdir(processes)) {
        if (!isNumber(process->d_name)) {
            continue;
        }
        const int fds = openat(dirfd(processes), (std::string(process->d_name) + "/fd").c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Another user's process, or one that has ended meanwhile.
        if (fds < 0) {
            continue;
        }
        DIR* listing = fdopendir(fds);
        if (!listing) {
            close(fds);
            continue;
        }
        dropOpenFilesOf(listing, prefix, view.st_dev, &dropped);
        closedir(listing);
    }
    closedir(processes);
    return true;
}

} // namespace posixbackend
