/*
 * Gives a test its own simulated card: an image in a temporary folder, served by cardsim as a FUSE
 * file or as a loop device over it. setUp must come first, since it sets the paths that the other
 * methods use to run oxivcli, steer the simulator, mount the card's file system or read a raw
 * block. The destructor takes everything down again. Most failures come back as text for the test
 * to print, and the checks for missing tools and rights do the same so that a test can skip
 * itself.
 */
#include "servedcard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

namespace {

bool isMountPoint(const std::string& path) {
    const std::string mounts = readFile("/proc/self/mountinfo");
    // The spaces on both sides make the path match as a whole field, so a mount at /tmp/a/card2 is
    // not taken for /tmp/a/card.
    return mounts.find(" " + path + " ") != std::string::npos;
}

// Does nothing for an empty path or one that is not mounted, so clean-up code can call it at any
// stage. The tools are tried in turn until one succeeds, and those not installed are passed over.
void unmount(const std::string& path) {
    if (path.empty() || !isMountPoint(path)) {
        return;
    }
    for (const char* tool : {"umount", "fusermount3", "fusermount"}) {
        const std::string program = systemProgram(tool);
        if (program.empty()) {
            continue;
        }
        std::vector<std::string> argv = {program};
        if (std::strcmp(tool, "umount") != 0) {
            argv.push_back("-u");
        }
        argv.push_back(path);
        if (run(argv, {}).status == 0) {
            return;
        }
    }
    // The last resort when the mount is still busy: a lazy unmount takes it out of the tree at
    // once and lets go of it when its last user is gone.
    const std::string umount = systemProgram("umount");
    if (!umount.empty()) {
        run({umount, "-l", path}, {});
    }
}

std::string firstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

} // namespace

const char* mediumName(Medium medium) {
    return medium == Medium::FuseFile ? "FuseFile" : "LoopDevice";
}

std::string fuseMissing() {
    if (access(builtProgram("cardsim").c_str(), X_OK) != 0) {
        return "cardsim was not built (" + builtProgram("cardsim") + ")";
    }
    // The device is really opened, because the node can exist with fitting rights while the driver
    // behind it is not available.
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::string("FUSE is not available here (/dev/fuse: ") + std::strerror(errno) + ")";
    }
    close(fd);
    if (geteuid() != 0 && systemProgram("fusermount3").empty()) {
        return "FUSE mounts need root or fusermount3";
    }
    return {};
}

std::string loopMissing() {
    // The loop device lies over the FUSE file, so whatever that file needs is needed here as well.
    std::string missing = fuseMissing();
    if (!missing.empty()) {
        return missing;
    }
    if (geteuid() != 0) {
        return "loop devices need root";
    }
    if (access("/dev/loop-control", R_OK | W_OK) != 0 || systemProgram("losetup").empty()) {
        return "no loop devices here (/dev/loop-control or losetup missing)";
    }
    return {};
}

// Covers only what the mounted view adds; whether FUSE works is for the two checks above.
std::string viewMissing() {
    if (systemProgram("fusefat").empty()) {
        return "fusefat is not installed";
    }
    if (geteuid() != 0) {
        return "mounting the card's file system with fusefat needs root";
    }
    return {};
}

ServedCard::~ServedCard() {
    // The view is mounted from the served device and would keep it busy, so it goes before the
    // simulator is stopped. The folder is removed last, when no mount should be left inside it.
    unmountView();
    if (served_) {
        cardsim("stop");
    }
    // Whatever stop left behind must not outlive the test.
    unmount(fuseFile_);
    removeTree(dir_);
}

// An empty string means success. After a failure the object can still be destroyed as usual, since
// the destructor looks at how far the set-up got.
std::string ServedCard::setUp(Medium medium, const std::vector<std::string>& createOptions) {
    dir_ = makeTempDir("e2e");
    if (dir_.empty()) {
        return "no temporary folder";
    }
    image_ = dir_ + "/card.img";
    fuseFile_ = dir_ + "/card";
    std::vector<std::string> create = {builtProgram("cardsim"), "create", image_, "--size", "64M"};
    create.insert(create.end(), createOptions.begin(), createOptions.end());
    RunResult created = run(create);
    if (created.status != 0) {
        return "cardsim create failed: " + created.describe();
    }
    std::vector<std::string> serve = {builtProgram("cardsim"), "serve", image_, "--at", fuseFile_};
    if (medium == Medium::LoopDevice) {
        serve.push_back("--loop");
    }
    RunResult served = run(serve);
    if (served.status != 0) {
        return "cardsim serve failed: " + served.describe();
    }
    // Set before the loop device is checked, so that a failure there still makes the destructor
    // stop the simulator.
    served_ = true;
    device_ = fuseFile_;
    if (medium == Medium::LoopDevice) {
        // With --loop the simulator prints the device it was given on its first line. The name is
        // accepted only if it starts with the 9 characters of /dev/loop and is a block device.
        device_ = firstLine(served.out);
        struct stat info {};
        if (device_.compare(0, 9, "/dev/loop") != 0 || stat(device_.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
            return "cardsim serve --loop named no loop device: " + served.describe();
        }
    }
    return {};
}

// The device is not added here; callers put it first in args.
RunResult ServedCard::cli(const std::vector<std::string>& args, const RunOptions& options) const {
    std::vector<std::string> argv = {builtProgram("oxivcli")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

// The simulator is addressed by the image path, not by the device, so it can still be reached
// while the card is unplugged.
RunResult ServedCard::cardsim(const std::string& sub, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {builtProgram("cardsim"), sub, image_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

nlohmann::json ServedCard::state(std::string* error) const {
    RunResult result = cardsim("state");
    if (result.status != 0) {
        *error = "cardsim state failed: " + result.describe();
        return nullptr;
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is reported below
    // like any other failure.
    nlohmann::json parsed = nlohmann::json::parse(result.out, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *error = "cardsim state printed no JSON object: " + result.out;
        return nullptr;
    }
    return parsed;
}

std::string ServedCard::mountView(std::string* error) {
    // A view that is already mounted is returned as it is. For a fresh mount, such as after a
    // wipe, unmountView has to be called first.
    if (!view_.empty()) {
        return view_;
    }
    const std::string dir = dir_ + "/view";
    // The result is ignored because the folder may be left from an earlier view; a real problem
    // shows when the mount fails.
    mkdir(dir.c_str(), 0700);
    // fsname puts the card's device into the mount table as the source of the mount, so the view
    // can be traced back to the card.
    RunResult mounted = run({systemProgram("fusefat"), "-o", "ro,fsname=" + device_, device_, dir});
    if (mounted.status != 0 || !isMountPoint(dir)) {
        *error = "fusefat could not mount " + device_ + ": " + mounted.describe();
        unmount(dir);
        return {};
    }
    view_ = dir;
    return view_;
}

void ServedCard::unmountView() {
    unmount(view_);
    view_.clear();
}

// O_DIRECT reads past the page cache, and needs an aligned buffer, length and offset for it. The
// buffer is aligned to 4096 bytes, the length is 512, and callers pass offsets such as 2048, which
// is 4 times 512.
bool ServedCard::readBlock(uint64_t offset, std::string* data, std::string* error) const {
    int fd = open(device_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        *error = device_ + ": " + std::strerror(errno);
        return false;
    }
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, 4096) != 0) {
        close(fd);
        *error = "no memory";
        return false;
    }
    const ssize_t moved = pread(fd, buffer, 512, static_cast<off_t>(offset));
    // Saved at once, since close may overwrite errno before the message is built.
    const int readError = errno;
    close(fd);
    if (moved != 512) {
        std::free(buffer);
        *error = "reading " + device_ + ": " + (moved < 0 ? std::strerror(readError) : "short read");
        return false;
    }
    data->assign(static_cast<const char*>(buffer), 512);
    std::free(buffer);
    return true;
}

// Searches depth first and returns the first match in the order the folders list their entries.
// Case is ignored, as FAT names do not depend on it, and a folder with the wanted name is searched
// but not returned.
std::string findFile(const std::string& root, const std::string& name) {
    DIR* dir = opendir(root.c_str());
    if (!dir) {
        return {};
    }
    std::string found;
    while (dirent* entry = readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") {
            continue;
        }
        const std::string path = root + "/" + entryName;
        struct stat info {};
        // lstat does not follow symbolic links, so a link to a parent folder cannot make the
        // search run in circles.
        if (lstat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            found = findFile(path, name);
        } else if (strcasecmp(entryName.c_str(), name.c_str()) == 0) {
            found = path;
        }
        // Leaves the loop instead of returning, so that the folder is closed on this path too.
        if (!found.empty()) {
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace e2e
