// How soon a plugged card shows in the device watcher's list, and how soon an
// unplugged one leaves it: a card served by cardsim on a loop device, its file
// system mounted and unmounted with fusefat at random phases against the
// 2000 ms scan. The peer is the same watcher without the system's events (the
// periodic scan alone). Also the watcher's CPU use while idle with no card.
// Linux, as root. Prints figures only.
// Usage: plug_bench [plugs] [idle seconds]
#include "devicewatcher.h"
#include "servedcard.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int SCAN_MS = 2000;
constexpr auto WAIT_LIMIT = std::chrono::seconds(15);

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// When the folder entered and left the mount table and the watcher's list.
class Timeline {
public:
    explicit Timeline(std::string folder) : folder_(std::move(folder)) {}

    void table(bool present) { note(present, inTable_, tableAt_); }
    void list(bool present) { note(present, inList_, listAt_); }

    bool listed(const DeviceList& devices) const {
        return std::any_of(devices.begin(), devices.end(),
                           [&](const Device& d) { return d.path.toStdString() == folder_; });
    }
    const std::string& folder() const { return folder_; }

    // Waits until both show the folder present (or both absent); the time from
    // the table's change to the list's, or a negative value after the limit.
    double waitFor(bool present) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, WAIT_LIMIT, [&] { return inTable_ == present && inList_ == present; })) {
            return -1;
        }
        return ms(listAt_ - tableAt_);
    }

private:
    void note(bool present, bool& state, Clock::time_point& at) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (state != present) {
            state = present;
            at = now;
            changed_.notify_all();
        }
    }

    std::string folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inTable_ = false;
    bool inList_ = false;
    Clock::time_point tableAt_;
    Clock::time_point listAt_;
};

// Dates the mount table's changes independently of the watcher (the same
// kernel notice, on a thread of its own that does nothing else).
class TableObserver {
public:
    explicit TableObserver(Timeline& timeline) : timeline_(timeline), thread_([this] { run(); }) {}
    std::atomic<int> changes{0};
    ~TableObserver() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        const std::string needle = " " + timeline_.folder() + " ";
        while (!stop_ && fd >= 0) {
            pollfd p{fd, POLLPRI, 0};
            if (poll(&p, 1, 50) > 0) {
                ++changes;
                timeline_.table(e2e::readFile("/proc/self/mountinfo").find(needle) != std::string::npos);
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    Timeline& timeline_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class CountingFactory : public DeviceModelFactory {
public:
    std::atomic<int> scans{0};
    DeviceList scanDevices() override {
        ++scans;
        return DeviceModelFactory::scanDevices();
    }
};

struct Figures {
    std::vector<double> toList;   // mount in the table to card in the list
    std::vector<double> fromTool; // fusefat started to card in the list
    std::vector<double> toGone;   // unmount in the table to card out of the list
    int failures = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

Figures plugs(e2e::ServedCard& card, const std::string& folder, DeviceEventsMaker events, int count,
              std::mt19937& random) {
    Figures figures;
    Timeline timeline(folder);
    TableObserver observer(timeline);
    auto* factory = new CountingFactory;
    DeviceWatcher watcher(SCAN_MS, factory, nullptr, std::move(events));
    QObject::connect(
        &watcher, &DeviceWatcher::recognizedDevicesChanged, &watcher,
        [&](const DeviceList& devices) { timeline.list(timeline.listed(devices)); }, Qt::DirectConnection);
    watcher.start();

    std::uniform_int_distribution<int> phase(0, SCAN_MS - 1);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        const Clock::time_point started = Clock::now();
        std::string error;
        if (card.mountView(&error).empty()) {
            std::fprintf(stderr, "plug_bench: %s\n", error.c_str());
            ++figures.failures;
            continue;
        }
        const double toList = timeline.waitFor(true);
        if (toList < 0) {
            ++figures.failures;
        } else {
            figures.toList.push_back(toList);
            figures.fromTool.push_back(ms(Clock::now() - started));
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        card.unmountView();
        const double toGone = timeline.waitFor(false);
        if (toGone < 0) {
            ++figures.failures;
        } else {
            figures.toGone.push_back(toGone);
        }
    }
    watcher.stop();
    return figures;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Idle {
    double percent; // of one core
    int scans;
    int tableChanges; // by anyone on this machine
};

Idle idle(DeviceEventsMaker events, int seconds) {
    Timeline timeline("/nonexistent");
    auto* factory = new CountingFactory;
    DeviceWatcher watcher(SCAN_MS, factory, nullptr, std::move(events));
    watcher.start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Its thread sleeps in poll; the figure is the watcher's.
    TableObserver observer(timeline);
    const int scansBefore = factory->scans;
    const double cpuBefore = cpuSeconds();
    const Clock::time_point started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const int scans = factory->scans - scansBefore;
    watcher.stop();
    return {100.0 * cpu / wall, scans, observer.changes};
}

void printIdle(const char* where, int seconds) {
    const Idle withEvents = idle(createSystemDeviceEvents, seconds);
    const Idle peer = idle(DeviceEventsMaker{}, seconds);
    std::printf("idle, no card, %d s, %s: with system events %.3f %% of a core (%d scans, %d mount-table changes), "
                "periodic scan (peer) %.3f %% (%d scans, %d changes); ratio %.2fx; goal < 0.5 %%: %s\n",
                seconds, where, withEvents.percent, withEvents.scans, withEvents.tableChanges, peer.percent, peer.scans,
                peer.tableChanges, peer.percent > 0 ? withEvents.percent / peer.percent : 0.0,
                withEvents.percent < 0.5 ? "met" : "MISSED");
}

void print(const char* name, const Figures& f) {
    std::printf("%-22s | %2zu plugs | mount->list median %7.1f ms worst %7.1f ms | fusefat start->list median "
                "%7.1f ms | unmount->gone median %7.1f ms worst %7.1f ms | %d failed\n",
                name, f.toList.size(), median(f.toList), worst(f.toList), median(f.fromTool), median(f.toGone),
                worst(f.toGone), f.failures);
}

} // namespace

int main(int argc, char** argv) {
    // While the process has one thread: a mount namespace of its own, which
    // no longer sees the mounts of the rest of the machine.
    if (argc > 2 && std::strcmp(argv[1], "--idle-private") == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::printf("idle in a mount namespace of its own: not possible here (%s)\n", std::strerror(errno));
            return 0;
        }
        QCoreApplication app(argc, argv);
        printIdle("a mount namespace of its own", std::max(1, std::atoi(argv[2])));
        return 0;
    }
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    std::string missing = e2e::loopMissing();
    if (missing.empty()) {
        missing = e2e::viewMissing();
    }
    if (!missing.empty()) {
        std::printf("plug_bench: skipped: %s\n", missing.c_str());
        return 0;
    }
    e2e::ServedCard card;
    const std::string served = card.setUp(e2e::Medium::LoopDevice);
    if (!served.empty()) {
        std::fprintf(stderr, "plug_bench: %s\n", served.c_str());
        return 1;
    }
    std::string error;
    const std::string folder = card.mountView(&error);
    if (folder.empty()) {
        std::fprintf(stderr, "plug_bench: %s\n", error.c_str());
        return 1;
    }
    card.unmountView();

    std::printf("plug_bench: a loop-device card mounted with fusefat, %d plugs at random phases against the %d ms "
                "scan\n",
                count, SCAN_MS);
    std::mt19937 random(20261219);
    const Figures events = plugs(card, folder, createSystemDeviceEvents, count, random);
    print("with system events", events);
    const Figures periodic = plugs(card, folder, DeviceEventsMaker{}, count, random);
    print("periodic scan (peer)", periodic);
    if (!events.toList.empty() && median(events.toList) > 0) {
        std::printf("peer/events: mount->list median %.1fx, worst %.1fx; unmount->gone median %.1fx\n",
                    median(periodic.toList) / median(events.toList), worst(periodic.toList) / worst(events.toList),
                    median(events.toGone) > 0 ? median(periodic.toGone) / median(events.toGone) : 0.0);
    }
    std::printf("goals: mount->list median <= 100 ms: %s, worst <= 250 ms: %s\n",
                median(events.toList) <= 100 ? "met" : "MISSED", worst(events.toList) <= 250 ? "met" : "MISSED");

    printIdle("the machine's mount table", idleSeconds);
    // Again where other programs' mounts do not reach: a quiet machine.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0) {
        const e2e::RunResult quiet = e2e::run({self, "--idle-private", std::to_string(idleSeconds)});
        std::fputs(quiet.status == 0 ? quiet.out.c_str() : quiet.describe().c_str(), stdout);
    }
    return events.failures + periodic.failures ? 1 : 0;
}
