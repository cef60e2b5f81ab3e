// Small helpers for building and inspecting real directory trees.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace testtree {

constexpr qint64 MiB = 1024 * 1024;

// Deterministic, position-dependent bytes, so that a shifted or truncated copy never compares equal.
inline QByteArray pattern(qint64 size, int seed = 1) {
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[static_cast<int>(i)] = static_cast<char>(x);
    }
    return data;
}

inline void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<missing>");
    }
    return file.readAll();
}

inline void setTime(const QString& path, qint64 seconds) {
#ifdef _WIN32
    // Backup semantics open folders too.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                 FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path.toStdString();
    // 100 ns units since 1601.
    const quint64 ticks = (static_cast<quint64>(seconds) + 11644473600ull) * 10000000ull;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const BOOL set = SetFileTime(h, nullptr, &time, &time);
    CloseHandle(h);
    ASSERT_TRUE(set) << path.toStdString();
#else
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
#endif
}

inline qint64 timeOf(const QString& path) {
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

// Every entry below root, hidden ones included, as sorted relative paths; directories end in "/".
inline QStringList listTree(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString rel = QDir(root).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir()) {
            rel += "/";
        }
        entries << rel;
    }
    entries.sort();
    return entries;
}

// A symbolic link at link to target (absolute, or relative to the link's folder); false where none can be made.
inline bool makeSymbolicLink(const QString& target, const QString& link) {
#ifdef _WIN32
    const auto native = [](const QString& path) {
        return reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16());
    };
    const QString nativeLink = QDir::toNativeSeparators(link);
    const QString nativeTarget = QDir::toNativeSeparators(target);
    const bool directory = QFileInfo(QFileInfo(link).dir(), target).isDir();
    // Developer mode lets a user without the right to make links make them.
    CreateSymbolicLinkW(native(nativeLink), native(nativeTarget),
                        (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Some implementations report success and make nothing: only a reparse point counts.
    const DWORD attributes = GetFileAttributesW(native(nativeLink));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    return QFile::link(target, link);
#endif
}

// Why a test of links may skip: only on Windows can making one be refused (wine makes none).
#ifdef _WIN32
constexpr bool symbolicLinksMayBeMissing = true;
#else
constexpr bool symbolicLinksMayBeMissing = false;
#endif

#ifndef _WIN32
inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file system mounted for one test, unmounted again when it goes.
class Mount {
public:
    // A size-limited tmpfs; nullptr when mounting is not allowed here.
    static std::unique_ptr<Mount> tmpfs(const QString& dir, const std::string& size) {
        QDir().mkpath(dir);
        if (!run("mount -t tmpfs -o size=" + size + " tmpfs '" + dir.toStdString() + "'")) {
            return nullptr;
        }
        return std::unique_ptr<Mount>(new Mount(dir));
    }
    // An ext2 image on a loop device; nullptr without loop devices or mount rights.
    static std::unique_ptr<Mount> ext2(const QString& image, const QString& dir, int megabytes) {
        QDir().mkpath(dir);
        const std::string img = "'" + image.toStdString() + "'";
        if (!run("truncate -s " + std::to_string(megabytes) + "M " + img) || !run("mke2fs -q -F -b 4096 " + img) ||
            !run("mount -o loop " + img + " '" + dir.toStdString() + "'")) {
            return nullptr;
        }
        return std::unique_ptr<Mount>(new Mount(dir));
    }
    ~Mount() { run("umount '" + dir_.toStdString() + "'"); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    explicit Mount(const QString& dir) : dir_(dir) {}
    QString dir_;
};

// Every line of /proc/self/mountinfo naming dir as a mount point.
inline bool isMountPoint(const QString& dir) {
    QFile info("/proc/self/mountinfo");
    if (!info.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted = " " + QFile::encodeName(dir) + " ";
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (line.contains(wanted)) {
            return true;
        }
    }
    return false;
}

// The failing file system of faultyfs, mounted for one test.
class FaultyFs {
public:
    // nullptr without FUSE here.
    static std::unique_ptr<FaultyFs> mount(const QString& dir) {
        const QByteArray binary = qgetenv("OXIV_BIN_DIR") + "/faultyfs";
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access(binary.constData(), X_OK) != 0) {
            return nullptr;
        }
        QDir().mkpath(dir);
        const QByteArray target = QFile::encodeName(dir);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(binary.constData(), binary.constData(), target.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::unique_ptr<FaultyFs> fs(new FaultyFs(dir, pid));
        // Bounded: a helper that cannot mount ends, and so does the wait.
        for (int i = 0; i < 5000 && !isMountPoint(dir); ++i) {
            int status;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                fs->pid_ = -1;
                return nullptr;
            }
            QThread::msleep(2);
        }
        return isMountPoint(dir) ? std::move(fs) : nullptr;
    }
    ~FaultyFs() {
        run("fusermount3 -u '" + dir_.toStdString() + "'");
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FaultyFs(const FaultyFs&) = delete;
    FaultyFs& operator=(const FaultyFs&) = delete;

private:
    FaultyFs(const QString& dir, pid_t pid) : dir_(dir), pid_(pid) {}
    QString dir_;
    pid_t pid_;
};

// Root reads any folder; without these capabilities its permissions count as for anyone else.
class WithoutDacOverride {
public:
    WithoutDacOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutDacOverride() {
        if (active_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};
#endif

} // namespace testtree
