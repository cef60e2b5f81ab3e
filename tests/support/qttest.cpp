/*
 * Helpers that run Qt code step by step from a test. waitFor is the base: it turns the event loop
 * until a condition holds, and runModal uses it in a timer callback to reach a dialog while open
 * is still blocked in that dialog's own loop. The finders look widgets up under a given window,
 * UrlCatcher stays registered for its URL scheme while it lives, and runQtTests creates the
 * application before the tests start.
 */
#include "qttest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdio>
#include <memory>

namespace testsupport {

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the loop below when no event comes, since a worker's state change posts none.
    QTimer tick;
    tick.start(2);
    while (!condition()) {
        if (deadline.hasExpired()) {
            // One last look, since the condition may have become true after the check above.
            return condition();
        }
        // Blocks until an event comes; the tick timer bounds that to about 2 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents leaves objects given to deleteLater alone, so a condition that waits for
        // one to go would not come true without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

QString page(const QWidget* window) {
    const auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    return stack && stack->currentWidget() ? stack->currentWidget()->objectName() : QString();
}

QToolButton* cardButton(const QWidget* window, const QString& mount) {
    const auto* list = window ? window->findChild<QWidget*>(QStringLiteral("devicesList")) : nullptr;
    if (!list) {
        return nullptr;
    }
    for (QToolButton* button : list->findChildren<QToolButton*>()) {
        if (button->text().endsWith(QStringLiteral("(%1)").arg(mount)) || button->text() == mount) {
            return button;
        }
    }
    return nullptr;
}

ModalRun runModal(const std::function<void()>& open, const char* className, const std::function<bool(QDialog*)>& drive,
                  int timeoutMs) {
    struct State {
        ModalRun run;
        bool done = false;
    };
    // Shared, because the timer callback can still be pending when runModal returns, for example
    // when open shows no dialog.
    auto state = std::make_shared<State>();
    // Queued before open blocks; the event loop that open starts then runs it.
    QTimer::singleShot(0, [state, className, drive, timeoutMs] {
        QPointer<QDialog> dialog;
        const bool shown = waitFor(
            [&] {
                dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                return state->done || (dialog && dialog->inherits(className) && dialog->isVisible());
            },
            timeoutMs);
        if (!shown || state->done) {
            return;
        }
        state->run.opened = true;
        state->run.driven = drive(dialog);
        // drive may have closed and deleted the dialog, in which case the QPointer is null.
        if (dialog && dialog->isVisible()) {
            std::fprintf(stderr, "closing %s left open\n", className);
            state->run.driven = false;
            dialog->reject();
        }
    });
    open();
    state->done = true;
    return state->run;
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
