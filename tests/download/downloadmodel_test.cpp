#include "downloadmodel.h"
#include "fileio.h"
#include "testtree.h"
#include "wipegate.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

using namespace testtree;

namespace {

const QDateTime Stamp(QDate(2024, 3, 5), QTime(14, 7, 33));
const QString StampFolder = QStringLiteral("2024-03-05_14-07");
const QString MANIFEST_NAME = QString::fromLatin1(DownloadModel::MANIFEST_NAME);
const QString INCOMPLETE_NAME = QString::fromLatin1(DownloadModel::INCOMPLETE_NAME);

// Runs `xxhsum -c` on the checksum list inside folder; its exit status.
// Windows has no xxhsum: there the tests that need it skip it.
bool haveXxhsum() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

int checkManifest(const QString& folder) {
#ifdef _WIN32
    (void)folder;
    return -1;
#else
    const std::string command =
        "cd '" + folder.toStdString() + "' && xxhsum -q -c '" + MANIFEST_NAME.toStdString() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

struct Seen {
    bool started;
    bool verifying;
    qint32 percent;
    qint64 total;
    qint64 processed;
    qint64 remaining;
    Progress::Phase phase;
    qint32 phasePercent;
};

// Paths as the dialog hands them over and the messages show them: with the platform's separators.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        src = native(tmp.filePath("card"));
        dst = native(tmp.filePath("export"));
        ASSERT_TRUE(QDir().mkpath(src));
        ASSERT_TRUE(QDir().mkpath(dst));
    }

    QString folder() const { return native(dst + "/" + StampFolder); }

    // A fresh card and backup folder for the next case of a table.
    void emptyTrees() {
        QDir(src).removeRecursively();
        QDir(dst).removeRecursively();
        QDir().mkpath(src);
        QDir().mkpath(dst);
    }

    // Runs a backup and records what every callback saw.
    bool backup(std::vector<Seen>* seen = nullptr, QString* folderOut = nullptr) {
        ProgressCallback callback = [seen](const Progress& p) {
            if (seen) {
                seen->push_back({p.started, p.verifying, p.percent, p.totalBytes, p.processedBytes, p.remainingMs,
                                 p.phase, p.phasePercent});
            }
            return false;
        };
        QString backupFolder;
        const bool done = model.backup(src, dst, Stamp, callback, &backupFolder);
        if (folderOut) {
            *folderOut = backupFolder;
        }
        return done;
    }

    QTemporaryDir tmp;
    QString src;
    QString dst;
    DownloadModel model;
};

// Size of the file this process has open below dir; the temporary copy may have no name there yet.
qint64 openFileSizeUnder(const QString& dir) {
#ifdef _WIN32
    // Windows gives the temporary copy its name at once; the handle, not the folder's entry, has its current size.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const HANDLE h =
            CreateFileW(reinterpret_cast<const wchar_t*>(native(dir + "/" + name).utf16()), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            continue;
        }
        LARGE_INTEGER size;
        const BOOL known = GetFileSizeEx(h, &size);
        CloseHandle(h);
        if (known) {
            return size.QuadPart;
        }
    }
    return -1;
#else
    const QDir fds("/proc/self/fd");
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(dir + "/")) {
            struct stat st;
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0) {
                return st.st_size;
            }
        }
    }
    return -1;
#endif
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace

// Hidden entries are data like any other; only the card's own two entries at its root stay out.
TEST_F(BackupTest, CopiesEveryFileWithTimesButTheCardsOwnEntriesAtItsRoot) {
    writeFile(src + "/clip1.mp4", pattern(MiB + 1, 1));
    writeFile(src + "/empty.dat", QByteArray());
    writeFile(src + "/.hidden", pattern(100, 2));
    writeFile(src + "/__communicationFile", pattern(512, 3));
    writeFile(src + "/DCIM/100CAM/img.jpg", pattern(2000, 4));
    writeFile(src + "/DCIM/.thumbs/t.jpg", pattern(300, 5));
    writeFile(src + "/DCIM/__communicationFile.txt", pattern(10, 6)); // only the exact name is excluded
    writeFile(src + "/System Volume Information/IndexerVolumeGuid", pattern(76, 7));
    writeFile(src + "/DCIM/System Volume Information/x", pattern(5, 8)); // not at the root: the user's
    writeFile(src + "/DCIM/__communicationFile", pattern(7, 9));
    setTime(src + "/clip1.mp4", 1500000000);
    setTime(src + "/empty.dat", 1500000100);
    setTime(src + "/DCIM/100CAM/img.jpg", 1500000200);
    setTime(src + "/DCIM/__communicationFile.txt", 1500000250);
    setTime(src + "/DCIM/.thumbs/t.jpg", 1500000260);
    setTime(src + "/DCIM/100CAM", 1500000300);
    setTime(src + "/DCIM/.thumbs", 1500000350);
    setTime(src + "/DCIM", 1500000400);
    setTime(src, 1500000500);

    std::vector<Seen> seen;
    QString backupFolder;
    ASSERT_TRUE(backup(&seen, &backupFolder));
    EXPECT_EQ(backupFolder, folder());

    const QStringList files{".hidden",
                            "DCIM/.thumbs/t.jpg",
                            "DCIM/100CAM/img.jpg",
                            "DCIM/System Volume Information/x",
                            "DCIM/__communicationFile",
                            "DCIM/__communicationFile.txt",
                            "clip1.mp4",
                            "empty.dat"};
    EXPECT_EQ(
        listTree(folder()),
        (QStringList{".hidden", "DCIM/", "DCIM/.thumbs/", "DCIM/.thumbs/t.jpg", "DCIM/100CAM/", "DCIM/100CAM/img.jpg",
                     "DCIM/System Volume Information/", "DCIM/System Volume Information/x", "DCIM/__communicationFile",
                     "DCIM/__communicationFile.txt", MANIFEST_NAME, "clip1.mp4", "empty.dat"}));
    for (const QString& file : files) {
        EXPECT_EQ(readFile(folder() + "/" + file), readFile(src + "/" + file)) << file.toStdString();
        EXPECT_EQ(timeOf(folder() + "/" + file), timeOf(src + "/" + file)) << file.toStdString();
    }
    EXPECT_EQ(timeOf(folder() + "/DCIM/100CAM"), 1500000300);
    EXPECT_EQ(timeOf(folder() + "/DCIM/.thumbs"), 1500000350);
    EXPECT_EQ(timeOf(folder() + "/DCIM"), 1500000400);
    EXPECT_EQ(timeOf(folder()), 1500000500);
    EXPECT_EQ(model.lastBackup().count(), static_cast<size_t>(files.size()));
    EXPECT_TRUE(model.lastBackup().verified);

    const qint64 total = (MiB + 1) + 100 + 512 + 2000 + 300 + 10 + 76 + 5 + 7;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().total, total);
    EXPECT_FALSE(seen.front().started);
    const Seen& last = seen.back();
    EXPECT_FALSE(last.verifying);
    EXPECT_EQ(last.percent, 100);
    EXPECT_EQ(last.processed, total);
    EXPECT_EQ(last.remaining, 0);
}

// Each file counts one MiB per chunk read; a 0-byte file reads no chunk and so gets no callback, neither in the
// copy nor in the read-back.
TEST_F(BackupTest, CountsOneMiBPerChunkAndReportsEveryPhase) {
    struct Case {
        qint64 size;
        int chunks;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{MiB, 1}, Case{MiB + 1, 2}, Case{3 * MiB, 3}}) {
        SCOPED_TRACE(c.size);
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        writeFile(src + "/f.bin", pattern(c.size));

        std::vector<Seen> seen;
        ASSERT_TRUE(backup(&seen));
        EXPECT_EQ(readFile(folder() + "/f.bin"), readFile(src + "/f.bin"));

        std::vector<qint64> copied;
        int verifyCalls = 0;
        qint32 verified = 0;
        for (size_t i = 1; i + 1 < seen.size(); ++i) {
            if (seen[i].verifying) {
                ++verifyCalls;
                EXPECT_EQ(seen[i].percent, 100);
                // The read-back's own share moves on while the copy's percent stays at 100.
                EXPECT_EQ(seen[i].phase, Progress::Phase::Verifying);
                EXPECT_GE(seen[i].phasePercent, verified);
                verified = seen[i].phasePercent;
            } else {
                EXPECT_EQ(verifyCalls, 0) << "copy after verification started";
                EXPECT_EQ(seen[i].phase, Progress::Phase::Copying);
                EXPECT_EQ(seen[i].phasePercent, seen[i].percent);
                copied.push_back(seen[i].processed);
            }
        }
        EXPECT_EQ(verified, c.chunks > 0 ? 100 : 0);
        EXPECT_EQ(seen.back().phasePercent, 100);
        std::vector<qint64> expected;
        for (int k = 1; k <= c.chunks; ++k) {
            expected.push_back(k * MiB);
        }
        EXPECT_EQ(copied, expected);
        // One report as the read-back's phase begins, then at most one a chunk: it runs on threads of its own,
        // and the reports of several chunks may come as one.
        EXPECT_GE(verifyCalls, c.chunks > 0 ? 1 : 0);
        EXPECT_LE(verifyCalls, c.chunks > 0 ? c.chunks + 1 : 0);
        EXPECT_EQ(seen.back().processed, c.size);
        EXPECT_EQ(seen.back().percent, 100);
    }
}

TEST_F(BackupTest, EmptySourceCreatesFolderWithRootTime) {
    setTime(src, 1400000000);
    std::vector<Seen> seen;
    ASSERT_TRUE(backup(&seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].total, 0);
    EXPECT_EQ(seen[0].percent, 0);
    EXPECT_EQ(seen[1].percent, 100);
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_EQ(timeOf(folder()), 1400000000);
}

// A second download in the same minute (or in the hour that repeats when the clocks go back) gets a folder of its
// own; a folder of that name already there, complete or not, is never written into.
TEST_F(BackupTest, TwoDownloadsInTheSameMinuteKeepBothRecordings) {
    writeFile(src + "/a.txt", "first run");
    writeFile(src + "/sub/b.txt", "only in the first run");
    QString first;
    ASSERT_TRUE(backup(nullptr, &first));
    EXPECT_EQ(first, folder());

    writeFile(src + "/a.txt", "second run, longer");
    QFile::remove(src + "/sub/b.txt");
    writeFile(src + "/sub/c.txt", "new");
    QString second;
    ASSERT_TRUE(model.backup(src, dst, Stamp.addSecs(20), nullptr, &second));
    EXPECT_EQ(second, folder() + "_2");
    EXPECT_EQ(model.lastBackup().folder, second);

    // Someone else's folder (or file) under the next name is passed over, untouched.
    writeFile(folder() + "_3/foreign.txt", "not ours");
    writeFile(folder() + "_4", "a file");
    QString third;
    ASSERT_TRUE(model.backup(src, dst, Stamp.addSecs(26), nullptr, &third));
    EXPECT_EQ(third, folder() + "_5");

    EXPECT_EQ(listTree(first), (QStringList{MANIFEST_NAME, "a.txt", "sub/", "sub/b.txt"}));
    EXPECT_EQ(readFile(first + "/a.txt"), "first run");
    EXPECT_EQ(readFile(first + "/sub/b.txt"), "only in the first run");
    for (const QString& later : {second, third}) {
        EXPECT_EQ(listTree(later), (QStringList{MANIFEST_NAME, "a.txt", "sub/", "sub/c.txt"}));
        EXPECT_EQ(readFile(later + "/a.txt"), "second run, longer");
    }
    EXPECT_EQ(listTree(folder() + "_3"), QStringList{"foreign.txt"});
    EXPECT_EQ(readFile(folder() + "_4"), "a file");
    if (haveXxhsum()) {
        for (const QString& f : {first, second, third}) {
            EXPECT_EQ(checkManifest(f), 0) << f.toStdString();
        }
    }
    // The gate judges the folder that was used.
    EXPECT_EQ(messageOf([&] { wipegate::check(src, model.lastBackup()); }), "<no exception>");
}

TEST_F(BackupTest, CancelAtFirstCallCreatesNothing) {
    writeFile(src + "/a.txt", "x");
    QString backupFolder = "untouched";
    EXPECT_FALSE(model.backup(
        src, dst, Stamp, [](const Progress&) { return true; }, &backupFolder));
    EXPECT_TRUE(listTree(dst).isEmpty());
    EXPECT_EQ(backupFolder, "untouched");
}

// Stopping leaves what was completed and nothing of the file in progress; files come before subdirectories.
TEST_F(BackupTest, CancelMidwayKeepsCompletedFilesOnly) {
    writeFile(src + "/a.bin", pattern(MiB + 10, 1));     // chunks at 1 and 2 MiB
    writeFile(src + "/sub/b.bin", pattern(MiB + 10, 2)); // chunks at 3 and 4 MiB
    struct Case {
        const char* name;
        std::function<bool(const Progress&)> stop;
        QStringList left;
    };
    const std::vector<Case> cases = {
        {"first chunk of a.bin", [](const Progress& p) { return p.processedBytes == 1 * MiB; }, {INCOMPLETE_NAME}},
        {"first chunk of sub/b.bin",
         [](const Progress& p) { return p.processedBytes == 3 * MiB; },
         {INCOMPLETE_NAME, "a.bin", "sub/"}},
        {"during verification",
         [](const Progress& p) { return p.verifying; },
         {INCOMPLETE_NAME, "a.bin", "sub/", "sub/b.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        bool subdirBeforeRootFiles = false;
        const bool done = model.backup(
            src, dst, Stamp,
            [&](const Progress& p) {
                if (p.started && !p.verifying && p.processedBytes <= 2 * MiB && QFileInfo::exists(folder() + "/sub")) {
                    subdirBeforeRootFiles = true;
                }
                return c.stop(p);
            },
            nullptr);
        EXPECT_FALSE(done);
        EXPECT_FALSE(subdirBeforeRootFiles);
        EXPECT_EQ(listTree(folder()), c.left);
        if (c.left.contains("a.bin")) {
            EXPECT_EQ(readFile(folder() + "/a.bin"), readFile(src + "/a.bin"));
        }
    }
}

TEST_F(BackupTest, ProtectedDataMarkerAtAChunkStartFails) {
    const QByteArray marker("*PROTECTED DATA*");
    struct Case {
        qint64 offset;
        bool fails;
    };
    for (const Case c : {Case{0, true}, Case{MiB, true}, Case{2 * MiB, true}, Case{100, false}, Case{MiB - 8, false},
                         Case{MiB + 1, false}}) {
        SCOPED_TRACE(c.offset);
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        QByteArray data = pattern(3 * MiB);
        data.replace(static_cast<int>(c.offset), marker.size(), marker);
        writeFile(src + "/clip.mp4", data);

        qint64 temporaryAtCallback = -1;
        const auto run = [&] {
            model.backup(
                src, dst, Stamp,
                [&](const Progress& p) {
                    if (p.started && !p.verifying && p.processedBytes == MiB) {
                        temporaryAtCallback = openFileSizeUnder(folder());
                    }
                    return false;
                },
                nullptr);
        };
        if (c.fails) {
            EXPECT_EQ(messageOf(run), "Memory device is encrypted, cannot copy data");
            EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{INCOMPLETE_NAME});
            if (c.offset == MiB) {
                EXPECT_EQ(temporaryAtCallback, MiB) << "the first MiB is written before the marker is met";
            }
        } else {
            run();
            EXPECT_EQ(readFile(folder() + "/clip.mp4"), data);
        }
    }
}

TEST_F(BackupTest, ErrorsNameThePath) {
    writeFile(src + "/a.txt", "x");
    writeFile(src + "/sub/b.txt", "y");
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    Progress progress(0, nullptr);
    const std::vector<Case> cases = {
        {"missing source", [&] { model.backup(tmp.filePath("nowhere"), dst, Stamp, nullptr, nullptr); },
         "Could not find " + tmp.filePath("nowhere").toStdString() + "."},
        {"missing destination root", [&] { model.backup(src, dst + "/missing", Stamp, nullptr, nullptr); },
         "Could not create directory " + native(dst + "/missing/" + StampFolder).toStdString() + "."},
        {"destination is a file",
         [&] {
             writeFile(tmp.filePath("plain"), "file");
             model.copyDirectory(src, tmp.filePath("plain"), progress);
         },
         "Could not create directory " + tmp.filePath("plain").toStdString() + "."},
        {"source file missing", [&] { model.copyFile(src + "/none", dst + "/none", progress); },
         "Could not open " + (src + "/none").toStdString() + "."},
        {"temporary file cannot be created", [&] { model.copyFile(src + "/a.txt", dst + "/no/a.txt", progress); },
         "Could not open " + (dst + "/no/a.txt").toStdString() + "."},
        {"destination exists",
         [&] {
             writeFile(dst + "/a.txt", "earlier");
             model.copyFile(src + "/a.txt", dst + "/a.txt", progress);
         },
         "Could not copy to " + (dst + "/a.txt").toStdString() + "."},
        {"destination folder exists",
         [&] {
             writeFile(dst + "/taken/x", "earlier");
             model.copyDirectory(src, dst + "/taken", progress);
         },
         "Could not create directory " + (dst + "/taken").toStdString() + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf(c.action), c.message);
    }
    // What was there is still as it was, and none of them left a temporary file behind.
    EXPECT_EQ(readFile(dst + "/a.txt"), "earlier");
    EXPECT_EQ(listTree(dst + "/taken"), QStringList{"x"});
    for (const QString& entry : listTree(dst)) {
        EXPECT_FALSE(entry.contains(".txt.")) << entry.toStdString();
    }
}

namespace {

class FixedClock : public Progress {
public:
    using Progress::Progress;
    qint64 elapsed() const override { return now; }
    qint64 now = 0;
};

} // namespace

TEST(ProgressTest, UpdateTable) {
    struct Case {
        const char* name;
        qint64 total, processed, elapsed, remainingBefore;
        qint32 percent;
        float speed;
        qint64 remaining;
    };
    const std::vector<Case> cases = {
        {"plain", 10 * MiB, 2 * MiB, 1000, 0, 20, 2.0f, 4000},
        {"fraction of a second", 4 * MiB, 1 * MiB, 500, 0, 25, 2.0f, 1500},
        {"partial MiB counts as none", 10 * MiB, MiB / 2, 1000, 777, 5, 0.0f, 777},
        {"no time passed yet", 10 * MiB, 2 * MiB, 0, 777, 20, 0.0f, 777},
        {"empty total keeps percent", 0, 2 * MiB, 1000, 0, 0, 2.0f, -1000},
        {"past the total", 3 * MiB / 2, 2 * MiB, 1000, 0, 133, 2.0f, -250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedClock p(c.total, nullptr);
        p.processedBytes = c.processed;
        p.remainingMs = c.remainingBefore;
        p.now = c.elapsed;
        p.update();
        EXPECT_EQ(p.elapsedMs, c.elapsed);
        EXPECT_EQ(p.percent, c.percent);
        EXPECT_FLOAT_EQ(p.speed, c.speed);
        EXPECT_EQ(p.remainingMs, c.remaining);
    }
}

TEST(ProgressTest, ElapsedIsZeroBeforeTheTimerStarts) {
    Progress p(5, nullptr);
    EXPECT_EQ(p.elapsed(), 0);
    EXPECT_FALSE(p.started);
}

TEST(SetDirectoryTimeTest, SetsExistingDirectoriesOnly) {
    QTemporaryDir tmp;
    EXPECT_TRUE(setDirectoryTime(tmp.path(), 1234567890));
    EXPECT_EQ(timeOf(tmp.path()), 1234567890);
    EXPECT_FALSE(setDirectoryTime(tmp.filePath("missing"), 1234567890));
    writeFile(tmp.filePath("file"), "x");
    EXPECT_FALSE(setDirectoryTime(tmp.filePath("file"), 1234567890));
}

TEST_F(BackupTest, ChecksumListIsCheckedByXxhsumInsideTheBackupFolder) {
    if (!haveXxhsum()) {
        GTEST_SKIP() << "no xxhsum here";
    }
    writeFile(src + "/DCIM/100CAM/IMG 0001.JPG", pattern(3 * MiB + 5, 1));
    writeFile(src + "/DCIM/100CAM/Über ä.jpg", pattern(1000, 2));
    writeFile(src + "/.hidden/clip.mp4", pattern(70000, 3));
    writeFile(src + "/empty", QByteArray());
    ASSERT_TRUE(backup());
    EXPECT_EQ(checkManifest(folder()), 0);
    EXPECT_EQ(readFile(folder() + "/" + MANIFEST_NAME).count('\n'), 4);

    // Same size, one byte changed: the list catches it.
    QFile copy(folder() + "/DCIM/100CAM/Über ä.jpg");
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    ASSERT_TRUE(copy.seek(500));
    ASSERT_EQ(copy.write("!"), 1);
    copy.close();
    EXPECT_NE(checkManifest(folder()), 0);
}

namespace {

std::string onTheCardMessage(const QString& destination) {
    return "The backup folder " + native(destination).toStdString() +
           " is on the card itself, where it would be deleted with the card's files. Choose a folder on this computer.";
}

} // namespace

TEST_F(BackupTest, BackupFolderOnTheCardIsRefusedAndNothingIsTouched) {
    writeFile(src + "/DCIM/a.jpg", pattern(100, 1));
    const QStringList before = listTree(src);
    for (const QString& destination :
         {src, src + "/backup", src + "/.hidden/backup", src + "/DCIM", src + "/DCIM/../new"}) {
        SCOPED_TRACE(destination.toStdString());
        EXPECT_EQ(messageOf([&] { model.backup(src, destination, Stamp, nullptr, nullptr); }),
                  onTheCardMessage(destination));
        EXPECT_EQ(listTree(src), before);
    }
    // Beside the card, not in it.
    EXPECT_NO_THROW(DownloadModel::checkDestination(src, src + "-backup"));
}

// A Windows shortcut is no way into the card; a symbolic link is.
TEST_F(BackupTest, BackupFolderBehindALinkIntoTheCardIsRefused) {
    writeFile(src + "/DCIM/a.jpg", pattern(100, 1));
    if (!makeSymbolicLink(src + "/DCIM", tmp.filePath("link-into-card"))) {
        ASSERT_TRUE(symbolicLinksMayBeMissing) << "no link to the card";
        GTEST_SKIP()
            << "no symbolic links can be made here (wine makes none; Windows needs the right or developer mode)";
    }
    const QStringList before = listTree(src);
    const QString destination = tmp.filePath("link-into-card") + "/x";
    EXPECT_EQ(messageOf([&] { model.backup(src, destination, Stamp, nullptr, nullptr); }),
              onTheCardMessage(destination));
    EXPECT_EQ(listTree(src), before);
}

// Links (and on POSIX pipes) are never followed; Windows' links and junctions are reparse points.
TEST_F(BackupTest, EntriesThatAreNeitherFileNorFolderFailTheBackup) {
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
    };
    const std::vector<Case> cases = {
        {"link to a file", [&](const QString& p) { return makeSymbolicLink(src + "/a.jpg", p); }},
        {"link to its own folder", [](const QString& p) { return makeSymbolicLink(".", p); }},
#ifndef _WIN32
        // A Windows pipe has no place in a folder.
        {"pipe", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyTrees();
        writeFile(src + "/a.jpg", "photo");
        QDir().mkpath(src + "/DCIM");
        if (!c.make(src + "/DCIM/odd")) {
            ASSERT_TRUE(symbolicLinksMayBeMissing) << "no " << c.name;
            GTEST_SKIP()
                << "no symbolic links can be made here (wine makes none; Windows needs the right or developer mode)";
        }
        EXPECT_EQ(messageOf([&] { model.backup(src, dst, Stamp, nullptr, nullptr); }),
                  "Could not copy " + native(src + "/DCIM/odd").toStdString() + ": it is neither a file nor a folder.");
        EXPECT_FALSE(QFileInfo::exists(folder() + "/DCIM/odd"));
        EXPECT_FALSE(model.lastBackup().verified);
    }
}

#ifdef _WIN32
// The entry's own modification time; QFileInfo gives a shortcut its target's.
qint64 ownTimeOf(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(native(path).utf16()), GetFileExInfoStandard, &data)) {
        return -1;
    }
    const quint64 ticks =
        (static_cast<quint64>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return static_cast<qint64>(ticks / 10000000ull) - 11644473600ll;
}

// A shortcut is a file to Windows like any other: it is copied as it is, and a card holding one can be wiped.
TEST_F(BackupTest, ShortcutsAreCopiedAsFiles) {
    writeFile(src + "/DCIM/a.jpg", "photo");
    ASSERT_TRUE(QFile::link(src + "/DCIM/a.jpg", src + "/DCIM/a.lnk"));
    setTime(src + "/DCIM/a.jpg", 1500000000);
    setTime(src + "/DCIM/a.lnk", 1600000000);
    ASSERT_TRUE(backup());
    EXPECT_EQ(readFile(folder() + "/DCIM/a.lnk"), readFile(src + "/DCIM/a.lnk"));
    EXPECT_EQ(ownTimeOf(folder() + "/DCIM/a.lnk"), 1600000000);
    EXPECT_EQ(model.lastBackup().count(), 2u);
    EXPECT_EQ(messageOf([&] { wipegate::check(src, model.lastBackup()); }), "<no exception>");
}
#endif

// Root reads every folder, so the test lowers its own rights.
TEST_F(BackupTest, UnreadableFolderFailsInsteadOfCountingAsEmpty) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder closed by its rights is a POSIX case here: wine does not enforce Windows' access lists";
#else
    writeFile(src + "/a.jpg", "photo");
    writeFile(src + "/DCIM/100CAM/b.jpg", "photo");
    const QByteArray locked = QFile::encodeName(src + "/DCIM");
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    {
        WithoutDacOverride lowered;
        EXPECT_EQ(messageOf([&] { model.backup(src, dst, Stamp, nullptr, nullptr); }),
                  "Could not read " + (src + "/DCIM").toStdString() + ".");
        EXPECT_TRUE(listTree(dst).isEmpty());
        Progress progress(0, nullptr);
        EXPECT_EQ(messageOf([&] { model.copyDirectory(src, dst + "/direct", progress); }),
                  "Could not read " + (src + "/DCIM").toStdString() + ".");
    }
    ::chmod(locked.constData(), 0755);
#endif
}

namespace {

// A copy loop with a fault: it reports one file as copied without copying it.
class SkippingModel : public DownloadModel {
public:
    bool copyFile(const QString& source, const QString& destination, Progress& progress) override {
        if (source.endsWith("skipped.jpg")) {
            return true;
        }
        return DownloadModel::copyFile(source, destination, progress);
    }
};

} // namespace

TEST_F(BackupTest, WipeGateFindsEveryFileWithoutAVerifiedCopy) {
    struct Case {
        const char* name;
        std::function<void()> change;
        QString missing; // empty: the gate lets the wipe go ahead
    };
    const std::vector<Case> cases = {
        {"untouched", [] {}, QString()},
        {"the card's own entries at the root", [&] { writeFile(src + "/__communicationFile", "new"); }, QString()},
        {"a file appeared", [&] { writeFile(src + "/DCIM/new.jpg", "late"); }, src + "/DCIM/new.jpg"},
        {"a hidden file appeared", [&] { writeFile(src + "/.late", "late"); }, src + "/.late"},
        {"the same name deeper down", [&] { writeFile(src + "/DCIM/__communicationFile", "x"); },
         src + "/DCIM/__communicationFile"},
        {"a file grew", [&] { writeFile(src + "/DCIM/a.jpg", "photo, longer"); }, src + "/DCIM/a.jpg"},
        {"the copy went", [&] { QFile::remove(folder() + "/DCIM/a.jpg"); }, src + "/DCIM/a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyTrees();
        writeFile(src + "/DCIM/a.jpg", "photo");
        writeFile(src + "/b.jpg", "photo");
        ASSERT_TRUE(backup());
        c.change();
        const std::string message = messageOf([&] { wipegate::check(src, model.lastBackup()); });
        if (c.missing.isEmpty()) {
            EXPECT_EQ(message, "<no exception>");
        } else {
            EXPECT_EQ(message, native(c.missing).toStdString() + " is not in the backup; nothing was deleted.");
        }
    }

    // A stopped backup is not one to wipe after, nor one of another card.
    EXPECT_FALSE(model.backup(
        src, dst, Stamp, [](const Progress&) { return true; }, nullptr));
    EXPECT_NE(messageOf([&] { wipegate::check(src, model.lastBackup()); }), "<no exception>");
    ASSERT_TRUE(backup());
    EXPECT_NE(messageOf([&] { wipegate::check(tmp.filePath("other"), model.lastBackup()); }), "<no exception>");
}

TEST_F(BackupTest, WipeGateCatchesACopyLoopThatSkippedAFile) {
    writeFile(src + "/DCIM/a.jpg", "photo");
    writeFile(src + "/DCIM/skipped.jpg", "photo");
    SkippingModel faulty;
    ASSERT_TRUE(faulty.backup(src, dst, Stamp, nullptr, nullptr)) << "the faulty loop believes it is done";
    EXPECT_EQ(messageOf([&] { wipegate::check(src, faulty.lastBackup()); }),
              native(src + "/DCIM/skipped.jpg").toStdString() + " is not in the backup; nothing was deleted.");
}

// A small file on a locked card reads as nothing but the marker: the shortest such file is the marker itself.
TEST_F(BackupTest, FileOfJustTheProtectedMarkerFails) {
    const QByteArray marker("*PROTECTED DATA*");
    struct Case {
        QByteArray data;
        bool fails;
    };
    for (const Case& c : {Case{marker, true}, Case{marker.left(15), false}, Case{marker + "x", true}}) {
        SCOPED_TRACE(c.data.toStdString());
        emptyTrees();
        writeFile(src + "/note.txt", c.data);
        if (c.fails) {
            EXPECT_EQ(messageOf([&] { backup(); }), "Memory device is encrypted, cannot copy data");
        } else {
            EXPECT_TRUE(backup());
            EXPECT_EQ(readFile(folder() + "/note.txt"), c.data);
        }
    }
}

// The names of the checksum list and of the unfinished mark at the card's root would clash with the backup's own
// files; on a FAT card any case of them is the same name.
TEST_F(BackupTest, CardFilesNamedLikeTheBackupsOwnAreRefusedAtTheRootOnly) {
    const std::string list = ": the backup keeps its checksum list under that name.";
    const std::string mark = ": the backup marks an unfinished copy with a file of that name.";
    struct Case {
        QString relative;
        std::string refusal; // empty: copied like any other file
    };
    const Case cases[] = {
        {MANIFEST_NAME, list},           {MANIFEST_NAME.toUpper(), list}, {MANIFEST_NAME.toLower(), list},
        {"DCIM/" + MANIFEST_NAME, {}},   {INCOMPLETE_NAME, mark},         {INCOMPLETE_NAME.toUpper(), mark},
        {"DCIM/" + INCOMPLETE_NAME, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative.toStdString());
        emptyTrees();
        writeFile(src + "/" + c.relative, "the card's own file");
        if (!c.refusal.empty()) {
            EXPECT_EQ(messageOf([&] { backup(); }),
                      "Could not copy " + native(src + "/" + c.relative).toStdString() + c.refusal);
        } else {
            EXPECT_TRUE(backup());
            EXPECT_EQ(readFile(folder() + "/" + c.relative), "the card's own file");
        }
    }
}

TEST_F(BackupTest, WipeGateRefusesCopiesItCannotTrust) {
    struct Case {
        const char* name;
        std::function<bool()> backUp;
        bool completes;
        std::function<void()> change;
        QString missing;
    };
    const std::vector<Case> cases = {
        // Every file was copied and listed, but not all were read back.
        {"stopped during the read-back",
         [&] {
             return model.backup(
                 src, dst, Stamp, [](const Progress& p) { return p.verifying; }, nullptr);
         },
         false, [] {}, src},
        {"the copy became a link to the card's file", [&] { return backup(); }, true,
         [&] {
             QFile::remove(folder() + "/DCIM/a.jpg");
             QFile::link(src + "/DCIM/a.jpg", folder() + "/DCIM/a.jpg");
         },
         src + "/DCIM/a.jpg"},
        // Other bytes of the same size after the read-back: what the gate would count on is no longer what was
        // verified.
        {"the copy was swapped for another file of the same size and time", [&] { return backup(); }, true,
         [&] {
             const QString copy = folder() + "/DCIM/a.jpg";
             writeFile(copy + ".new", "PHOTO");
             setTime(copy + ".new", 1500000000);
             ASSERT_TRUE(QFile::remove(copy));
             ASSERT_TRUE(QFile::rename(copy + ".new", copy));
         },
         src + "/DCIM/a.jpg"},
        {"the copy was written over in place", [&] { return backup(); }, true,
         [&] {
             QFile copy(folder() + "/DCIM/a.jpg");
             ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
             ASSERT_EQ(copy.write("PHOTO"), 5);
         },
         src + "/DCIM/a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyTrees();
        writeFile(src + "/DCIM/a.jpg", "photo");
        // An old time, so that any later write gives the copy another one.
        setTime(src + "/DCIM/a.jpg", 1500000000);
        EXPECT_EQ(c.backUp(), c.completes);
        ASSERT_EQ(model.lastBackup().count(), 1u);
        c.change();
        EXPECT_EQ(messageOf([&] { wipegate::check(src, model.lastBackup()); }),
                  native(c.missing).toStdString() + " is not in the backup; nothing was deleted.");
    }
}

// The backup holds the card's unlocked recordings: nobody but its owner may read them, whatever the umask.
TEST_F(BackupTest, BackupIsItsOwnersAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps the access list the folders inherit";
#else
    const mode_t saved = ::umask(022);
    writeFile(src + "/DCIM/100CAM/a.jpg", pattern(100, 1));
    writeFile(src + "/b.mp4", pattern(MiB + 3, 2));
    // As the dialog makes the export folder.
    const QString exportFolder = dst + "/export_serial";
    const fileio::MakeResult made = fileio::makeDirectory(exportFolder);
    const fileio::MakeResult again = fileio::makeDirectory(exportFolder);
    QString backupFolder;
    const bool done = model.backup(src, exportFolder, Stamp, nullptr, &backupFolder);
    ::umask(saved);
    EXPECT_EQ(made, fileio::MakeResult::Made);
    EXPECT_EQ(again, fileio::MakeResult::Exists);
    ASSERT_TRUE(done);
    const auto modeOf = [](const QString& path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    struct Case {
        QString path;
        int mode;
    };
    for (const Case& c : {Case{exportFolder, 0700}, Case{backupFolder, 0700}, Case{backupFolder + "/DCIM", 0700},
                          Case{backupFolder + "/DCIM/100CAM", 0700}, Case{backupFolder + "/DCIM/100CAM/a.jpg", 0600},
                          Case{backupFolder + "/b.mp4", 0600}, Case{backupFolder + "/" + MANIFEST_NAME, 0600}}) {
        EXPECT_EQ(modeOf(c.path), c.mode) << c.path.toStdString();
    }
#endif
}

namespace {

// Spoils one copy between the copy and its read-back.
class SpoilingModel : public DownloadModel {
protected:
    void aboutToVerify(const QString& folder) override {
        QFile copy(folder + "/DCIM/a.jpg");
        if (copy.open(QIODevice::ReadWrite)) {
            copy.write("X");
        }
    }
};

} // namespace

// Until its copies have read back intact the folder says it is unfinished and has no checksum list; neither it
// nor a finished folder that lost its list or got the mark back is a backup the wipe may count on.
TEST_F(BackupTest, InterruptedBackupIsNeverCounted) {
    SpoilingModel spoiling;
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"stopped during the copy",
         [&] {
             EXPECT_FALSE(model.backup(
                 src, dst, Stamp, [](const Progress& p) { return p.processedBytes == 2 * MiB; }, nullptr));
         }},
        {"stopped during the read-back",
         [&] {
             EXPECT_FALSE(model.backup(
                 src, dst, Stamp, [](const Progress& p) { return p.verifying; }, nullptr));
         }},
        {"failed read-back",
         [&] {
             EXPECT_EQ(messageOf([&] { spoiling.backup(src, dst, Stamp, nullptr, nullptr); }),
                       "Verification failed for " + native(folder() + "/DCIM/a.jpg").toStdString() + ".");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyTrees();
        writeFile(src + "/DCIM/a.jpg", pattern(100, 1));
        writeFile(src + "/b.mp4", pattern(2 * MiB, 2));
        c.run();
        const QStringList left = listTree(folder());
        EXPECT_TRUE(left.contains(INCOMPLETE_NAME)) << left.join(",").toStdString();
        EXPECT_FALSE(left.contains(MANIFEST_NAME)) << left.join(",").toStdString();
        const DownloadModel& used = std::string(c.name) == "failed read-back" ? spoiling : model;
        EXPECT_FALSE(used.lastBackup().verified);
        EXPECT_EQ(messageOf([&] { wipegate::check(src, used.lastBackup()); }),
                  native(src).toStdString() + " is not in the backup; nothing was deleted.");
    }

    const std::vector<Case> afterwards = {
        {"marked unfinished again", [&] { writeFile(folder() + "/" + INCOMPLETE_NAME, QByteArray()); }},
        {"checksum list gone", [&] { QFile::remove(folder() + "/" + MANIFEST_NAME); }},
    };
    for (const Case& c : afterwards) {
        SCOPED_TRACE(c.name);
        emptyTrees();
        writeFile(src + "/DCIM/a.jpg", pattern(100, 1));
        ASSERT_TRUE(backup());
        EXPECT_EQ(listTree(folder()), (QStringList{"DCIM/", "DCIM/a.jpg", MANIFEST_NAME}));
        EXPECT_EQ(messageOf([&] { wipegate::check(src, model.lastBackup()); }), "<no exception>");
        c.run();
        EXPECT_EQ(messageOf([&] { wipegate::check(src, model.lastBackup()); }),
                  native(src).toStdString() + " is not in the backup; nothing was deleted.");
    }
}

// Two names on the card whose text is the same: bytes that are no UTF-8 decode to the replacement character, which
// is what the other name holds. Each is its own file; neither may stand in for the other.
TEST_F(BackupTest, NamesAreComparedAsTheFileSystemStoresThem) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows stores names as text";
#else
    const QByteArray invalid("x\xff");
    const QByteArray replacement("x\xef\xbf\xbd");
    const auto make = [&](const QByteArray& name, const QByteArray& data) {
        QDir().mkpath(src + "/DCIM");
        const QByteArray path = QFile::encodeName(src + "/DCIM/") + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), static_cast<size_t>(data.size())), data.size());
        ::close(fd);
    };
    // Qt cannot reach the name that is no text, so neither can its removal of a folder.
    const auto unlinkInvalid = [&] { ::unlink((QFile::encodeName(src + "/DCIM/") + invalid).constData()); };
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } cleanUp{unlinkInvalid};
    const std::string refusal =
        "Could not copy " + (src + "/DCIM/").toStdString() + "x\uFFFD: its name cannot be kept as the card stores it.";

    // Both names: the download fails, naming it, and copies nothing of that folder.
    make(invalid, "first");
    make(replacement, "other");
    EXPECT_EQ(messageOf([&] { backup(); }), refusal);
    EXPECT_FALSE(QFileInfo::exists(folder() + "/DCIM/x\uFFFD"));
    EXPECT_FALSE(model.lastBackup().verified);

    // Only the name that is text: copied and listed under its own bytes.
    unlinkInvalid();
    emptyTrees();
    make(replacement, "other");
    ASSERT_TRUE(backup());
    EXPECT_EQ(readFile(folder() + "/DCIM/x\uFFFD"), "other");
    EXPECT_TRUE(readFile(folder() + "/" + MANIFEST_NAME).contains("  DCIM/" + replacement + "\n"));
    if (haveXxhsum()) {
        EXPECT_EQ(checkManifest(folder()), 0);
    }
    EXPECT_EQ(messageOf([&] { wipegate::check(src, model.lastBackup()); }), "<no exception>");

    // The other name appears after the copy, same size, same text: its copy is not the one of the same text.
    make(invalid, "first");
    EXPECT_EQ(messageOf([&] { wipegate::check(src, model.lastBackup()); }),
              (src + "/DCIM/").toStdString() + "x\uFFFD is not in the backup; nothing was deleted.");
#endif
}

namespace {

// Spoils a copy in the one backup folder whose path ends as given, between its copy and its read-back.
class SpoilingOneFolderModel : public DownloadModel {
public:
    explicit SpoilingOneFolderModel(QString folderEnd) : folderEnd_(std::move(folderEnd)) {}

protected:
    void aboutToVerify(const QString& folder) override {
        // Windows hands over native separators.
        if (!QDir::fromNativeSeparators(folder).endsWith(folderEnd_)) {
            return;
        }
        QFile copy(folder + "/DCIM/a.jpg");
        if (copy.open(QIODevice::ReadWrite)) {
            copy.write("X");
        }
    }

private:
    QString folderEnd_;
};

} // namespace

// The card read once and written into two folders: each is a backup of its own, complete, listed and verified.
TEST_F(BackupTest, SecondBackupFolderGetsItsOwnVerifiedCopy) {
    const QString second = native(tmp.filePath("second"));
    ASSERT_TRUE(QDir().mkpath(second));
    writeFile(src + "/DCIM/a.jpg", pattern(100, 1));
    writeFile(src + "/DCIM/100CAM/b.mp4", pattern(2 * MiB + 5, 2));
    writeFile(src + "/c.txt", QByteArray());
    setTime(src + "/DCIM/100CAM/b.mp4", 1500000000);
    setTime(src + "/DCIM/100CAM", 1500000100);
    model.setSecondDestination(second);
    QString first;
    ASSERT_TRUE(model.backup(src, dst, Stamp, nullptr, &first));
    EXPECT_EQ(first, folder());
    const QString secondFolder = native(second + "/" + StampFolder);
    EXPECT_EQ(model.secondBackup().folder, secondFolder);

    const QStringList tree{"DCIM/", "DCIM/100CAM/", "DCIM/100CAM/b.mp4", "DCIM/a.jpg", MANIFEST_NAME, "c.txt"};
    for (const QString& f : {first, secondFolder}) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(listTree(f), tree);
        for (const char* file : {"DCIM/a.jpg", "DCIM/100CAM/b.mp4", "c.txt"}) {
            EXPECT_EQ(readFile(f + "/" + file), readFile(src + "/" + file)) << file;
        }
        EXPECT_EQ(timeOf(f + "/DCIM/100CAM/b.mp4"), 1500000000);
        EXPECT_EQ(timeOf(f + "/DCIM/100CAM"), 1500000100);
        if (haveXxhsum()) {
            EXPECT_EQ(checkManifest(f), 0);
        }
    }
    ASSERT_EQ(model.backups().size(), 2u);
    EXPECT_TRUE(model.lastBackup().verified);
    EXPECT_TRUE(model.secondBackup().verified);
    EXPECT_EQ(model.secondBackup().count(), 3u);
    EXPECT_EQ(messageOf([&] { wipegate::check(src, model.backups()); }), "<no exception>");

    // A copy gone from either folder stops the wipe, and the message says which folder lacks it.
    for (const QString& f : {secondFolder, first}) {
        SCOPED_TRACE(f.toStdString());
        const QString copy = f + "/DCIM/a.jpg";
        ASSERT_TRUE(QFile::rename(copy, copy + ".away"));
        EXPECT_EQ(messageOf([&] { wipegate::check(src, model.backups()); }),
                  native(src + "/DCIM/a.jpg").toStdString() + " is not in the backup in " + f.toStdString() +
                      "; nothing was deleted.");
        ASSERT_TRUE(QFile::rename(copy + ".away", copy));
    }

    // Without a second folder the next backup writes one again.
    model.setSecondDestination(QString());
    ASSERT_TRUE(model.backup(src, dst, Stamp, nullptr, nullptr));
    EXPECT_EQ(model.backups().size(), 1u);
    EXPECT_EQ(QDir(second).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{StampFolder});
}

TEST_F(BackupTest, BackupFoldersThatAreTheSameOrNestedAreRefused) {
    writeFile(src + "/a.jpg", "photo");
    QDir().mkpath(tmp.filePath("one/inner"));
    QDir().mkpath(tmp.filePath("onetwo"));
    const QString one = native(tmp.filePath("one"));
    const bool linked = makeSymbolicLink(tmp.filePath("one"), tmp.filePath("link"));
    struct Case {
        QString first;
        QString second;
        bool refused;
    };
    std::vector<Case> cases = {
        {one, one, true},
        {one, native(tmp.filePath("one/")), true},
        {one, native(tmp.filePath("onetwo/../one")), true},
        {one, native(tmp.filePath("one/inner")), true},
        {native(tmp.filePath("one/inner")), one, true},
        {one, native(tmp.filePath("one/not/yet")), true},
        // A common beginning of the name is no nesting.
        {one, native(tmp.filePath("onetwo")), false},
        {native(tmp.filePath("onetwo")), one, false},
    };
    if (linked) {
        cases.push_back({one, native(tmp.filePath("link")), true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.toStdString() + " and " + c.second.toStdString());
        const std::string message = messageOf([&] { DownloadModel::checkSeparate(c.first, c.second); });
        if (!c.refused) {
            EXPECT_EQ(message, "<no exception>");
            continue;
        }
        EXPECT_EQ(message, "The backup folders " + c.first.toStdString() + " and " + c.second.toStdString() +
                               " are the same folder or one lies inside the other. Choose two separate folders.");
        // The backup refuses the pair before it makes anything.
        DownloadModel refusing;
        refusing.setSecondDestination(c.second);
        EXPECT_EQ(messageOf([&] { refusing.backup(src, c.first, Stamp, nullptr, nullptr); }), message);
        EXPECT_FALSE(QFileInfo::exists(c.first + "/" + StampFolder));
        EXPECT_FALSE(QFileInfo::exists(c.second + "/" + StampFolder));
    }
}

// Either folder failing fails the backup and names that folder; neither counts then, and the first keeps its mark.
TEST_F(BackupTest, SecondBackupFolderFailingFailsTheBackup) {
    const QString second = native(tmp.filePath("second"));
    const QString secondFolder = native(second + "/" + StampFolder);
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the second copy does not read back",
         [&] {
             SpoilingOneFolderModel spoiling("second/" + StampFolder);
             spoiling.setSecondDestination(second);
             const std::string message = messageOf([&] { spoiling.backup(src, dst, Stamp, nullptr, nullptr); });
             EXPECT_FALSE(spoiling.lastBackup().verified);
             EXPECT_FALSE(spoiling.secondBackup().verified);
             EXPECT_NE(messageOf([&] { wipegate::check(src, spoiling.backups()); }), "<no exception>");
             return message;
         },
         "Verification failed for " + native(secondFolder + "/DCIM/a.jpg").toStdString() + "."},
#ifndef _WIN32
        {"the second folder cannot be written",
         [&] {
             const QByteArray path = QFile::encodeName(second);
             EXPECT_EQ(::chmod(path.constData(), 0500), 0);
             model.setSecondDestination(second);
             std::string message;
             {
                 WithoutDacOverride lowered;
                 message = messageOf([&] { model.backup(src, dst, Stamp, nullptr, nullptr); });
             }
             ::chmod(path.constData(), 0700);
             model.setSecondDestination(QString());
             EXPECT_FALSE(model.lastBackup().verified);
             return message;
         },
         "Could not create directory " + secondFolder.toStdString() + "."},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyTrees();
        QDir(second).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(second));
        writeFile(src + "/DCIM/a.jpg", pattern(100, 1));
        writeFile(src + "/b.mp4", pattern(2 * MiB, 2));
        EXPECT_EQ(c.run(), c.message);
        const QStringList left = listTree(folder());
        EXPECT_TRUE(left.contains(INCOMPLETE_NAME)) << left.join(",").toStdString();
        EXPECT_FALSE(left.contains(MANIFEST_NAME)) << left.join(",").toStdString();
    }
}

#ifdef __linux__
namespace {

// Bytes this process has read through read calls so far, page cache or not.
qint64 bytesReadByThisProcess() {
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

} // namespace

// The card is read once for both folders; each copy is read back once. A second pass over the card would cost a
// card's read time again.
TEST_F(BackupTest, TwoBackupFoldersReadTheCardOnce) {
    const qint64 size = 6 * MiB;
    writeFile(src + "/DCIM/a.mp4", pattern(size - 100, 1));
    writeFile(src + "/b.jpg", pattern(100, 2));
    const QString second = native(tmp.filePath("second"));
    ASSERT_TRUE(QDir().mkpath(second));
    model.setSecondDestination(second);
    const qint64 before = bytesReadByThisProcess();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(model.backup(src, dst, Stamp, nullptr, nullptr));
    const qint64 read = bytesReadByThisProcess() - before;
    // The card once, the two copies once each, and little else.
    EXPECT_GE(read, 3 * size);
    EXPECT_LT(read, 3 * size + MiB);
}
#endif
