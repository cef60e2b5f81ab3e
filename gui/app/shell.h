// The desktop program's start-up, one sequence for the program, the user
// journey and the start-up benchmark, and its pieces that can be exercised on
// their own: the "--background" rule, the translations, the meta-types and
// the tray.
#pragma once

#include <QLocale>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>

class MainWindow;
class QCoreApplication;
class QTranslator;
class SingleApplication;

// What a caller of runOxiv leaves out or adds; the defaults are the program's.
struct StartupOptions {
    // Mounts again what a card command of an earlier run gave up.
    bool finishPendingMounts = true;
    // Lets the desktop match the windows to oxiv.desktop and its icon.
    bool desktopFileName = true;
    // Asks the maker's server for a newer version once the window is up.
    bool updateCheck = true;
    // Instead of the secondary instance's pause and exit code 0; returns the exit code.
    std::function<int(SingleApplication&)> secondary;
    // With the main window made (shown unless "--background"), before the
    // event loop and the tray.
    std::function<void(SingleApplication&, MainWindow&)> started;
};

// The whole life of the program: application object, single instance,
// translations, meta-types, main window, event loop; the tray and the update
// check start with the event loop, after the window is shown. Returns the
// exit code.
int runOxiv(int& argc, char** argv, const StartupOptions& options = {});

// The translators installTranslations made, children of the application
// object; nullptr where none was installed.
struct InstalledTranslations {
    QTranslator* qt = nullptr;
    QTranslator* app = nullptr;
};

// The program's way of loading translations (loadTranslations), with
// translators owned by app.
InstalledTranslations installTranslations(QCoreApplication& app, const QLocale& locale);

// True when the arguments left after Qt's own are exactly the program name and "--background".
bool startsInBackground(const QStringList& arguments);

// Loads the program's translation ("lang" from the working directory) and,
// only if that exists, Qt's own; installs what was found, Qt's first so that
// the program's is consulted first. Missing files are reported as warnings.
void loadTranslations(const QLocale& locale, QTranslator& qtTranslator, QTranslator& appTranslator);

// Device, DeviceInfo, DeviceList, MainView, in this order.
void registerMetaTypes();

// Everything but the context-menu request brings the window up.
void onTrayActivated(MainWindow& window, QSystemTrayIcon::ActivationReason reason);

// Shows a message at the tray icon (QSystemTrayIcon::showMessage in the program).
using TrayMessage = std::function<void(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon)>;

// Tells of a download's end through show, unless one of the program's windows
// is in front, where the result page already says it.
void connectDownloadMessages(MainWindow& window, TrayMessage show);

// The tray icon with its "Exit" menu, both children of the window, and the
// download messages; nullptr when the platform has no tray.
QSystemTrayIcon* createTrayIcon(MainWindow& window);
