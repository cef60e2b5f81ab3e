// Driving Qt code from GoogleTest: waiting for a state, finding widgets by
// object name, catching opened URLs, and the test program's main.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

class QDialog;
class QToolButton;
class QWidget;

// Readable failure messages for Qt strings.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace testsupport {

// Generous: the card operations run on a worker thread, and the sanitizer
// builds and a loaded machine are slow. Only a fault makes a wait run out.
constexpr int WAIT_MS = 20000;

// Handles events until condition holds; false once timeoutMs have passed
// without it. The condition is checked after every round of events and at
// least every few milliseconds, for states that other threads set.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = WAIT_MS);

// The child of that object name, or null where there is none (or no parent).
template <typename T> T* find(const QObject* parent, const char* name) {
    return parent ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// The same where it must be there: a test failure where it is not.
template <typename T> T* child(const QObject* parent, const char* name) {
    T* found = find<T>(parent, name);
    if (!found) {
        ADD_FAILURE() << "no " << name;
    }
    return found;
}
template <typename T> T* child(const QObject& parent, const char* name) {
    return child<T>(&parent, name);
}

// The object name of the current page of the window's "stackedWidget", empty where it has none.
QString page(const QWidget* window);
inline QString page(const QWidget& window) {
    return page(&window);
}

// The button of the card at mount in the main window's list of cards (its
// text "LABEL (E:)", or the mount alone), null where the list has none.
QToolButton* cardButton(const QWidget* window, const QString& mount);

// Opens a modal dialog with open (which returns once it is closed) and drives
// it with drive from inside the dialog's own event loop. opened: a visible
// dialog of that class came up within timeoutMs; driven: drive returned true
// and left it closed (one left open is rejected).
struct ModalRun {
    bool opened = false;
    bool driven = false;
};
ModalRun runModal(const std::function<void()>& open, const char* className, const std::function<bool(QDialog*)>& drive,
                  int timeoutMs = 10000);

// Takes the URLs the program hands to the desktop for a scheme, instead of opening them.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QString& scheme = QStringLiteral("file"));
    ~UrlCatcher() override;

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url);

private:
    QString scheme_;
};

// Runs the tests with a widgets application on the offscreen platform, unless
// one is set. beforeApplication runs first, for what must hold before Qt starts.
int runQtTests(int argc, char** argv, const std::function<void()>& beforeApplication = {});

} // namespace testsupport

#define OXIV_QT_TEST_MAIN                                                                                              \
    int main(int argc, char** argv) {                                                                                  \
        return testsupport::runQtTests(argc, argv);                                                                    \
    }
