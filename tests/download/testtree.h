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
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>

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
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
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

} // namespace testtree
