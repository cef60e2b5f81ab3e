// Kernel file systems of the card given up for a command that changes its
// content, and mounted again after it.
#include "posix/backend.h"

#include <cerrno>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace posixbackend {

bool isUdisksMount(const std::string& mountDir) {
    return mountDir.compare(0, 7, "/media/") == 0 || mountDir.compare(0, 11, "/run/media/") == 0;
}

uid_t udisksMountOwner(const std::string& mountDir) {
    if (!isUdisksMount(mountDir)) {
        return 0;
    }
    const size_t start = mountDir.compare(0, 7, "/media/") == 0 ? 7 : 11;
    const size_t end = mountDir.find('/', start);
    if (end == std::string::npos || end == start) {
        return 0;
    }
    const std::string name = mountDir.substr(start, end - start);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return 0;
    }
    return found->pw_uid;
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

ToolResult mountAgain(dev_t device, const PendingMount& mount) {
    if (mountedAt(device, mount)) {
        return ToolResult::Done;
    }
    const Tools t = tools();
    const bool byUdisks = mount.udisks && !t.udisksctl.empty();
    // udisks makes a folder of its own; mount(8) would follow whatever the path leads to by now.
    if (!byUdisks && !sameFolder(mount)) {
        return ToolResult::Unsafe;
    }
    if (volumeIdOfDevice(mount.device) != mount.volumeId) {
        fail(EMEDIUMTYPE);
        return ToolResult::Unsafe;
    }
    if (byUdisks) {
        // udisks mounts for the user who asks: root's mount would be root's, at /media/root.
        return runTool(t.udisksctl, {"mount", "--no-user-interaction", "-b", mount.device}, t.timeLimitMs,
                       udisksMountOwner(mount.mountDir));
    }
    return runTool(t.mount, {"-t", mount.fsType, "-o", mount.options, mount.device, mount.mountDir}, t.timeLimitMs);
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
    std::string volumeId;
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (sameDevice(entry, volume) && !isUserSpaceMount(entry)) {
            const std::string options =
                entry.mountOptions + (entry.superOptions.empty() ? "" : "," + entry.superOptions);
            if (mounts.empty()) {
                volumeId = volumeIdOf(volume.fd);
            }
            mounts.push_back(
                {isUdisksMount(entry.mountDir), volume.path, entry.fsType, options, entry.mountDir, 0, 0, volumeId});
        }
    }
    if (mounts.empty()) {
        return true;
    }
    // A mount that could not be finished by the next start is never given up.
    if (!updateRecord(volume.rdev, mounts, false)) {
        return false;
    }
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
        // Only now is the folder itself to be seen, no longer covered by the mount.
        const bool known = folderIdentity(it->mountDir, &it->dirDevice, &it->dirInode);
        volume.unmounted.insert(volume.unmounted.begin(), *it);
        if (known && !updateRecord(volume.rdev, {*it}, false)) {
            const int error = lastSystemError;
            std::vector<PendingMount> untouched(mounts.begin(), std::prev(it.base()));
            updateRecord(volume.rdev, untouched, true);
            giveBack(volume);
            fail(error);
            return false;
        }
    }
    return true;
}

} // namespace posixbackend
