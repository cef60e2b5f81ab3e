// Shows the About dialog and writes a picture of it: about_screenshot <output.png> [language .qm]
#include "about.h"
#include "shottext.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

int main(int argc, char** argv) {
    // As the program runs.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "Usage: about_screenshot <output.png> [translation.qm]\n");
        return 2;
    }
    QTranslator translator;
    if (argc > 2 && translator.load(QString::fromLocal8Bit(argv[2]))) {
        QCoreApplication::installTranslator(&translator);
    }
    About about;
    about.show();
    int status = 1;
    // Grab from the screen once the window has been painted there.
    QTimer::singleShot(500, [&] {
        QPixmap shot = about.screen()->grabWindow(about.winId());
        if (shot.isNull()) {
            // No screen to grab from (the offscreen platform): the window as it draws itself.
            shot = about.grab();
        }
        const QString file = QString::fromLocal8Bit(argv[1]);
        status = shot.save(file) && testsupport::writeShownTexts(file, &about) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return status;
}
