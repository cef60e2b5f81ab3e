// Faults on real media: a copy altered on disk, a full destination, an unreadable file, a card pulled mid-copy.
#include "downloadmodel.h"
#include "testtree.h"

#include <QRegularExpression>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace testtree;

namespace {

// Puts DownloadModel::backup through real faults and checks two things: the exact error it raises
// and what is left on disk afterwards. Runs share one fixed Stamp, so a second backup to the same
// destination lands in the same folder name with "_2" added, and a test can compare the intact
// first copy with the failed second one. The faults come from a mounted ext2 image, small tmpfs
// mounts, a FUSE helper and a progress callback that damages the source. Tests that need a mount
// skip themselves where it cannot be made.
const QDateTime Stamp(QDate(2024, 6, 1), QTime(9, 30));
const QString StampFolder = QStringLiteral("2024-06-01_09-30");
const QString MANIFEST_NAME = QString::fromLatin1(DownloadModel::MANIFEST_NAME);
const QString INCOMPLETE_NAME = QString::fromLatin1(DownloadModel::INCOMPLETE_NAME);

class HookedModel : public DownloadModel {
public:
    // Empty by default, so a model without a hook behaves like one whose aboutToVerify does
    // nothing. A test sets it to act on the finished copy just before it is checked.
    std::function<void(const QString&)> hook;

protected:
    void aboutToVerify(const QString& folder) override {
        if (hook) {
            hook(folder);
        }
    }
};

// Turns the outcome of an action into text that can be compared. An action that returns normally
// yields "<no exception>", which matches no expected message, so a missing error fails the test.
// Exceptions not derived from std::runtime_error pass through.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

// Byte offset of a file's first block on its file system's device.
qint64 physicalOffset(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    // Room for the header and one extent.
    alignas(struct fiemap) char storage[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    // The extent array sits at the end of struct fiemap without storage of its own, so the kernel
    // writes the extent into the bytes reserved behind the header.
    auto* map = reinterpret_cast<struct fiemap*>(storage);
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Flushes the file first; data still waiting to be written may have no block on the device
    // yet.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    // A file with many extents still reports one here, because fm_extent_count caps the reply. An
    // empty file maps none and gives -1.
    const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
    ::close(fd);
    return ok ? static_cast<qint64>(map->fm_extents[0].fe_physical) : -1;
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.filePath("card");
        ASSERT_TRUE(QDir().mkpath(src));
    }

    // Mounts are locals of the test bodies, so they are unmounted before this directory is
    // deleted.
    QTemporaryDir tmp;
    QString src;
    HookedModel model;
};

} // namespace

// The copy is changed on the device while the page cache still holds the good bytes: only a read-back that
// goes to the device sees it.
TEST_F(FaultTest, VerificationReadsPastTheCache) {
    const QString image = tmp.filePath("dest.img");
    const QString dst = tmp.filePath("dest");
    auto mount = Mount::ext2(image, dst, 16);
    if (!mount) {
        GTEST_SKIP() << "no loop device or no right to mount here";
    }
    const QByteArray clip = pattern(300 * 1024, 1);
    writeFile(src + "/clip.mp4", clip);
    writeFile(src + "/other.bin", pattern(5000, 2));
    // Control run with no hook set: it shows that the later failure comes from the altered block
    // and not from the ext2 setup.
    ASSERT_TRUE(model.backup(src, dst, Stamp, nullptr, nullptr)) << "an untouched copy passes";

    // The second run has a folder of its own.
    const QString copy = dst + "/" + StampFolder + "_2/clip.mp4";
    QByteArray cachedView;
    // A failed ASSERT in here leaves only the lambda; the backup carries on and the failure is
    // still recorded.
    model.hook = [&](const QString& folder) {
        ASSERT_EQ(folder + "/clip.mp4", copy);
        // The image is mounted whole, so an offset on the loop device is the same offset in the
        // image file.
        const qint64 offset = physicalOffset(copy);
        ASSERT_GE(offset, 0);
        const int fd = ::open(QFile::encodeName(image).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const QByteArray garbage(4096, 'X');
        // Overwrites one 4096-byte block, the block size the image was made with, beneath the
        // mounted file system. The cached pages of clip.mp4 keep the good bytes.
        ASSERT_EQ(::pwrite(fd, garbage.constData(), garbage.size(), offset), garbage.size());
        ::fsync(fd);
        ::close(fd);
        cachedView = readFile(copy);
    };
    // Stays false when backup throws, since the assignment is then never reached.
    bool wouldWipe = false;
    const std::string message = messageOf([&] { wouldWipe = model.backup(src, dst, Stamp, nullptr, nullptr); });
    EXPECT_EQ(message, "Verification failed for " + copy.toStdString() + ".");
    EXPECT_FALSE(wouldWipe);
    EXPECT_EQ(cachedView, clip) << "an ordinary read still sees the cached bytes, so it could not catch this";
}

TEST_F(FaultTest, DestinationFullFailsAndKeepsEarlierCopies) {
    const QString dst = tmp.filePath("full");
    auto mount = Mount::tmpfs(dst, "2m");
    if (!mount) {
        GTEST_SKIP() << "no right to mount a tmpfs here";
    }
    const QByteArray small = pattern(10 * 1024, 1);
    const QByteArray earlier = pattern(100 * 1024, 2);
    writeFile(src + "/small.txt", small);
    writeFile(src + "/DCIM/big.bin", earlier);
    ASSERT_TRUE(model.backup(src, dst, Stamp, nullptr, nullptr));

    // The first run took about 110 KiB of the 2 MiB; 3 MiB cannot fit, while small.txt still does.
    writeFile(src + "/DCIM/big.bin", pattern(3 * MiB, 3));
    const QString folder = dst + "/" + StampFolder;
    const QString second = StampFolder + "_2";
    const QString message = QString::fromStdString(messageOf([&] { model.backup(src, dst, Stamp, nullptr, nullptr); }));
    // The error names a temporary file, big.bin plus a dot and six word characters. The path is
    // escaped because its own dots would otherwise match anything.
    const QRegularExpression expected("^Could not write data to " +
                                      QRegularExpression::escape(dst + "/" + second + "/DCIM/big.bin") +
                                      "\\.\\w{6}\\.$");
    EXPECT_TRUE(expected.match(message).hasMatch()) << message.toStdString();
    // The second folder has the incomplete marker and no manifest, and no trace of the partly
    // written big.bin.
    EXPECT_EQ(listTree(dst), (QStringList{StampFolder + "/", StampFolder + "/DCIM/", StampFolder + "/DCIM/big.bin",
                                          StampFolder + "/" + MANIFEST_NAME, StampFolder + "/small.txt", second + "/",
                                          second + "/DCIM/", second + "/" + INCOMPLETE_NAME, second + "/small.txt"}));
    EXPECT_EQ(readFile(folder + "/DCIM/big.bin"), earlier);
    EXPECT_EQ(readFile(folder + "/small.txt"), small);
}

// A worn card: a file whose data cannot be read, a folder whose listing breaks off part-way.
TEST_F(FaultTest, ReadAndListingErrorsOfTheCardFailTheBackup) {
    const QString card = tmp.filePath("faulty");
    auto fs = FaultyFs::mount(card);
    if (!fs) {
        GTEST_SKIP() << "no FUSE here";
    }
    const QString dst = tmp.filePath("export");
    QDir().mkpath(dst);
    struct Case {
        const char* name;
        std::function<void()> action;
        QString message;
    };
    Progress progress(0, nullptr);
    // The first case starts at DCIM so that BROKEN is not met. The third calls copyDirectory
    // directly, which skips the counting pass that stops the second.
    const std::vector<Case> cases = {
        {"unreadable file", [&] { model.backup(card + "/DCIM", dst, Stamp, nullptr, nullptr); },
         "Could not read " + card + "/DCIM/bad.bin."},
        {"listing breaks off, seen while counting", [&] { model.backup(card, dst, Stamp, nullptr, nullptr); },
         "Could not read " + card + "/BROKEN."},
        {"listing breaks off, seen while copying",
         [&] { model.copyDirectory(card + "/BROKEN", dst + "/direct", progress); },
         "Could not read " + card + "/BROKEN."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QString::fromStdString(messageOf(c.action)), c.message);
        EXPECT_FALSE(model.lastBackup().verified);
        // A substring match also catches leftovers with a temporary suffix.
        for (const QString& entry : listTree(dst)) {
            EXPECT_FALSE(entry.contains("bad.bin")) << entry.toStdString();
        }
    }
}

// A card's root is its file system's root: the same file system mounted elsewhere is the card too.
TEST_F(FaultTest, BackupFolderOnTheCardsFileSystemElsewhereIsRefused) {
    const QString card = tmp.filePath("cardfs");
    auto mount = Mount::tmpfs(card, "4m");
    if (!mount) {
        GTEST_SKIP() << "no right to mount a tmpfs here";
    }
    writeFile(card + "/DCIM/a.jpg", "photo");
    const QString elsewhere = tmp.filePath("elsewhere");
    QDir().mkpath(card + "/inner");
    QDir().mkpath(elsewhere);
    // The two paths share no card prefix, yet anything written to elsewhere lands in card/inner,
    // so comparing paths would not reveal it.
    ASSERT_TRUE(run("mount --bind '" + (card + "/inner").toStdString() + "' '" + elsewhere.toStdString() + "'"));
    const std::string message = messageOf([&] { model.backup(card, elsewhere + "/backup", Stamp, nullptr, nullptr); });
    // Unmounted before the checks, so the bind mount is gone whatever they find.
    run("umount '" + elsewhere.toStdString() + "'");
    EXPECT_EQ(message, "The backup folder " + (elsewhere + "/backup").toStdString() +
                           " is on the card itself, where it would be deleted with the card's files. Choose a "
                           "folder on this computer.");
    // No "inner/backup/" appears: the refusal comes before the folder is created.
    EXPECT_EQ(listTree(card), (QStringList{"DCIM/", "DCIM/a.jpg", "inner/"}));
}

// The card goes away in the middle of a file: the file ends early and a directory vanishes.
TEST_F(FaultTest, CardRemovedMidCopyFailsAndKeepsEarlierCopies) {
    const QString dst = tmp.filePath("export");
    QDir().mkpath(dst);
    const QByteArray earlier = pattern(2 * MiB, 1);
    writeFile(src + "/big.bin", earlier); // the only file at the root, so copied first
    writeFile(src + "/DCIM/first.txt", "first");
    writeFile(src + "/MISC/later.txt", "later");
    ASSERT_TRUE(model.backup(src, dst, Stamp, nullptr, nullptr));

    writeFile(src + "/big.bin", pattern(3 * MiB, 2));
    const QString folder = dst + "/" + StampFolder;
    bool pulled = false;
    const auto pull = [&](const Progress& p) {
        // One MiB into a 3 MiB file that is copied first, so the cut falls inside big.bin. The
        // flag makes it happen once.
        if (!pulled && p.started && p.processedBytes == MiB) {
            pulled = true;
            QFile::resize(src + "/big.bin", 0);
            QDir(src + "/MISC").removeRecursively();
        }
        return false;
    };
    const std::string message = messageOf([&] { model.backup(src, dst, Stamp, pull, nullptr); });
    // Guards the exact byte count above: if progress never reported 1 MiB, nothing would have been
    // pulled.
    EXPECT_TRUE(pulled);
    EXPECT_EQ(message, "Could not read " + (src + "/big.bin").toStdString() + ".");
    EXPECT_EQ(readFile(folder + "/big.bin"), earlier);
    EXPECT_EQ(readFile(folder + "/MISC/later.txt"), "later");
    EXPECT_EQ(readFile(folder + "/DCIM/first.txt"), "first");
    // The second run's folder holds nothing: its first file was the one cut short.
    EXPECT_EQ(listTree(dst),
              (QStringList{StampFolder + "/", StampFolder + "/DCIM/", StampFolder + "/DCIM/first.txt",
                           StampFolder + "/MISC/", StampFolder + "/MISC/later.txt", StampFolder + "/" + MANIFEST_NAME,
                           StampFolder + "/big.bin", StampFolder + "_2/", StampFolder + "_2/" + INCOMPLETE_NAME}));
}
