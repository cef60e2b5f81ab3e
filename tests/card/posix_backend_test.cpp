// The POSIX backend on real media: an ext2 file system on a loop device,
// mounted by the kernel, stands for an ordinary disk that is not a card.
#include "card.h"
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe)) {
        out += chunk;
    }
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// The mount options of a mount directory, empty when nothing is mounted there.
std::string mountOptionsOf(const std::string& dir) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, options;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountDir, mountOptions;
        fields >> id >> parent >> device >> root >> mountDir >> mountOptions;
        if (mountDir == dir) {
            options = mountOptions;
        }
    }
    return options;
}

class KernelMountedDisk : public ::testing::Test {
protected:
    void SetUp() override {
        FSI_SetPlatform(nullptr);
        if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 || run("command -v mke2fs").empty()) {
            GTEST_SKIP() << "needs root, loop devices and mke2fs (e2fsprogs)";
        }
        char pattern[] = "/tmp/oxiv-disk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        image_ = dir_ + "/disk.img";
        mount_ = dir_ + "/mnt";
        ASSERT_EQ(
            std::system(("truncate -s 8M " + image_ + " && mke2fs -q -b 1024 -t ext2 " + image_ + " && mkdir " + mount_)
                            .c_str()),
            0);
        device_ = run("losetup -f --show " + image_);
        if (device_.empty()) {
            GTEST_SKIP() << "no free loop device";
        }
        if (std::system(("mount -t ext2 -o noatime " + device_ + " " + mount_ + " 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "this kernel cannot mount ext2";
        }
        mounted_ = true;
        ASSERT_EQ(std::system(("echo recorded > " + mount_ + "/note.txt && sync").c_str()), 0);
    }

    void TearDown() override {
        if (mounted_) {
            std::system(("umount " + mount_ + " 2>/dev/null || umount -l " + mount_).c_str());
        }
        if (!device_.empty()) {
            std::system(("losetup -d " + device_).c_str());
        }
        if (!dir_.empty()) {
            std::system(("rm -rf " + dir_).c_str());
        }
    }

    void unmount() {
        ASSERT_EQ(std::system(("umount " + mount_).c_str()), 0);
        mounted_ = false;
    }

    std::string dir_, image_, mount_, device_;
    bool mounted_ = false;
};

} // namespace

TEST_F(KernelMountedDisk, MountDirectoryNamesItsDevice) {
    uint8_t superblock[512];
    ASSERT_EQ(cardReadRawSector(mount_.c_str(), 2, superblock), 0);
    // ext2's magic number at offset 56 of the superblock (byte 1024 of the device).
    EXPECT_EQ(superblock[56], 0x53);
    EXPECT_EQ(superblock[57], 0xEF);
}

TEST_F(KernelMountedDisk, UnmountedDiskGetsItsCommandBlockBack) {
    unmount();
    const std::string before = run("dd if=" + device_ + " bs=512 skip=4 count=1 iflag=direct 2>/dev/null | sha256sum");
    int state, readOnly, login, deactivate, flags;
    EXPECT_EQ(cardStatus(device_.c_str(), &state, &readOnly, &login, &deactivate, &flags), FSI_FSI_NOT_SUPPORTED);
    EXPECT_EQ(run("dd if=" + device_ + " bs=512 skip=4 count=1 iflag=direct 2>/dev/null | sha256sum"), before);
    EXPECT_EQ(std::system(("e2fsck -n -f " + device_ + " >/dev/null 2>&1").c_str()), 0);
}

TEST_F(KernelMountedDisk, RefreshMountsTheFileSystemAgainWithItsOptions) {
    const std::string options = mountOptionsOf(mount_);
    ASSERT_NE(options.find("noatime"), std::string::npos);
    EXPECT_EQ(refreshVolume(mount_.c_str()), 0);
    EXPECT_EQ(mountOptionsOf(mount_), options);
    EXPECT_EQ(run("cat " + mount_ + "/note.txt"), "recorded");
}

TEST_F(KernelMountedDisk, RefreshIsRefusedWhileTheFileSystemIsBusyAndNothingIsLost) {
    // A file held open keeps the file system from being unmounted.
    FILE* held = std::fopen((mount_ + "/note.txt").c_str(), "r");
    ASSERT_NE(held, nullptr);
    const FSI_Platform* system = FSI_SystemPlatform();
    void* volume = nullptr;
    ASSERT_EQ(system->openVolume(system->context, mount_.c_str(), FSI_ACCESS_REFRESH, &volume), 0);
    EXPECT_EQ(system->dismountVolume(system->context, volume, FSI_DISMOUNT_REFRESH), 0);
    std::fclose(held);
    EXPECT_EQ(system->dismountVolume(system->context, volume, FSI_DISMOUNT_REFRESH), 1);
    system->closeVolume(system->context, volume);
    EXPECT_FALSE(mountOptionsOf(mount_).empty());
}

TEST_F(KernelMountedDisk, OnlyOneConnectionAtATime) {
    unmount();
    KOV_FSI* first = nullptr;
    KOV_FSI* second = nullptr;
    ASSERT_EQ(FSI_Open(device_.c_str(), &first), FSI_RET_OK);
    EXPECT_EQ(FSI_Open(device_.c_str(), &second), FSI_RET_OPEN_ERR);
    EXPECT_NE(FSI_LastSystemError(), 0);
    EXPECT_EQ(FSI_Close(first), FSI_RET_OK);
    ASSERT_EQ(FSI_Open(device_.c_str(), &second), FSI_RET_OK);
    EXPECT_EQ(FSI_Close(second), FSI_RET_OK);
}
