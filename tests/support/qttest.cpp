#include "qttest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

namespace testsupport {

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the loop below when no event comes, since a worker's state change posts none.
    QTimer tick;
    tick.start(2);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

QString page(const QWidget* window) {
    const auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    return stack && stack->currentWidget() ? stack->currentWidget()->objectName() : QString();
}

UrlCatcher::UrlCatcher(const QString& scheme) : scheme_(scheme) {
    QDesktopServices::setUrlHandler(scheme_, this, "open");
}

UrlCatcher::~UrlCatcher() {
    QDesktopServices::unsetUrlHandler(scheme_);
}

void UrlCatcher::open(const QUrl& url) {
    urls.append(url);
}

int runQtTests(int argc, char** argv, const std::function<void()>& beforeApplication) {
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (beforeApplication) {
        beforeApplication();
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace testsupport
