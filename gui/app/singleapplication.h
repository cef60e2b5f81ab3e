// One instance per user: the first process becomes the primary and listens on
// a local socket; a later start finds the primary's lock and tells it.
#pragma once

#include <QApplication>
#include <QFlags>
#include <memory>

class QLocalServer;
namespace instance {
class Lock;
}

class SingleApplication : public QApplication {
    Q_OBJECT

public:
    enum Mode {
        User = 1 << 0,                  // one instance per logged-in user
        System = 1 << 1,                // one instance on the machine
        SecondaryNotification = 1 << 2, // a secondary start tells the primary
        ExcludeAppVersion = 1 << 3,     // the version does not make another instance
        ExcludeAppPath = 1 << 4,        // nor does the executable's path
    };
    Q_DECLARE_FLAGS(Options, Mode)

    // Without allowSecondary a secondary ends inside the constructor with 0.
    // A failing mechanism ends the process with 1 after a critical message.
    SingleApplication(int& argc, char** argv, bool allowSecondary = false, Options options = Mode::User,
                      int timeout = 1000);
    ~SingleApplication() override;

    bool isPrimary() const { return primary_; }
    bool isSecondary() const { return !primary_; }
    // The primary's process id, also known to a secondary; 0 if unknown.
    qint64 primaryPid() const { return primaryPid_; }
    // In a secondary: lets the primary take the foreground when it raises its
    // window, where the system asks for that.
    void allowPrimaryForeground() const;

    // The name the instances meet under; the same for every process of one
    // identity (user, and the version and path unless excluded).
    static QString instanceKey(Options options);

signals:
    // In the primary, when another instance has started.
    void instanceStarted();

private:
    void becomePrimary(const QString& socketName);
    void notifyPrimary(const QString& socketName, int timeout);
    void onNewConnection();

    bool primary_ = false;
    qint64 primaryPid_ = 0;
    std::unique_ptr<instance::Lock> lock_;
    QLocalServer* server_ = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Options)
