#include "foreignview.h"
#include "mountinfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// The super options a FUSE server for this process's user gets from the kernel.
QByteArray ourFuse() {
    return "rw,user_id=" + QByteArray::number(geteuid()) + ",group_id=" + QByteArray::number(getegid());
}

} // namespace

TEST(MountInfo, PseudoFileSystems) {
    for (const char* fs : {"proc", "sysfs", "tmpfs", "cgroup2", "overlay", "devpts"}) {
        EXPECT_TRUE(isPseudoFileSystem(fs)) << fs;
    }
    for (const char* fs : {"vfat", "exfat", "ext4", "fuse.cardsim"}) {
        EXPECT_FALSE(isPseudoFileSystem(fs)) << fs;
    }
}

// Real files stand for the sources: a card image (regular file), a character
// device, a missing path, a pseudo file system that names a real file.
TEST(MountInfo, KeepsOnlyVolumesBackedByDevicesOrImages) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = QFile::encodeName(dir.filePath("card image.img"));
    QFile file(QString::fromUtf8(image));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QByteArray escaped = image;
    escaped.replace(" ", "\\040");

    const QByteArray text = "1 0 0:1 / /z/second rw - fuse.cardsim " + escaped + " " + ourFuse() +
                            "\n"
                            "2 0 0:2 / /a/first\\040card rw - fuse.cardsim " +
                            escaped + " " + ourFuse() +
                            "\n"
                            "3 0 0:3 / /dev/null-mount rw - vfat /dev/null rw\n"
                            "4 0 0:4 / /gone rw - vfat /nonexistent/source rw\n"
                            "5 0 0:5 / /tmp rw - tmpfs " +
                            escaped +
                            " rw\n"
                            "6 0 0:6 /subdir /bound rw - fuse.cardsim " +
                            escaped + " " + ourFuse() + "\n";
    const QList<VolumeEntry> volumes = volumesFromMountInfo(text);
    // One entry per source (the first mount directory in order), no label for an image.
    ASSERT_EQ(volumes.size(), 1);
    EXPECT_EQ(volumes[0].path, "/a/first card");
    EXPECT_TRUE(volumes[0].label.isEmpty());
}

// The card is a device, not a name. Device nodes made here stand for the card
// (8:17) and another disk (8:33); another user (12345) serves FUSE views of
// their own named after the card at folders that sort first.
TEST(MountInfo, MountsCountByTheDeviceTheyHoldNotByTheirSourceText) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make device nodes";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray card = QFile::encodeName(dir.filePath("sdb1")), other = QFile::encodeName(dir.filePath("sdc1"));
    if (mknod(card.constData(), S_IFBLK | 0600, makedev(8, 17)) != 0 ||
        mknod(other.constData(), S_IFBLK | 0600, makedev(8, 33)) != 0) {
        GTEST_SKIP() << "this system refuses device nodes here";
    }
    const QByteArray real = "1 0 8:17 / /media/u/CARD rw - vfat " + card + " rw\n";
    const QByteArray foreign = "rw,user_id=12345,group_id=12345";
    struct Case {
        const char* name;
        QByteArray table;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"another user's view named after the card",
         "2 0 0:50 / /dev/shm/a rw - fuse.fusefat " + card + " " + foreign + "\n" + real,
         {"/media/u/CARD"}},
        {"the same, open to others",
         "2 0 0:50 / /dev/shm/a rw - fuse.fusefat " + card + " " + foreign + ",allow_other\n" + real,
         {"/media/u/CARD"}},
        {"a user-space view that names no user",
         "2 0 0:50 / /dev/shm/a rw - fuse " + card + " rw\n" + real,
         {"/media/u/CARD"}},
        {"our own view of the card",
         "2 0 0:50 / /dev/shm/a rw - fuse.fusefat " + card + " " + ourFuse() + "\n" + real,
         {"/dev/shm/a"}},
        {"a bind mount of a folder of the card",
         "2 0 8:17 /DCIM /a/photos rw - vfat " + card + " rw\n" + real,
         {"/media/u/CARD"}},
        {"a second mount of the same device", "2 0 8:17 / /a/again rw - vfat " + card + " rw\n" + real, {"/a/again"}},
        // The card was taken out; sdb1's number went to another disk before the table was read.
        {"a stale entry", "2 0 8:17 / /a/stale rw - vfat " + other + " rw\n" + real, {"/media/u/CARD"}},
        {"a kernel mount whose source text is another device",
         "2 0 8:33 / /a/lies rw - vfat " + card + " rw\n3 0 8:33 / /z/other rw - vfat " + other + " rw\n" + real,
         {"/media/u/CARD", "/z/other"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> listed;
        for (const VolumeEntry& volume : volumesFromMountInfo(c.table)) {
            listed.push_back(volume.path.toStdString());
        }
        EXPECT_EQ(listed, c.listed) << c.name;
    }
}

// The same on the system's own table: a card (an ext2 disk on a loop device,
// mounted by the kernel) and user 12345's fusefat view of their own FAT image
// named after it, at a folder that sorts first, open to others or not.
TEST(MountInfo, SystemListingShowsTheCardAtItsOwnMountNotAtAnotherUsersView) {
    if (const std::string why = testsupport::ForeignFuseView::missing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    testsupport::ForeignFuseView views(temp.path().toStdString());
    if (const std::string why = views.setUp(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const char* options : {"ro", "allow_other,ro"}) {
        ASSERT_TRUE(views.mountView(options)) << options;
        std::vector<std::string> listed;
        for (const VolumeEntry& volume : DeviceModelFactory().listVolumes()) {
            if (volume.path.startsWith(QFile::encodeName(temp.path()))) {
                listed.push_back(volume.path.toStdString());
            }
        }
        EXPECT_EQ(listed, std::vector<std::string>{views.cardDir}) << options;
        views.unmountView();
    }
}

TEST(MountInfo, SystemListingHasNoPseudoMounts) {
    DeviceModelFactory factory;
    for (const VolumeEntry& volume : factory.listVolumes()) {
        EXPECT_FALSE(volume.path.startsWith("/proc")) << volume.path.constData();
        EXPECT_FALSE(volume.path.startsWith("/sys")) << volume.path.constData();
    }
}
