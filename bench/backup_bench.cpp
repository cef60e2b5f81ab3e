// Backup throughput against cp -a + sync and rsync -a + sync on the same trees and disk, and the cost of the
// read-back against a plain read of the copy. Usage: backup_bench [work-dir] [large-MiB-each] [small-count]
#include "downloadmodel.h"
#include "fileio.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

void writeFile(const QString& path, qint64 size, quint32 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray block(static_cast<int>(qMin(size, MiB)), Qt::Uninitialized);
    quint32 x = 2463534242u + seed;
    for (qint64 left = size; left > 0;) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        const qint64 n = qMin(left, static_cast<qint64>(block.size()));
        file.write(block.constData(), n);
        left -= n;
    }
}

QStringList filesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    return files;
}

qint64 plainRead(const QStringList& files) {
    QByteArray buffer(static_cast<int>(MiB), Qt::Uninitialized);
    qint64 total = 0;
    for (const QString& path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qint64 n;
            while ((n = file.read(buffer.data(), MiB)) > 0) {
                total += n;
            }
        }
    }
    return total;
}

qint64 uncachedRead(const QStringList& files) {
    fileio::UncachedReader reader;
    qint64 total = 0;
    for (const QString& path : files) {
        if (reader.open(path)) {
            qint64 n;
            while ((n = reader.read()) > 0) {
                total += n;
            }
            reader.close();
        }
    }
    return total;
}

double seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}
double rate(qint64 bytes, double s) {
    return s > 0 ? static_cast<double>(bytes) / MiB / s : 0.0;
}

double shell(const std::string& command) {
    QElapsedTimer t;
    t.start();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    return seconds(t);
}

void benchTree(const QString& name, const QString& source, const QString& work, qint64 bytes) {
    const QString out = work + "/out-" + name;
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    plainRead(filesBelow(source)); // same warm source for every tool
    std::system("sync");

    DownloadModel model;
    QElapsedTimer total;
    double copyEnd = -1;
    total.start();
    const bool ok = model.backup(
        source, out, QDateTime::currentDateTime(),
        [&](const Progress& p) {
            if (p.verifying && copyEnd < 0) {
                copyEnd = seconds(total);
            }
            return false;
        },
        nullptr);
    const double backupTime = seconds(total);
    if (!ok) {
        std::fprintf(stderr, "backup did not finish\n");
        return;
    }
    if (copyEnd < 0) {
        copyEnd = backupTime;
    }
    const double verifyTime = backupTime - copyEnd;

    const std::string src = "'" + source.toStdString() + "'";
    const std::string dst = "'" + out.toStdString();
    const double cpTime = shell("cp -a " + src + " " + dst + "/cp' && sync");
    const double rsyncTime = shell("rsync -a " + src + "/ " + dst + "/rsync/' && sync");

    QStringList copies;
    for (const QString& entry : QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry != "cp" && entry != "rsync") {
            copies = filesBelow(out + "/" + entry);
        }
    }
    QElapsedTimer t;
    t.start();
    plainRead(copies);
    const double cachedTime = seconds(t);
    t.restart();
    uncachedRead(copies);
    const double uncachedTime = seconds(t);

    std::printf("\n%s: %lld files, %.1f MiB\n", qPrintable(name), static_cast<long long>(copies.size()),
                static_cast<double>(bytes) / MiB);
    std::printf("  backup (copy+fsync+verify) %8.3f s %9.1f MiB/s\n", backupTime, rate(bytes, backupTime));
    std::printf("    copy phase               %8.3f s %9.1f MiB/s\n", copyEnd, rate(bytes, copyEnd));
    std::printf("    verification             %8.3f s %9.1f MiB/s\n", verifyTime, rate(bytes, verifyTime));
    std::printf("  cp -a; sync                %8.3f s %9.1f MiB/s   backup/cp    = %.2f\n", cpTime, rate(bytes, cpTime),
                cpTime > 0 ? backupTime / cpTime : 0.0);
    std::printf("  rsync -a; sync             %8.3f s %9.1f MiB/s   backup/rsync = %.2f\n", rsyncTime,
                rate(bytes, rsyncTime), rsyncTime > 0 ? backupTime / rsyncTime : 0.0);
    std::printf("  plain read of the copy     %8.3f s %9.1f MiB/s   verify/read  = %.2f (page cache)\n", cachedTime,
                rate(bytes, cachedTime), cachedTime > 0 ? verifyTime / cachedTime : 0.0);
    std::printf("  uncached read, no hash     %8.3f s %9.1f MiB/s   verify/read  = %.2f\n", uncachedTime,
                rate(bytes, uncachedTime), uncachedTime > 0 ? verifyTime / uncachedTime : 0.0);
    QDir(out).removeRecursively();
}

} // namespace

int main(int argc, char** argv) {
    const QString work =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/backup_bench.tmp").absolutePath();
    const qint64 largeMiB = argc > 2 ? std::atoll(argv[2]) : 64;
    const int smallCount = argc > 3 ? std::atoi(argv[3]) : 3000;
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    std::printf("work folder %s (sources and copies on the same disk)\n", qPrintable(work));

    const QString large = work + "/large";
    QDir().mkpath(large + "/DCIM");
    for (int i = 0; i < 4; ++i) {
        writeFile(large + QString("/DCIM/clip%1.mp4").arg(i), largeMiB * MiB, static_cast<quint32>(i));
    }
    benchTree("few large files", large, work, 4 * largeMiB * MiB);

    const QString small = work + "/small";
    qint64 smallBytes = 0;
    for (int i = 0; i < smallCount; ++i) {
        const QString dir = small + QString("/DCIM/%1CAM").arg(100 + i / 500);
        if (i % 500 == 0) {
            QDir().mkpath(dir);
        }
        const qint64 size = 4096 + (i * 7919) % 28672;
        writeFile(dir + QString("/img%1.jpg").arg(i), size, static_cast<quint32>(i));
        smallBytes += size;
    }
    benchTree("thousands of small files", small, work, smallBytes);

    QDir(work).removeRecursively();
    return 0;
}
