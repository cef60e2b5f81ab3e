// The pieces of start-up that can be exercised on their own: the
// "--background" rule, the translations, the meta-types and the tray.
#pragma once

#include <QLocale>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>

class MainWindow;
class QTranslator;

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
