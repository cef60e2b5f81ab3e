// Oxiv: the desktop program. One instance per user; it lives on in the tray
// until the tray menu's "Exit".
#include "card.h"
#include "mainwindow.h"
#include "shell.h"
#include "singleapplication.h"
#include "updatecheck.h"

#include <QGuiApplication>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    auto app = std::make_unique<SingleApplication>(argc, argv, true,
                                                   SingleApplication::User | SingleApplication::SecondaryNotification |
                                                       SingleApplication::ExcludeAppVersion |
                                                       SingleApplication::ExcludeAppPath,
                                                   1000);

    if (app->isSecondary()) {
#ifdef Q_OS_WIN
        // The primary may then take the foreground when it raises its window.
        AllowSetForegroundWindow(static_cast<DWORD>(app->primaryPid()));
#endif
        QThread::msleep(500);
        app.reset();
        return 0;
    }
    cardFinishPendingMounts();
    // Lets the desktop match the windows to oxiv.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("oxiv"));

    auto locale = std::make_unique<QLocale>();
    auto qtTranslator = std::make_unique<QTranslator>();
    auto appTranslator = std::make_unique<QTranslator>();
    loadTranslations(*locale, *qtTranslator, *appTranslator);

    registerMetaTypes();

    auto window = std::make_unique<MainWindow>();
    QObject::connect(app.get(), &SingleApplication::instanceStarted, window.get(),
                     [w = window.get()] { w->bringToFront(); });

    createTrayIcon(*window);

    // argc and argv now hold only what Qt left of the command line.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!startsInBackground(arguments)) {
        window->show();
    }

    startUpdateCheck(window.get());

    const int result = app->exec();

    window.reset();
    appTranslator.reset();
    qtTranslator.reset();
    locale.reset();
    app.reset();
    return result;
}
