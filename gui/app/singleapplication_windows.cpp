#include "singleapplication_platform.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <memory>
#include <vector>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

namespace instance {

QString userIdentity() {
    // The SID of the process token: the user name in the environment is the
    // caller's to choose, and pipe names are machine-wide.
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
    return sid;
}

QString privateDirectory(QString* problem) {
    // The user's own temporary folder, under the profile.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        *problem = QStringLiteral("no temporary folder of the user's (%1)").arg(directory);
        return QString();
    }
    return directory;
}

QString socketName(const QString&, const QString& key) {
    // Named pipes are machine-wide; the key carries the user's SID. The server
    // only lets its own user connect (UserAccessOption).
    return QStringLiteral("oxiv-") + key;
}

QLocalServer::SocketOptions serverOptions() {
    // Named pipes are machine-wide: only the user's own processes may connect.
    return QLocalServer::UserAccessOption;
}

void allowForeground(qint64 primaryPid) {
    AllowSetForegroundWindow(static_cast<DWORD>(primaryPid));
}

struct Lock::Data {
    explicit Data(const QString& path) : file(path) {}
    QLockFile file;
};

Lock::Lock(const QString& path) : d_(new Data(path)) {
    // Only a lock whose process is gone is stale; age never makes it so,
    // since a primary holds it for its whole life.
    d_->file.setStaleLockTime(0);
}

Lock::~Lock() {
    delete d_;
}

Lock::Result Lock::tryLock() {
    if (d_->file.tryLock(0)) {
        return Acquired;
    }
    return d_->file.error() == QLockFile::LockFailedError ? Held : Failed;
}

qint64 Lock::holderPid() const {
    qint64 pid = 0;
    QString host;
    QString application;
    return d_->file.getLockInfo(&pid, &host, &application) ? pid : 0;
}

} // namespace instance
