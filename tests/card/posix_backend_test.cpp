// The POSIX backend on real media: an ext2 file system on a loop device,
// mounted by the kernel, stands for an ordinary disk that is not a card.
#include "card.h"
#include "foreignview.h"
#include "platform.h"
#include "resultname.h"
#include "tempdir.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string run(const std::string& command) {
    return testsupport::commandOutput(command);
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

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(listing);
    }
    return names;
}

bool canUseLoopDevices() {
    return geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 && !run("command -v mke2fs").empty();
}

// A card on the disk, put in front of the system backend: it answers every
// command with 90 00, and a login makes the whole disk show other content, as
// a card's login does. It notes whether the disk's file system was mounted
// when each command arrived.
class AnsweringCard {
public:
    AnsweringCard(std::string image, std::string loginContent, std::string mountDir)
        : image_(std::move(image)), loginContent_(std::move(loginContent)), mountDir_(std::move(mountDir)) {
        table_ = *FSI_SystemPlatform();
        system_ = FSI_SystemPlatform();
        table_.context = this;
        table_.readAt = readAt;
        table_.writeAt = writeAt;
        FSI_SetPlatform(&table_);
    }
    ~AnsweringCard() { FSI_SetPlatform(nullptr); }

    std::vector<bool> mountedAtCommand;

private:
    static long writeAt(void* context, void* volume, uint64_t offset, const void* buffer, uint32_t length) {
        auto* self = static_cast<AnsweringCard*>(context);
        const auto* block = static_cast<const uint8_t*>(buffer);
        if (offset != FSI_COMMAND_BLOCK_OFFSET || length != FSI_BLOCK_SIZE ||
            std::memcmp(block, FSI_requestSignature, FSI_SIGNATURE_SIZE) != 0) {
            return self->system_->writeAt(self->system_->context, volume, offset, buffer, length);
        }
        self->mountedAtCommand.push_back(!mountOptionsOf(self->mountDir_).empty());
        if (block[FSI_HEADER_SIZE + 1] == CARD_INS_LOGIN && !self->loginContent_.empty()) {
            // Under the loop device, as the card's firmware changes its storage.
            std::fstream disk(self->image_, std::ios::in | std::ios::out | std::ios::binary);
            disk << readFile(self->loginContent_);
        }
        self->answerPending_ = true;
        return long(length);
    }

    static long readAt(void* context, void* volume, uint64_t offset, void* buffer, uint32_t length) {
        auto* self = static_cast<AnsweringCard*>(context);
        if (offset != FSI_COMMAND_BLOCK_OFFSET || !self->answerPending_) {
            return self->system_->readAt(self->system_->context, volume, offset, buffer, length);
        }
        self->answerPending_ = false;
        auto* reply = static_cast<uint8_t*>(buffer);
        std::memset(reply, 0, length);
        reply[0] = FSI_PAYLOAD_REPLY;
        reply[3] = 2;
        reply[4] = 0x90;
        return long(length);
    }

    std::string image_, loginContent_, mountDir_;
    bool answerPending_ = false;
    FSI_Platform table_{};
    const FSI_Platform* system_ = nullptr;
};

const uint8_t PIN[] = {'1', '2', '3', '4'};

class KernelMountedDisk : public ::testing::Test {
protected:
    void SetUp() override {
        FSI_SetPlatform(nullptr);
        if (!canUseLoopDevices()) {
            GTEST_SKIP() << "needs root, loop devices and mke2fs (e2fsprogs)";
        }
        dir_ = testsupport::makeTempDir("disk");
        ASSERT_FALSE(dir_.empty());
        image_ = dir_ + "/disk.img";
        mount_ = dir_ + "/mnt";
        // Pending mounts are recorded here rather than in the user's own folder.
        runtime_ = dir_ + "/runtime";
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        savedRuntime_ = previous ? previous : "";
        hadRuntime_ = previous != nullptr;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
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
        FSI_SetMountTools(nullptr);
        FSI_SetPlatform(nullptr);
        if (hadRuntime_) {
            setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        if (mounted_ || !mountOptionsOf(mount_).empty()) {
            std::system(("umount " + mount_ + " 2>/dev/null || umount -l " + mount_).c_str());
        }
        if (!device_.empty()) {
            std::system(("losetup -d " + device_).c_str());
        }
        testsupport::removeTree(dir_);
    }

    void unmount() {
        ASSERT_EQ(std::system(("umount " + mount_).c_str()), 0);
        mounted_ = false;
    }

    // A second ext2 content for the disk, with one file of its own.
    std::string loginContent() {
        const std::string content = dir_ + "/login.img", root = dir_ + "/login-root";
        EXPECT_EQ(std::system(("mkdir " + root + " && echo fresh > " + root + "/fresh.txt && truncate -s 8M " +
                               content + " && mke2fs -q -b 1024 -t ext2 -d " + root + " " + content)
                                  .c_str()),
                  0);
        return content;
    }

    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir_ + "/" + name;
        writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
        return path;
    }

    std::vector<std::string> pendingRecords() { return filesIn(runtime_ + "/oxiv-mounts"); }

    std::string dir_, image_, mount_, device_, runtime_, savedRuntime_;
    bool mounted_ = false, hadRuntime_ = false;
};

} // namespace

TEST_F(KernelMountedDisk, MountDirectoryNamesItsDevice) {
    uint8_t superblock[512];
    ASSERT_RESULT(cardReadRawSector(mount_.c_str(), 2, superblock), 0);
    // ext2's magic number at offset 56 of the superblock (byte 1024 of the device).
    EXPECT_EQ(superblock[56], 0x53);
    EXPECT_EQ(superblock[57], 0xEF);
}

TEST_F(KernelMountedDisk, UnmountedDiskGetsItsCommandBlockBack) {
    unmount();
    const std::string before = run("dd if=" + device_ + " bs=512 skip=4 count=1 iflag=direct 2>/dev/null | sha256sum");
    int state, readOnly, login, deactivate, flags;
    EXPECT_RESULT(cardStatus(device_.c_str(), &state, &readOnly, &login, &deactivate, &flags), FSI_FSI_NOT_SUPPORTED);
    EXPECT_EQ(run("dd if=" + device_ + " bs=512 skip=4 count=1 iflag=direct 2>/dev/null | sha256sum"), before);
    EXPECT_EQ(std::system(("e2fsck -n -f " + device_ + " >/dev/null 2>&1").c_str()), 0);
}

TEST_F(KernelMountedDisk, RefreshKeepsTheFileSystemMountedWithItsOptions) {
    const std::string options = mountOptionsOf(mount_);
    ASSERT_NE(options.find("noatime"), std::string::npos);
    EXPECT_RESULT(refreshVolume(mount_.c_str()), 0);
    EXPECT_EQ(mountOptionsOf(mount_), options);
    EXPECT_EQ(run("cat " + mount_ + "/note.txt"), "recorded");
}

TEST_F(KernelMountedDisk, ChangingCommandsRunOnTheUnmountedDiskAndFindItsNewContent) {
    const std::string options = mountOptionsOf(mount_);
    AnsweringCard card(image_, loginContent(), mount_);
    // Written just before the command and still only in the system's cache.
    writeFile(mount_ + "/late.txt", "late");

    EXPECT_RESULT(cardSetReadWrite(mount_.c_str()), 0);
    EXPECT_RESULT(cardLogin(mount_.c_str(), PIN, sizeof PIN), 0);
    EXPECT_EQ(card.mountedAtCommand, (std::vector<bool>{true, false}));

    EXPECT_EQ(mountOptionsOf(mount_), options);
    EXPECT_EQ(run("cat " + mount_ + "/fresh.txt"), "fresh");
    EXPECT_NE(access((mount_ + "/late.txt").c_str(), F_OK), 0);
    EXPECT_TRUE(pendingRecords().empty());
    unmount();
    EXPECT_EQ(std::system(("e2fsck -n -f " + device_ + " >/dev/null 2>&1").c_str()), 0);
}

TEST_F(KernelMountedDisk, ChangeThatNoCardAnsweredGivesTheFileSystemBack) {
    const std::string options = mountOptionsOf(mount_);
    EXPECT_RESULT(cardLogin(mount_.c_str(), PIN, sizeof PIN), FSI_FSI_NOT_SUPPORTED);
    EXPECT_EQ(mountOptionsOf(mount_), options);
    EXPECT_EQ(run("cat " + mount_ + "/note.txt"), "recorded");
    EXPECT_TRUE(pendingRecords().empty());
}

TEST_F(KernelMountedDisk, BusyFileSystemRefusesTheChangeAndNothingIsSent) {
    const std::string options = mountOptionsOf(mount_);
    AnsweringCard card(image_, loginContent(), mount_);
    // A file held open keeps the file system from being unmounted.
    FILE* held = std::fopen((mount_ + "/note.txt").c_str(), "r");
    ASSERT_NE(held, nullptr);
    EXPECT_RESULT(cardLogin(mount_.c_str(), PIN, sizeof PIN), FSI_RET_OPEN_ERR);
    EXPECT_EQ(FSI_LastSystemError(), EBUSY);
    std::fclose(held);
    EXPECT_TRUE(card.mountedAtCommand.empty());
    EXPECT_EQ(mountOptionsOf(mount_), options);
    EXPECT_EQ(run("cat " + mount_ + "/note.txt"), "recorded");
    EXPECT_TRUE(pendingRecords().empty());
}

TEST_F(KernelMountedDisk, MountLeftPendingByAKilledProcessIsFinishedByTheNextStart) {
    const std::string options = mountOptionsOf(mount_);
    // The mount tool ends the process that runs it, between its unmount and its mount.
    const std::string killer = script("kill-caller", "kill -KILL $PPID; exit 1");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FSI_MountTools tools{killer.c_str(), "/usr/bin/umount", "", 10000};
        FSI_SetMountTools(&tools);
        cardLogin(mount_.c_str(), PIN, sizeof PIN);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(mountOptionsOf(mount_).empty());
    EXPECT_EQ(pendingRecords().size(), 1u);

    EXPECT_RESULT(cardFinishPendingMounts(), 0);
    EXPECT_EQ(mountOptionsOf(mount_), options);
    EXPECT_EQ(run("cat " + mount_ + "/note.txt"), "recorded");
    EXPECT_TRUE(pendingRecords().empty());
}

TEST_F(KernelMountedDisk, HangingMountToolIsEndedAndTheLoginReportsTheRefresh) {
    const std::string options = mountOptionsOf(mount_);
    const std::string pids = dir_ + "/hanging.pids";
    const std::string hanging = script("hang", "echo $$ >> " + pids + "; exec sleep 60");
    const FSI_MountTools tools{hanging.c_str(), "/usr/bin/umount", "", 200};
    FSI_SetMountTools(&tools);
    {
        AnsweringCard card(image_, "", mount_);
        EXPECT_RESULT(cardLogin(mount_.c_str(), PIN, sizeof PIN), FSI_RET_VOLUME_REFRESH_ERR);
    }
    std::istringstream started(readFile(pids));
    int count = 0;
    for (pid_t pid; started >> pid; ++count) {
        EXPECT_NE(kill(pid, 0), 0) << "mount tool " << pid << " still runs";
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_GT(count, 0);
    EXPECT_TRUE(mountOptionsOf(mount_).empty());

    FSI_SetMountTools(nullptr);
    EXPECT_RESULT(cardFinishPendingMounts(), 0);
    EXPECT_EQ(mountOptionsOf(mount_), options);
}

TEST_F(KernelMountedDisk, MountToolWhoseEndCannotBeWaitedForHasNotMounted) {
    // With SIGCHLD ignored the system reaps the tool itself and waitpid fails.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    const FSI_MountTools tools{"/usr/bin/false", "/usr/bin/umount", "", 10000};
    FSI_SetMountTools(&tools);
    KOV_FSI* handle = nullptr;
    EXPECT_RESULT(FSI_OpenForChange(mount_.c_str(), &handle), FSI_RET_OK);
    if (handle) {
        FSI_Close(handle);
    }
    const FSI_Platform* system = FSI_SystemPlatform();
    void* volume = nullptr;
    ASSERT_EQ(system->openVolume(system->context, device_.c_str(), FSI_ACCESS_REFRESH, &volume), 0);
    EXPECT_EQ(system->dismountVolume(system->context, volume, FSI_DISMOUNT_REFRESH), 0);
    EXPECT_TRUE(mountOptionsOf(mount_).empty());

    sigaction(SIGCHLD, &previous, nullptr);
    FSI_SetMountTools(nullptr);
    EXPECT_EQ(system->dismountVolume(system->context, volume, FSI_DISMOUNT_REFRESH), 1);
    system->closeVolume(system->context, volume);
    EXPECT_EQ(run("cat " + mount_ + "/note.txt"), "recorded");
    EXPECT_TRUE(pendingRecords().empty());
}

// The file system is given up for a change and cannot be mounted again at
// once: the mount tool refuses, as when a killed process left it.
void leavePendingMount(const std::string& mountDir) {
    const FSI_MountTools refusing{"/usr/bin/false", "/usr/bin/umount", "", 10000};
    FSI_SetMountTools(&refusing);
    KOV_FSI* handle = nullptr;
    EXPECT_RESULT(FSI_OpenForChange(mountDir.c_str(), &handle), FSI_RET_OK);
    if (handle) {
        FSI_Close(handle);
    }
    FSI_SetMountTools(nullptr);
    EXPECT_TRUE(mountOptionsOf(mountDir).empty());
}

// Mounting again is bound to what was unmounted: the same folder, reached
// without following links, that only root can change (the tests run as root),
// and the same medium. Anything else is left unmounted, said once (-24), and
// the record goes.
TEST_F(KernelMountedDisk, MountIsGivenBackOnlyToTheFolderAndMediumItCameFrom) {
    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string change;
        int error;
    };
    const Case cases[] = {
        {"folder replaced by a link", "rmdir " + mount_ + " && ln -s " + elsewhere + " " + mount_, ESTALE},
        {"folder replaced by another", "mv " + mount_ + " " + dir_ + "/old-$$ && mkdir " + mount_, ESTALE},
        {"folder a user may change", "chown 12345 " + mount_, EPERM},
        {"folder above it a user may change", "chmod 777 " + dir_, EPERM},
        {"another medium with the device's number", "mke2fs -q -F -b 1024 -t ext2 " + image_, EMEDIUMTYPE},
    };
    for (const Case& c : cases) {
        leavePendingMount(mount_);
        ASSERT_EQ(pendingRecords().size(), 1u) << c.name;
        ASSERT_EQ(std::system(c.change.c_str()), 0) << c.name;
        EXPECT_RESULT(cardFinishPendingMounts(), FSI_RET_VOLUME_REFRESH_ERR) << c.name;
        EXPECT_EQ(FSI_LastSystemError(), c.error) << c.name;
        EXPECT_TRUE(mountOptionsOf(mount_).empty()) << c.name;
        EXPECT_TRUE(mountOptionsOf(elsewhere).empty()) << c.name;
        EXPECT_TRUE(pendingRecords().empty()) << c.name;
        EXPECT_RESULT(cardFinishPendingMounts(), 0) << c.name;
        // As it was, for the next case.
        ASSERT_EQ(std::system(("chmod 700 " + dir_ + "; rm -f " + mount_ + " 2>/dev/null || rmdir " + mount_ +
                               "; mkdir " + mount_ + " && mount -t ext2 " + device_ + " " + mount_)
                                  .c_str()),
                  0)
            << c.name;
    }
    // Unchanged, it is mounted again.
    leavePendingMount(mount_);
    EXPECT_RESULT(cardFinishPendingMounts(), 0);
    EXPECT_FALSE(mountOptionsOf(mount_).empty());
}

// An environment variable set for one test, restored after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* previous = std::getenv(name);
        had_ = previous != nullptr;
        previous_ = had_ ? previous : "";
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), previous_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_, previous_;
    bool had_ = false;
};

// Without a runtime folder the record lives in $TMPDIR/oxiv-<uid>, a name that
// anyone may make first. Here $TMPDIR and the cache folder are the test's own.
class RecordInTemporaryFolder : public KernelMountedDisk {
protected:
    void SetUp() override {
        KernelMountedDisk::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string uid = std::to_string(geteuid());
        if (access(("/run/user/" + uid).c_str(), F_OK) == 0) {
            GTEST_SKIP() << "/run/user/" << uid << " exists here and comes before the temporary folder";
        }
        tmp_ = dir_ + "/tmp";
        cache_ = dir_ + "/cache";
        usual_ = tmp_ + "/oxiv-" + uid;
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
        ASSERT_EQ(chmod(tmp_.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(cache_.c_str(), 0700), 0);
        env_.emplace_back(new ScopedEnv("XDG_RUNTIME_DIR", nullptr));
        env_.emplace_back(new ScopedEnv("TMPDIR", tmp_.c_str()));
        env_.emplace_back(new ScopedEnv("XDG_CACHE_HOME", cache_.c_str()));
    }
    void TearDown() override {
        env_.clear();
        KernelMountedDisk::TearDown();
    }

    std::string tmp_, cache_, usual_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Taken by another user (65534 here), a link, or open to others: the usual
// folder is not used. The record goes to a folder of our own made with mkdtemp,
// its name noted in our cache folder, and the next start finds it there.
TEST_F(RecordInTemporaryFolder, FolderNotOursAloneIsNotUsedAndTheRecordIsKeptElsewhere) {
    const std::string ours = dir_ + "/ours";
    struct Case {
        const char* name;
        std::string make;
    };
    const Case cases[] = {
        {"another user's", "mkdir -m 700 " + usual_ + " && chown 65534:65534 " + usual_},
        {"a link to a folder of ours", "mkdir -m 700 " + ours + " && ln -s " + ours + " " + usual_},
        {"ours but open to others", "mkdir -m 755 " + usual_},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system(c.make.c_str()), 0) << c.name;
        leavePendingMount(mount_);
        std::string noted = readFile(cache_ + "/oxiv-mounts-folder");
        ASSERT_FALSE(noted.empty()) << c.name;
        noted.pop_back();
        EXPECT_EQ(noted.compare(0, usual_.size() + 1, usual_ + "-"), 0) << c.name << ": " << noted;
        struct stat info {};
        ASSERT_EQ(lstat(noted.c_str(), &info), 0) << c.name;
        EXPECT_TRUE(S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0) << c.name;
        EXPECT_EQ(filesIn(noted + "/oxiv-mounts").size(), 1u) << c.name;
        EXPECT_TRUE(filesIn(usual_).empty()) << c.name;

        EXPECT_RESULT(cardFinishPendingMounts(), 0) << c.name;
        EXPECT_FALSE(mountOptionsOf(mount_).empty()) << c.name;
        EXPECT_TRUE(filesIn(noted + "/oxiv-mounts").empty()) << c.name;
        std::system(("rm -rf " + usual_ + " " + ours + " " + noted + " " + cache_ + "/oxiv-mounts-folder").c_str());
    }
}

// Where the record cannot be kept at all (the usual folder is taken and the
// cache folder is not ours), the mount is never given up: the change is
// refused before anything is sent.
TEST_F(RecordInTemporaryFolder, ChangeIsRefusedWhenItsMountCannotBeRecorded) {
    const std::string options = mountOptionsOf(mount_);
    ASSERT_EQ(std::system(("mkdir -m 700 " + usual_ + " && chown 65534:65534 " + usual_ + " " + cache_).c_str()), 0);
    AnsweringCard card(image_, loginContent(), mount_);
    EXPECT_RESULT(cardLogin(mount_.c_str(), PIN, sizeof PIN), FSI_RET_OPEN_ERR);
    EXPECT_EQ(FSI_LastSystemError(), EPERM);
    EXPECT_TRUE(card.mountedAtCommand.empty());
    EXPECT_EQ(mountOptionsOf(mount_), options);
    EXPECT_EQ(run("cat " + mount_ + "/note.txt"), "recorded");
}

// The refresh after a command meets a folder swapped for a link: the same.
TEST_F(KernelMountedDisk, RefreshDoesNotMountThroughAFolderSwappedForALink) {
    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    leavePendingMount(mount_);
    ASSERT_EQ(std::system(("rmdir " + mount_ + " && ln -s " + elsewhere + " " + mount_).c_str()), 0);
    EXPECT_RESULT(refreshVolume(device_.c_str()), FSI_RET_VOLUME_REFRESH_ERR);
    EXPECT_EQ(FSI_LastSystemError(), ESTALE);
    EXPECT_TRUE(mountOptionsOf(elsewhere).empty());
    EXPECT_TRUE(mountOptionsOf(mount_).empty());
    EXPECT_TRUE(pendingRecords().empty());
}

TEST_F(KernelMountedDisk, OnlyOneConnectionAtATime) {
    unmount();
    KOV_FSI* first = nullptr;
    KOV_FSI* second = nullptr;
    ASSERT_RESULT(FSI_Open(device_.c_str(), &first), FSI_RET_OK);
    EXPECT_RESULT(FSI_Open(device_.c_str(), &second), FSI_RET_OPEN_ERR);
    EXPECT_NE(FSI_LastSystemError(), 0);
    EXPECT_RESULT(FSI_Close(first), FSI_RET_OK);
    ASSERT_RESULT(FSI_Open(device_.c_str(), &second), FSI_RET_OK);
    EXPECT_RESULT(FSI_Close(second), FSI_RET_OK);
}

// An image or a loop device over one belongs to whoever owns its file and
// whoever may write it; only this user's or root's, written by nobody else,
// may pose as a card.
TEST(FileBackedVolume, OnlyThisUsersOrRootsFilesAreOpened) {
    if (!canUseLoopDevices()) {
        GTEST_SKIP() << "needs root and loop devices";
    }
    const testsupport::TempDir temp("owner");
    ASSERT_TRUE(temp.valid());
    const std::string image = temp.file("card.img");
    ASSERT_EQ(std::system(("truncate -s 1M " + image).c_str()), 0);
    const std::string device = run("losetup -f --show " + image);
    ASSERT_FALSE(device.empty());
    // Others who may write the file may make it say anything, however it is owned.
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool accepted;
    };
    const Case cases[] = {
        {12345, 12345, 0644, false}, {0, 0, 0644, true},      {0, 0, 0664, true},
        {0, 0, 0666, false},         {0, 12345, 0664, false}, {0, 12345, 0644, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chown(image.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(image.c_str(), c.mode), 0);
        for (const std::string& path : {image, device}) {
            const std::string label = path + " owned by " + std::to_string(c.owner) + ":" + std::to_string(c.group) +
                                      ", mode 0" + std::to_string(c.mode >> 6) + std::to_string(c.mode >> 3 & 7) +
                                      std::to_string(c.mode & 7);
            int state, readOnly, login, deactivate, flags;
            EXPECT_EQ(cardStatus(path.c_str(), &state, &readOnly, &login, &deactivate, &flags),
                      c.accepted ? FSI_FSI_NOT_SUPPORTED : FSI_RET_OPEN_ERR)
                << label;
            if (!c.accepted) {
                EXPECT_EQ(FSI_LastSystemError(), EACCES) << label;
            }
            uint8_t sector[512];
            EXPECT_EQ(cardReadRawSector(path.c_str(), 0, sector), c.accepted ? 0 : FSI_RET_OPEN_ERR) << label;
        }
    }
    std::system(("losetup -d " + device).c_str());
}

// A user-space file system reports whatever owner it likes: fusefat, served for
// user 12345 (with root's rights, so others may enter), says its files are root's.
TEST(FileBackedVolume, FuseFileOfAnotherUserIsRefusedWhateverOwnerItReports) {
    if (geteuid() != 0 || access("/dev/fuse", F_OK) != 0 || run("command -v fusefat").empty() ||
        run("command -v mcopy").empty() || run("command -v setpriv").empty() || run("command -v mkfs.fat").empty()) {
        GTEST_SKIP() << "needs root, FUSE, fusefat, mtools, setpriv and mkfs.fat";
    }
    const testsupport::TempDir temp("fuse");
    ASSERT_TRUE(temp.valid());
    const std::string dir = temp.path(), fat = dir + "/fat.img", mountDir = dir + "/mnt";
    writeFile(dir + "/card.img", std::string(8192, 'c'));
    ASSERT_EQ(std::system(("truncate -s 40M " + fat + " && mkfs.fat -F 32 " + fat + " >/dev/null && mcopy -i " + fat +
                           " " + dir + "/card.img ::card.img && mkdir " + mountDir)
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system(
            ("setpriv --ruid=12345 fusefat -o allow_other,ro " + fat + " " + mountDir + " >/dev/null 2>&1").c_str()),
        0);
    const std::string served = mountDir + "/card.img";
    struct stat info {};
    ASSERT_EQ(stat(served.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, 0u);
    uint8_t sector[512];
    EXPECT_RESULT(cardReadRawSector(served.c_str(), 0, sector), FSI_RET_OPEN_ERR);
    EXPECT_EQ(FSI_LastSystemError(), EACCES);
    std::system(("umount " + mountDir).c_str());
}

// A medium too short for the command block is no card, and stays as it was.
TEST(ShortImage, IsNeverExtendedByTheRequest) {
    const testsupport::TempDir temp("short");
    ASSERT_TRUE(temp.valid());
    const std::string image = temp.file("card.img");
    for (size_t size : {size_t(1024), size_t(FSI_COMMAND_BLOCK_OFFSET + 100)}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            content[i] = char(i * 7 + 1);
        }
        writeFile(image, content);
        EXPECT_RESULT(cardLogin(image.c_str(), PIN, sizeof PIN), FSI_RET_WRITE_ERR) << size;
        EXPECT_EQ(readFile(image), content) << size;
    }
}

bool canServeFuseViews() {
    return canUseLoopDevices() && access("/dev/fuse", F_OK) == 0 && !run("command -v fusefat").empty() &&
           !run("command -v setpriv").empty() && !run("command -v mkfs.fat").empty();
}

// A FUSE view of the card reads through caches that only whoever may enter it
// can drop. A view served for this user or root is the card's: closed to us, the
// refresh says so at its first request instead of asking for 30 s. Here the
// caller is user 12345, given the card's device, and root's view has no allow_other.
TEST(FuseView, RefreshEndsAtOnceOnAViewOfOursClosedToUs) {
    if (!canServeFuseViews()) {
        GTEST_SKIP() << "needs root, loop devices, FUSE, fusefat, setpriv and mkfs.fat";
    }
    const testsupport::TempDir temp("view");
    ASSERT_TRUE(temp.valid());
    const std::string dir = temp.path(), fat = dir + "/fat.img", mountDir = dir + "/mnt";
    ASSERT_EQ(std::system(("truncate -s 40M " + fat + " && mkfs.fat -F 32 " + fat + " >/dev/null && mkdir " + mountDir +
                           " && chmod 755 " + dir)
                              .c_str()),
              0);
    const std::string device = run("losetup -f --show " + fat);
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(
        std::system(("fusefat -o ro,fsname=" + device + " " + device + " " + mountDir + " >/dev/null 2>&1").c_str()),
        0);
    ASSERT_EQ(chown(device.c_str(), 12345, 12345), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct Counting {
            FSI_Platform table = *FSI_SystemPlatform();
            int requests = 0;
        };
        static Counting counting;
        counting.table.context = &counting;
        counting.table.dismountVolume = [](void* context, void* volume, int purpose) {
            ++static_cast<Counting*>(context)->requests;
            return FSI_SystemPlatform()->dismountVolume(nullptr, volume, purpose);
        };
        unsetenv("XDG_RUNTIME_DIR");
        if (setgroups(0, nullptr) != 0 || setresgid(12345, 12345, 12345) != 0 || setresuid(12345, 12345, 12345) != 0) {
            _exit(2);
        }
        FSI_SetPlatform(&counting.table);
        const int result = refreshVolume(device.c_str());
        _exit(result == FSI_RET_VOLUME_REFRESH_ERR && FSI_LastSystemError() == EACCES && counting.requests == 1 ? 0
                                                                                                                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refresh as user 12345: " << status;
    std::system(("umount " + mountDir).c_str());
    std::system(("losetup -d " + device).c_str());
}

// The card is a device, not a name. Another user (12345) serves a FUSE view of
// a FAT image of their own and names it after the card, at a folder that sorts
// before the card's real mount; open to others or not, it is not the card's: the
// refresh neither walks it nor fails on it, and the folder names no card.
TEST(FuseView, AnotherUsersViewNamedAfterTheCardIsNotTheCards) {
    if (const std::string why = testsupport::ForeignFuseView::missing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const testsupport::TempDir temp("foreign");
    ASSERT_TRUE(temp.valid());
    testsupport::ForeignFuseView views(temp.path());
    if (const std::string why = views.setUp(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const char* options : {"ro", "allow_other,ro"}) {
        ASSERT_TRUE(views.mountView(options)) << options;
        EXPECT_RESULT(refreshVolume(views.cardDir.c_str()), 0) << options;
        uint8_t sector[512];
        EXPECT_RESULT(cardReadRawSector(views.viewDir.c_str(), 0, sector), FSI_RET_OPEN_ERR) << options;
        EXPECT_RESULT(cardReadRawSector(views.cardDir.c_str(), 0, sector), 0) << options;
        views.unmountView();
    }
}

// Under /media and /run/media the desktop's udisks mounted the card for the
// user: it is given up and taken back through udisksctl, before and after the
// command, never with mount(8), which the user may not run.
TEST_F(KernelMountedDisk, DesktopMountGoesThroughUdisksBeforeAndAfterTheCommand) {
    char media[] = "/run/media/oxiv-test-XXXXXX";
    ASSERT_EQ(std::system("mkdir -p /run/media"), 0);
    ASSERT_NE(mkdtemp(media), nullptr);
    const std::string desktopMount = std::string(media) + "/CARD";
    unmount();
    ASSERT_EQ(
        std::system(("mkdir " + desktopMount + " && mount -t ext2 -o noatime " + device_ + " " + desktopMount).c_str()),
        0);
    const std::string calls = dir_ + "/udisksctl.calls";
    // udisks as the desktop runs it: the same device, mounted where udisks puts it.
    const std::string udisksctl = script(
        "udisksctl", "echo \"$*\" >> " + calls + "\ncase \"$1\" in\nunmount) exec umount " + desktopMount +
                         " ;;\nmount) exec mount -t ext2 -o noatime \"$4\" " + desktopMount + " ;;\nesac\nexit 1");
    const std::string refused = script("refused", "exit 32");
    const FSI_MountTools tools{refused.c_str(), refused.c_str(), udisksctl.c_str(), 10000};
    FSI_SetMountTools(&tools);
    {
        AnsweringCard card(image_, loginContent(), desktopMount);
        EXPECT_RESULT(cardLogin(desktopMount.c_str(), PIN, sizeof PIN), 0);
        EXPECT_EQ(card.mountedAtCommand, std::vector<bool>{false});
    }
    EXPECT_EQ(readFile(calls),
              "unmount --no-user-interaction -b " + device_ + "\nmount --no-user-interaction -b " + device_ + "\n");
    EXPECT_EQ(run("cat " + desktopMount + "/fresh.txt"), "fresh");
    EXPECT_TRUE(pendingRecords().empty());
    std::system(("umount " + desktopMount).c_str());
    testsupport::removeTree(media);
}

namespace {

// The failing file system of the download tests, posing as the card's view: its
// source is the card's device. Empty mount folder when FUSE cannot mount here.
class FaultyView {
public:
    FaultyView(const std::string& mountDir, const std::string& device) {
        const char* bin = std::getenv("OXIV_BIN_DIR");
        const std::string program = bin ? std::string(bin) + "/faultyfs" : "";
        if (program.empty() || access(program.c_str(), X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0 ||
            mkdir(mountDir.c_str(), 0755) != 0) {
            return;
        }
        const std::string options = "fsname=" + device;
        pid_ = fork();
        if (pid_ == 0) {
            execl(program.c_str(), program.c_str(), mountDir.c_str(), options.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Bounded: a server that cannot mount ends, and so does the wait.
        for (int i = 0; pid_ > 0 && i < 5000 && mountOptionsOf(mountDir).empty(); ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
            }
            usleep(2000);
        }
        if (!mountOptionsOf(mountDir).empty()) {
            mountDir_ = mountDir;
        }
    }
    ~FaultyView() {
        if (!mountDir_.empty()) {
            std::system(("umount " + mountDir_ + " 2>/dev/null || umount -l " + mountDir_).c_str());
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& mountDir() const { return mountDir_; }

private:
    std::string mountDir_;
    pid_t pid_ = -1;
};

} // namespace

// A worn card: one folder of the card's own view is a bad block (its listing
// fails with EIO). The refresh drops what it can reach and succeeds; the folder
// is the download's to name.
TEST(FuseView, FolderOfTheCardsViewThatCannotBeReadDoesNotFailTheRefresh) {
    if (!canUseLoopDevices()) {
        GTEST_SKIP() << "needs root and loop devices";
    }
    const testsupport::TempDir temp("worn");
    ASSERT_TRUE(temp.valid());
    const std::string image = temp.file("card.img");
    ASSERT_EQ(std::system(("truncate -s 1M " + image).c_str()), 0);
    const std::string device = run("losetup -f --show " + image);
    ASSERT_FALSE(device.empty());
    {
        const FaultyView view(temp.file("view"), device);
        if (view.mountDir().empty()) {
            std::system(("losetup -d " + device).c_str());
            GTEST_SKIP() << "faultyfs cannot be mounted here (needs FUSE and the download tests' faultyfs)";
        }
        DIR* broken = opendir((view.mountDir() + "/BROKEN").c_str());
        ASSERT_NE(broken, nullptr);
        errno = 0;
        while (readdir(broken)) {
        }
        EXPECT_EQ(errno, EIO) << "the folder's fault is there";
        closedir(broken);

        EXPECT_RESULT(refreshVolume(device.c_str()), 0);
    }
    std::system(("losetup -d " + device).c_str());
}

// The system error belongs to the call that failed: a call that fails without
// one (a short read, a medium without the card interface) never reports an
// earlier call's, such as an EACCES that discovery would take for a volume
// closed to the user.
TEST(SystemError, IsEveryCallsOwn) {
    const testsupport::TempDir temp("errors");
    ASSERT_TRUE(temp.valid());
    const std::string small = temp.file("small.img"), plain = temp.file("plain.img"),
                      foreign = temp.file("foreign.img");
    writeFile(small, std::string(1024, 's'));
    writeFile(plain, std::string(64 * 1024, 'p'));
    writeFile(foreign, std::string(4096, 'f'));
    // No record folder anywhere: nothing pending, and no failure either.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv tmp("TMPDIR", temp.file("no-tmp").c_str());
    const ScopedEnv cache("XDG_CACHE_HOME", temp.file("no-cache").c_str());
    struct Earlier {
        const char* name;
        std::string path;
        int error;
    };
    std::vector<Earlier> earlier = {{"a missing volume", temp.file("missing.img"), ENOENT}};
    if (geteuid() == 0 && chown(foreign.c_str(), 12345, 12345) == 0) {
        earlier.push_back({"another user's image", foreign, EACCES});
    }
    struct Call {
        const char* name;
        std::function<int()> run;
        int result;
    };
    uint8_t sector[512];
    int state, readOnly, login, deactivate, flags;
    const Call calls[] = {
        {"short read", [&] { return cardReadRawSector(small.c_str(), 5, sector); }, FSI_RET_READ_ERR},
        {"no card answers", [&] { return cardStatus(plain.c_str(), &state, &readOnly, &login, &deactivate, &flags); },
         FSI_FSI_NOT_SUPPORTED},
        {"oversized PIN", [&] { return cardLogin(plain.c_str(), sector, 255); }, FSI_RET_PARAM_APDU_SIZE_ERR},
        {"refresh of an image", [&] { return refreshVolume(plain.c_str()); }, 0},
        {"pending mounts", [&] { return cardFinishPendingMounts(); }, 0},
    };
    for (const Earlier& e : earlier) {
        for (const Call& c : calls) {
            ASSERT_RESULT(cardReadRawSector(e.path.c_str(), 0, sector), FSI_RET_OPEN_ERR) << e.name;
            ASSERT_EQ(FSI_LastSystemError(), e.error) << e.name;
            EXPECT_RESULT(c.run(), c.result) << c.name << " after " << e.name;
            EXPECT_EQ(FSI_LastSystemError(), 0) << c.name << " after " << e.name;
        }
    }
}

// Only an image or a block device is a volume. A FIFO would hold the open until
// someone writes to it, a character device is no medium: both are refused at
// once. Each call runs in a child that an alarm ends, so a hang fails fast.
TEST(NotAVolume, FifoOrCharacterDeviceIsRefusedAtOnce) {
    const testsupport::TempDir temp("fifo");
    ASSERT_TRUE(temp.valid());
    const std::string fifo = temp.file("card");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Call {
        const char* name;
        int (*run)(const char* path);
        int result;
    };
    const Call calls[] = {
        {"raw read",
         [](const char* path) {
             uint8_t sector[512];
             return cardReadRawSector(path, 0, sector);
         },
         FSI_RET_OPEN_ERR},
        {"status",
         [](const char* path) {
             int state, readOnly, login, deactivate, flags;
             return cardStatus(path, &state, &readOnly, &login, &deactivate, &flags);
         },
         FSI_RET_OPEN_ERR},
        {"refresh", [](const char* path) { return refreshVolume(path); }, FSI_RET_VOLUME_REFRESH_ERR},
    };
    for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
        for (const Call& c : calls) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                alarm(10);
                const int result = c.run(path.c_str());
                _exit(result == c.result && FSI_LastSystemError() == ENOTBLK ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << c.name << " of " << path << (WIFSIGNALED(status) ? ": it hung" : ": another result or error");
        }
    }
}

// A udisks mount belongs to the user it was made for (/run/media/USER/LABEL).
// Run by root (sudo), the library gives it back to that user: udisksctl mounts
// for whoever runs it, and root's run would leave it root's at /media/root. The
// user here is nobody; this udisks notes who asked and what.
TEST_F(KernelMountedDisk, RootGivesADesktopMountBackToTheUserItBelongedTo) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) {
        GTEST_SKIP() << "needs the user nobody";
    }
    const bool madeUserFolder = access("/run/media/nobody", F_OK) != 0;
    ASSERT_EQ(std::system("mkdir -p /run/media/nobody"), 0);
    char media[] = "/run/media/nobody/oxiv-test-XXXXXX";
    ASSERT_NE(mkdtemp(media), nullptr);
    const std::string desktopMount = media;
    unmount();
    ASSERT_EQ(std::system(("mount -t ext2 -o noatime " + device_ + " " + desktopMount).c_str()), 0);
    // Reachable by nobody, who runs the second call.
    const std::string calls = dir_ + "/udisksctl.calls";
    writeFile(calls, "", 0666);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string udisksctl = script(
        "udisksctl", "echo \"$(id -u):$(id -g) $HOME $*\" >> " + calls + "\ncase \"$1\" in\nunmount) exec umount " +
                         desktopMount + " ;;\nmount) [ \"$(id -u)\" = 0 ] || exit 0; exec mount \"$4\" " +
                         desktopMount + " ;;\nesac\nexit 1");
    const std::string refused = script("refused", "exit 32");
    const FSI_MountTools tools{refused.c_str(), refused.c_str(), udisksctl.c_str(), 10000};
    FSI_SetMountTools(&tools);
    {
        // nobody may not mount here: the folder stays empty and the refresh says so.
        AnsweringCard card(image_, "", desktopMount);
        EXPECT_RESULT(cardLogin(desktopMount.c_str(), PIN, sizeof PIN), FSI_RET_VOLUME_REFRESH_ERR);
    }
    const std::string user = std::to_string(nobody->pw_uid) + ":" + std::to_string(nobody->pw_gid);
    EXPECT_EQ(readFile(calls), "0:0 " + std::string(std::getenv("HOME") ? std::getenv("HOME") : "") +
                                   " unmount --no-user-interaction -b " + device_ + "\n" + user + " " + nobody->pw_dir +
                                   " mount --no-user-interaction -b " + device_ + "\n");
    std::system(("umount " + desktopMount + " 2>/dev/null").c_str());
    rmdir(media);
    if (madeUserFolder) {
        rmdir("/run/media/nobody");
    }
}
