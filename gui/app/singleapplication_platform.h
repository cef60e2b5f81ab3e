// What the single instance needs from the operating system, one file per
// system (singleapplication_posix.cpp, singleapplication_windows.cpp).
#pragma once

#include <QLocalServer>
#include <QString>
#include <QtGlobal>

namespace instance {

// The user as the system knows them (uid, SID): the name in the environment
// is the caller's to choose. Empty when it cannot be read.
QString userIdentity();

// A folder for the lock and the socket that no other user can take or read;
// empty with the reason in *problem when there is none.
QString privateDirectory(QString* problem);

// The local socket's name for the lock base path and the key.
QString socketName(const QString& base, const QString& key);

// What the server itself must restrict beyond what the folder already does.
QLocalServer::SocketOptions serverOptions();

// Lets the primary take the foreground when it raises its window (where the
// system asks for that).
void allowForeground(qint64 primaryPid);

// The primary's lock, held for its whole life.
class Lock {
public:
    enum Result { Acquired, Held, Failed };

    explicit Lock(const QString& path);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    Result tryLock();
    // The holder's process id as it recorded it; 0 if unknown.
    qint64 holderPid() const;

private:
    struct Data;
    Data* d_;
};

} // namespace instance
