#include "mountinfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

    const QByteArray text = "1 0 0:1 / /z/second rw - fuse.cardsim " + escaped +
                            " rw\n"
                            "2 0 0:2 / /a/first\\040card rw - fuse.cardsim " +
                            escaped +
                            " rw\n"
                            "3 0 0:3 / /dev/null-mount rw - vfat /dev/null rw\n"
                            "4 0 0:4 / /gone rw - vfat /nonexistent/source rw\n"
                            "5 0 0:5 / /tmp rw - tmpfs " +
                            escaped +
                            " rw\n"
                            "6 0 0:6 /subdir /bound rw - fuse.cardsim " +
                            escaped + " rw\n";
    const QList<VolumeEntry> volumes = volumesFromMountInfo(text);
    // One entry per source (the first mount directory in order), no label for an image.
    ASSERT_EQ(volumes.size(), 1);
    EXPECT_EQ(volumes[0].path, "/a/first card");
    EXPECT_TRUE(volumes[0].label.isEmpty());
}

TEST(MountInfo, SystemListingHasNoPseudoMounts) {
    DeviceModelFactory factory;
    for (const VolumeEntry& volume : factory.listVolumes()) {
        EXPECT_FALSE(volume.path.startsWith("/proc")) << volume.path.constData();
        EXPECT_FALSE(volume.path.startsWith("/sys")) << volume.path.constData();
    }
}
