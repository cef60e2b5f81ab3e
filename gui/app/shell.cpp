#include "shell.h"

#include "device.h"
#include "mainviewmodel.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QMenu>
#include <QTranslator>

bool startsInBackground(const QStringList& arguments) {
    return arguments.size() == 2 && arguments.at(1) == QLatin1String("--background");
}

void loadTranslations(const QLocale& locale, QTranslator& qtTranslator, QTranslator& appTranslator) {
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
    QCoreApplication::installTranslator(&appTranslator);
}

void registerMetaTypes() {
    registerDeviceMetaTypes();
    MainViewModel::registerMetaTypes();
}

void onTrayActivated(MainWindow& window, QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Context) {
        window.bringToFront();
    }
}

void connectDownloadMessages(MainWindow& window, TrayMessage show) {
    QObject::connect(&window, &MainWindow::downloadEnded, &window, [show = std::move(show)](bool succeeded) {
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
    connectDownloadMessages(window,
                            [icon](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon kind) {
                                icon->showMessage(title, text, kind);
                            });
    icon->show();
    return icon;
}
