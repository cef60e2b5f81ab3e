// One start of a widgets program, timed to its first page drawn (the update
// check, which needs the network, is left out): prints
// "<ms since the process began> <resident KiB>" and quits. Built twice: as the
// desktop program's start-up (runOxiv, OXIV_PROBE_FULL) and as a bare main
// window; both stop at the same point, the first paint of their page.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <utility>

#ifdef OXIV_PROBE_FULL
#include "mainwindow.h"
#include "shell.h"
#include "singleapplication.h"

#include <QStackedWidget>
#endif

namespace {

// Milliseconds since the kernel started this process, so that loading the
// libraries counts too.
double msSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

void report() {
    std::printf("%.1f %ld\n", msSinceProcessStart(), residentKiB());
    std::fflush(stdout);
}

// Reports and quits once the widget it watches has been painted: a timer
// started with the page would fire before its paint in one program and after
// it in the other.
class ReportAfterPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, qApp, [] {
                static bool reported = false;
                if (!std::exchange(reported, true)) {
                    report();
                }
                qApp->quit();
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
#ifdef OXIV_PROBE_FULL
    StartupOptions startup;
    startup.updateCheck = false;
    startup.started = [](SingleApplication& app, MainWindow& window) {
        // The first page after the search: the first scan has been shown.
        auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
        QObject::connect(pages, &QStackedWidget::currentChanged, &app,
                         [&app, pages] { pages->currentWidget()->installEventFilter(new ReportAfterPaint(&app)); });
    };
    return runOxiv(argc, argv, startup);
#else
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QMainWindow window;
    auto* page = new QLabel(QStringLiteral("No device detected."));
    window.setCentralWidget(page);
    window.resize(460, 281);
    page->installEventFilter(new ReportAfterPaint(&app));
    window.show();
    return app.exec();
#endif
}
