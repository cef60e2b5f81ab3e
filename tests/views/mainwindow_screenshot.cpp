// Not a test: draws each page of the main window over fake volumes for the
// documentation (scripts/screenshots.sh main).
// Usage: mainwindow_screenshot <folder> [translation.qm name-suffix]
#include "fakecards.h"
#include "mainwindow.h"
#include "qttest.h"
#include "shottext.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <cstdio>

using testsupport::FakeCard;

namespace {

FakeCard card(const QByteArray& path, const QByteArray& label, bool securityActive, int incompatibility = 0) {
    FakeCard c;
    c.path = path;
    c.label = label;
    c.securityActive = securityActive;
    c.incompatibility = incompatibility;
    return c;
}

} // namespace

int main(int argc, char** argv) {
    // As the program runs.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Both attributes must be set before the QApplication is constructed, as Qt reads the scaling
    // one at that point.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // Two arguments are refused because a translation needs its suffix as well. Exit code 2 means
    // bad arguments or an unreadable translation, 1 a failed picture.
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "Usage: mainwindow_screenshot <output folder> [translation.qm name-suffix]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTranslator translator;
    QString suffix;
    if (argc == 4) {
        if (!translator.load(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "Cannot load %s\n", argv[2]);
            return 2;
        }
        // Installed before the window is built, so its texts are translated from the start. A
        // suffix of "de" turns main-searching.png into main-searching.de.png.
        app.installTranslator(&translator);
        suffix = QLatin1Char('.') + QString::fromLocal8Bit(argv[3]);
    }
    auto cards = std::make_shared<testsupport::FakeCards>();
    // Holds the first scan, which keeps the window on its searching page until that picture is
    // taken.
    cards->closeGate();
    MainWindow window(new testsupport::FakeFactory(cards), new testsupport::FakeFactory(cards), 100);
    window.show();
    auto* pages = window.findChild<QStackedWidget*>("stackedWidget");

    bool ok = true;
    // Waits for the named page, then takes the picture even if the page never came; that one is
    // reported as FAILED and the run goes on with the next.
    auto shoot = [&](const char* page, const char* name) {
        const QString file = QString::fromLatin1(name) + suffix + QStringLiteral(".png");
        const bool shown = testsupport::waitFor([&] { return pages->currentWidget()->objectName() == page; });
        // Let the spinner turn and the layout settle before the picture.
        QTest::qWait(300);
        // The texts are written only once the picture itself has been saved.
        const bool saved =
            window.grab().save(out.filePath(file)) && testsupport::writeShownTexts(out.filePath(file), &window);
        std::printf("%s %s\n", (shown && saved) ? "wrote" : "FAILED", qPrintable(out.filePath(file)));
        ok = ok && shown && saved;
    };
    auto clickCard = [&](int index) {
        // Looked up anew at each call, since a rescan may replace the buttons.
        auto buttons = [&] { return window.findChild<QWidget*>("devicesList")->findChildren<QToolButton*>(); };
        if (!testsupport::waitFor([&] { return buttons().size() > index; })) {
            ok = false;
            return;
        }
        buttons().at(index)->click();
    };

    shoot("searching", "main-searching");

    // Set while the gate is still closed, so the first scan to finish already finds the archive
    // card and no empty list comes before it.
    cards->set({testsupport::archiveCard("F:")});
    cards->openGate();
    shoot("noDevices", "main-no-devices");

    cards->set({card("E:", "CAM01", true), card("G:", "CAM02", false)});
    shoot("devicesList", "main-devices-list");

    clickCard(0);
    shoot("SelectedDevice", "main-selected-device");

    window.findChild<QPushButton*>("btnBack")->click();
    cards->set({card("E:", "CAM01", true, 0x2A)});
    // The wait stands left of && so that it runs even after an earlier failure; clickCard() needs
    // the list page back.
    ok = testsupport::waitFor([&] { return pages->currentWidget()->objectName() == "devicesList"; }) && ok;
    clickCard(0);
    shoot("SelectedDevice", "main-selected-incompatible");

    return ok ? 0 : 1;
}
