/*
 * Takes the program from its command line to its orderly end. A second process stops early; the
 * first installs translations, registers types, builds the window and enters the event loop, which
 * then creates the tray icon and starts the update check. The tray icon, its menu and the download
 * messages hang on the main window and go with it, so the window has to be destroyed before the
 * application object.
 */
#include "shell.h"

#include "card.h"
#include "device.h"
#include "mainviewmodel.h"
#include "mainwindow.h"
#include "singleapplication.h"
#include "updatecheck.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <memory>

namespace {

// The kit has told the primary already; it raises its window.
int endSecondary(SingleApplication& app) {
    app.allowPrimaryForeground();
    QThread::msleep(500);
    return 0;
}

// The first picture read with Qt's format detection on, as the menu bar's
// extension button reads its icon while the window is built, makes Qt load
// every image plugin to ask it: done here on a thread of its own, that search
// runs alongside the start-up instead of holding up the window.
std::unique_ptr<QThread> startImagePluginSearch() {
    std::unique_ptr<QThread> thread(
        QThread::create([] { QImageReader(QStringLiteral(":/app_icon"), "png").canRead(); }));
    thread->start();
    return thread;
}

} // namespace

int runOxiv(int& argc, char** argv, const StartupOptions& options) {
    // Qt reads the scaling attribute while the application object is constructed, so it has to be
    // set before that.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    // The true lets a secondary process return from the constructor instead of exiting there, so
    // the branch below can run. With version and path left out of the instance key, another
    // version or a copy in another folder still counts as the same program.
    auto app = std::make_unique<SingleApplication>(argc, argv, true,
                                                   SingleApplication::User | SingleApplication::SecondaryNotification |
                                                       SingleApplication::ExcludeAppVersion |
                                                       SingleApplication::ExcludeAppPath,
                                                   1000);
    if (app->isSecondary()) {
        const int code = options.secondary ? options.secondary(*app) : endSecondary(*app);
        app.reset();
        return code;
    }
    const std::unique_ptr<QThread> imagePlugins = startImagePluginSearch();
    if (options.finishPendingMounts) {
        cardFinishPendingMounts();
    }
    if (options.desktopFileName) {
        QGuiApplication::setDesktopFileName(QStringLiteral("oxiv"));
    }

    auto locale = std::make_unique<QLocale>();
    // Comes before the window and the tray, as a text is looked up in the translators installed at
    // the moment it is translated.
    const InstalledTranslations translations = installTranslations(*app, *locale);

    registerMetaTypes();

    auto window = std::make_unique<MainWindow>();
    QObject::connect(app.get(), &SingleApplication::instanceStarted, window.get(),
                     [w = window.get()] { w->bringToFront(); });

    // argc and argv now hold only what Qt left of the command line.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!startsInBackground(arguments)) {
        window->show();
    }

    // Neither is needed for the first page: the tray (a round trip to the
    // desktop's tray, over D-Bus on many) and the update check (the TLS
    // library and the network layer) wait for the event loop, in this order.
    QTimer::singleShot(0, window.get(), [w = window.get()] { createTrayIcon(*w); });
    if (options.updateCheck) {
        QTimer::singleShot(0, window.get(), [w = window.get()] { startUpdateCheck(w); });
    }
    if (options.started) {
        options.started(*app, *window);
    }

    const int result = app->exec();
    // The event loop can end while the plugin search still runs, and Qt aborts the program when a
    // running QThread is destroyed.
    imagePlugins->wait();

    // Widgets must go before the application object. The translators are its children; deleting
    // them here detaches them, so app.reset() does not delete them a second time.
    window.reset();
    delete translations.app;
    delete translations.qt;
    locale.reset();
    app.reset();
    return result;
}

// The program name counts as an argument. Of "oxiv -style fusion --background" Qt removes two of
// the four, which leaves two and gives true; one more argument left over gives false, and the
// window is shown.
bool startsInBackground(const QStringList& arguments) {
    return arguments.size() == 2 && arguments.at(1) == QLatin1String("--background");
}

void loadTranslations(const QLocale& locale, QTranslator& qtTranslator, QTranslator& appTranslator) {
    // For de_DE, lang.de_DE.qm is tried before lang.de.qm. Without a translation of the program
    // itself Qt's is not loaded either, so Qt's own buttons do not appear translated beside
    // English texts.
    if (!appTranslator.load(locale, QStringLiteral("lang"), QStringLiteral("."))) {
        qWarning() << "No app translation available for current locale (" << locale.name()
                   << "), using default (English).";
        return;
    }
    const QString qtDirectory = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (qtTranslator.load(locale, QStringLiteral("qt"), QStringLiteral("_"), qtDirectory)) {
        QCoreApplication::installTranslator(&qtTranslator);
    } else {
        qWarning() << "No QT translation available in " << qtDirectory << " for current locale (" << locale.name()
                   << "), using default (English).";
    }
    // Qt asks the translator installed last first, so the program's own texts win over Qt's.
    QCoreApplication::installTranslator(&appTranslator);
}

InstalledTranslations installTranslations(QCoreApplication& app, const QLocale& locale) {
    auto* qt = new QTranslator(&app);
    auto* own = new QTranslator(&app);
    loadTranslations(locale, *qt, *own);
    // What loadTranslations did not install is of no use.
    InstalledTranslations installed;
    // An empty translator here means loadTranslations returned early, so qt was never loaded
    // either.
    if (own->isEmpty()) {
        delete own;
        delete qt;
        return installed;
    }
    installed.app = own;
    if (qt->isEmpty()) {
        delete qt;
    } else {
        installed.qt = qt;
    }
    return installed;
}

// A queued connection can carry a custom type only once it is registered, hence the call before
// the window is built.
void registerMetaTypes() {
    registerDeviceMetaTypes();
    MainViewModel::registerMetaTypes();
}

void onTrayActivated(MainWindow& window, QSystemTrayIcon::ActivationReason reason) {
    // Context is the request for the menu, which Qt opens by itself; a single, double or middle
    // click raises the window.
    if (reason != QSystemTrayIcon::Context) {
        window.bringToFront();
    }
}

void connectDownloadMessages(MainWindow& window, TrayMessage show) {
    QObject::connect(&window, &MainWindow::downloadEnded, &window, [show = std::move(show)](bool succeeded) {
        // activeWindow is null when none of the program's windows has the focus, as when the main
        // window is hidden in the tray.
        if (QApplication::activeWindow() != nullptr) {
            return;
        }
        if (succeeded) {
            show(QCoreApplication::translate("QCoreApplication", "Download Complete"),
                 QCoreApplication::translate("QCoreApplication",
                                             "The files have been copied and verified, and the card has been wiped."),
                 QSystemTrayIcon::Information);
        } else {
            show(QCoreApplication::translate("QCoreApplication", "Download Failed"),
                 QCoreApplication::translate("QCoreApplication",
                                             "The download ended with errors; nothing has been wiped. Open the "
                                             "window for details."),
                 QSystemTrayIcon::Warning);
        }
    });
}

QSystemTrayIcon* createTrayIcon(MainWindow& window) {
    // Returning here also skips connectDownloadMessages, so a desktop without a tray gets neither
    // download messages nor the Exit entry.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    auto* icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/app_icon")), &window);
    icon->setToolTip(QCoreApplication::translate("QCoreApplication", "Quorvane Lumidra Camera Card Tool"));
    auto* menu = new QMenu(&window);
    QAction* exit = menu->addAction(QCoreApplication::translate("QCoreApplication", "Exit"));
    QObject::connect(exit, &QAction::triggered, qApp, &QCoreApplication::quit);
    icon->setContextMenu(menu);
    QObject::connect(icon, &QSystemTrayIcon::activated, &window,
                     [&window](QSystemTrayIcon::ActivationReason reason) { onTrayActivated(window, reason); });
    // The lambda keeps a bare pointer to the icon, which works because the window both owns the
    // icon and sends the signal.
    connectDownloadMessages(window,
                            [icon](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon kind) {
                                icon->showMessage(title, text, kind);
                            });
    icon->show();
    return icon;
}
