// The Verify Backup dialog and its view model on real backup folders, made by the download itself.
#include "downloadmodel.h"
#include "qttest.h"
#include "verifybackup.h"
#include "verifybackupviewmodel.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using testsupport::child;
using testsupport::page;
using testsupport::waitFor;

namespace {

// Runs the backup check end to end in a temporary folder: a fixture writes three files, has the
// download model back them up, and keeps the path of the resulting backup for the tests. Two tests
// drive the dialog by object name from the folder page to the result page, one on an untouched
// backup and one on backups with a fault put in first. The last leaves the dialog out and cancels
// the view model from inside its own progress signal. The dialog helper waits for the expected
// text or page before it goes on, so a step must not be moved ahead of its wait.
constexpr qint64 MIB = 1024 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The ASSERT macros leave only this function, so after a failed write the caller still goes on. A
// folder that could not be made shows up as a failed open.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// The box owns the button, so the pointer is good only while the dialog lives. QDialogButtonBox
// gives null for a standard button it does not hold.
QPushButton* button(const VerifyBackup& dialog, const char* box, QDialogButtonBox::StandardButton which) {
    return child<QDialogButtonBox>(dialog, box)->button(which);
}

class VerifyBackupTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        const QString card = tmp.filePath("card");
        // The 17 odd bytes push this file just past 3 MiB. With 2000 and 5 bytes from the other
        // two the total is 3147750 bytes, which the intact test expects to see rounded up to 4
        // MiB.
        writeFile(card + "/DCIM/clip1.mp4", QByteArray(3 * MIB + 17, 'c'));
        writeFile(card + "/DCIM/photo.jpg", QByteArray(2000, 'p'));
        writeFile(card + "/a.txt", "alpha");
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("export")));
        DownloadModel model;
        // The model writes the path of the new backup into folder, so the tests need not know how
        // it is named.
        ASSERT_TRUE(
            model.backup(native(card), native(tmp.filePath("export")), QDateTime::currentDateTime(), {}, &folder));
    }

    // The folder through the chooser, then Verify, up to the result page.
    void verify(VerifyBackup& dialog) {
        // The dialog keeps the chooser after this method returns, so the lambda holds its own copy
        // and no reference to a local.
        const QString chosen = folder;
        dialog.setFolderChooser([chosen](QWidget*) { return chosen; });
        child<QPushButton>(dialog, "btnFolderPicker")->click();
        auto* line = child<QLineEdit>(dialog, "lineEditFolder");
        // Verify is pressed only once the line shows the chosen folder: a click on a button that
        // is still disabled does nothing, and the wait for the result page would run out.
        ASSERT_TRUE(waitFor([&] { return line->text() == native(chosen); })) << line->text();
        button(dialog, "buttonBoxPickFolder", QDialogButtonBox::Ok)->click();
        ASSERT_TRUE(waitFor([&] { return page(dialog) == "result"; })) << page(dialog);
    }

    QTemporaryDir tmp;
    QString folder;
};

} // namespace

TEST_F(VerifyBackupTest, AnIntactBackupChosenThroughTheChooserIsReportedIntact) {
    // Opened on the stored backup folder, the parent of the backups.
    VerifyBackup dialog(tmp.filePath("export"));
    EXPECT_EQ(dialog.windowTitle(), "Verify Backup");
    EXPECT_EQ(page(dialog), "pickFolder");
    auto* line = child<QLineEdit>(dialog, "lineEditFolder");
    ASSERT_TRUE(waitFor([&] { return line->text() == native(tmp.filePath("export")); })) << line->text();
    EXPECT_EQ(button(dialog, "buttonBoxPickFolder", QDialogButtonBox::Ok)->text(), "Verify");
    EXPECT_TRUE(button(dialog, "buttonBoxPickFolder", QDialogButtonBox::Ok)->isEnabled());

    // A dismissed chooser keeps the folder there was.
    dialog.setFolderChooser([](QWidget*) { return QString(); });
    child<QPushButton>(dialog, "btnFolderPicker")->click();
    // Lets a change queued by the click land first; otherwise the old text could still be there
    // merely because nothing had been processed yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(line->text(), native(tmp.filePath("export")));

    verify(dialog);
    EXPECT_EQ(child<QLabel>(dialog, "lblResult")->text(),
              "The backup is intact. Files checked: 3. Each one reads back as its checksum list says, and nothing "
              "else is in the folder.");
    EXPECT_TRUE(child<QLabel>(dialog, "lblResult")->styleSheet().isEmpty());
    // isHidden looks at the widget's own state, so it tells the outcomes apart even when the
    // dialog is not on screen, where isVisible would be false either way.
    EXPECT_TRUE(child<QPlainTextEdit>(dialog, "plainTextEditFindings")->isHidden());
    EXPECT_EQ(child<QProgressBar>(dialog, "progressBar")->value(), 100);
    EXPECT_EQ(child<QLabel>(dialog, "lblCheckMetrics")->text(), "4 of 4 MiB read");
    button(dialog, "btnBoxResult", QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(VerifyBackupTest, EveryOtherOutcomeIsShownInRedAndNeverAsIntact) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> fault;
        QString summaryStart;
        QString findings;
    };
    // The first fault overwrites one byte at offset 1 MiB, 'c' with 'x'; ReadWrite does not
    // truncate, so name and size still match and only the content differs. Renaming a.txt counts
    // twice, as one missing and one extra file. The last summary carries a placeholder because its
    // folder is not known until the case runs.
    const std::vector<Case> cases = {
        {"changed",
         [](const QString& f) {
             QFile file(f + "/DCIM/clip1.mp4");
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(MIB);
             file.write("x");
         },
         "The backup does not match its checksum list.", "Changed: " + native("DCIM/clip1.mp4")},
        {"missing and extra", [](const QString& f) { ASSERT_TRUE(QFile::rename(f + "/a.txt", f + "/b.txt")); },
         "The backup does not match its checksum list.", "Missing: a.txt\nNot in the list: b.txt"},
        {"unfinished", [](const QString& f) { writeFile(f + "/" + DownloadModel::INCOMPLETE_NAME, QByteArray()); },
         "This backup is unfinished:", ""},
        {"no list", [](const QString& f) { ASSERT_TRUE(QFile::remove(f + "/" + DownloadModel::MANIFEST_NAME)); },
         QString("%F has no checksum list (") + DownloadModel::MANIFEST_NAME + ")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once. Calling it again takes a new backup and
        // points folder at it, so that a fault is not mixed with those of earlier cases.
        SetUp();
        c.fault(folder);
        VerifyBackup dialog(QString{});
        EXPECT_FALSE(button(dialog, "buttonBoxPickFolder", QDialogButtonBox::Ok)->isEnabled());
        verify(dialog);
        const QString summary = child<QLabel>(dialog, "lblResult")->text();
        // %F: the folder of this case.
        EXPECT_TRUE(summary.startsWith(QString(c.summaryStart).replace("%F", native(folder)))) << summary;
        EXPECT_FALSE(summary.contains("intact")) << summary;
        EXPECT_EQ(child<QLabel>(dialog, "lblResult")->styleSheet(), "color: rgb(170, 0, 0);");
        auto* findings = child<QPlainTextEdit>(dialog, "plainTextEditFindings");
        EXPECT_EQ(findings->toPlainText(), c.findings);
        EXPECT_EQ(findings->isHidden(), c.findings.isEmpty());
    }
}

TEST_F(VerifyBackupTest, ACancelRaisedDuringTheCheckEndsItCanceledNeverIntact) {
    VerifyBackupViewModel viewModel;
    // Keeps the value of every checkFinished, so the comparison below catches a second signal as
    // well as a wrong one.
    std::vector<bool> finished;
    QObject::connect(&viewModel, &VerifyBackupViewModel::checkFinished, &viewModel,
                     [&finished](bool intact) { finished.push_back(intact); });
    viewModel.setFolderPath(folder);
    // The Cancel button's write, as it lands while the large file is read. The readers may be at its end by then,
    // so the bar can stand anywhere; what matters is that nothing moves it after the cancel.
    int canceledAt = -1;
    QObject::connect(&viewModel, &VerifyBackupViewModel::checkProgressChanged, &viewModel,
                     [&viewModel, &canceledAt](int percent) {
                         // Only the first percent above 0 cancels; canceledAt then stays fixed, to
                         // be compared with the final progress.
                         if (percent > 0 && canceledAt < 0) {
                             canceledAt = percent;
                             viewModel.setCancelCheck(true);
                         }
                     });
    viewModel.startCheck();
    // There is no wait here: checkFinished must have been delivered by the time startCheck
    // returns.
    ASSERT_EQ(finished, std::vector<bool>{false});
    EXPECT_EQ(viewModel.checkProgress(), canceledAt);
    EXPECT_EQ(viewModel.resultText(), "The verification was canceled; the backup was not verified.");
}

OXIV_QT_TEST_MAIN
