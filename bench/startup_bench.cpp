// Start-up of the desktop program against a bare widgets program built the
// same way, and the program's CPU use while idle with its periodic scan.
// Usage: startup_bench [runs] [idle seconds]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// The caller's environment with the runtime directory replaced, so that what a started program
// keeps there stays apart from the user's session.
QProcessEnvironment benchEnvironment(const QString& runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // Falls back to drawing without a screen only when neither variable is set; a platform chosen
    // by the caller is kept.
    if (!environment.contains(QStringLiteral("DISPLAY")) && !environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    return environment;
}

// Both lists grow together, one entry per successful run.
struct Figures {
    std::vector<double> ms;
    std::vector<long> kib;
};

// One start of a probe; false when it failed.
bool runProbe(const QString& program, const QString& runtimeDir, Figures* figures) {
    QProcess probe;
    probe.setProcessEnvironment(benchEnvironment(runtimeDir));
    probe.setWorkingDirectory(QFileInfo(program).absolutePath());
    probe.start(program, QStringList());
    // The wait also fails when the program could not be started, so that case needs no check of
    // its own.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), probe.readAllStandardError().constData());
        return false;
    }
    // An output of "412.3 65536" gives 412.3 ms and 65536 KiB. value() turns a missing field into
    // 0 instead of reading past the list.
    const QList<QByteArray> out = probe.readAllStandardOutput().trimmed().split(' ');
    figures->ms.push_back(out.value(0).toDouble());
    figures->kib.push_back(out.value(1).toLong());
    return true;
}

// Sorts a copy, so the caller keeps its order. With an even count it takes the upper of the two
// middle values: of 10 runs, the sixth smallest.
template <typename T> T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? T() : values[values.size() / 2];
}

// utime + stime of a process, in clock ticks.
double cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
    // split starts after the last one. Index 0 is then field 3 of the whole line, which puts utime
    // (field 14) at 11 and stime (field 15) at 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toDouble() + fields.value(12).toDouble();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 and is raised to 1, so there is at least one run, and
    // the idle time used as a divisor below is never 0.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 60;
    const QDir here(QCoreApplication::applicationDirPath());
    QTemporaryDir runtime;

    std::printf("Start-up to the first shown page, median of %d runs, the two programs alternating\n", runs);
    const QString full = here.filePath(QStringLiteral("startup_probe_oxiv"));
    const QString minimal = here.filePath(QStringLiteral("startup_probe_minimal"));
    Figures oxivFigures;
    Figures minimalFigures;
    // Alternating, so that a change in the machine's load falls on both alike.
    for (int i = 0; i < runs; ++i) {
        // The first failure ends the whole benchmark, so both medians rest on the same number of
        // runs.
        if (!runProbe(full, runtime.path(), &oxivFigures) || !runProbe(minimal, runtime.path(), &minimalFigures)) {
            return 1;
        }
    }
    const double oxivMs = median(oxivFigures.ms);
    const double minimalMs = median(minimalFigures.ms);
    std::printf("  %-20s %8.1f ms  %8ld KiB resident\n", "Oxiv start-up", oxivMs, median(oxivFigures.kib));
    std::printf("  %-20s %8.1f ms  %8ld KiB resident\n", "minimal Qt Widgets", minimalMs, median(minimalFigures.kib));
    std::printf("  ratio %.2f (goal at most 1.50)\n", minimalMs > 0 ? oxivMs / minimalMs : 0.0);

    const QString oxiv = QDir(QString::fromLocal8Bit(qgetenv("OXIV_BIN_DIR"))).filePath(QStringLiteral("Oxiv"));
    // A program found in the directory named by the environment wins over the one in the build
    // tree.
    const QString program = QFile::exists(oxiv) ? oxiv : here.filePath(QStringLiteral("../bin/Oxiv"));
    QProcess idle;
    idle.setProcessEnvironment(benchEnvironment(runtime.path()));
    idle.start(program, {QStringLiteral("--background")});
    if (!idle.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return 1;
    }
    // Past the start-up, then one measured stretch of scanning.
    QThread::sleep(3);
    const double before = cpuTicks(idle.processId());
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    // Read before the program is told to stop, so its shutdown is not counted.
    const double after = cpuTicks(idle.processId());
    idle.terminate();
    idle.waitForFinished(10000);
    // With 100 ticks per second, 30 ticks are 0.30 s; measured over 120 s, that prints as 0.150 s
    // per minute.
    const double cpuSeconds = (after - before) / double(sysconf(_SC_CLK_TCK));
    std::printf("Idle with the 2000 ms scan: %.3f s CPU per minute (measured over %d s)\n",
                cpuSeconds * 60.0 / idleSeconds, idleSeconds);
    return 0;
}
