// A card and another user's FUSE view named after it, for the tests that the
// card is known by its device, not by a name: the card is an ext2 file system
// on a loop device mounted by the kernel at DIR/z-card (ext2, which every test
// kernel mounts); user 12345 serves a FAT image of their own with fusefat at
// DIR/a-view, a folder that sorts first, with fsname= the card's device.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace testsupport {

// What a shell command prints, without its last line ends; empty where it cannot run.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (fgets(chunk, sizeof chunk, pipe)) {
            out += chunk;
        }
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

class ForeignFuseView {
public:
    static constexpr const char* OTHER_USER = "12345";

    // Empty where the machine can do it, else why not (a reason to skip).
    static std::string missing() {
        if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 || access("/dev/fuse", F_OK) != 0) {
            return "needs root, loop devices and FUSE";
        }
        for (const char* tool : {"fusefat", "setpriv", "mkfs.fat", "mke2fs", "losetup"}) {
            if (commandOutput(std::string("command -v ") + tool).empty()) {
                return std::string("needs ") + tool;
            }
        }
        return {};
    }

    explicit ForeignFuseView(const std::string& dir) : dir_(dir), cardDir(dir + "/z-card"), viewDir(dir + "/a-view") {}
    ~ForeignFuseView() {
        unmountView();
        if (cardMounted_) {
            std::system(("umount " + cardDir).c_str());
        }
        if (!device.empty()) {
            std::system(("losetup -d " + device).c_str());
        }
    }
    ForeignFuseView(const ForeignFuseView&) = delete;
    ForeignFuseView& operator=(const ForeignFuseView&) = delete;

    // Makes and mounts the card; empty on success, else why not.
    std::string setUp() {
        const std::string card = dir_ + "/card.img", own = dir_ + "/own.img";
        if (std::system(("chmod 755 " + dir_ + " && truncate -s 40M " + card + " " + own + " && mke2fs -q -t ext2 " +
                         card + " && mkfs.fat -F 32 " + own + " >/dev/null && chown " + OTHER_USER + " " + own +
                         " && mkdir " + cardDir + " " + viewDir + " && chown " + OTHER_USER + " " + viewDir)
                            .c_str()) != 0) {
            return "the images could not be made";
        }
        own_ = own;
        device = commandOutput("losetup -f --show " + card);
        if (device.empty()) {
            return "no free loop device";
        }
        if (std::system(("mount -t ext2 " + device + " " + cardDir + " 2>/dev/null").c_str()) != 0) {
            return "this kernel cannot mount ext2";
        }
        cardMounted_ = true;
        return {};
    }

    // The other user's view, with fusefat's options (e.g. "ro" or "allow_other,ro").
    bool mountView(const std::string& options) {
        viewMounted_ = std::system(("setpriv --ruid=" + std::string(OTHER_USER) + " fusefat -o " + options +
                                    ",fsname=" + device + " " + own_ + " " + viewDir + " >/dev/null 2>&1")
                                       .c_str()) == 0;
        return viewMounted_;
    }
    void unmountView() {
        if (viewMounted_) {
            std::system(("umount " + viewDir).c_str());
            viewMounted_ = false;
        }
    }

private:
    std::string dir_;
    std::string own_;
    bool cardMounted_ = false;
    bool viewMounted_ = false;

public:
    const std::string cardDir;
    const std::string viewDir;
    std::string device;
};

} // namespace testsupport
