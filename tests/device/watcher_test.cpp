// DeviceWatcher with its real scan thread over a simulated card.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "devicewatcher.h"
#include "qttest.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
