/*
 * Decides at construction whether this process is the first of its kind, using a file lock for the
 * decision and a local socket only for the message. The options and application metadata are
 * hashed into a key, which names both lock and socket. Whoever gets the lock listens until
 * destruction and turns each valid greeting into instanceStarted. Whoever finds it held reads the
 * holder's pid, optionally sends the greeting, then exits or returns to the caller.
 */
#include "singleapplication.h"

#include "singleapplication_platform.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cstdlib>

namespace {

// What a secondary sends; anything else on the socket is ignored.
const QByteArray STARTED_MESSAGE = QByteArrayLiteral("instance-started\n");

// Being noreturn, it also keeps the constructor's Failed case from running on into Held.
[[noreturn]] void fail(const QString& what) {
    qCritical("SingleApplication: %s", qPrintable(what));
    std::exit(EXIT_FAILURE);
}

// Where the lock file lives: private to the user, so that no other user can
// take or fake our lock.
QString lockDirectory(SingleApplication::Options options) {
    if (options.testFlag(SingleApplication::System)) {
        return QDir::tempPath();
    }
    QString problem;
    const QString directory = instance::privateDirectory(&problem);
    if (directory.isEmpty()) {
        fail(QStringLiteral("no private folder for the instance lock: ") + problem);
    }
    return directory;
}

QString userIdentity() {
    const QString user = instance::userIdentity();
    if (user.isEmpty()) {
        fail(QStringLiteral("cannot read the user's identity"));
    }
    return user;
}

} // namespace

// Needs the application object, since applicationFilePath depends on it; names and version count
// only if set before this runs.
QString SingleApplication::instanceKey(Options options) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QCoreApplication::applicationName().toUtf8());
    // The zero byte keeps neighbouring fields apart: "ab" with "c" and "a" with "bc" would
    // otherwise hash alike.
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
    // User scope is the default: SecondaryNotification alone still mixes in the identity, and only
    // System without User leaves it out.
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
    const QString base = QDir(directory).filePath(QStringLiteral("oxiv-") + key);
    const QString socketName = instance::socketName(base, key);

    lock_ = std::make_unique<instance::Lock>(base + QStringLiteral(".lock"));
    switch (lock_->tryLock()) {
    case instance::Lock::Acquired:
        becomePrimary(socketName);
        return;
    case instance::Lock::Failed:
        fail(QStringLiteral("cannot create the instance lock in ") + directory);
    case instance::Lock::Held:
        break;
    }

    primaryPid_ = lock_->holderPid();
    if (options.testFlag(SecondaryNotification)) {
        notifyPrimary(socketName, timeout);
    }
    if (!allowSecondary) {
        std::exit(EXIT_SUCCESS);
    }
}

void SingleApplication::allowPrimaryForeground() const {
    instance::allowForeground(primaryPid_);
}

SingleApplication::~SingleApplication() {
    // Runs before lock_ is destroyed, so the socket is gone before another process can become
    // primary and listen under the same name. A secondary has no server.
    if (server_) {
        server_->close();
    }
}

void SingleApplication::becomePrimary(const QString& socketName) {
    primary_ = true;
    primaryPid_ = QCoreApplication::applicationPid();
    // Holding the lock, any socket left there is a crashed primary's.
    QLocalServer::removeServer(socketName);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(instance::serverOptions());
    if (!server_->listen(socketName)) {
        fail(QStringLiteral("cannot listen on ") + socketName + QStringLiteral(": ") + server_->errorString());
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleApplication::onNewConnection);
}

void SingleApplication::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A greeting may arrive in pieces: 11 of its 17 bytes match neither branch and wait
            // for the next readyRead. More than 17 without a newline cannot be a greeting, so the
            // connection ends.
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
    // Tries at least once, even with a timeout of 0. One deadline covers all stages: if connecting
    // takes 300 of 1000 ms, 700 remain for writing and disconnecting.
    do {
        socket.connectToServer(socketName);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            break;
        }
        // A missing socket fails at once, so without this pause the loop would spin.
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    // An unreachable primary is not an error; this process stays a secondary.
    if (socket.state() != QLocalSocket::ConnectedState) {
        return;
    }
    socket.write(STARTED_MESSAGE);
    // No event loop runs yet, so the waits must push the bytes out before the local socket is
    // destroyed.
    socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime())));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(int(qMax<qint64>(0, deadline.remainingTime())));
    }
}
