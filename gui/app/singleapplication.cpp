#include "singleapplication.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>
#include <vector>
#else
#include <unistd.h>
#endif

namespace {

// What a secondary sends; anything else on the socket is ignored.
const QByteArray STARTED_MESSAGE = QByteArrayLiteral("instance-started\n");

[[noreturn]] void fail(const QString& what) {
    qCritical("SingleApplication: %s", qPrintable(what));
    std::exit(EXIT_FAILURE);
}

QString userIdentity() {
#ifdef Q_OS_WIN
    // The SID of the process token: the user name in the environment is the caller's to choose, and pipe names are
    // machine-wide.
    QString sid;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> buffer(size);
        LPWSTR text = nullptr;
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = QString::fromWCharArray(text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
    if (sid.isEmpty()) {
        fail(QStringLiteral("cannot read the user's SID"));
    }
    return sid;
#else
    // The uid, not the name from the environment, which any process may change.
    return QString::number(::getuid());
#endif
}

// Where the lock file lives: private to the user where the platform has such
// a place, so that no other user can take or fake our lock.
QString lockDirectory(SingleApplication::Options options) {
    if (options.testFlag(SingleApplication::System)) {
        return QDir::tempPath();
    }
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

} // namespace

QString SingleApplication::instanceKey(Options options) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QCoreApplication::applicationName().toUtf8());
    hash.addData(QByteArray(1, '\0'));
    hash.addData(QCoreApplication::organizationName().toUtf8());
    if (!options.testFlag(ExcludeAppVersion)) {
        hash.addData(QByteArray(1, '\0'));
        hash.addData(QCoreApplication::applicationVersion().toUtf8());
    }
    if (!options.testFlag(ExcludeAppPath)) {
        hash.addData(QByteArray(1, '\0'));
        hash.addData(QCoreApplication::applicationFilePath().toUtf8());
    }
    if (options.testFlag(User) || !options.testFlag(System)) {
        hash.addData(QByteArray(1, '\0'));
        hash.addData(userIdentity().toUtf8());
    }
    return QString::fromLatin1(hash.result().toHex().left(32));
}

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, Options options, int timeout)
    : QApplication(argc, argv) {
    const QString key = instanceKey(options);
    const QString directory = lockDirectory(options);
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        fail(QStringLiteral("no directory for the instance lock"));
    }
    const QString base = QDir(directory).filePath(QStringLiteral("oxiv-") + key);

#ifdef Q_OS_WIN
    // Named pipes are machine-wide; the key carries the user's SID. The server
    // only lets its own user connect (UserAccessOption below).
    const QString socketName = QStringLiteral("oxiv-") + key;
#else
    // In the user's runtime folder, which Qt accepts only when it is the
    // user's own and closed to others (0700).
    const QString socketName = base + QStringLiteral(".socket");
#endif

    lock_ = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Only a lock whose process is gone is stale; age never makes it so,
    // since a primary holds it for its whole life.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        becomePrimary(socketName);
        return;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        fail(QStringLiteral("cannot create the instance lock in ") + directory);
    }

    QString host;
    QString application;
    lock_->getLockInfo(&primaryPid_, &host, &application);
    if (options.testFlag(SecondaryNotification)) {
        notifyPrimary(socketName, timeout);
    }
    if (!allowSecondary) {
        std::exit(EXIT_SUCCESS);
    }
}

SingleApplication::~SingleApplication() {
    if (server_) {
        server_->close();
    }
    if (lock_ && primary_) {
        lock_->unlock();
    }
}

void SingleApplication::becomePrimary(const QString& socketName) {
    primary_ = true;
    primaryPid_ = QCoreApplication::applicationPid();
    // Holding the lock, any socket left there is a crashed primary's.
    QLocalServer::removeServer(socketName);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketName)) {
        fail(QStringLiteral("cannot listen on ") + socketName + QStringLiteral(": ") + server_->errorString());
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleApplication::onNewConnection);
}

void SingleApplication::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->canReadLine()) {
                if (socket->readLine() == STARTED_MESSAGE) {
                    emit instanceStarted();
                }
                socket->disconnectFromServer();
            } else if (socket->bytesAvailable() > STARTED_MESSAGE.size()) {
                socket->disconnectFromServer();
            }
        });
    }
}

void SingleApplication::notifyPrimary(const QString& socketName, int timeout) {
    // The primary may hold its lock a moment before it listens.
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    do {
        socket.connectToServer(socketName);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            break;
        }
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    if (socket.state() != QLocalSocket::ConnectedState) {
        return;
    }
    socket.write(STARTED_MESSAGE);
    socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime())));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(int(qMax<qint64>(0, deadline.remainingTime())));
    }
}
