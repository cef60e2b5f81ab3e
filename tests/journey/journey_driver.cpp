// The user journey on the real desktop program: the program's own start-up,
// main window, watcher and card models over cards served by cardsim, driven
// by object name as a user would, with a screenshot per step. Run by
// tests/journey/journey.sh, which serves the cards and answers the hook.
//
// Usage: journey_driver --hook "CMD" --shots DIR --backup DIR --pin PIN
//                       --card NAME=MOUNT=EXPECTED=deactivate|reset ... [--archive MOUNT]
// The hook runs as `CMD ACTION NAME` for unplug, record, plug and state (JSON).
#include "drivenstartup.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "qttest.h"
#include "shell.h"
#include "shottext.h"
#include "singleapplication.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Generous: only a fault makes a wait run out, and a scan takes up to 2 s.
constexpr int WAIT_MS = 30000;

// One --card argument, split at its equals signs by parse(). name is what the hook is told and
// what the pictures are called after; mount is how the card is found in the window.
struct CardSpec {
    QString name;
    QString mount;
    QString expected;  // the tree the camera recorded, as the card must show it
    QString finalStep; // "deactivate" or "reset"
};

// The command line as parse() fills it. backup and secondBackup are made absolute there, which the
// path comparisons in download() rely on. An empty archiveMount leaves out the checks for an
// unsupported card.
struct Options {
    QString hook;
    QString shots;
    QString backup;
    QString secondBackup; // empty: one backup folder
    QString pin;
    QString archiveMount;
    QList<CardSpec> cards;
};

using testsupport::find;
using testsupport::UrlCatcher;

// Gives the test library's wait the default limit of this driver. The result is false when the
// condition has not come true in time, and callers pass it to check() to have it counted.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = WAIT_MS) {
    return testsupport::waitFor(condition, timeoutMs);
}

// A null window gives an empty string, which matches no page name, so a comparison simply fails.
QString pageOf(QWidget* window) {
    return window ? testsupport::page(window) : QString();
}

// Drives the window through one card after another. Steps report through check(), which counts
// failures and lets the run go on; a step returns false only when the following ones could not
// work without it, and that ends the journey. The message box handler runs in the middle of other
// steps and learns from boxShot_ and boxReady_ what to expect. The hook changes the cards from
// outside, and cardState() reads back what the program did to them.
class Journey {
public:
    // The handler captures this, so the Journey must stay where it is while boxes can appear. For
    // each box it waits until the box is on screen, then until boxReady_ holds if one is set, and
    // only then takes the picture. The text is stored as "title: text", the form deactivate() and
    // factoryReset() compare with.
    Journey(Options options, MainWindow* window) : options_(std::move(options)), window_(window) {
        // Each box is photographed on the screen, then answered with Ok.
        boxes_.onShown([this](QMessageBox& box) {
            box.show();
            check(QTest::qWaitForWindowExposed(&box), QStringLiteral("message box shown"));
            if (boxReady_) {
                check(waitFor(boxReady_), boxShot_ + QStringLiteral(": the window behind shows the card as it now is"));
            }
            shoot(boxShot_.isEmpty() ? QStringLiteral("unexpected-message") : boxShot_);
            boxTexts_ << box.windowTitle() + QStringLiteral(": ") + box.text();
            std::printf("message box: %s\n", qPrintable(boxTexts_.last()));
        });
    }

    // ok turns false when a step could not be completed, and the remaining cards are then skipped,
    // because && does not call cardJourney() any more. failures_ also counts checks that did not
    // stop the run, so both must be good for exit code 0.
    int run() {
        bool ok = devicesListed();
        for (const CardSpec& card : options_.cards) {
            ok = ok && cardJourney(card);
        }
        std::printf("%s\n", ok && failures_ == 0 ? "JOURNEY PASSED" : "JOURNEY FAILED");
        return ok && failures_ == 0 ? 0 : 1;
    }

private:
    // A check that lets the journey go on.
    bool check(bool condition, const QString& what) {
        if (!condition) {
            std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
            ++failures_;
        } else {
            std::printf("ok: %s\n", qPrintable(what));
        }
        return condition;
    }

    // The X screen as the user sees it: the window and any dialog over it.
    // settleMs lets layouts and spinners settle; 0 takes a passing page as it is.
    void shoot(const QString& name, int settleMs = 200) {
        // qWait() keeps the event loop running for the given time, while the other branch handles
        // just the events already pending, so that a short-lived page is still there when the
        // picture is taken.
        if (settleMs > 0) {
            QTest::qWait(settleMs);
        } else {
            QCoreApplication::processEvents();
        }
        QPixmap picture;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            picture = screen->grabWindow(0);
        }
        // Off X11, or when the screen gives no picture, the active dialog or else the main window
        // draws itself. Such a picture shows that one window without what lies behind it.
        if (picture.isNull() || QGuiApplication::platformName() != QLatin1String("xcb")) {
            QWidget* top = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window_;
            picture = top->grab();
        }
        // The counter is padded to two digits so that the files sort in the order taken: the first
        // is 01-devices-list.png.
        const QString file =
            QDir(options_.shots).filePath(QStringLiteral("%1-%2.png").arg(++shot_, 2, 10, QLatin1Char('0')).arg(name));
        QList<const QWidget*> shown{window_};
        if (QApplication::activeModalWidget()) {
            shown << QApplication::activeModalWidget();
        }
        // The shown texts are written for the same file name, and just when the picture itself was
        // saved. Both must succeed for the check to pass.
        check(picture.save(file) && testsupport::writeShownTexts(file, shown),
              QStringLiteral("screenshot %1").arg(file));
    }

    // Runs the hook to its end and returns its standard output; its errors go straight to the
    // driver's. The wait blocks the event loop, so the window reacts to an unplug or plug only
    // during a later waitFor(). A failed hook is counted by check(), but the output is still
    // returned, so callers must cope with an empty one.
    QString hook(const QString& action, const QString& card) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // bash hands the arguments after the command string to it as $0 and $1. The hook text may
        // thus hold a command with its own arguments, split by the shell, while action and card
        // name are quoted and stay one word each.
        process.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"), options_.hook + QStringLiteral(" \"$0\" \"$1\""), action, card});
        const bool finished = process.waitForFinished(60000);
        check(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
              QStringLiteral("hook %1 %2").arg(action, card));
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // Output that is not a JSON object gives an empty object, in which each lookup returns the
    // default its caller chose.
    QJsonObject cardState(const QString& card) {
        return QJsonDocument::fromJson(hook(QStringLiteral("state"), card).toUtf8()).object();
    }

    // Compares the card's own state with the expected one, independently of what the window shows.
    // The journey expects 2 after activation, 1 after login and 0 once security is off.
    bool expectState(const QString& card, int state, bool readOnly, const QString& step) {
        const QJsonObject json = cardState(card);
        const int gotState = json.value(QStringLiteral("state")).toInt(-1);
        // The default is the opposite of what is expected, so a missing value fails the check; in
        // the same way, -1 above matches none of the states asked for.
        const bool gotReadOnly = json.value(QStringLiteral("readOnly")).toBool(!readOnly);
        return check(gotState == state && gotReadOnly == readOnly,
                     QStringLiteral("%1: card state %2, read-only %3 (got %4, %5)")
                         .arg(step)
                         .arg(state)
                         .arg(readOnly)
                         .arg(gotState)
                         .arg(gotReadOnly));
    }

    QToolButton* deviceButton(const QString& mount) { return testsupport::cardButton(window_, mount); }

    bool onPage(const char* page) { return pageOf(window_) == QLatin1String(page); }

    // A missing label reads as empty text, so conditions polled while pages change simply stay
    // false.
    QString text(const char* label) {
        auto* widget = find<QLabel>(window_, label);
        return widget ? widget->text() : QString();
    }

    // Opens a modal dialog with `open` and drives it with `drive` from inside
    // its own event loop; false when no dialog of that class came up or the
    // drive failed. A dialog left open by a failed drive is closed.
    bool modal(const std::function<void()>& open, const char* className, const std::function<bool(QDialog*)>& drive) {
        const testsupport::ModalRun run = testsupport::runModal(open, className, drive);
        // A drive that returns false is not counted again here, since the check that stopped it
        // has already been. If the dialog never opened, the result is false whatever driven says.
        return check(run.opened, QStringLiteral("%1 opened").arg(QLatin1String(className))) && run.driven;
    }

    void typeInto(QObject* dialog, const char* edit, const QString& value) {
        auto* line = find<QLineEdit>(dialog, edit);
        if (line) {
            // Typed keys are added to what the field holds, so it is emptied first. Sending keys
            // takes the same path as a user's typing, unlike setText().
            line->clear();
            QTest::keyClicks(line, value);
        }
    }

    bool click(QObject* dialog, const char* box, QDialogButtonBox::StandardButton which) {
        auto* buttons = find<QDialogButtonBox>(dialog, box);
        QPushButton* button = buttons ? buttons->button(which) : nullptr;
        // click() on a disabled button does nothing, so without this check the cause would show up
        // much later, as a page that never comes.
        if (!check(button && button->isEnabled(), QStringLiteral("button in %1").arg(QLatin1String(box)))) {
            return false;
        }
        button->click();
        return true;
    }

    // Waits until the list page has a button for each card on the command line. That alone decides
    // the result, since no journey can start without its card; the archive card and the notice are
    // checked without stopping the run.
    bool devicesListed() {
        bool ok = check(waitFor([this] {
                            if (!onPage("devicesList")) {
                                return false;
                            }
                            for (const CardSpec& card : options_.cards) {
                                if (!deviceButton(card.mount)) {
                                    return false;
                                }
                            }
                            return true;
                        }),
                        QStringLiteral("both camera cards listed"));
        if (!options_.archiveMount.isEmpty()) {
            // The unsupported card must be named in the label, and just below, must have no
            // button.
            check(waitFor([this] { return text("lblUnsupportedDevices_2").contains(options_.archiveMount); }),
                  QStringLiteral("archive card named as unsupported: %1").arg(text("lblUnsupportedDevices_2")));
            check(!deviceButton(options_.archiveMount), QStringLiteral("archive card not offered"));
        }
        check(text("lblReadOnlyNotice").contains(QLatin1String("READ ONLY")), QStringLiteral("read-only notice"));
        shoot(QStringLiteral("devices-list"));
        return ok;
    }

    // The selected card's page says its security is off.
    bool showsInactive() { return text("labelSecureMemoryState") == QLatin1String("Security inactive"); }

    // Opens a card from the list and waits for its page to show the expected security state. It
    // has to start on the list page, which cardJourney() ensures by going back at its end.
    bool selectCard(const CardSpec& card, bool securityActive, const QString& shot) {
        QToolButton* button = nullptr;
        // The condition sets button itself and looks it up again on each try, so a button found
        // before the list changed is not used.
        if (!check(waitFor([&] { return onPage("devicesList") && (button = deviceButton(card.mount)); }),
                   QStringLiteral("%1 listed").arg(card.name))) {
            return false;
        }
        button->click();
        const QString state = securityActive ? QStringLiteral("Security active") : QStringLiteral("Security inactive");
        // Path and state are awaited together with the page: the page may be on before its labels
        // belong to this card, and the picture should show them filled.
        if (!check(waitFor([&] {
                       return onPage("SelectedDevice") && text("labelSelectedDevPath").contains(card.mount) &&
                              text("labelSecureMemoryState") == state;
                   }),
                   QStringLiteral("%1 selected: %2").arg(card.name, state))) {
            return false;
        }
        auto* buttons = find<QStackedWidget>(window_, "actionButtonRow");
        check(buttons->currentWidget()->objectName() ==
                  (securityActive ? QLatin1String("activeSecurity") : QLatin1String("inactiveSecurity")),
              QStringLiteral("%1: action buttons for %2").arg(card.name, state));
        shoot(shot);
        return true;
    }

    // Activates the card through the dialog, with the PIN entered twice, then unplugs it while the
    // success page is up. The button belongs to the selected card's page, so selectCard() has to
    // come first. On success the card is unplugged and gone from the list.
    bool activate(const CardSpec& card) {
        const QString n = card.name;
        auto* button = find<QPushButton>(window_, "btnActivate");
        const bool ok =
            modal([button] { button->click(); }, "ActivateMemory",
                  [&](QDialog* dialog) {
                      check(pageOf(dialog) == QLatin1String("activateDialog") &&
                                find<QLabel>(dialog, "lblConfirmation")->text().contains(card.mount),
                            n + QStringLiteral(": activation asks to confirm the card"));
                      shoot(n + QStringLiteral("-activate-confirm"));
                      if (!click(dialog, "buttonBox", QDialogButtonBox::Ok)) {
                          return false;
                      }
                      check(pageOf(dialog) == QLatin1String("setPinAndAdminPin"), n + QStringLiteral(": PIN page"));
                      typeInto(dialog, "lineEditPin", options_.pin);
                      typeInto(dialog, "lineEditReEnterPin", options_.pin);
                      shoot(n + QStringLiteral("-activate-pin"));
                      if (!click(dialog, "buttonBoxActivate", QDialogButtonBox::Ok) ||
                          !check(waitFor([&] { return pageOf(dialog) == QLatin1String("activateSuccess"); }),
                                 n + QStringLiteral(": activation success page"))) {
                          return false;
                      }
                      shoot(n + QStringLiteral("-activate-success"));
                      // Read before the unplugging, while the card is still expected to be
                      // read-only; cardJourney() expects it writable after the recording made
                      // while it is pulled.
                      expectState(n, 2, true, n + QStringLiteral(" activated"));
                      // The success page stays until the card is pulled.
                      hook(QStringLiteral("unplug"), n);
                      return check(waitFor([&] { return !dialog || !dialog->isVisible(); }),
                                   n + QStringLiteral(": activation dialog ends on unplug"));
                  });
        if (!ok) {
            return false;
        }
        // Either page will do, as this card may have been the last one listed. The second wait
        // makes sure that its own button is gone, not just that a list is shown.
        return check(waitFor([&] { return onPage("devicesList") || onPage("noDevices"); }) &&
                         waitFor([&] { return !deviceButton(card.mount); }),
                     n + QStringLiteral(": gone from the list after unplugging"));
    }

    // Logs in with the PIN and confirms the success page, after which the program opens the card's
    // folder. The request is caught in urls_, and the folder is then read directly and compared
    // with the expected recordings.
    bool viewFiles(const CardSpec& card) {
        const QString n = card.name;
        auto* button = find<QPushButton>(window_, "btnViewFiles");
        // Requests left from an earlier step would break the comparison with exactly one URL
        // below.
        urls_.urls.clear();
        const bool ok =
            modal([button] { button->click(); }, "Login",
                  [&](QDialog* dialog) {
                      check(pageOf(dialog) == QLatin1String("LoginWidget"), n + QStringLiteral(": login page"));
                      typeInto(dialog, "lineEditPin", options_.pin);
                      shoot(n + QStringLiteral("-login-pin"));
                      if (!click(dialog, "loginButtonBox", QDialogButtonBox::Ok) ||
                          !check(waitFor([&] { return pageOf(dialog) == QLatin1String("LoginSuccess"); }),
                                 n + QStringLiteral(": login success page"))) {
                          return false;
                      }
                      shoot(n + QStringLiteral("-login-success"));
                      return click(dialog, "successButtonBox", QDialogButtonBox::Ok);
                  });
        if (!ok) {
            return false;
        }
        check(urls_.urls == QList<QUrl>{QUrl::fromLocalFile(card.mount)},
              n + QStringLiteral(": the card's folder is opened"));
        expectState(n, 1, true, n + QStringLiteral(" logged in"));
        return check(sameTree(card.expected, card.mount),
                     n + QStringLiteral(": the mounted view shows the recordings"));
    }

    // Same relative file names and the same bytes, below the camera's DCIM
    // (fusefat also shows the volume label as an empty file at the root).
    bool sameTree(const QString& expectedRoot, const QString& actualRoot) {
        const QString expected = QDir(expectedRoot).filePath(QStringLiteral("DCIM"));
        const QString actual = QDir(actualRoot).filePath(QStringLiteral("DCIM"));
        QStringList want, got;
        // Upper case makes the lists agree when a file system reports names in another case.
        // Sorting is needed because QDirIterator promises no order.
        const auto list = [](const QString& root, QStringList* out) {
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                *out << QDir(root).relativeFilePath(it.next()).toUpper();
            }
            out->sort();
        };
        list(expected, &want);
        list(actual, &got);
        // Two empty trees would be equal, so an empty expectation is refused; otherwise a wrong
        // path would pass as a match.
        if (want != got || want.isEmpty()) {
            std::fprintf(stderr, "want %s\n got %s\n", qPrintable(want.join(' ')), qPrintable(got.join(' ')));
            return false;
        }
        QDirIterator it(expected, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The file is opened below actual under the spelling it has in the expected tree, so a
            // name differing just in case must still open there. Both files are read into memory
            // whole.
            QFile a(path), b(QDir(actual).filePath(QDir(expected).relativeFilePath(path)));
            if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll()) {
                std::fprintf(stderr, "differs: %s\n", qPrintable(path));
                return false;
            }
        }
        return true;
    }

    // Goes through the download dialog: folders, PIN, copy, verification and opening the backup
    // folder. The URL of that last click is the one source for the backup's path, so all later
    // checks depend on it. It ends by asking the card whether its protected data is gone while
    // security stays on.
    bool download(const CardSpec& card) {
        const QString n = card.name;
        auto* button = find<QPushButton>(window_, "btnDownloadFiles");
        urls_.urls.clear();
        const bool ok = modal(
            [button] { button->click(); }, "Download",
            [&](QDialog* dialog) {
                check(pageOf(dialog) == QLatin1String("pickFolder"), n + QStringLiteral(": backup folder page"));
                // The system's folder chooser, given the folder as a user types it.
                auto* picker = find<QPushButton>(dialog, "btnFolderPicker");
                // A modal run inside a modal run: the chooser opens while the download dialog is
                // still being driven, and control returns here when it closes.
                const bool picked =
                    modal([picker] { picker->click(); }, "QFileDialog",
                          [&](QDialog* chooser) {
                              auto* name = find<QLineEdit>(chooser, "fileNameEdit");
                              if (!check(name != nullptr, QStringLiteral("folder chooser has a name field"))) {
                                  return false;
                              }
                              name->setText(options_.backup);
                              shoot(n + QStringLiteral("-download-choose-folder"));
                              chooser->accept();
                              return true;
                          });
                auto* folder = find<QLineEdit>(dialog, "lineEditDownloadFolder");
                // Compared as folders instead of as text, so a trailing slash does not matter.
                check(picked && waitFor([&] { return QDir(folder->text()) == QDir(options_.backup); }),
                      n + QStringLiteral(": backup folder chosen: ") + folder->text());
                if (!options_.secondBackup.isEmpty() && !chooseSecondFolder(dialog, n)) {
                    return false;
                }
                shoot(n + QStringLiteral("-download-folder"));
                if (!click(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)) {
                    return false;
                }
                check(pageOf(dialog) == QLatin1String("login"), n + QStringLiteral(": download PIN page"));
                typeInto(dialog, "lineEditPin", options_.pin);
                shoot(n + QStringLiteral("-download-pin"));
                if (!click(dialog, "loginButtonBox", QDialogButtonBox::Ok)) {
                    return false;
                }
                // The copy may be over before the first picture; a picture of the
                // progress page is taken whenever it is still on.
                const bool started = waitFor([&] {
                    const QString page = pageOf(dialog);
                    return page == QLatin1String("downloadInProgress") ||
                           page == QLatin1String("finishedSuccessfully") || page == QLatin1String("finishedWithErrors");
                });
                if (!check(started, n + QStringLiteral(": download started"))) {
                    return false;
                }
                if (pageOf(dialog) == QLatin1String("downloadInProgress")) {
                    shoot(n + QStringLiteral("-download-progress"), 0);
                } else {
                    // Its number stays taken, so that the pictures after it keep theirs.
                    ++shot_;
                }
                // This wait spans the whole copy, so it gets 90 s instead of the usual 30 s.
                if (!check(waitFor([&] { return pageOf(dialog) == QLatin1String("finishedSuccessfully"); }, 90000),
                           n + QStringLiteral(": download success page (") + pageOf(dialog) + QStringLiteral(")"))) {
                    return false;
                }
                check(find<QProgressBar>(dialog, "progressBar")->value() == 100,
                      n + QStringLiteral(": progress 100 %"));
                shoot(n + QStringLiteral("-download-success"));
                // Verification is started from a button on the success page, so it has to run
                // before that page is confirmed below.
                if (!verifyBackup(dialog, n)) {
                    return false;
                }
                find<QPushButton>(dialog, "btnOpenDownloadFolder")->click();
                return click(dialog, "btnBoxSuccess", QDialogButtonBox::Ok);
            });
        if (!ok) {
            return false;
        }
        // The steps below all use this URL, so a wrong one ends the download step. The prefix test
        // works because parse() made the backup folder absolute.
        if (!check(urls_.urls.size() == 1 && urls_.urls.value(0).toLocalFile().startsWith(options_.backup),
                   n + QStringLiteral(": the backup folder is opened"))) {
            return false;
        }
        // For the script's check of content and times.
        QFile record(QDir(options_.backup).filePath(n + QStringLiteral(".path")));
        check(record.open(QIODevice::WriteOnly) && record.write(urls_.urls.value(0).toLocalFile().toUtf8()) > 0,
              n + QStringLiteral(": backup path noted"));
        record.close();
        check(sameTree(card.expected, urls_.urls.value(0).toLocalFile()),
              n + QStringLiteral(": backup holds the recordings"));
        if (!options_.secondBackup.isEmpty()) {
            // The same export and timestamped folder in the second place, a copy of its own.
            const QString second =
                QDir(options_.secondBackup)
                    .filePath(QDir(options_.backup).relativeFilePath(urls_.urls.value(0).toLocalFile()));
            check(sameTree(card.expected, second),
                  n + QStringLiteral(": second backup holds the recordings: ") + second);
            QFile secondRecord(QDir(options_.backup).filePath(n + QStringLiteral(".second.path")));
            check(secondRecord.open(QIODevice::WriteOnly) && secondRecord.write(second.toUtf8()) > 0,
                  n + QStringLiteral(": second backup path noted"));
        }
        const QJsonObject state = cardState(n);
        // A state that could not be read gives -1 for both values. The first comparison then
        // fails, which matters because -1 would satisfy the second one.
        return check(state.value(QStringLiteral("protectedClusters")).toInt(-1) == 0 &&
                         state.value(QStringLiteral("state")).toInt(-1) != 0,
                     n + QStringLiteral(": card wiped, security still active"));
    }

    // The second backup folder, through the system's folder chooser as the first.
    bool chooseSecondFolder(QDialog* dialog, const QString& n) {
        auto* picker = find<QPushButton>(dialog, "btnSecondFolderPicker");
        if (!check(picker != nullptr, n + QStringLiteral(": second folder button"))) {
            return false;
        }
        const bool picked = modal([picker] { picker->click(); }, "QFileDialog",
                                  [&](QDialog* chooser) {
                                      auto* name = find<QLineEdit>(chooser, "fileNameEdit");
                                      if (!check(name != nullptr, QStringLiteral("folder chooser has a name field"))) {
                                          return false;
                                      }
                                      name->setText(options_.secondBackup);
                                      chooser->accept();
                                      return true;
                                  });
        auto* second = find<QLineEdit>(dialog, "lineEditSecondFolder");
        const bool chosen =
            picked && second && waitFor([&] { return QDir(second->text()) == QDir(options_.secondBackup); });
        return check(chosen,
                     n + QStringLiteral(": second backup folder chosen: ") + (second ? second->text() : QString()));
    }

    // From the success page, the backup just made read again against its checksum list.
    bool verifyBackup(QDialog* download, const QString& n) {
        auto* button = find<QPushButton>(download, "btnVerifyBackup");
        if (!check(button != nullptr && button->isVisible(),
                   n + QStringLiteral(": Verify Backup on the success page"))) {
            return false;
        }
        return modal([button] { button->click(); }, "VerifyBackup",
                     [&](QDialog* dialog) {
                         auto* folder = find<QLineEdit>(dialog, "lineEditFolder");
                         // The dialog should offer the new export folder without any typing, so
                         // the driver waits for the export's name prefix to appear in the field.
                         const bool offered =
                             folder &&
                             waitFor([&] { return folder->text().contains(QStringLiteral("lumidra_camera_export_")); });
                         check(offered, n + QStringLiteral(": verification offers the backup just made: ") +
                                            (folder ? folder->text() : QString()));
                         shoot(n + QStringLiteral("-verify-folder"));
                         if (!click(dialog, "buttonBoxPickFolder", QDialogButtonBox::Ok)) {
                             return false;
                         }
                         // The whole backup is read again before this page comes, hence the same
                         // longer limit as for the copy.
                         if (!check(waitFor([&] { return pageOf(dialog) == QLatin1String("result"); }, 90000),
                                    n + QStringLiteral(": verification result page"))) {
                             return false;
                         }
                         auto* result = find<QLabel>(dialog, "lblResult");
                         check(result && result->text().startsWith(QStringLiteral("The backup is intact.")),
                               n + QStringLiteral(": backup verified intact: ") +
                                   (result ? result->text() : QString()));
                         shoot(n + QStringLiteral("-verify-result"));
                         return click(dialog, "btnBoxResult", QDialogButtonBox::Ok);
                     });
    }

    // Turns security off with the PIN. The success message appears before modal() returns, so the
    // picture's name and the condition for it are set beforehand and cleared afterwards; a later
    // box without them is saved as unexpected-message.
    bool deactivate(const CardSpec& card) {
        const QString n = card.name;
        auto* action = find<QAction>(window_, "actionDeactivateSecureMemory");
        boxShot_ = n + QStringLiteral("-deactivate-success");
        boxReady_ = [this] { return showsInactive(); };
        // The number of boxes so far. Exactly one more is expected below, and its text is then at
        // this index; value() gives an empty text if none came.
        const int boxes = boxTexts_.size();
        const bool ok = modal([action] { action->trigger(); }, "DeactivateMemory",
                              [&](QDialog* dialog) {
                                  typeInto(dialog, "lineEditPin", options_.pin);
                                  shoot(n + QStringLiteral("-deactivate-pin"));
                                  return click(dialog, "buttonBox", QDialogButtonBox::Ok) &&
                                         check(waitFor([&] { return !dialog || !dialog->isVisible(); }),
                                               n + QStringLiteral(": deactivation dialog closes"));
                              });
        boxShot_.clear();
        boxReady_ = nullptr;
        check(boxTexts_.size() == boxes + 1 &&
                  boxTexts_.last().startsWith(QStringLiteral("Security Deactivated: Successfully deactivated")),
              n + QStringLiteral(": deactivation success box: ") + boxTexts_.value(boxes));
        // The dialog makes the card writable again once the security is off.
        return ok && expectState(n, 0, false, n + QStringLiteral(" deactivated"));
    }

    // Like deactivate(), but the dialog asks for confirmation and no PIN is typed. The message is
    // compared whole here instead of by its beginning.
    bool factoryReset(const CardSpec& card) {
        const QString n = card.name;
        auto* action = find<QAction>(window_, "actionFactoryReset");
        // Triggering a disabled action does nothing, and the failure would then look like a dialog
        // that did not open.
        if (!check(action->isEnabled(), n + QStringLiteral(": factory reset offered"))) {
            return false;
        }
        boxShot_ = n + QStringLiteral("-factoryreset-success");
        boxReady_ = [this] { return showsInactive(); };
        const int boxes = boxTexts_.size();
        const bool ok = modal([action] { action->trigger(); }, "FactoryResetDialog",
                              [&](QDialog* dialog) {
                                  shoot(n + QStringLiteral("-factoryreset-confirm"));
                                  return click(dialog, "buttonBox", QDialogButtonBox::Ok) &&
                                         check(waitFor([&] { return !dialog || !dialog->isVisible(); }),
                                               n + QStringLiteral(": factory reset dialog closes"));
                              });
        boxShot_.clear();
        boxReady_ = nullptr;
        check(boxTexts_.size() == boxes + 1 &&
                  boxTexts_.last() == QStringLiteral("Factory Reset Success: Successfully reset Lumidra Camera Card."),
              n + QStringLiteral(": factory reset success box: ") + boxTexts_.value(boxes));
        return ok && expectState(n, 0, false, n + QStringLiteral(" reset"));
    }

    // The whole life of one card: activated, pulled, recorded on, plugged in again, viewed,
    // downloaded, and finally set back to inactive. It expects the card inactive and the list page
    // showing at the start, and leaves both that way, so the next card can follow.
    bool cardJourney(const CardSpec& card) {
        const QString n = card.name;
        if (!selectCard(card, false, n + QStringLiteral("-selected-inactive")) || !activate(card)) {
            return false;
        }
        shoot(n + QStringLiteral("-unplugged"));
        hook(QStringLiteral("record"), n);
        // Writable at this point, so that the read-only state seen after plugging in must have
        // been set since.
        expectState(n, 2, false, n + QStringLiteral(" recorded while pulled"));
        hook(QStringLiteral("plug"), n);
        // Discovery makes the plugged active card read-only before it lists it.
        if (!check(waitFor([&] { return deviceButton(card.mount) != nullptr; }),
                   n + QStringLiteral(": listed again"))) {
            return false;
        }
        expectState(n, 2, true, n + QStringLiteral(" plugged in and found"));
        shoot(n + QStringLiteral("-plugged-in"));
        if (!selectCard(card, true, n + QStringLiteral("-selected-active")) || !viewFiles(card) || !download(card)) {
            return false;
        }
        // The word reset selects the factory reset; any other final step deactivates.
        const bool ended = card.finalStep == QLatin1String("reset") ? factoryReset(card) : deactivate(card);
        if (!ended) {
            return false;
        }
        if (!check(waitFor([&] { return onPage("SelectedDevice") && showsInactive(); }),
                   n + QStringLiteral(": shown with security inactive"))) {
            return false;
        }
        shoot(n + QStringLiteral("-inactive-again"));
        // selectCard() for the next card waits for the list page, so the journey has to return
        // there.
        find<QPushButton>(window_, "btnBack")->click();
        return check(waitFor([&] { return onPage("devicesList"); }), n + QStringLiteral(": back to the list"));
    }

    Options options_;
    // Not owned: the window comes from the program's start-up and must outlive this object.
    MainWindow* window_;
    // Collects the folders the program asks the desktop to open. viewFiles() and download() clear
    // it before they start, so that it holds the requests of one step.
    UrlCatcher urls_;
    testsupport::MessageBoxes boxes_;
    // One "title: text" entry per box shown, kept for the whole run; steps compare its size before
    // and after.
    QStringList boxTexts_;
    // Picture name for the next box. It is empty when no box is expected.
    QString boxShot_;
    // What the window behind a box must show before the box's picture: the box
    // comes while the scan after the card's change may still be on its way.
    std::function<bool()> boxReady_;
    // Number of the last picture. download() also advances it when the progress page was missed.
    int shot_ = 0;
    int failures_ = 0;
};

// Reads the arguments as pairs of key and value. --card may be repeated and adds a card each time;
// for other keys the last value wins. An unknown key is refused. The final test requires
// everything but --archive and --second-backup.
bool parse(const QStringList& args, Options* options) {
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == QLatin1String("--hook")) {
            options->hook = value;
        } else if (key == QLatin1String("--shots")) {
            options->shots = value;
        } else if (key == QLatin1String("--backup")) {
            options->backup = QDir(value).absolutePath();
        } else if (key == QLatin1String("--second-backup")) {
            options->secondBackup = QDir(value).absolutePath();
        } else if (key == QLatin1String("--pin")) {
            options->pin = value;
        } else if (key == QLatin1String("--archive")) {
            options->archiveMount = value;
        } else if (key == QLatin1String("--card")) {
            // Exactly four parts are required, so none of them may contain an equals sign:
            // a=/m/a=/e/a=reset gives the name a, the mount /m/a, the expected tree /e/a and the
            // step reset.
            const QStringList parts = value.split(QLatin1Char('='));
            if (parts.size() != 4) {
                return false;
            }
            options->cards << CardSpec{parts[0], parts[1], parts[2], parts[3]};
        } else {
            return false;
        }
    }
    // The program name plus complete pairs makes an odd count. With a lone --pin the size is 2:
    // the loop never runs, and the remainder 0 rejects the line.
    return args.size() % 2 == 1 && !options->hook.isEmpty() && !options->shots.isEmpty() &&
           !options->backup.isEmpty() && !options->pin.isEmpty() && !options->cards.isEmpty();
}

} // namespace

// Runs the program through its own start-up function, with a callback that receives the
// application and the window. The exit code is 0 for a passed journey, 1 for a failed one and 2
// for wrong usage, unless the program itself ends with a code other than 0, which then takes
// precedence.
int main(int argc, char* argv[]) {
    // Line buffering keeps the ok lines in step with the failures on stderr when the output goes
    // to a file or pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    StartupOptions startup = testsupport::drivenStartup("journey_driver");
    // Stays 1 unless the callback changes it, so a program that ends before the journey has run
    // does not count as passed.
    int result = 1;
    std::unique_ptr<Journey> journey;
    startup.started = [&](SingleApplication& app, MainWindow& window) {
        Options options;
        if (!parse(app.arguments(), &options)) {
            std::fprintf(stderr,
                         "Usage: journey_driver --hook CMD --shots DIR --backup DIR [--second-backup DIR] --pin PIN "
                         "--card NAME=MOUNT=EXPECTED=deactivate|reset ... [--archive MOUNT]\n");
            result = 2;
            // Posted to the event loop instead of called directly, because exit() has no effect
            // before the loop runs.
            QTimer::singleShot(0, &app, [&app] { app.exit(2); });
            return;
        }
        // Held in main() because the callback returns before the journey starts; a local object
        // would be gone by then.
        journey = std::make_unique<Journey>(options, &window);
        QTimer::singleShot(0, &app, [&] {
            result = journey->run();
            // Destroyed before quitting, while the window it points to still exists.
            journey.reset();
            app.quit();
        });
    };
    const int code = runOxiv(argc, argv, startup);
    return code == 0 ? result : code;
}
