// Not a test: the pictures of the desktop program for Windows, with the texts
// they show (scripts/wine-gui-test.sh runs it under wine, a simulated card as
// drive E:). It is the program's own start-up (runOxiv) in the locale it is
// started in, driven from inside: the main window with the card listed, the
// card's page, the device information.
// Usage: windows_screenshot <output folder> [language], from the program's
// folder like the program; with a language ("de") the start-up must have
// loaded the program's and Qt's catalogue of it, and the pictures are named
// with it as a suffix.
#include "drivenstartup.h"
#include "mainwindow.h"
#include "qttest.h"
#include "shell.h"
#include "shottext.h"
#include "singleapplication.h"
#include "waitingspinnerwidget.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QWindow>
#include <cstdio>

namespace {

using testsupport::find;

// Generous: only a fault makes a wait run out; under wine a scan of the
// drives and the card's answers take seconds.
constexpr int WAIT_MS = 60000;
const QString CARD = QStringLiteral("E:");

bool fail(const QString& what) {
    std::fprintf(stderr, "windows_screenshot: FAILED: %s\n", qPrintable(what));
    return false;
}

// The catalogues the start-up installed: both of the language, or none for English.
bool languageLoaded(const QString& language) {
    QStringList files;
    for (const QTranslator* translator : qApp->findChildren<QTranslator*>(QString(), Qt::FindDirectChildrenOnly)) {
        files << QFileInfo(translator->filePath()).fileName();
    }
    files.sort();
    const QStringList expected = language.isEmpty() ? QStringList()
                                                    : QStringList{QStringLiteral("lang.%1.qm").arg(language),
                                                                  QStringLiteral("qt_%1.qm").arg(language)};
    if (files != expected) {
        return fail(QStringLiteral("the start-up loaded [%1], not [%2]: is the locale %3 and the program's folder the "
                                   "working directory?")
                        .arg(files.join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")), QLocale().name()));
    }
    return true;
}

bool spinning(const QWidget* widget) {
    const auto* spinner = widget->findChild<WaitingSpinnerWidget*>();
    return spinner && spinner->isSpinning();
}

// Drawn on the screen and laid out: the events a change posted (the layout
// requests after which the main window grows) are handled until a round of
// them leaves the size as it was.
bool shown(QWidget* window) {
    if (!testsupport::waitFor(
            [window] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); },
            WAIT_MS)) {
        return false;
    }
    for (int round = 0; round < 100; ++round) {
        const QSize before = window->size();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (window->size() == before) {
            return true;
        }
    }
    return false;
}

class Pictures {
public:
    Pictures(MainWindow& window, const QDir& folder, const QString& language)
        : window_(window), folder_(folder), suffix_(language.isEmpty() ? QString() : QLatin1Char('.') + language) {}

    bool take() {
        return cardListed() && shoot(&window_, "windows-main") && cardPage() && shoot(&window_, "windows-card") &&
               deviceInformation();
    }

private:
    QString page() const { return testsupport::page(window_); }

    QString text(const char* label) const {
        const auto* widget = find<QLabel>(&window_, label);
        return widget ? widget->text() : QString();
    }

    bool shoot(QWidget* widget, const char* name) {
        const QString file = folder_.filePath(QString::fromLatin1(name) + suffix_ + QStringLiteral(".png"));
        if (!shown(widget)) {
            return fail(QStringLiteral("%1: the window was not drawn").arg(file));
        }
        if (!widget->grab().save(file) || !testsupport::writeShownTexts(file, widget)) {
            return fail(QStringLiteral("%1 or its texts could not be written").arg(file));
        }
        std::printf("wrote %s\n", qPrintable(QDir::toNativeSeparators(file)));
        return true;
    }

    bool cardListed() {
        if (!testsupport::waitFor(
                [this] { return page() == QLatin1String("devicesList") && testsupport::cardButton(&window_, CARD); },
                WAIT_MS)) {
            return fail(QStringLiteral("the card %1 is not listed (page %2)").arg(CARD, page()));
        }
        return true;
    }

    bool cardPage() {
        testsupport::cardButton(&window_, CARD)->click();
        auto* info = find<QAction>(&window_, "actionDevice_Information");
        if (!testsupport::waitFor(
                [&] {
                    return page() == QLatin1String("SelectedDevice") && text("labelSelectedDevPath").contains(CARD) &&
                           !text("labelSecureMemoryState").isEmpty() && info && info->isEnabled();
                },
                WAIT_MS)) {
            return fail(QStringLiteral("the card's page did not open with Device Information offered (page %1, %2)")
                            .arg(page(), text("labelSelectedDevPath")));
        }
        return true;
    }

    // Help > Device Information, which only a listed card's page offers.
    bool deviceInformation() {
        auto* action = find<QAction>(&window_, "actionDevice_Information");
        const testsupport::ModalRun run = testsupport::runModal(
            [action] { action->trigger(); }, "DeviceInfoDialog",
            [this](QDialog* dialog) {
                auto* table = find<QTextEdit>(dialog, "lblDeviceInfo");
                auto* error = find<QLabel>(dialog, "lblError");
                const bool answered =
                    table && error &&
                    testsupport::waitFor(
                        [&] {
                            return !spinning(dialog) && (!table->toPlainText().isEmpty() || !error->text().isEmpty());
                        },
                        WAIT_MS);
                if (!answered || table->toPlainText().isEmpty()) {
                    return fail(QStringLiteral("the device information did not come (%1)")
                                    .arg(error ? error->text() : QString()));
                }
                if (!shoot(dialog, "windows-deviceinfo")) {
                    return false;
                }
                auto* buttons = find<QDialogButtonBox>(dialog, "buttonBox");
                QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
                if (!ok) {
                    return fail(QStringLiteral("the device information has no OK button"));
                }
                ok->click();
                return true;
            },
            WAIT_MS);
        if (!run.opened) {
            return fail(QStringLiteral("no device information dialog came up"));
        }
        return run.driven;
    }

    MainWindow& window_;
    const QDir folder_;
    const QString suffix_;
};

} // namespace

int main(int argc, char* argv[]) {
    // Unbuffered: under wine, a full buffer would hold the lines back.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    StartupOptions startup = testsupport::drivenStartup("windows_screenshot");
    int result = 1;
    startup.started = [&result](SingleApplication& app, MainWindow& window) {
        const QStringList arguments = app.arguments();
        if (arguments.size() != 2 && arguments.size() != 3) {
            std::fprintf(stderr, "Usage: windows_screenshot <output folder> [language]\n");
            result = 2;
            QTimer::singleShot(0, &app, [&app] { app.exit(2); });
            return;
        }
        const QString language = arguments.value(2);
        const QDir folder(arguments.at(1));
        QTimer::singleShot(0, &app, [&result, &app, &window, folder, language] {
            result = languageLoaded(language) && Pictures(window, folder, language).take() ? 0 : 1;
            app.quit();
        });
    };
    const int code = runOxiv(argc, argv, startup);
    return code == 0 ? result : code;
}
