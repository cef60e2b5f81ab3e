// The whole backup (copy, durable, read back) against its peers on the same trees and disk: `cp -a; sync` plus an
// uncached plain read of the copy; for a card-like slow source, one read of the source alone (the read-back of the
// copies runs while the card is read). With --slow also two backup folders on two file systems (the disk and a
// tmpfs) against one.
// Usage: backup_bench [work-dir] [large-MiB-each] [small-count] [--scale] [--slow | --slow-only] [--huge] [--rounds=N]
#include "downloadmodel.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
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
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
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

// Drops the files' clean pages, so that the next plain read goes to the disk (the peer of the read-back).
void dropCache(const QStringList& files) {
    for (const QString& path : files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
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

// Peak resident memory since the last reset, in KiB.
long peakKiB() {
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                return line.mid(6).trimmed().split(' ').value(0).toLong();
            }
        }
    }
    return -1;
}
void resetPeak() {
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

struct Result {
    double backup = 0;
    double copy = 0;
    double verify = 0;
    long peakGrowthKiB = 0;
};

Result runBackup(const QString& source, const QString& out, const QString& second = QString()) {
    DownloadModel model;
    model.setSecondDestination(second);
    Result r;
    const long before = (resetPeak(), peakKiB());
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
    r.backup = seconds(total);
    r.peakGrowthKiB = peakKiB() - before;
    if (!ok) {
        std::fprintf(stderr, "backup did not finish\n");
        std::exit(1);
    }
    r.copy = copyEnd < 0 ? r.backup : copyEnd;
    r.verify = r.backup - r.copy;
    return r;
}

QStringList copiesIn(const QString& out) {
    for (const QString& entry : QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry != "cp") {
            QStringList files = filesBelow(out + "/" + entry);
            files.removeAll(out + "/" + entry + "/" + DownloadModel::MANIFEST_NAME);
            return files;
        }
    }
    return {};
}

// slowSource: the source is throttled like a card; its cache is dropped before every reader instead of warmed.
int repeats = 4;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One round: the backup, then its peers on the same tree, each from the same state of the caches. Freed blocks
// of the previous round are discarded first, so that no round pays for another's deletions.
struct Round {
    Result backup;
    double cp = 0;
    double readCopy = 0;
    double readSource = 0;
};

// Whoever runs first after the tree was made pays for the file system's leftovers (journal, write-back of the
// creation), so the rounds take turns.
Round benchRound(const QString& source, const QStringList& sourceFiles, const QString& out, bool slowSource,
                 bool peerFirst) {
    const auto prepareSource = [&] {
        if (slowSource) {
            dropCache(sourceFiles);
        } else {
            plainRead(sourceFiles); // the same warm source for every tool
        }
        std::system("sync; fstrim / >/dev/null 2>&1");
    };
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    Round r;
    const auto runCp = [&] {
        prepareSource();
        r.cp = shell("cp -a '" + source.toStdString() + "' '" + out.toStdString() + "/cp' && sync");
    };
    if (peerFirst) {
        runCp();
    }
    prepareSource();
    r.backup = runBackup(source, out);
    if (!peerFirst) {
        runCp();
    }

    const QStringList copies = copiesIn(out);
    dropCache(copies);
    QElapsedTimer t;
    t.start();
    plainRead(copies);
    r.readCopy = seconds(t);
    if (slowSource) {
        dropCache(sourceFiles);
        t.restart();
        plainRead(sourceFiles);
        r.readSource = seconds(t);
    }
    QDir(out).removeRecursively();
    return r;
}

// slowSource: the source is throttled like a card; its cache is dropped before every reader instead of warmed.
// Every figure is the median of the rounds.
void benchTree(const QString& name, const QString& source, const QString& work, qint64 bytes, double goal,
               bool slowSource) {
    const QString out = work + "/out-" + name.left(5);
    const QStringList sourceFiles = filesBelow(source);
    std::vector<double> backup, copy, verify, cp, readCopy, readSource, ratio;
    long peak = 0;
    for (int k = 0; k < repeats; ++k) {
        const Round r = benchRound(source, sourceFiles, out, slowSource, k % 2 == 1);
        backup.push_back(r.backup.backup);
        copy.push_back(r.backup.copy);
        verify.push_back(r.backup.verify);
        cp.push_back(r.cp);
        readCopy.push_back(r.readCopy);
        readSource.push_back(r.readSource);
        ratio.push_back(r.backup.backup / (slowSource ? r.readSource : r.cp + r.readCopy));
        peak = std::max(peak, r.backup.peakGrowthKiB);
    }

    std::printf("\n%s: %lld files, %.1f MiB (median of %d rounds)\n", qPrintable(name),
                static_cast<long long>(sourceFiles.size()), static_cast<double>(bytes) / MiB, repeats);
    std::printf("  backup (copy, durable, verify) %8.3f s %9.1f MiB/s\n", median(backup), rate(bytes, median(backup)));
    std::printf("    copy phase                   %8.3f s %9.1f MiB/s\n", median(copy), rate(bytes, median(copy)));
    std::printf("    verification                 %8.3f s %9.1f MiB/s\n", median(verify), rate(bytes, median(verify)));
    std::printf("  cp -a; sync                    %8.3f s %9.1f MiB/s\n", median(cp), rate(bytes, median(cp)));
    std::printf("  uncached plain read of copy    %8.3f s %9.1f MiB/s\n", median(readCopy),
                rate(bytes, median(readCopy)));
    std::printf("  peak memory growth             %8.1f MiB\n", static_cast<double>(peak) / 1024);
    if (slowSource) {
        std::printf("  uncached read of the source    %8.3f s %9.1f MiB/s\n", median(readSource),
                    rate(bytes, median(readSource)));
        std::printf("  backup / read source = %.2f (goal <= %.2f)\n", median(ratio), goal);
    } else {
        std::printf("  backup / (cp -a; sync + read copy) = %.2f (goal <= %.2f)\n", median(ratio), goal);
    }
    std::fflush(stdout);
}

// The card read once and written to two backup folders on two file systems (the work folder's disk and a tmpfs)
// against one folder on the disk, each from an uncached card.
void benchTwoFolders(const QString& source, const QString& work, qint64 bytes) {
    const QString out = work + "/out-one";
    const QString memory = work + "/out-tmpfs";
    QDir().mkpath(memory);
    if (shell("mount -t tmpfs -o size=" + std::to_string(2 * bytes / MiB + 64) + "m tmpfs '" + memory.toStdString() +
              "'") < 0) {
        std::printf("\nno tmpfs here for the second backup folder\n");
        return;
    }
    const QStringList sourceFiles = filesBelow(source);
    std::vector<double> one;
    std::vector<double> two;
    std::vector<double> ratio;
    for (int k = 0; k < repeats; ++k) {
        double times[2] = {0, 0};
        for (int j = 0; j < 2; ++j) {
            // The rounds take turns at who goes first.
            const bool both = (j == 0) == (k % 2 == 1);
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            QDir(memory).removeRecursively();
            QDir().mkpath(memory);
            dropCache(sourceFiles);
            std::system("sync; fstrim / >/dev/null 2>&1");
            times[both ? 1 : 0] = runBackup(source, out, both ? memory : QString()).backup;
        }
        one.push_back(times[0]);
        two.push_back(times[1]);
        ratio.push_back(times[1] / times[0]);
    }
    QDir(out).removeRecursively();
    shell("umount '" + memory.toStdString() + "'");
    std::printf("\ntwo backup folders (disk and tmpfs), card-like source: %.1f MiB (median of %d rounds)\n",
                static_cast<double>(bytes) / MiB, repeats);
    std::printf("  backup into one folder         %8.3f s %9.1f MiB/s\n", median(one), rate(bytes, median(one)));
    std::printf("  backup into two folders        %8.3f s %9.1f MiB/s\n", median(two), rate(bytes, median(two)));
    std::printf("  two folders / one = %.2f (goal <= 1.15)\n", median(ratio));
    std::fflush(stdout);
}

qint64 makeSmallTree(const QString& root, int count, int perFolder) {
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        const QString dir = root + QString("/DCIM/%1CAM").arg(100 + i / perFolder);
        if (i % perFolder == 0) {
            QDir().mkpath(dir);
        }
        const qint64 size = 4096 + (i * 7919) % 28672;
        writeFile(dir + QString("/img%1.jpg").arg(i), size, static_cast<quint32>(i));
        bytes += size;
    }
    return bytes;
}

// A source read at about a card's speed: an ext4 image on a loop device whose reads this process's block
// cgroup throttles. Root only; returns the mounted folder or an empty string.
QString throttledSource(const QString& work, qint64 bytesPerSecond) {
    const std::string image = (work + "/slow.img").toStdString();
    const std::string dir = (work + "/slow").toStdString();
    QDir().mkpath(work + "/slow");
    if (shell("truncate -s 1200M '" + image + "' && mkfs.ext4 -q -F '" + image + "' && mount -o loop '" + image +
              "' '" + dir + "'") < 0) {
        return QString();
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        return QString();
    }
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::string pid = std::to_string(::getpid());
    const std::string rate = std::to_string(bytesPerSecond);
    // cgroup v1 blkio, else v2 io.
    const bool v1 = shell("mkdir -p /sys/fs/cgroup/blkio/oxivbench && echo '" + device + " " + rate +
                          "' > /sys/fs/cgroup/blkio/oxivbench/blkio.throttle.read_bps_device && echo " + pid +
                          " > /sys/fs/cgroup/blkio/oxivbench/cgroup.procs 2>/dev/null") >= 0;
    if (!v1 && shell("mkdir -p /sys/fs/cgroup/oxivbench && echo +io > /sys/fs/cgroup/cgroup.subtree_control && "
                     "echo '" +
                     device + " rbps=" + rate + "' > /sys/fs/cgroup/oxivbench/io.max && echo " + pid +
                     " > /sys/fs/cgroup/oxivbench/cgroup.procs") < 0) {
        shell("umount '" + dir + "'");
        return QString();
    }
    return work + "/slow";
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    QStringList options;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        (a.startsWith("--") ? options : args) << a;
    }
    const QString work = QDir(args.value(0, QDir::currentPath() + "/backup_bench.tmp")).absolutePath();
    const qint64 largeMiB = args.value(1, "64").toLongLong();
    const int smallCount = args.value(2, "5000").toInt();
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    std::printf("work folder %s (sources and copies on the same disk)\n", qPrintable(work));
    std::printf("options: --scale (10 000 and 100 000 files), --slow (a source throttled to 90 MB/s, and two backup "
                "folders on it, root), "
                "--slow-only (that without the trees on the disk), --huge (a 4.5 GiB file), --rounds=N (default 4)\n");
    for (const QString& o : options) {
        if (o.startsWith("--rounds=")) {
            repeats = std::max(1, o.mid(9).toInt());
        }
    }

    const bool fast = !options.contains("--slow-only");
    const QString large = work + "/large";
    if (fast) {
        QDir().mkpath(large + "/DCIM");
        for (int i = 0; i < 4; ++i) {
            writeFile(large + QString("/DCIM/clip%1.mp4").arg(i), largeMiB * MiB, static_cast<quint32>(i));
        }
        benchTree("few large files", large, work, 4 * largeMiB * MiB, 1.0, false);
        QDir(large).removeRecursively();

        const QString small = work + "/small";
        const qint64 smallBytes = makeSmallTree(small, smallCount, 500);
        benchTree("many small files", small, work, smallBytes, 1.05, false);
        QDir(small).removeRecursively();
    }

    if (options.contains("--scale")) {
        // Linear time and bounded memory: the same tree shape at two sizes, 100 files a folder, each against its
        // peer on the same tree, since the disk's own cost per file need not be linear.
        double perFile[2] = {0, 0};
        double ratio[2] = {0, 0};
        const int counts[2] = {10000, 100000};
        for (int k = 0; k < 2; ++k) {
            const QString tree = work + "/scale";
            makeSmallTree(tree, counts[k], 100);
            std::system("sync");
            const QString out = work + "/out-scale";
            QDir().mkpath(out);
            const Result r = runBackup(tree, out);
            const double cpTime = shell("cp -a '" + tree.toStdString() + "' '" + out.toStdString() + "/cp' && sync");
            const QStringList copies = copiesIn(out);
            dropCache(copies);
            QElapsedTimer t;
            t.start();
            plainRead(copies);
            const double readCopy = seconds(t);
            perFile[k] = r.backup / counts[k] * 1e6;
            ratio[k] = r.backup / (cpTime + readCopy);
            std::printf("\n%d files in %d folders: backup %.3f s (copy %.3f s, verification %.3f s), %.1f us a "
                        "file; cp -a; sync %.3f s, uncached read %.3f s; backup / peer = %.2f; peak memory growth "
                        "%.1f MiB (goal <= 64 MiB at 100 000)\n",
                        counts[k], counts[k] / 100, r.backup, r.copy, r.verify, perFile[k], cpTime, readCopy, ratio[k],
                        static_cast<double>(r.peakGrowthKiB) / 1024);
            std::fflush(stdout);
            QDir(out).removeRecursively();
            QDir(tree).removeRecursively();
        }
        std::printf("time a file at 100 000 / at 10 000 = %.2f; against the peer %.2f (linear: about 1)\n",
                    perFile[1] / perFile[0], ratio[1] / ratio[0]);
    }

    if (options.contains("--huge")) {
        const QString huge = work + "/huge";
        QDir().mkpath(huge);
        const qint64 hugeBytes = 4608 * MiB;
        writeFile(huge + "/clip.mov", hugeBytes, 7);
        benchTree("one file above 4 GiB", huge, work, hugeBytes, 1.15, false);
        QDir(huge).removeRecursively();
    }

    if (options.contains("--slow") || options.contains("--slow-only")) {
        const QString slow = throttledSource(work, 90 * 1000 * 1000);
        if (slow.isEmpty()) {
            std::printf("\nno throttled source here (needs root, loop devices and a block cgroup)\n");
        } else {
            QDir().mkpath(slow + "/DCIM");
            for (int i = 0; i < 4; ++i) {
                writeFile(slow + QString("/DCIM/clip%1.mp4").arg(i), 128 * MiB, static_cast<quint32>(i));
            }
            makeSmallTree(slow + "/small", 1000, 250);
            std::system("sync");
            const qint64 bytes = 512 * MiB + 1000 * (4096 + 14336);
            benchTree("card-like source at 90 MB/s", slow, work, bytes, 1.1, true);
            benchTwoFolders(slow, work, bytes);
            shell("umount '" + slow.toStdString() + "'");
        }
    }

    QDir(work).removeRecursively();
    return 0;
}
