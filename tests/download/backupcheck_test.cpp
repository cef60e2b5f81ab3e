/*
 * Damages real backup folders in known ways and compares what backupcheck::check reports with what
 * was done to them. The fixture builds one card tree per test, and makeBackup copies it into a new
 * folder, leaving that folder's path and file count in the fixture for the faults and checks that
 * follow. The table test makes a new backup for each case, applies the fault and then checks. The
 * other tests cover progress, stopping, and folders that are no backup.
 */
#include "backupcheck.h"
#include "downloadmodel.h"
#include "testtree.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace testtree;
using backupcheck::Finding;
using backupcheck::FindingKind;
using backupcheck::Outcome;

namespace backupcheck {
// GoogleTest finds this through the namespace of Finding, so it has to stay in backupcheck. The
// names are picked by the enum's number and must keep the order of FindingKind.
void PrintTo(const Finding& finding, std::ostream* os) {
    static const char* const kinds[] = {"Missing", "Changed", "Extra", "Unreadable"};
    *os << kinds[static_cast<int>(finding.kind)] << ' ' << finding.path.toStdString();
}
} // namespace backupcheck

namespace {

const QString MANIFEST_NAME = QString::fromLatin1(DownloadModel::MANIFEST_NAME);
const QString INCOMPLETE_NAME = QString::fromLatin1(DownloadModel::INCOMPLETE_NAME);
// A name that is valid UTF-8 and also what a name of other bytes decodes to.
const QString REPLACED_NAME = QStringLiteral("a\uFFFD.jpg");

// Changes one byte in the middle; the size stays.
void flipByte(const QString& path) {
    QByteArray data = readFile(path);
    ASSERT_FALSE(data.isEmpty()) << path.toStdString();
    // Flipping one bit is sure to give a different byte: in "notes" the index is 5 / 2 = 2, and t
    // (0x74) becomes 4 (0x34).
    data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x40);
    QFile file(path);
    // ReadWrite does not truncate, so the same number of bytes is written over the old ones and
    // the length holds.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(data), data.size());
}

// A real backup, made by the download itself from a small card tree, is what every case starts from.
class BackupCheckTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        card = QDir::toNativeSeparators(tmp.filePath("card"));
        writeFile(card + "/DCIM/100CAM/IMG_0001.JPG", pattern(300 * 1024, 1));
        writeFile(card + "/DCIM/100CAM/IMG_0002.JPG", pattern(MiB + 17, 2));
        // Above the read-back's small-file limit: read on its own thread.
        writeFile(card + "/DCIM/100CAM/MOV_0003.MP4", pattern(9 * MiB + 5, 3));
        writeFile(card + "/notes.txt", "notes");
        // Counts as a listed file but adds nothing to the byte total that the progress test
        // expects.
        writeFile(card + "/empty.dat", QByteArray());
        writeFile(card + "/" + REPLACED_NAME, pattern(4096, 4));
        // Sizes run from 1000 to 1011 and each file gets its own pattern seed, so no two of them
        // are alike.
        for (int i = 0; i < 12; ++i) {
            writeFile(card + QStringLiteral("/MISC/small%1.bin").arg(i), pattern(1000 + i, 10 + i));
        }
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("export")));
        makeBackup();
    }

    // Runs before the fixture's members are destroyed, so these files are gone by the time the
    // temporary folder removes its tree.
    void TearDown() override {
#ifndef _WIN32
        // Qt cannot name these to remove them.
        for (const QByteArray& raw : rawNames) {
            ::unlink(raw.constData());
        }
#endif
    }

    // Every run makes a new folder of its own next to the last one.
    void makeBackup() {
        // The time stamp is fixed, so repeated runs ask for the same folder name and the model has
        // to find a free one. The member folder then names the newest backup, which is the one
        // that at() points into.
        DownloadModel model;
        ASSERT_TRUE(model.backup(card, QDir::toNativeSeparators(tmp.filePath("export")),
                                 QDateTime(QDate(2024, 3, 5), QTime(14, 7, 33)), {}, &folder));
        listed = static_cast<qint64>(model.lastBackup().count());
        // Three files under DCIM, three at the root and twelve under MISC.
        ASSERT_EQ(listed, 18);
    }

    QString at(const QString& relative) const {
        return QDir::toNativeSeparators(folder + "/" + relative);
    }

    QTemporaryDir tmp;
    QString card;
    QString folder;
    qint64 listed = 0;
    std::vector<QByteArray> rawNames;
};

struct Case {
    const char* name;
    // Gets the fixture, so a fault can reach the newest backup through at() and the surroundings
    // through tmp.
    std::function<void(BackupCheckTest&)> fault;
    Outcome outcome;
    // Compared as a vector, so the order counts: findings are expected in path order.
    std::vector<Finding> findings;
};

TEST_F(BackupCheckTest, ReportsEachDifferenceOfTheFolderFromItsList) {
    const std::vector<Case> cases = {
        {"intact", [](BackupCheckTest&) {}, Outcome::Intact, {}},
        {"missing",
         [](BackupCheckTest& t) { ASSERT_TRUE(QFile::remove(t.at("DCIM/100CAM/IMG_0002.JPG"))); },
         Outcome::Differences,
         {{FindingKind::Missing, "DCIM/100CAM/IMG_0002.JPG"}}},
        {"changed, same size",
         [](BackupCheckTest& t) { flipByte(t.at("DCIM/100CAM/IMG_0001.JPG")); },
         Outcome::Differences,
         {{FindingKind::Changed, "DCIM/100CAM/IMG_0001.JPG"}}},
        {"large file changed, same size",
         [](BackupCheckTest& t) { flipByte(t.at("DCIM/100CAM/MOV_0003.MP4")); },
         Outcome::Differences,
         {{FindingKind::Changed, "DCIM/100CAM/MOV_0003.MP4"}}},
        // The read-back stops at the first mismatch; the others must still be found.
        {"several changed",
         [](BackupCheckTest& t) {
             // Damaged in a different order from the expected findings, and on both sides of the
             // small-file limit, so both ways of reading have a mismatch to report.
             flipByte(t.at("MISC/small2.bin"));
             flipByte(t.at("MISC/small7.bin"));
             flipByte(t.at("notes.txt"));
             flipByte(t.at("DCIM/100CAM/MOV_0003.MP4"));
         },
         Outcome::Differences,
         {{FindingKind::Changed, "DCIM/100CAM/MOV_0003.MP4"},
          {FindingKind::Changed, "MISC/small2.bin"},
          {FindingKind::Changed, "MISC/small7.bin"},
          {FindingKind::Changed, "notes.txt"}}},
        {"shorter",
         [](BackupCheckTest& t) { writeFile(t.at("notes.txt"), "note"); },
         Outcome::Differences,
         {{FindingKind::Changed, "notes.txt"}}},
        {"extra",
         [](BackupCheckTest& t) {
             writeFile(t.at("DCIM/100CAM/IMG_0009.JPG"), "new");
             // The new folders are not findings themselves; the file inside them is.
             writeFile(t.at("NEW/deep/x.txt"), "x");
         },
         Outcome::Differences,
         {{FindingKind::Extra, "DCIM/100CAM/IMG_0009.JPG"}, {FindingKind::Extra, "NEW/deep/x.txt"}}},
        {"no list", [](BackupCheckTest& t) { ASSERT_TRUE(QFile::remove(t.at(MANIFEST_NAME))); }, Outcome::NoList, {}},
        // Whatever the copies say, the download never finished this one.
        {"unfinished",
         [](BackupCheckTest& t) { writeFile(t.at(INCOMPLETE_NAME), QByteArray()); },
         Outcome::Unfinished,
         {}},
        // As a stopped download leaves it: the mark, and no list yet.
        {"unfinished, no list",
         [](BackupCheckTest& t) {
             writeFile(t.at(INCOMPLETE_NAME), QByteArray());
             ASSERT_TRUE(QFile::remove(t.at(MANIFEST_NAME)));
         },
         Outcome::Unfinished,
         {}},
        {"list line not a checksum",
         [](BackupCheckTest& t) {
             // Appended after valid lines: one bad line is enough to refuse the whole list, and no
             // findings are given.
             QFile list(t.at(MANIFEST_NAME));
             ASSERT_TRUE(list.open(QIODevice::Append));
             list.write("not a checksum\n");
         },
         Outcome::BadList,
         {}},
        {"list names a file outside",
         [](BackupCheckTest& t) {
             // The file really exists two levels above the backup folder, and the line added below
             // has the form of a valid entry. The refusal must therefore come from the path
             // leading outside, not from a missing file.
             writeFile(t.tmp.filePath("outside"), "o");
             QFile list(t.at(MANIFEST_NAME));
             ASSERT_TRUE(list.open(QIODevice::Append));
             list.write(QByteArray(32, '0') + "  ../../outside\n");
         },
         Outcome::BadList,
         {}},
#ifndef _WIN32
        // A name of bytes that are not UTF-8 decodes to the same text as a listed file's: it must not pass for
        // that file, nor hide it.
        {"name not UTF-8",
         [](BackupCheckTest& t) {
             // The byte 0xff never occurs in UTF-8 and decodes to U+FFFD, which gives the text of
             // REPLACED_NAME. Qt cannot address such a file, so it is made with POSIX calls on the
             // raw bytes.
             const QByteArray raw = QFile::encodeName(t.folder) + "/a\xff.jpg";
             // Noted before the file is made, so TearDown removes it even if a later assertion
             // ends the fault early.
             t.rawNames.push_back(raw);
             // O_EXCL makes the call fail if the name is taken, which proves that this is a second
             // file beside the listed one.
             const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "other", 5), 5);
             ::close(fd);
         },
         Outcome::Differences,
         {{FindingKind::Extra, REPLACED_NAME}}},
        {"link in place of a copy",
         [](BackupCheckTest& t) {
             // The link leads to the very bytes that were copied, so a check that followed it
             // would find nothing wrong.
             const QString copy = t.at("notes.txt");
             const QString elsewhere = t.tmp.filePath("notes-elsewhere.txt");
             ASSERT_TRUE(QFile::rename(copy, elsewhere));
             ASSERT_TRUE(makeSymbolicLink(elsewhere, copy));
         },
         Outcome::Differences,
         {{FindingKind::Changed, "notes.txt"}}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an undamaged folder; those of earlier cases stay beside it.
        makeBackup();
        // A failed ASSERT inside a fault leaves just the fault, so the check below still runs and
        // may fail as well.
        c.fault(*this);
        const backupcheck::Result result = backupcheck::check(folder, {});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.findings, c.findings);
        // The count is compared for the outcomes in which the list was accepted and worked
        // through.
        if (c.outcome == Outcome::Intact || c.outcome == Outcome::Differences) {
            EXPECT_EQ(result.listed, listed);
        }
    }
}

TEST_F(BackupCheckTest, ReportsProgressToTheTotalAndStopsWhenAsked) {
    std::vector<std::pair<qint64, qint64>> seen;
    const backupcheck::Result result = backupcheck::check(folder, [&](qint64 done, qint64 total) {
        seen.emplace_back(done, total);
        return false;
    });
    EXPECT_EQ(result.outcome, Outcome::Intact);
    ASSERT_GE(seen.size(), 2u);
    const qint64 total = seen.front().second;
    // The sizes from SetUp: the three DCIM files, 5 bytes of notes, 4096 for the replaced name,
    // and twelve small files of 1000 bytes plus 0 + 1 + ... + 11 = 66.
    EXPECT_EQ(total, 300 * 1024 + MiB + 17 + 9 * MiB + 5 + 5 + 4096 + 12 * 1000 + 66);
    for (size_t i = 1; i < seen.size(); ++i) {
        // Equal neighbours are allowed: a report may come without new bytes, but the count must
        // not fall.
        EXPECT_GE(seen[i].first, seen[i - 1].first);
        EXPECT_EQ(seen[i].second, total);
    }
    EXPECT_EQ(seen.back().first, total);

    // Asked to stop in the middle of the large file: canceled, never intact.
    // Nothing is reported once the stop was asked for, however far the readers had got.
    int calls = 0;
    int callsAfterTheStop = 0;
    bool stop = false;
    const backupcheck::Result stopped = backupcheck::check(folder, [&](qint64 done, qint64) {
        // Looks at stop before it is updated, so the call that asks to stop is not counted but a
        // later one would be.
        callsAfterTheStop += stop ? 1 : 0;
        // Once set, stop stays set. The files other than MOV_0003.MP4 add up to about 1.3 MiB, so
        // a count above 2 MiB must include part of the large one.
        stop = stop || (++calls > 1 && done > 2 * MiB);
        return stop;
    });
    EXPECT_EQ(stopped.outcome, Outcome::Canceled);
    EXPECT_TRUE(stopped.findings.empty());
    EXPECT_EQ(callsAfterTheStop, 0);
}

// An existing folder without a checksum list gives NoList, and a folder that does not exist gives
// Unreadable together with its path in the platform's separators.
TEST(BackupCheck, AFolderThatIsNoBackupSaysWhy) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    writeFile(tmp.filePath("photo.jpg"), "p");
    EXPECT_EQ(backupcheck::check(tmp.path(), {}).outcome, Outcome::NoList);
    const backupcheck::Result gone = backupcheck::check(tmp.filePath("gone"), {});
    EXPECT_EQ(gone.outcome, Outcome::Unreadable);
    EXPECT_EQ(gone.unreadablePath, QDir::toNativeSeparators(tmp.filePath("gone")));
}

} // namespace
