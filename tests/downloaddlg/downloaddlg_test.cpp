// The download dialog and its view model against the simulated card.
//
// In-process the card's files are not visible as a directory, so the copy
// reads a real temporary folder as the card's root path, while login,
// deviceInfo and the wipe go to the simulated card through the card
// library's seam.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "devicemodelimpl.h"
#include "download.h"
#include "downloaddriver.h"
#include "downloadmodel.h"
#include "downloadviewmodel.h"
#include "verifybackup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <utility>
#include <vector>

using namespace downloaddriver;

namespace {

// Runs a hook between a complete copy and the view model's next step.
class HookedModel : public DownloadModel {
public:
    explicit HookedModel(std::function<void()> afterCopy) : afterCopy_(std::move(afterCopy)) {}
    bool backup(const QString& source, const QString& destination, const QDateTime& timestamp,
                const ProgressCallback& callback, QString* folder) override {
        const bool complete = DownloadModel::backup(source, destination, timestamp, callback, folder);
        // Runs whatever the copy returned, and after the base class has finished, so the files and
        // the manifest are already in the backup folder when the hook changes the card, the source
        // or the backup. The copy's own result is passed on untouched.
        afterCopy_();
        return complete;
    }

private:
    std::function<void()> afterCopy_;
};

constexpr qint64 MIB = 1024 * 1024;

// One report of a copy of 200 MiB, and what the progress page shows for it.
struct Step {
    Progress::Phase phase;
    // Progress of the copy alone, which stays at 100 during the read-back; phasePercent starts
    // again from the bottom for each phase.
    qint32 percent;
    qint32 phasePercent;
    qint64 processedMiB;
    qint64 remainingMs;
    qint64 elapsedMs;
    float speed;
    // While copying this follows percent, and while verifying phasePercent. A full 100 is shown as
    // 99, since 100 is kept for the moment after the wipe.
    int shown;
    const char* title;
    const char* metrics;
};
// Every report built from the script needs this total, because the time for the read-back is
// reckoned from it. Half way through, 50 s of copying remain and 200 MiB at 2 MiB/s add 100 s: 150
// s, shown as <2min because part minutes are dropped. At the copy's end 0 s plus 100 s gives
// <1min. During the read-back nothing is added, so 150000 ms is again <2min.
constexpr qint64 SCRIPT_TOTAL = 200 * MIB;
// Copying at 2 MiB/s, the read-back of 200 MiB is reckoned at 100 s more; the read-back itself has its own figures.
const Step SCRIPT[] = {
    {Progress::Phase::Copying, 0, 0, 0, 0, 0, 0.0f, 0, "Downloading ...",
     "Remaining time: calculating..., Elapsed time: 0min 0s, Speed: 0.0 MB/s"},
    {Progress::Phase::Copying, 50, 50, 100, 50000, 50000, 2.0f, 50, "Downloading ...",
     "Remaining time: <2min, Elapsed time: 0min 50s, Speed: 2.0 MB/s"},
    {Progress::Phase::Copying, 100, 100, 200, 0, 100000, 2.0f, 99, "Downloading ...",
     "Remaining time: <1min, Elapsed time: 1min 40s, Speed: 2.0 MB/s"},
    {Progress::Phase::Verifying, 100, 30, 200, 150000, 130000, 4.0f, 30, "Verifying the backup ...",
     "Remaining time: <2min, Elapsed time: 2min 10s, Speed: 4.0 MB/s"},
    {Progress::Phase::Verifying, 100, 60, 200, 90000, 150000, 4.0f, 60, "Verifying the backup ...",
     "Remaining time: <1min, Elapsed time: 2min 30s, Speed: 4.0 MB/s"},
};

// The callers reuse one Progress for the whole script, so every value that differs between steps
// is set again here. The verifying flag is derived from the phase, so the two agree in each
// scripted step; the view model's test separates them on purpose for the report after the last
// step.
void fill(Progress& progress, const Step& step) {
    progress.started = true;
    progress.phase = step.phase;
    progress.verifying = step.phase == Progress::Phase::Verifying;
    progress.percent = step.percent;
    progress.phasePercent = step.phasePercent;
    progress.processedBytes = step.processedMiB * MIB;
    progress.remainingMs = step.remainingMs;
    progress.elapsedMs = step.elapsedMs;
    progress.speed = step.speed;
}

// Reports the script instead of copying, then holds on its last step until asked to stop (at most a minute).
class ScriptedModel : public DownloadModel {
public:
    // Touches neither folder and returns false on every path, so the view model never sees a
    // complete copy and has no reason to wipe. A callback that returns true is the request to
    // stop.
    bool backup(const QString&, const QString&, const QDateTime&, const ProgressCallback& callback, QString*) override {
        Progress progress(SCRIPT_TOTAL, nullptr);
        for (const Step& step : SCRIPT) {
            fill(progress, step);
            if (callback(progress)) {
                return false;
            }
        }
        QElapsedTimer timer;
        timer.start();
        // The last report is repeated unchanged, because the callback's return value is the only
        // way a cancel gets in here. The values on the page therefore stand still while the copy
        // seems to go on, which is what the progress bar's busy display is tested with.
        while (timer.elapsed() < 60000 && !callback(progress)) {
            QThread::msleep(2);
        }
        return false;
    }
};

// Gives each test a freshly activated card with the PIN 1234, empty source and backup folders and
// settings of its own. The dialog copies between the two folders while login and wipe reach the
// simulated card, whose command log tells the tests what was asked of it.
class DownloadTest : public testing::Test {
protected:
    DownloadTest() : sim(sim::CardConfig{}, "e:") {}

    void SetUp() override {
        // Numbers in the texts follow the locale: the tests name theirs rather than take the machine's.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(settingsDir.isValid() && source.isValid() && backup.isValid());
        // Each test has a new settings folder, so a backup folder stored by one test cannot turn
        // up in another, and a test that stores nothing sees a first run.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        ASSERT_EQ(sim.activate("1234"), 0);
        device = std::make_shared<DeviceModelImpl>("e:");
        // The serial number is part of the export folder's name, so it is read through the same
        // device model the dialogs use.
        serial = QString::fromLatin1(device->deviceInfo().serialNumber);
        ASSERT_FALSE(serial.isEmpty());
        // Activating the card and reading its serial number send commands too. Clearing the log
        // last lets a test take an empty log as proof that the dialog left the card alone.
        sim.card.clearCommandLog();
    }

    void TearDown() override { QLocale::setDefault(savedLocale); }

    // Counts wipe commands in the log of sim.card, by the erase instruction in byte 1 and the wipe
    // parameter in byte 3; a command under four bytes is passed over before those are read. The
    // log grows until it is cleared, so a test that runs several cases on one card has to clear it
    // or expect the sum.
    int wipes() const {
        int count = 0;
        for (const sim::LoggedCommand& command : sim.card.commandLog()) {
            if (command.bytes.size() >= 4 && command.bytes[1] == CARD_INS_ERASE &&
                command.bytes[3] == CARD_ERASE_WIPE) {
                ++count;
            }
        }
        return count;
    }

    // A failed assertion here leaves this helper and marks the test as failed, but the calling
    // test goes on with its next line.
    void writeSource(const QString& relative, const QByteArray& data) {
        const QString path = source.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
    }

    // The parent of all runs for this card: each backup gets a folder named after its date and
    // time below it. It is missing until a backup has been started, and several tests take its
    // absence as proof that nothing was made.
    QString exportFolder() const { return backup.filePath("lumidra_camera_export_" + serial); }

    // Every file below the export folder, relative to it.
    QStringList backedUpFiles() const {
        QStringList files;
        // Hidden and system files are included so that leftovers and dot files cannot go
        // unnoticed. If the export folder does not exist, the iterator finds nothing and the list
        // is empty.
        QDirIterator it(exportFolder(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << QDir(exportFolder()).relativeFilePath(it.next());
        }
        // The iterator's order depends on the file system; the sorted list can be compared as a
        // whole or by index.
        files.sort();
        return files;
    }

    // Backup folder through the chooser, Continue, PIN.
    void runUpToDownload(Download& dialog, const QString& pin = "1234") {
        // Ends with the login click and does not wait for its outcome, so it serves the wrong PIN
        // as well as the right one. The caller waits for the page it expects. A failed assertion
        // leaves only this helper.
        const QString folder = backup.path();
        dialog.setFolderChooser([folder](QWidget*) { return folder; });
        child<QPushButton>(dialog, "btnFolderPicker")->click();
        auto* line = child<QLineEdit>(dialog, "lineEditDownloadFolder");
        // The chosen folder reaches the field through the event loop. Pressing Continue before it
        // is there would act on the folder that was set earlier.
        ASSERT_TRUE(waitFor([&] { return line->text() == QDir::toNativeSeparators(folder); }));
        button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->click();
        ASSERT_EQ(page(dialog), "login");
        child<QLineEdit>(dialog, "lineEditPin")->setText(pin);
        button(dialog, "loginButtonBox", QDialogButtonBox::Ok)->click();
    }

    // A default-constructed QLocale takes the current default. As a member it is built before
    // SetUp changes that default, so TearDown can put the old one back, even after a test that
    // switches locales itself.
    const QLocale savedLocale;
    // Declared before the device, so it is built first and destroyed after the fixture's own hold
    // on the device is gone.
    testsupport::SimCard sim;
    std::shared_ptr<DeviceModel> device;
    QString serial;
    QTemporaryDir settingsDir;
    QTemporaryDir source;
    QTemporaryDir backup;
};

} // namespace

TEST_F(DownloadTest, FormAsBuiltOnFirstRun) {
    Download dialog(source.path(), device);
    EXPECT_EQ(dialog.windowTitle(), "Download Files");
    EXPECT_EQ(dialog.size(), QSize(418, 227));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(page(dialog), "pickFolder");
    EXPECT_EQ(button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->text(), "Continue");
    EXPECT_EQ(button(dialog, "loginButtonBox", QDialogButtonBox::Ok)->text(), "Download and Wipe Device");
    for (const char* name : {"lblTitleDownloadFolder", "labelAdvice", "lblLoginTitle"}) {
        const QString text = child<QLabel>(dialog, name)->text();
        // The product name is filled into these labels in place of %1. A remaining %1 would mean
        // that the text was shown without it.
        EXPECT_TRUE(text.contains("Lumidra Camera Card")) << name;
        EXPECT_FALSE(text.contains("%1")) << name;
    }
    // Texts from the card, the disk and exceptions are shown as they are.
    for (const char* name : {"lblLoginError", "labelDownloadMetrics"}) {
        EXPECT_EQ(child<QLabel>(dialog, name)->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEditPin")->echoMode(), QLineEdit::Password);

    // No setting yet: the pictures folder of this test's own home.
    const QString pictures = QDir::toNativeSeparators(QDir::homePath() + "/Pictures");
    // Checks the ground the next expectation stands on: main has moved the home folder to a
    // temporary one, and the platform must place the pictures folder inside it.
    ASSERT_EQ(QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0),
              QDir::homePath() + "/Pictures");
    auto* line = child<QLineEdit>(dialog, "lineEditDownloadFolder");
    auto* errors = child<QPlainTextEdit>(dialog, "plainTextEditErrors");
    // The folder and the announcement of every property arrive as separate queued calls: wait for both.
    ASSERT_TRUE(waitFor([&] { return line->text() == pictures && !errors->toPlainText().isEmpty(); }));
    EXPECT_TRUE(button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->isEnabled());
    EXPECT_EQ(child<QProgressBar>(dialog, "progressBar")->value(), 0);
    EXPECT_EQ(errors->toPlainText(), "Important: Do not unplug the device!");
}

TEST_F(DownloadTest, ChosenFolderIsStoredOnContinueAndADismissedChooserKeepsIt) {
    QString chosen = backup.path();
    {
        Download dialog(source.path(), device);
        // The string is captured by reference, so the same chooser can first answer with a folder
        // and later, once the string is emptied, with nothing, as a dismissed chooser does.
        dialog.setFolderChooser([&chosen](QWidget*) { return chosen; });
        auto* line = child<QLineEdit>(dialog, "lineEditDownloadFolder");
        child<QPushButton>(dialog, "btnFolderPicker")->click();
        ASSERT_TRUE(waitFor([&] { return line->text() == QDir::toNativeSeparators(backup.path()); }));

        chosen.clear(); // the user dismisses the chooser
        child<QPushButton>(dialog, "btnFolderPicker")->click();
        // There is no change to wait for when nothing should happen. Two rounds of event handling
        // with a pause between them give a queued update time to arrive, so that an overwritten
        // field would show up in the check below.
        QCoreApplication::processEvents();
        QThread::msleep(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(line->text(), QDir::toNativeSeparators(backup.path()));

        button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->click();
        EXPECT_EQ(page(dialog), "login");
    }
    // Read through a new QSettings object, as the next start would. The folder was stored by
    // Continue, and in the form shown in the field, with native separators.
    EXPECT_EQ(QSettings("Quorvane", "Shutterkeep").value("BackupFolderPath").toString(),
              QDir::toNativeSeparators(backup.path()));

    Download again(source.path(), device);
    auto* line = child<QLineEdit>(again, "lineEditDownloadFolder");
    EXPECT_TRUE(waitFor([&] { return line->text() == QDir::toNativeSeparators(backup.path()); }));
    // Choosing, storing and reloading the folder must work without one command to the card.
    EXPECT_TRUE(sim.card.commandLog().empty());
}

TEST_F(DownloadTest, EmptyFolderCannotBeContinued) {
    // A stored empty folder differs from no setting at all. Without a setting the pictures folder
    // is filled in and Continue is enabled; with this value the field has nothing to offer.
    QSettings("Quorvane", "Shutterkeep").setValue("BackupFolderPath", QString());
    Download dialog(source.path(), device);
    auto* ok = button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok);
    // The announcement of every property has arrived once the errors field is filled.
    auto* errors = child<QPlainTextEdit>(dialog, "plainTextEditErrors");
    ASSERT_TRUE(waitFor([&] { return !errors->toPlainText().isEmpty(); }));
    EXPECT_FALSE(ok->isEnabled());
    // A click on a disabled button has no effect in Qt, so the page must stay where it is.
    ok->click();
    EXPECT_EQ(page(dialog), "pickFolder");
}

TEST_F(DownloadTest, SystemChooserStartsAtHomeShowingDirectoriesOnly) {
    // No chooser function is set on this dialog, so the click further down opens the real
    // QFileDialog.
    Download dialog(source.path(), device);
    QString startDirectory;
    bool directoriesOnly = false;
    bool keepsLinks = false;
    const QString target = backup.path();
    // The chooser runs modally; answer it from inside its own loop.
    QTimer poll;
    // The click blocks until the chooser is closed, so the answer has to come from a timer that
    // fires inside the chooser's event loop. Each tick looks for a visible chooser, and the first
    // one that finds it records the settings, answers and stops the timer.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* chooser = qobject_cast<QFileDialog*>(widget);
            if (chooser && chooser->isVisible()) {
                startDirectory = chooser->directory().absolutePath();
                directoriesOnly = chooser->testOption(QFileDialog::ShowDirsOnly);
                keepsLinks = chooser->testOption(QFileDialog::DontResolveSymlinks);
                EXPECT_EQ(chooser->windowTitle(), "Open Directory");
                chooser->setDirectory(target);
                // QDialog declares accept() public, and since it is virtual, the call through the
                // base class still runs the file dialog's version, which takes over the directory
                // just set.
                static_cast<QDialog*>(chooser)->accept(); // protected in QFileDialog
                poll.stop();
                return;
            }
        }
    });
    poll.start(10);
    child<QPushButton>(dialog, "btnFolderPicker")->click();

    auto* line = child<QLineEdit>(dialog, "lineEditDownloadFolder");
    EXPECT_TRUE(waitFor([&] { return line->text() == QDir::toNativeSeparators(target); })) << line->text();
    // Not every system has /home; where it is missing, the start folder is not compared.
    if (QDir("/home").exists()) {
        EXPECT_EQ(startDirectory, QDir("/home").absolutePath());
    }
    EXPECT_TRUE(directoriesOnly);
    EXPECT_TRUE(keepsLinks);
}

TEST_F(DownloadTest, WrongPinStaysOnLoginThenTheRightOneDownloads) {
    writeSource("a.txt", "alpha");
    Download dialog(source.path(), device);
    runUpToDownload(dialog, "9999");
    auto* error = child<QLabel>(dialog, "lblLoginError");
    // The error text and the end of the busy spinner arrive as two signals: wait for both, or the next click
    // could meet a dialog that is still disabled.
    ASSERT_TRUE(waitFor([&] { return !error->text().isEmpty() && dialog.isEnabled(); }));
    // One wrong PIN leaves two tries. The simulated card really counts it, so a second wrong login
    // in this test would change the text.
    EXPECT_EQ(error->text(), "Wrong PIN, remaining retries: 2");
    EXPECT_EQ(page(dialog), "login");
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEditPin")->text(), "");
    EXPECT_TRUE(dialog.isEnabled());
    // A refused login must end before anything is created in the backup folder.
    EXPECT_FALSE(QDir(exportFolder()).exists());

    child<QLineEdit>(dialog, "lineEditPin")->setText("1234");
    button(dialog, "loginButtonBox", QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "finishedSuccessfully"); })) << page(dialog);
    EXPECT_EQ(wipes(), 1);
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEditPin")->text(), "");
}

TEST_F(DownloadTest, CompleteDownloadCopiesWipesAndOpensTheFolder) {
    // The 17 extra bytes leave a short rest after the whole mebibytes, so the comparison of the
    // contents further down also covers the end of a file that does not fill a round block.
    writeSource("DCIM/clip1.mp4", pattern(3 * 1024 * 1024 + 17, 1));
    writeSource("a.txt", "alpha");
    // This name is left out of the backup while the dot file is copied: the expected list below
    // has .hidden but not this one. The wipe still takes place, so the left-out file does not
    // count as missing from the backup.
    writeSource("__communicationFile", "x");
    writeSource(".hidden", "y");

    Download dialog(source.path(), device);
    runUpToDownload(dialog);
    ASSERT_TRUE(waitFor([&] { return page(dialog) != "login"; }));
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "finishedSuccessfully"); })) << page(dialog);
    EXPECT_EQ(child<QProgressBar>(dialog, "progressBar")->value(), 100);
    EXPECT_EQ(wipes(), 1);

    const QStringList folders = QDir(exportFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    // The folder is named by date, hour and minute, for example 2024-05-01_13-07, without seconds.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d$").match(folders[0]).hasMatch()) << folders[0];
    const QString stamp = folders[0];
    // The order follows character codes: the dot comes first, then capitals, then small letters.
    // The lists are compared whole, so an extra file, such as the mark of an unfinished backup,
    // fails the test as surely as a missing one.
    EXPECT_EQ(backedUpFiles(), (QStringList{stamp + "/.hidden", stamp + "/DCIM/clip1.mp4",
                                            stamp + "/" + DownloadModel::MANIFEST_NAME, stamp + "/a.txt"}));
    QFile copy(exportFolder() + "/" + stamp + "/DCIM/clip1.mp4");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), pattern(3 * 1024 * 1024 + 17, 1));

    // Has to exist before the click, since it collects the address that the button asks the
    // desktop to open. Both sides are cleaned before the comparison because a trailing slash makes
    // no difference to the folder meant.
    UrlCatcher catcher;
    child<QPushButton>(dialog, "btnOpenDownloadFolder")->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(QDir::cleanPath(catcher.urls[0].toLocalFile()), QDir::cleanPath(exportFolder() + "/" + stamp));

    button(dialog, "btnBoxSuccess", QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DownloadTest, SuccessPageVerifiesTheBackupJustMade) {
    writeSource("DCIM/clip1.mp4", pattern(2 * 1024 * 1024 + 5, 4));
    writeSource("a.txt", "alpha");
    Download dialog(source.path(), device);
    runUpToDownload(dialog);
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "finishedSuccessfully"); })) << page(dialog);
    const QStringList folders = QDir(exportFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString made = QDir::toNativeSeparators(exportFolder() + "/" + folders[0]);

    QString shownFolder;
    QString summary;
    // The Verify Backup dialog runs modally inside the click.
    QTimer::singleShot(0, [&] {
        VerifyBackup* verify = nullptr;
        // The assignment inside the condition is intended: the wait goes on until the active modal
        // window is a Verify Backup dialog, and the pointer is then ready for use.
        if (!waitFor([&] { return (verify = qobject_cast<VerifyBackup*>(QApplication::activeModalWidget())); })) {
            ADD_FAILURE() << "no Verify Backup dialog";
            return;
        }
        auto* line = child<QLineEdit>(verify, "lineEditFolder");
        waitFor([&] { return !line->text().isEmpty(); });
        shownFolder = line->text();
        child<QDialogButtonBox>(verify, "buttonBoxPickFolder")->button(QDialogButtonBox::Ok)->click();
        waitFor([&] { return page(verify) == "result"; });
        summary = child<QLabel>(verify, "lblResult")->text();
        // Closes the modal loop. Without it the click that opened the dialog would not return.
        verify->reject();
    });
    child<QPushButton>(dialog, "btnVerifyBackup")->click();
    EXPECT_EQ(shownFolder, made);
    // Two files were copied, and two are checked: the manifest itself is not in the count.
    EXPECT_TRUE(summary.startsWith("The backup is intact. Files checked: 2.")) << summary;
    EXPECT_EQ(page(dialog), "finishedSuccessfully");
}

TEST_F(DownloadTest, ProtectedDataEndsOnTheErrorPageWithoutWipe) {
    writeSource("ok.txt", "fine");
    // The marker at the start of the data is what makes the copy refuse this file. The name plays
    // no part.
    writeSource("DCIM/locked.mp4", QByteArray("*PROTECTED DATA*") + pattern(4096, 3));

    Download dialog(source.path(), device);
    runUpToDownload(dialog);
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "finishedWithErrors"); })) << page(dialog);
    EXPECT_EQ(child<QPlainTextEdit>(dialog, "plainTextEditErrors")->toPlainText(),
              "Memory device is encrypted, cannot copy data");
    EXPECT_EQ(wipes(), 0);
    // Whether ok.txt was copied before the refusal depends on the order in which the file system
    // lists the files, so the loop only asks that nothing of the locked clip was left behind.
    for (const QString& file : backedUpFiles()) {
        EXPECT_FALSE(file.contains("locked.mp4")) << file;
    }
    button(dialog, "btnBoxError", QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DownloadTest, CancelDuringTheCopyKeepsTheCardAndWhatWasCopied) {
    writeSource("first.bin", pattern(1024, 1));
    writeSource("second.bin", pattern(1024, 2));
    // The pointer is kept to read the model's flags while the dialog is alive. Holding after the
    // first of two files makes the cancel land in the middle of the copy on a machine of any
    // speed.
    auto* model = new HoldingModel(HoldingModel::Hold::AfterFirstFile);

    Download dialog(source.path(), device, model);
    runUpToDownload(dialog);
    ASSERT_TRUE(waitFor([&] { return cancelable(dialog, *model); })) << page(dialog);
    button(dialog, "btnBoxCancelDownload", QDialogButtonBox::Cancel)->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "canceled"); })) << page(dialog);
    EXPECT_TRUE(model->askedToStop.load());
    EXPECT_EQ(wipes(), 0);
    EXPECT_LT(child<QProgressBar>(dialog, "progressBar")->value(), 100);

    // One of the two, whichever the file system listed first, and nothing half-made; the folder is marked unfinished.
    QStringList files = backedUpFiles();
    // The mark of an unfinished backup is checked first and then filtered out along with
    // everything else that is not a .bin file, so that the next check counts copies alone.
    EXPECT_EQ(files.filter(QLatin1String(DownloadModel::INCOMPLETE_NAME)).size(), 1) << files.join(",");
    files = files.filter(".bin");
    ASSERT_EQ(files.size(), 1) << files.join(",");
    EXPECT_TRUE(files[0].endsWith("first.bin") || files[0].endsWith("second.bin"));

    button(dialog, "btnBoxCanceled", QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DownloadTest, ProgressPageShowsTheReadBackWithItsOwnPercentage) {
    Download dialog(source.path(), device, new ScriptedModel);
    auto* bar = child<QProgressBar>(dialog, "progressBar");
    auto* title = child<QLabel>(dialog, "lblTitleDownloading");
    auto* metrics = child<QLabel>(dialog, "labelDownloadMetrics");
    std::vector<int> values;
    // Connected before the run starts, so no change is missed. QProgressBar sends this signal only
    // when the value differs, which is why the script's first report, 0 on a bar already at 0,
    // leaves no entry in the list.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { values.push_back(value); });
    runUpToDownload(dialog);
    const Step& last = SCRIPT[std::size(SCRIPT) - 1];
    ASSERT_TRUE(waitFor([&] { return bar->value() == last.shown && metrics->text() == last.metrics; }))
        << metrics->text().toStdString();
    EXPECT_TRUE(title->text().contains(last.title)) << title->text().toStdString();
    EXPECT_EQ(page(dialog), "downloadInProgress");
    // From the copy's end back to the read-back's own start, then onwards.
    EXPECT_EQ(values, (std::vector<int>{50, 99, 30, 60}));
    // The model holds now without a word: after a second the bar shows that work goes on, not a still value.
    EXPECT_TRUE(waitFor([&] { return bar->maximum() == 0; })) << bar->maximum();

    button(dialog, "btnBoxCancelDownload", QDialogButtonBox::Cancel)->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "canceled"); })) << page(dialog);
    EXPECT_EQ(wipes(), 0);
}

// What the tray hears of: a result page, never a cancel.
TEST_F(DownloadTest, EndIsReportedForBothResultPagesButNotForACancel) {
    enum class Run { Complete, Protected, Canceled };
    const struct {
        Run run;
        const char* page;
        // A list and not a flag, so that a second report of the same end fails the test too. For a
        // cancel it must stay empty.
        QList<bool> ended;
    } cases[] = {
        {Run::Complete, "finishedSuccessfully", {true}},
        {Run::Protected, "finishedWithErrors", {false}},
        {Run::Canceled, "canceled", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        QTemporaryDir card;
        ASSERT_TRUE(card.isValid());
        QFile file(card.filePath(c.run == Run::Protected ? "locked.mp4" : "clip.mp4"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.run == Run::Protected ? QByteArray("*PROTECTED DATA*") + pattern(512, 3) : pattern(1024, 1));
        // Closed before the dialog starts, so that the data is on disk and not still in the file's
        // buffer when the copy reads it.
        file.close();
        // The two branches meet in the base type, which hides the holding model's own members. The
        // cancel case therefore casts back, and may do so because this line created that type for
        // it.
        auto* model = c.run == Run::Canceled ? new HoldingModel(HoldingModel::Hold::AfterFirstFile) : new DownloadModel;

        Download dialog(card.path(), device, model);
        QList<bool> ended;
        QObject::connect(&dialog, &Download::ended, [&ended](bool succeeded) { ended.append(succeeded); });
        runUpToDownload(dialog);
        if (c.run == Run::Canceled) {
            ASSERT_TRUE(waitFor([&] { return cancelable(dialog, *static_cast<HoldingModel*>(model)); }));
            button(dialog, "btnBoxCancelDownload", QDialogButtonBox::Cancel)->click();
        }
        ASSERT_TRUE(waitFor([&] { return shows(dialog, c.page); })) << page(dialog);
        EXPECT_EQ(ended, c.ended);
    }
}

// Escape, the window's close button and the main window's closing of all
// dialogs all end in done() and then the destructor.
TEST_F(DownloadTest, ClosingDuringTheCopyStopsItAndNeverWipes) {
    struct Case {
        const char* name;
        HoldingModel::Hold at;
        // True closes the dialog through reject() before it is destroyed; false goes straight to
        // the destructor, with the copy still running.
        bool rejectFirst;
    };
    const Case cases[] = {
        {"escape during the copy", HoldingModel::Hold::AfterFirstFile, true},
        {"destroyed during the copy", HoldingModel::Hold::AfterFirstFile, false},
        {"escape after the copy, before the wipe", HoldingModel::Hold::AfterCompleteCopy, true},
    };
    writeSource("first.bin", pattern(1024, 1));
    writeSource("second.bin", pattern(1024, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.card.clearCommandLog();
        auto* model = new HoldingModel(c.at);
        auto* dialog = new Download(source.path(), device, model);
        runUpToDownload(*dialog);
        // Closing starts only when the model has reached its holding point, so each case meets the
        // worker at a known place. In the last case the copy is complete and only the wipe is
        // still to come, and the stop must hold there as well.
        ASSERT_TRUE(waitFor([&] { return model->holding.load(); }));
        if (c.rejectFirst) {
            dialog->reject();
        }
        delete dialog; // returns only once the worker has stopped
        EXPECT_EQ(wipes(), 0);
        // What was copied before the close stays. The export folder is then removed, or the files
        // of one case would satisfy this check in the next.
        EXPECT_FALSE(backedUpFiles().isEmpty());
        QDir(exportFolder()).removeRecursively();
    }
}

// The view model driven directly on this thread.
class DownloadViewModelTest : public DownloadTest {
protected:
    // There is no worker here: signals arrive as direct calls, and startDownload() returns after
    // the end has been reported. The tests can therefore count signals on the next line without
    // waiting, and undo a simulated fault as soon as the call is back. A new model is made for
    // every call that does not bring its own.
    std::unique_ptr<DownloadViewModel> viewModel(DownloadModel* model = new DownloadModel) {
        return std::make_unique<DownloadViewModel>(source.path(), model, device);
    }
};

TEST_F(DownloadViewModelTest, ProgressStaysAt99UntilTheWipeHasFinished) {
    writeSource("big.bin", pattern(3 * 1024 * 1024, 5));
    auto vm = viewModel();
    vm->setDestinationPath(backup.path());
    bool loggedIn = false;
    QObject::connect(vm.get(), &DownloadViewModel::loginSucceeded, [&] { loggedIn = true; });
    vm->login("1234");
    ASSERT_TRUE(loggedIn);

    std::vector<std::pair<int, int>> shown; // value, wipes at that moment
    QStringList titles;
    int finished = 0;
    // The wipe count is taken inside the signal, at the moment the value changes. Reading it after
    // the download would not show which of the two came first.
    QObject::connect(vm.get(), &DownloadViewModel::backupProgressChanged,
                     [&](int value) { shown.emplace_back(value, wipes()); });
    QObject::connect(vm.get(), &DownloadViewModel::titleDownloadingChanged, [&](const QString& t) { titles << t; });
    QObject::connect(vm.get(), &DownloadViewModel::backupFinished, [&] { ++finished; });
    vm->startDownload();

    ASSERT_EQ(finished, 1);
    ASSERT_GE(shown.size(), 2u);
    // The last two entries are (99, 0) and (100, 1): the copy and its read-back end at 99 with no
    // wipe sent, and 100 appears once the wipe is in the log. The loop below checks the same for
    // all earlier entries.
    EXPECT_EQ(shown.back(), std::make_pair(100, 1));
    EXPECT_EQ(shown[shown.size() - 2], std::make_pair(99, 0));
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        EXPECT_LT(shown[i].first, 100);
        EXPECT_EQ(shown[i].second, 0);
    }
    EXPECT_EQ(titles, (QStringList{"Downloading ...", "Verifying the backup ..."}));
    EXPECT_TRUE(vm->backupPath().startsWith(QDir::toNativeSeparators(exportFolder())));
    EXPECT_TRUE(QFileInfo(vm->backupPath() + "/big.bin").isFile());
}

TEST_F(DownloadViewModelTest, ProgressTexts) {
    struct Case {
        qint32 percent;
        bool started;
        qint64 remainingMs;
        qint64 elapsedMs;
        float speed;
        int shown;
        const char* metrics;
    };
    // The rows sit on the edges. A remaining time of 0 counts as unknown, while -5 is shown as the
    // smallest value, <1min. Minutes and seconds are cut, not rounded: 60001 ms is <1min and 1500
    // ms is 1s, and 3725000 ms gives 62min 5s with no hours. The speed is rounded, 9.96 to 10.0.
    // Exactly 100 percent is shown as 99, while 150 passes through as it is.
    const Case cases[] = {
        {0, false, 0, 0, 0.0f, 0, "Remaining time: calculating..., Elapsed time: 0min 0s, Speed: 0.0 MB/s"},
        {42, true, 0, 1500, 0.0f, 42, "Remaining time: calculating..., Elapsed time: 0min 1s, Speed: 0.0 MB/s"},
        {42, true, 30000, 2000, 12.34f, 42, "Remaining time: <1min, Elapsed time: 0min 2s, Speed: 12.3 MB/s"},
        {42, true, -5, 2000, 1.0f, 42, "Remaining time: <1min, Elapsed time: 0min 2s, Speed: 1.0 MB/s"},
        {42, true, 150000, 2000, 1.0f, 42, "Remaining time: <2min, Elapsed time: 0min 2s, Speed: 1.0 MB/s"},
        {42, true, 65 * 60000, 2000, 1.0f, 42, "Remaining time: <65min, Elapsed time: 0min 2s, Speed: 1.0 MB/s"},
        {42, true, 60000, 3725000, 9.96f, 42, "Remaining time: <1min, Elapsed time: 62min 5s, Speed: 10.0 MB/s"},
        {100, true, 0, 2000, 1.0f, 99, "Remaining time: calculating..., Elapsed time: 0min 2s, Speed: 1.0 MB/s"},
        {150, true, 60001, 2000, 1.0f, 150, "Remaining time: <1min, Elapsed time: 0min 2s, Speed: 1.0 MB/s"},
    };
    auto vm = viewModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metrics);
        // With a total of 100 bytes the time added for the read-back is well under a millisecond,
        // so the texts depend on the remaining time in the row alone.
        Progress progress(100, nullptr);
        progress.percent = c.percent;
        progress.started = c.started;
        progress.remainingMs = c.remainingMs;
        progress.elapsedMs = c.elapsedMs;
        progress.speed = c.speed;
        // False tells the copy to go on. After the cancel at the end of this test, the same call
        // returns true and so stops it.
        EXPECT_FALSE(vm->onProgress(progress));
        EXPECT_EQ(vm->backupProgress(), c.shown);
        EXPECT_EQ(vm->downloadMetrics(), c.metrics);
        EXPECT_EQ(vm->titleDownloading(), "Downloading ...");
    }
    std::vector<bool> announced;
    QObject::connect(vm.get(), &DownloadViewModel::cancelDownloadChanged, [&](bool v) { announced.push_back(v); });
    vm->setCancelDownload(true);
    vm->setCancelDownload(true);
    // Setting the same value twice must be announced once.
    EXPECT_EQ(announced, std::vector<bool>{true});
    EXPECT_TRUE(vm->onProgress(Progress(100, nullptr)));
}

TEST_F(DownloadViewModelTest, ReadBackHasItsOwnPhaseAndTheEstimateBeforeItCountsIt) {
    auto vm = viewModel();
    Progress progress(SCRIPT_TOTAL, nullptr);
    for (const Step& step : SCRIPT) {
        SCOPED_TRACE(step.metrics);
        fill(progress, step);
        EXPECT_FALSE(vm->onProgress(progress));
        EXPECT_EQ(vm->backupProgress(), step.shown);
        EXPECT_EQ(vm->titleDownloading(), step.title);
        EXPECT_EQ(vm->downloadMetrics(), step.metrics);
    }
    // The last report, after the read-back: still the verification's title, and 99 until the wipe.
    progress.phasePercent = 100;
    // Here the flag says that the read-back is over while the phase still names it. The title has
    // to follow the phase, or it would jump back to the download's text just before the wipe.
    progress.verifying = false;
    progress.remainingMs = 0;
    vm->onProgress(progress);
    EXPECT_EQ(vm->backupProgress(), 99);
    EXPECT_EQ(vm->titleDownloading(), "Verifying the backup ...");
}

TEST_F(DownloadViewModelTest, SpeedIsInTheLocalesNumberFormat) {
    const struct {
        QLocale locale;
        float speed;
        const char* shown;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 12.34f, ", Speed: 12.3 MB/s"},
        {QLocale(QLocale::German, QLocale::Germany), 12.34f, ", Speed: 12,3 MB/s"},
        {QLocale(QLocale::German, QLocale::Germany), 1234.56f, ", Speed: 1.234,6 MB/s"},
    };
    auto vm = viewModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Set after the view model was built and changed again before each report, so the text can
        // only be right if the locale is read when the text is made. The last row also needs the
        // German group separator: 1234.56 becomes 1.234,6.
        QLocale::setDefault(c.locale);
        Progress progress(100, nullptr);
        progress.started = true;
        progress.speed = c.speed;
        vm->onProgress(progress);
        EXPECT_TRUE(vm->downloadMetrics().endsWith(c.shown)) << vm->downloadMetrics().toStdString();
    }
}

TEST_F(DownloadViewModelTest, FailuresEndOnTheErrorPageAndNeverWipe) {
    writeSource("a.txt", "alpha");
    struct Case {
        const char* name;
        QString destination;
        std::function<void()> before;
        QString messageStart;
        // False demands an empty command log. True demands nothing, since how far the attempt got
        // with the card is not the point of those cases.
        bool cardTouched;
    };
    const Case cases[] = {
        {"no backup folder", QString(), [] {}, "No backup folder has been selected.", false},
        {"backup folder missing", backup.filePath("missing/deeper"), [] {}, "Could not create directory", true},
        {"card gone before the serial number", backup.path(), [this] { sim.platform.failOpens = -1; }, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vm = viewModel();
        vm->setDestinationPath(c.destination);
        vm->login("1234");
        // The order counts: the login needs a working card and logs commands of its own, so the
        // log is cleared after it and the fault set in only then, just before the download.
        sim.card.clearCommandLog();
        c.before();
        int failed = 0;
        QObject::connect(vm.get(), &DownloadViewModel::backupFailed, [&] { ++failed; });
        vm->startDownload();
        sim.platform.failOpens = 0;
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(vm->errorMessage().startsWith(c.messageStart)) << vm->errorMessage();
        // The error text holds this advice from the start, so finding it unchanged would mean that
        // the failure never set a message.
        EXPECT_NE(vm->errorMessage(), "Important: Do not unplug the device!");
        EXPECT_FALSE(vm->errorMessage().isEmpty());
        EXPECT_EQ(wipes(), 0);
        if (!c.cardTouched) {
            EXPECT_TRUE(sim.card.commandLog().empty());
        }
    }
    EXPECT_TRUE(backedUpFiles().isEmpty());
}

TEST_F(DownloadViewModelTest, FailedWipeKeepsTheCopy) {
    writeSource("a.txt", "alpha");
    // The card goes away between the copy and the wipe.
    auto vm = viewModel(new HookedModel([this] { sim.platform.failOpens = -1; }));
    vm->setDestinationPath(backup.path());
    vm->login("1234");
    int failed = 0;
    QObject::connect(vm.get(), &DownloadViewModel::backupFailed, [&] { ++failed; });
    vm->startDownload();
    sim.platform.failOpens = 0;
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(vm->errorMessage().isEmpty());
    EXPECT_NE(vm->backupProgress(), 100);
    EXPECT_EQ(wipes(), 0);
    const QStringList files = backedUpFiles();
    // The manifest and the one file, and no mark of an unfinished backup: losing the card before
    // the wipe does not turn a good copy into a broken one.
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0].endsWith("/" + QLatin1String(DownloadModel::MANIFEST_NAME)));
    EXPECT_TRUE(files[1].endsWith("/a.txt"));
}

// Between the verified copy and the wipe: what the gate and the serial number check stop.
TEST_F(DownloadViewModelTest, NothingIsWipedThatIsNotInTheVerifiedBackup) {
    sim::MemoryStorage otherStorage(testsupport::CARD_SIZE);
    sim::CardConfig otherConfig;
    // Flipping all bits of one byte gives an identifier that differs from the first card's
    // whatever its value was, so the two cards are told apart although the rest of their
    // configuration is the same.
    otherConfig.controllerId.back() ^= 0xFF;
    sim::Card otherCard(otherStorage, otherConfig, [this] { return uint64_t(sim.platform.now()); });
    std::string error;
    otherCard.formatMedium(&error);

    struct Case {
        const char* name;
        std::function<void()> afterCopy;
        QString message;
    };
    const Case cases[] = {
        {"a photo arrives after the copy", [this] { writeSource("DCIM/late.jpg", "late"); },
         source.filePath("DCIM/late.jpg") + " is not in the backup; nothing was deleted."},
        {"another card in the reader", [&] { sim.platform.attach(sim.mp(), &otherCard); },
         "The card in the reader is not the card that was copied; nothing was deleted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty source; the late photo of the first case would otherwise
        // be copied as an ordinary file in the second.
        QDir(source.path()).removeRecursively();
        QDir().mkpath(source.path());
        writeSource("DCIM/a.jpg", "alpha");
        auto vm = viewModel(new HookedModel(c.afterCopy));
        vm->setDestinationPath(backup.path());
        vm->login("1234");
        sim.card.clearCommandLog();
        int failed = 0;
        QObject::connect(vm.get(), &DownloadViewModel::backupFailed, [&] { ++failed; });
        vm->startDownload();
        // Puts the first card back, as the next case has to log in to it.
        sim.platform.attach(sim.mp(), &sim.card);
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(vm->errorMessage(), c.message);
        EXPECT_EQ(wipes(), 0);
        EXPECT_NE(vm->backupProgress(), 100);
    }
}

TEST_F(DownloadViewModelTest, BackupFolderOnTheCardIsRefusedBeforeAnythingIsMade) {
    writeSource("DCIM/a.jpg", "alpha");
    // One ordinary and one hidden folder, since both would lie in the tree that is being copied,
    // and that the wipe is meant for.
    for (const QString& inside : {source.filePath("Backups"), source.filePath(".hidden")}) {
        SCOPED_TRACE(inside.toStdString());
        auto vm = viewModel();
        vm->setDestinationPath(inside);
        vm->login("1234");
        sim.card.clearCommandLog();
        int failed = 0;
        QObject::connect(vm.get(), &DownloadViewModel::backupFailed, [&] { ++failed; });
        vm->startDownload();
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(vm->errorMessage().startsWith("The backup folder " + inside + " is on the card itself"))
            << vm->errorMessage();
        EXPECT_TRUE(sim.card.commandLog().empty());
        // Hidden entries are listed too, so the second case would also be caught if its folder had
        // been created before the refusal.
        EXPECT_EQ(QDir(source.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"DCIM"});
    }
}

TEST_F(DownloadViewModelTest, CancelBeforeTheStartTouchesNothing) {
    writeSource("a.txt", "alpha");
    auto vm = viewModel();
    vm->setDestinationPath(backup.path());
    // No login comes first, so the log holds no commands at all unless the download sends some.
    // The end must be reported as a cancel, although nothing was started.
    vm->setCancelDownload(true);
    int canceled = 0;
    QObject::connect(vm.get(), &DownloadViewModel::backupCanceled, [&] { ++canceled; });
    vm->startDownload();
    EXPECT_EQ(canceled, 1);
    EXPECT_TRUE(sim.card.commandLog().empty());
    EXPECT_FALSE(QDir(exportFolder()).exists());
}

namespace {

// Spoils one copy in the backup folders below root, between its copy and its read-back.
class SpoilingModel : public DownloadModel {
public:
    explicit SpoilingModel(QString root) : root_(std::move(root)) {}

protected:
    void aboutToVerify(const QString& folder) override {
        // Limits the damage to the folder under root_, so with two backup folders the first one
        // stays intact and the error must come from the other.
        if (!folder.startsWith(root_)) {
            return;
        }
        QFile copy(folder + "/DCIM/a.jpg");
        // Opening for reading and writing keeps the existing content, and one byte is written over
        // its start: alpha becomes Xlpha. The size stays at five bytes, so the damage can be found
        // only by comparing contents.
        if (copy.open(QIODevice::ReadWrite)) {
            copy.write("X");
        }
    }

private:
    QString root_;
};

// A small tmpfs for one test; not there where mounting is not allowed.
struct SmallFileSystem {
    explicit SmallFileSystem(const QString& dir) : dir_(dir) {
        // Mounting usually needs special rights. Its error output is dropped, and only exit code 0
        // counts as mounted, so the test can ask whether the small disk is there instead of
        // failing without it.
        mounted = std::system(("mount -t tmpfs -o size=1m tmpfs '" + dir.toStdString() + "' 2>/dev/null").c_str()) == 0;
    }
    // Unmounts only what the constructor mounted. The object has to be destroyed before the
    // temporary folder around it, or that folder could not be removed completely; it is therefore
    // declared after it.
    ~SmallFileSystem() {
        if (mounted) {
            std::system(("umount '" + dir_.toStdString() + "'").c_str());
        }
    }
    QString dir_;
    bool mounted = false;
};

} // namespace

// The card read once, written into two folders; each is verified, and only then is the card wiped.
TEST_F(DownloadViewModelTest, TwoBackupFoldersAreBothCompleteBeforeTheWipe) {
    QTemporaryDir second;
    ASSERT_TRUE(second.isValid());
    writeSource("DCIM/a.jpg", "alpha");
    writeSource("DCIM/clip.mp4", pattern(2 * 1024 * 1024 + 3, 4));
    auto vm = viewModel();
    vm->setDestinationPath(backup.path());
    vm->setSecondDestinationPath(second.path());
    vm->login("1234");
    int finished = 0;
    QObject::connect(vm.get(), &DownloadViewModel::backupFinished, [&] { ++finished; });
    vm->startDownload();
    ASSERT_EQ(finished, 1) << vm->errorMessage();
    EXPECT_EQ(wipes(), 1);
    for (const QString& root : {backup.path(), second.path()}) {
        SCOPED_TRACE(root.toStdString());
        const QDir exported(root + "/lumidra_camera_export_" + serial);
        const QStringList stamps = exported.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(stamps.size(), 1);
        const QDir folder(exported.filePath(stamps[0]));
        // Each folder holds the data and its manifest and nothing else, so no mark of an
        // unfinished backup is left in either of them once the card is wiped.
        EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"DCIM", DownloadModel::MANIFEST_NAME}));
        QFile clip(folder.filePath("DCIM/clip.mp4"));
        ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
        EXPECT_EQ(clip.readAll(), pattern(2 * 1024 * 1024 + 3, 4));
    }
    // With two backups made, the path offered to the user is the one in the first folder.
    EXPECT_TRUE(vm->backupPath().startsWith(QDir::toNativeSeparators(exportFolder())));
}

// The second folder failing in any way stops the wipe, and the message names that folder, not the first.
TEST_F(DownloadViewModelTest, SecondBackupFolderFailingStopsTheWipeAndIsNamed) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString full = scratch.filePath("full");
    QDir().mkpath(full);
    // The folder must exist before a file system can be mounted on it. At 1 MiB this one cannot
    // take the 3 MiB clip written below.
    SmallFileSystem small(full);
    const QString plainFile = scratch.filePath("a-file");
    QFile plain(plainFile);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString spoiled = scratch.filePath("spoiled");
    const QString changed = scratch.filePath("changed");
    QDir().mkpath(spoiled);
    QDir().mkpath(changed);
    struct Case {
        const char* name;
        QString second;
        // A function and not a finished model, so a case gets its own model at the moment it runs,
        // and none is made for a case that does not.
        std::function<DownloadModel*()> model;
        QString messageStart;
    };
    const auto exportIn = [this](const QString& root) {
        return QDir::toNativeSeparators(root + "/lumidra_camera_export_" + serial);
    };
    // Removes the copy of a.jpg from the second folder once the backup is done, before the gate.
    const auto removeSecondCopy = [&] {
        // The time in the folder's name is not known here, so the copy is searched for below the
        // export folder. By then the backup has been written and verified, and only the comparison
        // just before the wipe can notice that a file has gone.
        QDirIterator it(exportIn(changed), {"a.jpg"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile::remove(it.next());
        }
    };
    std::vector<Case> cases = {
        {"a file where the folder should be", plainFile, [] { return new DownloadModel; },
         "Could not create directory " + exportIn(plainFile) + "/"},
        {"its copy does not read back", spoiled, [&] { return new SpoilingModel(spoiled); },
         "Verification failed for " + exportIn(spoiled) + "/"},
        {"its copy went before the wipe", changed, [&] { return new HookedModel(removeSecondCopy); },
         QDir::toNativeSeparators(source.filePath("DCIM/a.jpg")) + " is not in the backup in " + exportIn(changed) +
             "/"},
    };
    // Added only where the mount succeeded; without it the folder is an ordinary one with room for
    // the clip, and the download would not fail.
    if (small.mounted) {
        cases.push_back({"its file system is full", full, [] { return new DownloadModel; },
                         "Could not write data to " + exportIn(full) + "/"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(source.path()).removeRecursively();
        QDir().mkpath(source.path());
        writeSource("DCIM/a.jpg", "alpha");
        writeSource("DCIM/clip.mp4", pattern(3 * 1024 * 1024, 5));
        auto vm = viewModel(c.model());
        vm->setDestinationPath(backup.path());
        vm->setSecondDestinationPath(c.second);
        vm->login("1234");
        sim.card.clearCommandLog();
        int failed = 0;
        QObject::connect(vm.get(), &DownloadViewModel::backupFailed, [&] { ++failed; });
        vm->startDownload();
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(vm->errorMessage().startsWith(c.messageStart)) << vm->errorMessage();
        // In each case the first folder is in order, so its path in the message would send the
        // user to the wrong disk.
        EXPECT_FALSE(vm->errorMessage().contains(backup.path())) << vm->errorMessage();
        EXPECT_EQ(wipes(), 0);
        EXPECT_NE(vm->backupProgress(), 100);
    }
    if (!small.mounted) {
        // Comes after the loop, so the other cases have run and their failures count. The skip
        // only makes it visible that one case was left out.
        GTEST_SKIP() << "no tmpfs here: the case of a full second folder did not run";
    }
}

TEST_F(DownloadViewModelTest, TheSameFolderTwiceIsRefusedBeforeTheCardIsTouched) {
    writeSource("DCIM/a.jpg", "alpha");
    // The same path, and one inside the first. The inner folder does not exist, so the refusal has
    // to come from the paths themselves and cannot depend on finding the folder on disk.
    for (const QString& second : {backup.path(), backup.filePath("inner")}) {
        SCOPED_TRACE(second.toStdString());
        auto vm = viewModel();
        vm->setDestinationPath(backup.path());
        vm->setSecondDestinationPath(second);
        vm->login("1234");
        sim.card.clearCommandLog();
        int failed = 0;
        QObject::connect(vm.get(), &DownloadViewModel::backupFailed, [&] { ++failed; });
        vm->startDownload();
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(vm->errorMessage(), "The backup folders " + backup.path() + " and " + second +
                                          " are the same folder or one lies inside the other. Choose two separate "
                                          "folders.");
        EXPECT_TRUE(sim.card.commandLog().empty());
        EXPECT_FALSE(QDir(exportFolder()).exists());
    }
}

// Chosen on the folder page beside the first, remembered, cleared; the same folder twice keeps the page.
TEST_F(DownloadTest, SecondFolderIsChosenRememberedAndCleared) {
    QTemporaryDir second;
    ASSERT_TRUE(second.isValid());
    writeSource("DCIM/a.jpg", "alpha");
    const QString native = QDir::toNativeSeparators(second.path());
    {
        Download dialog(source.path(), device);
        auto* line = child<QLineEdit>(dialog, "lineEditSecondFolder");
        auto* clear = child<QPushButton>(dialog, "btnSecondFolderClear");
        auto* first = child<QLineEdit>(dialog, "lineEditDownloadFolder");
        // The stored or default folder arrives through the event loop. Waiting for it makes the
        // empty second field a real result and not just the state before loading.
        ASSERT_TRUE(waitFor([&] { return !first->text().isEmpty(); }));
        EXPECT_EQ(line->text(), "");
        EXPECT_FALSE(clear->isEnabled());

        // The same folder as the first: refused on the page, nothing stored.
        QString chosen = backup.path();
        dialog.setFolderChooser([&chosen](QWidget*) { return chosen; });
        child<QPushButton>(dialog, "btnFolderPicker")->click();
        child<QPushButton>(dialog, "btnSecondFolderPicker")->click();
        ASSERT_TRUE(waitFor([&] { return line->text() == QDir::toNativeSeparators(backup.path()); }));
        button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->click();
        EXPECT_EQ(page(dialog), "pickFolder");
        EXPECT_TRUE(child<QLabel>(dialog, "lblFolderError")->text().startsWith("The backup folders "));
        // The refused pair must not be stored, or the next start would offer it again. That the
        // key is missing altogether shows that Continue stores nothing before the two folders have
        // been compared.
        EXPECT_FALSE(QSettings("Quorvane", "Shutterkeep").contains("SecondBackupFolderPath"));

        chosen = second.path();
        child<QPushButton>(dialog, "btnSecondFolderPicker")->click();
        ASSERT_TRUE(waitFor([&] { return line->text() == native; }));
        EXPECT_TRUE(clear->isEnabled());
        // Choosing another folder removes the message at once, without a press of Continue.
        EXPECT_EQ(child<QLabel>(dialog, "lblFolderError")->text(), "");
        button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->click();
        ASSERT_EQ(page(dialog), "login");
        EXPECT_EQ(QSettings("Quorvane", "Shutterkeep").value("SecondBackupFolderPath").toString(), native);

        // Through to the end: both folders get their backup before the wipe.
        child<QLineEdit>(dialog, "lineEditPin")->setText("1234");
        button(dialog, "loginButtonBox", QDialogButtonBox::Ok)->click();
        ASSERT_TRUE(waitFor([&] { return shows(dialog, "finishedSuccessfully"); })) << page(dialog);
        EXPECT_EQ(wipes(), 1);
        EXPECT_TRUE(QDir(second.filePath("lumidra_camera_export_" + serial)).exists());
    }

    Download again(source.path(), device);
    auto* line = child<QLineEdit>(again, "lineEditSecondFolder");
    ASSERT_TRUE(waitFor([&] { return line->text() == native; }));
    child<QPushButton>(again, "btnSecondFolderClear")->click();
    ASSERT_TRUE(waitFor([&] { return line->text().isEmpty(); }));
    EXPECT_FALSE(child<QPushButton>(again, "btnSecondFolderClear")->isEnabled());
    // Clearing the field changes the stored value only through Continue, just as choosing a folder
    // does. An empty second folder is allowed here, unlike an empty first one, and the login page
    // follows.
    button(again, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->click();
    EXPECT_EQ(page(again), "login");
    EXPECT_EQ(QSettings("Quorvane", "Shutterkeep").value("SecondBackupFolderPath").toString(), "");
}

int main(int argc, char** argv) {
    // A home of our own: the real user's settings and pictures folder stay out of reach.
    QTemporaryDir home;
    // The temporary home is declared outside the function that uses it, so it lasts until all
    // tests have run.
    return testsupport::runQtTests(argc, argv, [&home] {
        // On Unix, Qt takes the home folder from this variable, and the default pictures folder is
        // looked up below it. The configuration folder gets its own variable because one already
        // set in the environment would otherwise win over the new home.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        QStandardPaths::setTestModeEnabled(true);
    });
}
