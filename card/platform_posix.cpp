// POSIX backend. The mount point is the card's partition device, a directory on
// which its file system is mounted (resolved to the source through
// /proc/self/mountinfo), or a regular file (a card image or a simulated card).
#include "card.h"
#include "mountinfo_posix.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/major.h>
#endif

#ifndef O_DIRECT
#define O_DIRECT 0
#endif

namespace {

thread_local int lastSystemError = 0;

int fail(int error) {
    lastSystemError = error;
    return error;
}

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
    const std::string dir = canonical(mountPoint);
    std::string source;
    // Later entries shadow earlier ones mounted on the same place.
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (entry.mountDir == dir) {
            source = entry.source;
        }
    }
    struct stat sourceInfo {};
    if (source.empty() || stat(source.c_str(), &sourceInfo) != 0 ||
        !(S_ISBLK(sourceInfo.st_mode) || S_ISREG(sourceInfo.st_mode))) {
        fail(ENODEV);
        return {};
    }
    return source;
}

// ---- Mount tools ----

struct Tools {
    std::string mount, umount, udisksctl;
    uint32_t timeLimitMs;
};

std::string firstExecutable(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

Tools systemTools() {
    return {firstExecutable({"/usr/bin/mount", "/bin/mount"}), firstExecutable({"/usr/bin/umount", "/bin/umount"}),
            firstExecutable({"/usr/bin/udisksctl"}), 15000};
}

std::mutex toolsMutex;
std::unique_ptr<Tools> chosenTools;

Tools tools() {
    std::lock_guard<std::mutex> lock(toolsMutex);
    if (!chosenTools) {
        chosenTools.reset(new Tools(systemTools()));
    }
    return *chosenTools;
}

uint32_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

void pause(uint32_t milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

enum class ToolResult { Done, Refused, Hung };

// Runs a tool without a shell and without a PATH lookup, silently, in a process
// group of its own so that a hanging tool can be ended with its helpers.
ToolResult runTool(const std::string& tool, const std::vector<std::string>& arguments, uint32_t limitMs) {
    if (tool.empty() || tool[0] != '/' || access(tool.c_str(), X_OK) != 0) {
        fail(ENOENT);
        return ToolResult::Refused;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        fail(errno);
        return ToolResult::Refused;
    }
    if (child == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(child, child);
    const uint32_t start = nowMs();
    uint32_t step = 1;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return ToolResult::Done;
            }
            fail(EBUSY);
            return ToolResult::Refused;
        }
        if (ended < 0 && errno != EINTR) {
            // Without its exit status nothing is known of what the tool did.
            fail(errno);
            return ToolResult::Refused;
        }
        if (static_cast<uint32_t>(nowMs() - start) >= limitMs) {
            break;
        }
        pause(step);
        step = step < 16 ? step * 2 : 20;
    }
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    // A tool stuck in the kernel cannot die at once; it is not waited for long.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            break;
        }
        pause(10);
    }
    fail(ETIMEDOUT);
    return ToolResult::Hung;
}

// ---- Mounts given up for a command, and the record of those not yet mounted again ----

struct PendingMount {
    bool udisks;
    std::string device, fsType, options, mountDir;
};

bool isKernelFileSystem(const MountInfoEntry& entry) {
    return entry.fsType.compare(0, 4, "fuse") != 0;
}

bool isUdisksMount(const std::string& mountDir) {
    return mountDir.compare(0, 7, "/media/") == 0 || mountDir.compare(0, 11, "/run/media/") == 0;
}

std::string deviceNumber(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool mountedAt(dev_t device, const PendingMount& mount) {
    const std::string number = deviceNumber(device);
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (entry.device == number &&
            (entry.mountDir == mount.mountDir || (mount.udisks && isUdisksMount(entry.mountDir)))) {
            return true;
        }
    }
    return false;
}

// The runtime folder must be ours alone: a directory (not a link) of this user
// that nobody else can enter.
int openPrivateDir(int parent, const char* path, bool create) {
    if (create) {
        mkdirat(parent, path, 0700);
    }
    const int dir = openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        close(dir);
        return -1;
    }
    return dir;
}

// $XDG_RUNTIME_DIR, else /run/user/<uid>, else /tmp/oxiv-<uid>; -1 when none is usable.
int openRecordDir(bool create) {
    const std::string uid = std::to_string(geteuid());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::vector<std::pair<std::string, bool>> bases;
    if (runtime && runtime[0] == '/') {
        bases.emplace_back(runtime, false);
    }
    bases.emplace_back("/run/user/" + uid, false);
    bases.emplace_back("/tmp/oxiv-" + uid, create);
    for (const auto& base : bases) {
        const int baseDir = openPrivateDir(AT_FDCWD, base.first.c_str(), base.second);
        if (baseDir < 0) {
            continue;
        }
        const int dir = openPrivateDir(baseDir, "oxiv-mounts", create);
        close(baseDir);
        return dir;
    }
    return -1;
}

std::vector<PendingMount> loadRecord(int dir, const std::string& name) {
    std::vector<PendingMount> mounts;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return mounts;
    }
    struct stat info {};
    std::string text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0 &&
        info.st_size < 65536) {
        char chunk[4096];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) {
            text.append(chunk, size_t(got));
        }
    }
    close(fd);
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            break; // an unfinished line is no record
        }
        std::vector<std::string> fields;
        size_t fieldStart = lineStart;
        for (size_t i = lineStart; i <= lineEnd; ++i) {
            if (i == lineEnd || text[i] == ' ') {
                fields.push_back(mountInfoUnescape(text.substr(fieldStart, i - fieldStart)));
                fieldStart = i + 1;
            }
        }
        if (fields.size() == 5 && (fields[0] == "udisks" || fields[0] == "mount") && fields[1][0] == '/' &&
            fields[4][0] == '/') {
            mounts.push_back({fields[0] == "udisks", fields[1], fields[2], fields[3], fields[4]});
        }
        lineStart = lineEnd + 1;
    }
    return mounts;
}

// Replaced whole through a new file, so a reader never sees half of it.
void storeRecord(int dir, const std::string& name, const std::vector<PendingMount>& mounts) {
    if (mounts.empty()) {
        unlinkat(dir, name.c_str(), 0);
        return;
    }
    std::string text;
    for (const PendingMount& mount : mounts) {
        text += std::string(mount.udisks ? "udisks" : "mount") + ' ' + mountInfoEscape(mount.device) + ' ' +
                mountInfoEscape(mount.fsType) + ' ' + mountInfoEscape(mount.options) + ' ' +
                mountInfoEscape(mount.mountDir) + '\n';
    }
    const std::string temporary = "." + name + "." + std::to_string(getpid());
    const int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t moved = write(fd, text.data() + done, text.size() - done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        written = moved > 0;
        done += written ? size_t(moved) : 0;
    }
    written = fsync(fd) == 0 && written;
    close(fd);
    if (!written || renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        unlinkat(dir, temporary.c_str(), 0);
    }
}

std::string recordName(dev_t device) {
    return std::to_string(major(device)) + "-" + std::to_string(minor(device));
}

// Adds (or with remove, takes out) mounts of a device in its record.
void updateRecord(dev_t device, const std::vector<PendingMount>& mounts, bool remove) {
    const int dir = openRecordDir(!remove);
    if (dir < 0) {
        return;
    }
    flock(dir, LOCK_EX);
    const std::string name = recordName(device);
    std::vector<PendingMount> kept;
    for (const PendingMount& recorded : loadRecord(dir, name)) {
        bool listed = false;
        for (const PendingMount& mount : mounts) {
            listed = listed || mount.mountDir == recorded.mountDir;
        }
        if (!listed) {
            kept.push_back(recorded);
        }
    }
    if (!remove) {
        kept.insert(kept.end(), mounts.begin(), mounts.end());
    }
    storeRecord(dir, name, kept);
    close(dir);
}

std::vector<PendingMount> recordedMounts(dev_t device) {
    const int dir = openRecordDir(false);
    if (dir < 0) {
        return {};
    }
    flock(dir, LOCK_SH);
    std::vector<PendingMount> mounts = loadRecord(dir, recordName(device));
    close(dir);
    return mounts;
}

ToolResult mountAgain(dev_t device, const PendingMount& mount) {
    if (mountedAt(device, mount)) {
        return ToolResult::Done;
    }
    const Tools t = tools();
    if (mount.udisks && !t.udisksctl.empty()) {
        return runTool(t.udisksctl, {"mount", "--no-user-interaction", "-b", mount.device}, t.timeLimitMs);
    }
    return runTool(t.mount, {"-t", mount.fsType, "-o", mount.options, mount.device, mount.mountDir}, t.timeLimitMs);
}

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
    if (errno != EACCES && errno != EPERM) {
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

constexpr int MAX_VIEW_DEPTH = 64;

// Drops the cached pages of every file below dir (which it closes), staying on
// the given file system. False when a part of it is closed to us, or nests
// deeper than any card's tree (a directory cycle of a damaged FAT).
bool dropFileCachesBelow(int dir, dev_t fileSystem, int depth) {
    DIR* listing = fdopendir(dir);
    if (!listing) {
        fail(errno);
        close(dir);
        return false;
    }
    int error = 0;
    while (error == 0) {
        errno = 0;
        const dirent* item = readdir(listing);
        if (!item) {
            error = errno;
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) {
            continue;
        }
        const int fd = openat(dirfd(listing), item->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            // A link caches nothing; a file gone meanwhile neither.
            if (errno != ELOOP && errno != ENOENT) {
                error = errno;
            }
            continue;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            error = errno;
        } else if (info.st_dev != fileSystem) {
            // Another file system mounted on top: not the card's.
        } else if (S_ISDIR(info.st_mode)) {
            if (depth < MAX_VIEW_DEPTH) {
                if (!dropFileCachesBelow(fd, fileSystem, depth + 1)) {
                    error = lastSystemError;
                }
                continue; // the call closed it
            }
            error = ELOOP;
        } else if (S_ISREG(info.st_mode)) {
#ifdef POSIX_FADV_DONTNEED
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
        }
        close(fd);
    }
    closedir(listing);
    if (error != 0) {
        fail(error);
        return false;
    }
    return true;
}

// A user-space file system of the card keeps the pages of its files in the
// kernel's cache, where a file held open goes on reading them: after a logout
// that would be the unlocked data. Dropping them needs nothing but access.
bool dropViewCaches(const std::string& mountDir) {
    const int root = open(mountDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        fail(errno);
        return false;
    }
    struct stat info {};
    if (fstat(root, &info) != 0) {
        fail(errno);
        close(root);
        return false;
    }
    return dropFileCachesBelow(root, info.st_dev, 0);
}

// ---- Volumes ----

struct Volume {
    int fd;
    std::string path;
    bool isBlockDevice;
    dev_t rdev;
    int access;
    // Kernel file systems this connection unmounted, in mount order.
    std::vector<PendingMount> unmounted;
};

bool sameDevice(const MountInfoEntry& entry, const Volume& volume) {
    if (volume.isBlockDevice) {
        unsigned major = 0, minor = 0;
        if (std::sscanf(entry.device.c_str(), "%u:%u", &major, &minor) == 2 && makedev(major, minor) == volume.rdev) {
            return true;
        }
    }
    return canonical(entry.source) == volume.path;
}

bool isMounted(const Volume& volume) {
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (sameDevice(entry, volume)) {
            return true;
        }
    }
    return false;
}

// Mounts again what the connection unmounted; what fails stays recorded for the
// refresh or the next start.
void giveBack(Volume& volume) {
    std::vector<PendingMount> mounted;
    for (const PendingMount& mount : volume.unmounted) {
        if (mountAgain(volume.rdev, mount) == ToolResult::Done) {
            mounted.push_back(mount);
        }
    }
    volume.unmounted.clear();
    if (!mounted.empty()) {
        updateRecord(volume.rdev, mounted, true);
    }
}

// Unmounts every kernel file system of the volume before a content-changing
// command, so that what they still have to write lands on the content it
// belongs to. Recorded first: a process killed before it mounts them again
// leaves the record to the next start.
bool takeFileSystems(Volume& volume) {
    std::vector<PendingMount> mounts;
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (sameDevice(entry, volume) && isKernelFileSystem(entry)) {
            const std::string options =
                entry.mountOptions + (entry.superOptions.empty() ? "" : "," + entry.superOptions);
            mounts.push_back({isUdisksMount(entry.mountDir), volume.path, entry.fsType, options, entry.mountDir});
        }
    }
    if (mounts.empty()) {
        return true;
    }
    updateRecord(volume.rdev, mounts, false);
    const Tools t = tools();
    // Later mounts may sit on top of earlier ones.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        if (!mountedAt(volume.rdev, *it)) {
            volume.unmounted.insert(volume.unmounted.begin(), *it);
            continue;
        }
        const ToolResult result =
            it->udisks && !t.udisksctl.empty()
                ? runTool(t.udisksctl, {"unmount", "--no-user-interaction", "-b", volume.path}, t.timeLimitMs)
                : runTool(t.umount, {it->mountDir}, t.timeLimitMs);
        // What counts is whether it is gone, whatever the tool reported.
        if (result != ToolResult::Done && mountedAt(volume.rdev, *it)) {
            const int error = lastSystemError;
            std::vector<PendingMount> untouched(mounts.begin(), it.base());
            updateRecord(volume.rdev, untouched, true);
            giveBack(volume);
            fail(error);
            return false;
        }
        volume.unmounted.insert(volume.unmounted.begin(), *it);
    }
    return true;
}

// A volume backed by a regular file is ours only when the file and the file
// system it lives on belong to this user or to root; anyone else's could pose
// as a card and receive its PIN.
bool trustedOwner(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

bool trustedFile(const struct stat& file) {
    if (!trustedOwner(file.st_uid)) {
        return false;
    }
    const std::string number = deviceNumber(file.st_dev);
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (entry.device != number || isKernelFileSystem(entry)) {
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

int openVolume(void*, const char* mountPoint, int access, void** out) {
    if (!mountPoint || !*mountPoint || !out) {
        fail(EINVAL);
        return -1;
    }
    const std::string path = resolveVolume(mountPoint);
    if (path.empty()) {
        return -1;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        fail(errno);
        return -1;
    }
    Volume probe{-1, canonical(path), S_ISBLK(info.st_mode), info.st_rdev, access, {}};
    int flags = (access == FSI_ACCESS_READ ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    // Nobody else may have an unmounted card open while we talk to it.
    if ((access == FSI_ACCESS_EXCLUSIVE || access == FSI_ACCESS_CHANGE) && probe.isBlockDevice && !isMounted(probe)) {
        flags |= O_EXCL;
    }
    int fd = open(path.c_str(), flags | O_DIRECT);
    if (fd < 0 && errno == EINVAL && O_DIRECT != 0) {
        // Some file systems (tmpfs) refuse direct I/O; an image file there has no cache in between anyway.
        fd = open(path.c_str(), flags | O_DSYNC);
    }
    if (fd < 0) {
        fail(errno);
        return -1;
    }
    if (!trustedVolume(fd)) {
        close(fd);
        fail(EACCES);
        return -1;
    }
    auto* volume = new Volume(probe);
    volume->fd = fd;
    *out = volume;
    return 0;
}

int lockVolume(void*, void* opaque) {
    auto* volume = static_cast<Volume*>(opaque);
    // Advisory, so that two of our processes never work on one card at once.
    if (flock(volume->fd, LOCK_EX | LOCK_NB) != 0) {
        fail(errno);
        return 0;
    }
    if (volume->access == FSI_ACCESS_CHANGE && volume->isBlockDevice && !takeFileSystems(*volume)) {
        const int error = lastSystemError;
        flock(volume->fd, LOCK_UN);
        fail(error);
        return 0;
    }
    return 1;
}

int dismountVolume(void*, void* opaque, int purpose) {
    auto* volume = static_cast<Volume*>(opaque);
    switch (purpose) {
    case FSI_DISMOUNT_AT_OPEN:
        // A refused lock means another process of ours has the card, or its file
        // systems are in use; never take it away. The lock's error stays the reported one.
        return 0;
    case FSI_DISMOUNT_AT_CLOSE:
        fdatasync(volume->fd);
        if (volume->isBlockDevice) {
            dropDeviceCache(volume->fd);
        }
        return 1;
    default:
        break;
    }
    if (volume->fd >= 0) {
        fdatasync(volume->fd);
    }
    if (!volume->isBlockDevice) {
        return 1;
    }
    const std::vector<PendingMount> pending = recordedMounts(volume->rdev);
    if (!pending.empty()) {
        if (volume->fd >= 0) {
            dropDeviceCache(volume->fd);
            close(volume->fd);
            volume->fd = -1;
        }
        std::vector<PendingMount> mounted;
        ToolResult result = ToolResult::Done;
        for (const PendingMount& mount : pending) {
            result = mountAgain(volume->rdev, mount);
            if (result != ToolResult::Done) {
                break;
            }
            mounted.push_back(mount);
        }
        if (!mounted.empty()) {
            updateRecord(volume->rdev, mounted, true);
        }
        if (result != ToolResult::Done) {
            // A hanging tool is not asked again and again.
            return result == ToolResult::Hung ? -1 : 0;
        }
    }
    // A kernel file system was mounted again only after the change, so it reads
    // the new content; a user-space one reads through the device's cache.
    std::vector<std::string> views;
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (sameDevice(entry, *volume) && !isKernelFileSystem(entry)) {
            views.push_back(entry.mountDir);
        }
    }
    if (volume->fd >= 0 && !dropDeviceCache(volume->fd) && !views.empty()) {
        return 0;
    }
    for (const std::string& view : views) {
        // Another user's view is closed to us, and stays so however often we ask.
        if (!dropViewCaches(view)) {
            return -1;
        }
    }
    return 1;
}

int unlockVolume(void*, void* volume) {
    if (flock(static_cast<Volume*>(volume)->fd, LOCK_UN) != 0) {
        fail(errno);
        return 0;
    }
    return 1;
}

long readAt(void*, void* volume, uint64_t offset, void* buffer, uint32_t length) {
    ssize_t moved;
    do {
        moved = pread(static_cast<Volume*>(volume)->fd, buffer, length, static_cast<off_t>(offset));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        fail(errno);
        return -1;
    }
    return static_cast<long>(moved);
}

long writeAt(void*, void* opaque, uint64_t offset, const void* buffer, uint32_t length) {
    auto* volume = static_cast<Volume*>(opaque);
    if (!volume->isBlockDevice) {
        // A short image is no card: our request must not extend it.
        struct stat info {};
        if (fstat(volume->fd, &info) != 0) {
            fail(errno);
            return -1;
        }
        if (S_ISREG(info.st_mode) && offset + length > uint64_t(info.st_size)) {
            fail(ENOSPC);
            return -1;
        }
    }
    ssize_t moved;
    do {
        moved = pwrite(volume->fd, buffer, length, static_cast<off_t>(offset));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        fail(errno);
        return -1;
    }
    return static_cast<long>(moved);
}

void closeVolume(void*, void* opaque) {
    auto* volume = static_cast<Volume*>(opaque);
    if (volume->fd >= 0) {
        close(volume->fd);
    }
    // After the close, so that the device's cache is gone before the file systems read it.
    giveBack(*volume);
    delete volume;
}

void* allocBlock(void*, size_t size) {
    void* block = nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    if (posix_memalign(&block, page > 0 ? size_t(page) : 4096, size) != 0) {
        fail(ENOMEM);
        return nullptr;
    }
    return block;
}

void freeBlock(void*, void* block, size_t) {
    std::free(block);
}

uint32_t tickMs(void*) {
    return nowMs();
}

void sleepMs(void*, uint32_t milliseconds) {
    pause(milliseconds);
}

int lastError(void*) {
    return lastSystemError;
}

const FSI_Platform posixPlatform = {nullptr, openVolume, lockVolume,  dismountVolume, unlockVolume,
                                    readAt,  writeAt,    closeVolume, allocBlock,     freeBlock,
                                    tickMs,  sleepMs,    lastError};

} // namespace

const FSI_Platform* FSI_SystemPlatform() {
    return &posixPlatform;
}

void FSI_SetMountTools(const FSI_MountTools* chosen) {
    std::lock_guard<std::mutex> lock(toolsMutex);
    if (!chosen) {
        chosenTools.reset();
        return;
    }
    chosenTools.reset(new Tools{chosen->mount ? chosen->mount : "", chosen->umount ? chosen->umount : "",
                                chosen->udisksctl ? chosen->udisksctl : "", chosen->timeLimitMs});
}

int cardFinishPendingMounts() {
    const int dir = openRecordDir(false);
    if (dir < 0) {
        return 0;
    }
    flock(dir, LOCK_EX);
    bool left = false;
    DIR* listing = fdopendir(dup(dir));
    std::vector<std::string> names;
    while (listing) {
        const dirent* item = readdir(listing);
        if (!item) {
            break;
        }
        unsigned major = 0, minor = 0;
        char end = 0;
        if (std::sscanf(item->d_name, "%u-%u%c", &major, &minor, &end) == 2) {
            names.emplace_back(item->d_name);
        }
    }
    if (listing) {
        closedir(listing);
    }
    for (const std::string& name : names) {
        unsigned major = 0, minor = 0;
        std::sscanf(name.c_str(), "%u-%u", &major, &minor);
        const dev_t device = makedev(major, minor);
        std::vector<PendingMount> kept;
        for (const PendingMount& mount : loadRecord(dir, name)) {
            struct stat info {};
            // A card taken out meanwhile is mounted by the system when it comes back.
            if (stat(mount.device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device) {
                continue;
            }
            // Still held by a connection of a running process of ours, which mounts it itself.
            const int held = open(mount.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const bool busy = held >= 0 && flock(held, LOCK_SH | LOCK_NB) != 0;
            if (held >= 0) {
                close(held);
            }
            if (busy || mountAgain(device, mount) != ToolResult::Done) {
                kept.push_back(mount);
            }
        }
        storeRecord(dir, name, kept);
        left = left || !kept.empty();
    }
    close(dir);
    return left ? FSI_RET_VOLUME_REFRESH_ERR : 0;
}
