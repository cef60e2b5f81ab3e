// DeviceWatcher with its real scan thread over a simulated card.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "deviceevents_linux.h"
#include "devicewatcher.h"
#include "qttest.h"

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

// The real scan over the simulated mount point, observable and optionally held
// at its start.
class ObservedFactory : public DeviceModelFactory {
public:
    std::atomic<int> scans{0};
    std::atomic<bool> inScan{false};
    std::atomic<bool> gated{false};
    QSemaphore gate;

    QList<VolumeEntry> listVolumes() override { return {{"E:/", "CAM01"}}; }
    DeviceList scanDevices() override {
        inScan = true;
        if (gated) {
            gate.acquire();
        }
        DeviceList result = DeviceModelFactory::scanDevices();
        ++scans;
        inScan = false;
        return result;
    }
};

// Signals arrive queued on the test's thread, so the counts need no lock.
struct SignalLog {
    QObject context;
    int changes = 0;
    int initialScans = 0;
    DeviceList last;

    explicit SignalLog(DeviceWatcher& watcher) {
        QObject::connect(&watcher, &DeviceWatcher::recognizedDevicesChanged, &context, [this](DeviceList list) {
            ++changes;
            last = list;
        });
        QObject::connect(&watcher, &DeviceWatcher::finishedInitialScan, &context, [this] { ++initialScans; });
    }
};

class WatcherTest : public ::testing::Test {
protected:
    testsupport::SimCard sim{sim::CardConfig{}, "E:"};
    ObservedFactory* factory = new ObservedFactory;
    DeviceWatcher watcher{10, factory};
    SignalLog log{watcher};

    // Lets queued signals arrive for a while; asserts nothing about time.
    static void settle(int ms) { QTest::qWait(ms); }
};

const Device CARD("E:", "CAM01", 1, false, CameraCard, 0);

} // namespace

TEST_F(WatcherTest, InitialScanThenEqualScansPublishOnce) {
    EXPECT_TRUE(watcher.isEnabled());
    EXPECT_TRUE(watcher.recognizedDevices().isEmpty());
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.initialScans == 1; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->scans >= 3; }));
    watcher.stop();
    settle(50);
    EXPECT_EQ(log.changes, 1);
    EXPECT_EQ(log.last, DeviceList{CARD});
    EXPECT_EQ(watcher.recognizedDevices(), DeviceList{CARD});
    EXPECT_EQ(log.initialScans, 1);
}

TEST_F(WatcherTest, DisablingWaitsForTheRunningScanAndStopsScanning) {
    factory->gated = true;
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->inScan.load(); }));

    std::atomic<bool> returned{false};
    bool scanRunningAtReturn = true;
    std::thread caller([&] {
        watcher.setEnabled(false);
        scanRunningAtReturn = factory->inScan;
        returned = true;
    });
    settle(50);
    EXPECT_FALSE(returned) << "setEnabled(false) returned during a scan";
    factory->gated = false;
    factory->gate.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return returned.load(); }));
    caller.join();
    EXPECT_FALSE(scanRunningAtReturn);
    EXPECT_FALSE(watcher.isEnabled());

    const int scansWhenDisabled = factory->scans;
    settle(200); // twenty periods
    EXPECT_EQ(factory->scans, scansWhenDisabled);

    watcher.setEnabled(true);
    EXPECT_TRUE(testsupport::waitFor([&] { return factory->scans > scansWhenDisabled; }));
    // The destructor stops the running thread.
}

TEST_F(WatcherTest, StopAndStartAgain) {
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.initialScans == 1 && log.changes == 1; }));
    watcher.stop();
    const int scansAtStop = factory->scans;
    settle(100);
    EXPECT_EQ(factory->scans, scansAtStop);

    // Same result after a restart: no change signal; the list survives.
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.initialScans == 2 && factory->scans > scansAtStop + 1; }));
    watcher.stop();
    settle(50);
    EXPECT_EQ(log.changes, 1);
    EXPECT_EQ(watcher.recognizedDevices(), DeviceList{CARD});

    // A pulled card shows on the next start.
    sim.card.pull();
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.changes == 2; }));
    EXPECT_TRUE(log.last.isEmpty());
    watcher.stop();
}

TEST_F(WatcherTest, StartWhileRunningAddsNoSecondSchedule) {
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.initialScans == 1; }));
    watcher.start();
    watcher.setEnabled(false);
    const int scansWhenDisabled = factory->scans;
    settle(100);
    EXPECT_EQ(factory->scans, scansWhenDisabled);
    EXPECT_EQ(log.initialScans, 1);
}

TEST(Watcher, NegativeIntervalNeverScans) {
    auto* factory = new ObservedFactory;
    DeviceWatcher watcher(-1, factory);
    SignalLog log(watcher);
    watcher.start();
    QTest::qWait(100);
    EXPECT_EQ(factory->scans, 0);
    EXPECT_EQ(log.initialScans, 0);
    EXPECT_EQ(log.changes, 0);
    // Nothing runs that the switch could block on.
    watcher.setEnabled(false);
    watcher.setEnabled(true);
    watcher.stop();
}

TEST(Watcher, PropertiesAndSetterEmitOnlyOnChange) {
    DeviceWatcher watcher(-1, new DeviceModelFactory);
    int enabledChanges = 0;
    int listChanges = 0;
    QObject::connect(&watcher, &DeviceWatcher::isEnabledChanged, [&] { ++enabledChanges; });
    QObject::connect(&watcher, &DeviceWatcher::recognizedDevicesChanged, [&] { ++listChanges; });
    watcher.setEnabled(true);
    EXPECT_EQ(enabledChanges, 0);
    watcher.setRecognizedDevices({CARD});
    watcher.setRecognizedDevices({CARD});
    EXPECT_EQ(listChanges, 1);
    Device relabelled = CARD;
    relabelled.name = "OTHER";
    watcher.setRecognizedDevices({relabelled});
    EXPECT_EQ(listChanges, 2);
    EXPECT_EQ(watcher.property("recognizedDevices").value<DeviceList>(), DeviceList{relabelled});
    EXPECT_TRUE(watcher.property("isEnabled").toBool());
}

namespace {

constexpr int HOUR_MS = 3600 * 1000;

// The watcher with a period that never comes during a test, and a stand-in for
// the system's events that the test fires from its own thread; they reach the
// watcher queued on the scan thread, as the system's do.
class EventTest : public ::testing::Test {
protected:
    testsupport::SimCard sim{sim::CardConfig{}, "E:"};
    ObservedFactory* factory = new ObservedFactory;
    DeviceEvents trigger;
    DeviceWatcher watcher{HOUR_MS, factory, nullptr, [this] {
                              auto events = std::make_unique<DeviceEvents>();
                              QObject::connect(&trigger, &DeviceEvents::changed, events.get(), &DeviceEvents::changed);
                              return events;
                          }};
    SignalLog log{watcher};

    void fire(int times = 1) {
        for (int i = 0; i < times; ++i) {
            emit trigger.changed();
        }
    }
    // A fault shows within this; it is many times the watcher's burst window.
    static void settle() { QTest::qWait(300); }
};

} // namespace

TEST_F(EventTest, EventScansAtOnceForPluggedAndPulledCards) {
    sim.card.pull();
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.initialScans == 1 && factory->scans == 1; }));
    EXPECT_TRUE(watcher.recognizedDevices().isEmpty());

    sim.card.plug();
    fire();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.changes == 1; }));
    EXPECT_EQ(log.last, DeviceList{CARD});

    sim.card.pull();
    fire();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.changes == 2; }));
    EXPECT_TRUE(log.last.isEmpty());
    EXPECT_EQ(factory->scans, 3);
}

TEST_F(EventTest, BurstOfEventsMakesOneScan) {
    // The burst arrives while the first scan runs, so all of it is queued
    // before the watcher sees any.
    factory->gated = true;
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->inScan.load(); }));
    fire(20);
    factory->gated = false;
    factory->gate.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->scans == 2; }));
    settle();
    EXPECT_EQ(factory->scans, 2);
}

TEST_F(EventTest, SwitchedOffNoEventScansAndSwitchOnScansOnce) {
    // A burst that is waiting when the switch goes off: the first scan holds
    // the thread while the events and then the switch are queued.
    factory->gated = true;
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->inScan.load(); }));
    fire();
    std::atomic<int> scansAtOff{-1};
    std::thread caller([&] {
        watcher.setEnabled(false);
        scansAtOff = factory->scans.load();
    });
    // The switch is about to be queued; should the burst still come first,
    // its scan runs before the switch returns, which is allowed.
    ASSERT_TRUE(testsupport::waitFor([&] { return !watcher.isEnabled(); }));
    factory->gated = false;
    factory->gate.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return scansAtOff >= 0; }));
    caller.join();
    settle();
    EXPECT_EQ(factory->scans, scansAtOff) << "scanned while switched off";
    // One scan for the burst in all: before the switch or at switch-on.
    watcher.setEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->scans == 2; })) << "no scan for the change at switch-on";
    settle();
    EXPECT_EQ(factory->scans, 2);

    // Events that arrive while off.
    watcher.setEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->scans == 2; })) << "no scan for the change at switch-on";
    watcher.setEnabled(false);
    fire(5);
    settle();
    EXPECT_EQ(factory->scans, 2) << "scanned while switched off";
    watcher.setEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return factory->scans == 3; })) << "no scan for the change at switch-on";
    settle();
    EXPECT_EQ(factory->scans, 3);

    // Nothing was seen while off: switching on adds no scan.
    watcher.setEnabled(false);
    watcher.setEnabled(true);
    settle();
    EXPECT_EQ(factory->scans, 3);
}

TEST(WatcherWithoutEvents, PeriodicScanAloneKeepsTheListCurrent) {
    const DeviceEventsMaker makers[] = {DeviceEventsMaker{}, [] { return std::unique_ptr<DeviceEvents>(); }};
    for (const DeviceEventsMaker& maker : makers) {
        testsupport::SimCard sim{sim::CardConfig{}, "E:"};
        auto* factory = new ObservedFactory;
        DeviceWatcher watcher(10, factory, nullptr, maker);
        SignalLog log(watcher);
        watcher.start();
        ASSERT_TRUE(testsupport::waitFor([&] { return log.changes == 1; }));
        sim.card.pull();
        ASSERT_TRUE(testsupport::waitFor([&] { return log.changes == 2; }));
        EXPECT_TRUE(log.last.isEmpty());
        EXPECT_EQ(log.initialScans, 1);
    }
}

// The system's own source: a mount and an unmount each start a scan. A folder
// bound elsewhere stands for a card: its source is the folder's block device.
TEST(WatcherOnSystemEvents, MountAndUnmountStartAScan) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    QTemporaryDir from;
    QTemporaryDir to;
    ASSERT_TRUE(from.isValid() && to.isValid());
    const QByteArray source = QDir(from.path()).absolutePath().toLocal8Bit();
    const QByteArray target = QDir(to.path()).absolutePath().toLocal8Bit();
    testsupport::SimCard sim{sim::CardConfig{}, "E:"};
    auto* factory = new ObservedFactory;
    DeviceWatcher watcher(HOUR_MS, factory);
    SignalLog log(watcher);
    watcher.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.initialScans == 1; }));

    const int before = factory->scans;
    const std::vector<std::string> volumes = volumeMounts(readMountInfo());
    if (mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    if (volumeMounts(readMountInfo()) == volumes) {
        umount(target.constData());
        GTEST_SKIP() << "the temporary folder is on no block device";
    }
    const bool scannedOnMount = testsupport::waitFor([&] { return factory->scans > before; });
    const int mounted = factory->scans;
    const bool unmounted = umount(target.constData()) == 0;
    EXPECT_TRUE(scannedOnMount);
    ASSERT_TRUE(unmounted) << std::strerror(errno);
    EXPECT_TRUE(testsupport::waitFor([&] { return factory->scans > mounted; }));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
