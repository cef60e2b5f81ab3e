#include "shell.h"

#include "device.h"
#include "mainviewmodel.h"
#include "mainwindow.h"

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
    icon->show();
    return icon;
}
