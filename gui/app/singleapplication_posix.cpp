#include "singleapplication_platform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Ours alone: a folder of this user, not a link to one, that nobody else may
// enter. Anyone can make a folder under a name we would choose in /tmp.
bool isPrivateDirectory(const QString& path, QString* why) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        *why = path + QStringLiteral(": ") + systemError();
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = path + QStringLiteral(" is not a folder");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *why = QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(info.st_uid);
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        *why = QStringLiteral("%1 is open to other users (mode %2)")
                   .arg(path)
                   .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

QString userName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

// A file of ours that no one else can have written.
bool readOwnFile(int fd, QByteArray* text) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0 ||
        info.st_size > 4096) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    if (got < 0) {
        return false;
    }
    *text = QByteArray(buffer, int(got));
    return true;
}

// Where both the usual folders are taken: a folder of our own made with
// mkdtemp, its name kept in the user's cache folder so that every start of
// this user meets in the same one.
QString rememberedDirectory(QStringList* problems) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    struct stat info {};
    if (cache.isEmpty() || !QDir().mkpath(cache) || ::stat(native(cache).constData(), &info) != 0 ||
        info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        *problems << QStringLiteral("no cache folder of the user's own to keep a private folder's name in (%1)")
                         .arg(cache.isEmpty() ? QStringLiteral("none") : cache);
        return QString();
    }
    const QString record = QDir(cache).filePath(QStringLiteral("oxiv-runtime-folder"));
    // One start at a time reads and replaces the record.
    const int guard =
        ::open(native(record + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (guard < 0 || ::flock(guard, LOCK_EX) != 0) {
        *problems << record + QStringLiteral(".lock: ") + systemError();
        if (guard >= 0) {
            ::close(guard);
        }
        return QString();
    }
    QString directory;
    const int fd = ::open(native(record).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    QByteArray text;
    QString why;
    if (fd >= 0 && readOwnFile(fd, &text) && isPrivateDirectory(QFile::decodeName(text.trimmed()), &why)) {
        directory = QFile::decodeName(text.trimmed());
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (directory.isEmpty()) {
        QByteArray pattern = native(QDir::tempPath() + QStringLiteral("/oxiv-XXXXXX"));
        QByteArray temporary = native(record + QStringLiteral(".XXXXXX"));
        if (::mkdtemp(pattern.data()) == nullptr) {
            *problems << QStringLiteral("cannot make a private folder in %1: %2").arg(QDir::tempPath(), systemError());
        } else {
            const int out = ::mkstemp(temporary.data());
            const QByteArray line = pattern + '\n';
            const bool written = out >= 0 && ::write(out, line.constData(), size_t(line.size())) == line.size();
            if (out >= 0) {
                ::close(out);
            }
            if (written && ::rename(temporary.constData(), native(record).constData()) == 0) {
                directory = QFile::decodeName(pattern);
            } else {
                *problems
                    << QStringLiteral("cannot keep the private folder's name in %1: %2").arg(record, systemError());
                ::unlink(temporary.constData());
                ::rmdir(pattern.constData());
            }
        }
    }
    ::close(guard);
    return directory;
}

} // namespace

namespace instance {

QString userIdentity() {
    // The uid, not the name from the environment, which any process may change.
    return QString::number(::getuid());
}

QString privateDirectory(QString* problem) {
    QStringList problems;
    QString why;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        if (isPrivateDirectory(runtime, &why)) {
            return runtime;
        }
        problems << why;
    }
    // Qt's choice where the session gives none.
    const QString fallback = QDir::tempPath() + QStringLiteral("/runtime-") + userName();
    ::mkdir(native(fallback).constData(), 0700);
    if (isPrivateDirectory(fallback, &why)) {
        return fallback;
    }
    problems << why;
    const QString remembered = rememberedDirectory(&problems);
    if (!remembered.isEmpty()) {
        return remembered;
    }
    *problem = problems.join(QStringLiteral("; "));
    return QString();
}

QString socketName(const QString& base, const QString&) {
    // In the private folder: no other user can reach or replace it.
    return base + QStringLiteral(".socket");
}

QLocalServer::SocketOptions serverOptions() {
    // The folder is the user's alone (0700), so no one else reaches the
    // socket; Qt's own restriction would make, rename and remove a
    // temporary folder on every start, which costs milliseconds on disk.
    return QLocalServer::NoOptions;
}

void allowForeground(qint64) {}

// flock: the kernel lets go when the process ends however it ends, so a
// crashed primary leaves no lock to judge stale; the file stays, since
// removing it would let two processes lock two different files.
struct Lock::Data {
    QByteArray path;
    int fd = -1;
};

Lock::Lock(const QString& path) : d_(new Data{native(path)}) {}

Lock::~Lock() {
    if (d_->fd >= 0) {
        ::close(d_->fd);
    }
    delete d_;
}

Lock::Result Lock::tryLock() {
    const int fd = ::open(d_->path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return Failed;
    }
    d_->fd = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Held : Failed;
    }
    // Only for the secondaries to read; no sync, the lock is the kernel's.
    // Written over the last primary's and then cut to its length: emptying the
    // file first costs a journal commit on a disk's file system, a good part of
    // a millisecond at every start, and left a moment with no pid to read.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size() || ::ftruncate(fd, pid.size()) != 0) {
        return Failed;
    }
    return Acquired;
}

qint64 Lock::holderPid() const {
    char buffer[32] = {};
    if (d_->fd < 0 || ::pread(d_->fd, buffer, sizeof buffer - 1, 0) <= 0) {
        return 0;
    }
    return QByteArray(buffer).split('\n').value(0).toLongLong();
}

} // namespace instance
