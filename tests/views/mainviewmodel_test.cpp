// MainViewModel over a real DeviceWatcher whose factory serves fake volumes:
// the page table, the selection across rescans and the busy chain.
#include "devicewatcher.h"
#include "fakecards.h"
#include "mainviewmodel.h"
#include "qttest.h"

#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

using testsupport::FakeCard;
using testsupport::FakeCards;
using testsupport::FakeFactory;

namespace {

// Handed to the DeviceWatcher and multiplied for the waits below, which are in milliseconds:
// settle() adds 20, the busy test watches for 100.
constexpr int SCAN_MS = 10;

// Keeps FakeCard's default identification, which the tests expect among the available devices,
// while archiveCard() sets another one and lands among the unsupported.
FakeCard camera(const QByteArray& path, const QByteArray& label = {}) {
    FakeCard card;
    card.path = path;
    card.label = label;
    return card;
}

// The watcher and the view model each get a FakeFactory of their own, but both factories share the
// one FakeCards, so a single cards->set() changes what the scan lists and what model creation
// finds. A test that needs the gate closed from the first scan on must close it before start().
class MainViewModelTest : public ::testing::Test {
protected:
    // The list is filled before the watcher exists, so even the first scan sees it, and the
    // removal spy is attached before initialize(), so its count covers the whole test.
    void start(const QList<FakeCard>& initial = {}) {
        cards->set(initial);
        auto* watcher = new DeviceWatcher(SCAN_MS, new FakeFactory(cards));
        // A plain pointer to the object the view model is given as well; the fixture reads
        // isEnabled() through it and never deletes it.
        watcherPtr = watcher;
        model = std::make_unique<MainViewModel>(new FakeFactory(cards), watcher);
        removed = std::make_unique<QSignalSpy>(model.get(), &MainViewModel::selectedDeviceRemoved);
        model->initialize();
    }

    bool waitFor(MainView view) {
        return testsupport::waitFor([&] { return model->activeView() == view; });
    }
    // Waits for two further scans, so the fake list has surely been seen.
    void settle() {
        // A scan is counted in enterScan(), before it copies the list, so one counted already may
        // still hold the old cards. With from = 5, scan 6 starts after this line and reads the new
        // list, and a count of 7 means that scan 6 is over.
        const int from = cards->scans();
        ASSERT_TRUE(testsupport::waitFor([&] { return cards->scans() >= from + 2; }));
        // The count says nothing about delivery: results may still be queued for this thread, so
        // the event loop gets time to hand them over.
        QTest::qWait(2 * SCAN_MS);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeCards> cards = std::make_shared<FakeCards>();
    DeviceWatcher* watcherPtr = nullptr;
    std::unique_ptr<MainViewModel> model;
    std::unique_ptr<QSignalSpy> removed;
};

} // namespace

TEST_F(MainViewModelTest, SearchingUntilTheFirstScanThenNoDevices) {
    // With the gate open, a quick scan could end the Searching state before it is checked.
    cards->closeGate();
    start();
    EXPECT_TRUE(model->isUpdating());
    EXPECT_EQ(model->activeView(), MainView::Searching);
    cards->openGate();
    ASSERT_TRUE(waitFor(MainView::NoDevices));
    EXPECT_FALSE(model->isUpdating());
}

TEST_F(MainViewModelTest, ArchiveCardAloneIsUnsupportedAndShowsNoDevices) {
    start({testsupport::archiveCard("/media/ARCH")});
    ASSERT_TRUE(waitFor(MainView::NoDevices));
    settle();
    EXPECT_TRUE(model->availableDevices().isEmpty());
    ASSERT_EQ(model->unsupportedDevices().size(), 1);
    EXPECT_EQ(model->unsupportedDevices()[0].path, "/media/ARCH");
    EXPECT_FALSE(model->unsupportedDevices()[0].isSupported);
}

TEST_F(MainViewModelTest, PlugSelectAndUnplug) {
    start();
    ASSERT_TRUE(waitFor(MainView::NoDevices));

    // The archive card sits between the two cameras to show that it is left out without disturbing
    // their order: index 1 of the available devices is C, not B.
    cards->set({camera("/media/A"), testsupport::archiveCard("/media/B"), camera("/media/C")});
    ASSERT_TRUE(waitFor(MainView::DevicesList));
    ASSERT_EQ(model->availableDevices().size(), 2);
    EXPECT_EQ(model->availableDevices()[0].path, "/media/A");
    EXPECT_EQ(model->availableDevices()[1].path, "/media/C");
    EXPECT_EQ(model->unsupportedDevices().size(), 1);

    model->setSelectedDevice(model->availableDevices()[1]);
    EXPECT_EQ(model->activeView(), MainView::SelectedDevice);
    ASSERT_TRUE(model->selectedDeviceModel());
    EXPECT_EQ(model->selectedDeviceModel()->mountPoint(), "/media/C");

    // Back to the list.
    model->setSelectedDevice(Device());
    EXPECT_EQ(model->activeView(), MainView::DevicesList);
    // Leaving a card by choice must not be announced as a removal.
    EXPECT_EQ(removed->count(), 0);

    model->setSelectedDevice(model->availableDevices()[1]);
    // The selected card C goes while A stays, so the view falls back to the list; below, the last
    // card goes and the same step ends at NoDevices. The spy is never cleared, hence the counts 1
    // and then 2.
    cards->set({camera("/media/A")});
    ASSERT_TRUE(testsupport::waitFor([&] { return removed->count() == 1; }));
    EXPECT_TRUE(model->selectedDevice().path.isEmpty());
    EXPECT_EQ(model->activeView(), MainView::DevicesList);

    model->setSelectedDevice(model->availableDevices()[0]);
    cards->set({});
    ASSERT_TRUE(testsupport::waitFor([&] { return removed->count() == 2; }));
    EXPECT_EQ(model->activeView(), MainView::NoDevices);
}

// The dialogs would otherwise work on the card selected before.
TEST_F(MainViewModelTest, FailedModelLeavesTheSelectionWithoutAModel) {
    FakeCard broken = camera("/media/B");
    // The flag acts only in createDeviceModel(), so the scan still lists this card and it can be
    // selected.
    broken.modelFails = true;
    start({camera("/media/A"), broken});
    ASSERT_TRUE(waitFor(MainView::DevicesList));
    ASSERT_EQ(model->availableDevices().size(), 2);
    QSignalSpy states(model.get(), &MainViewModel::stateChanged);

    model->setSelectedDevice(model->availableDevices()[0]);
    ASSERT_TRUE(model->selectedDeviceModel());
    model->setSelectedDevice(model->availableDevices()[1]);
    EXPECT_EQ(model->activeView(), MainView::SelectedDevice);
    EXPECT_FALSE(model->selectedDeviceModel());
    ASSERT_TRUE(testsupport::waitFor([&] { return !states.isEmpty(); }));
    // The last snapshot is read because the spy also holds the states from selecting A, which do
    // carry a model.
    const auto last = states.last().at(0).value<MainViewSnapshot>();
    EXPECT_EQ(last.selectedDevice.path, "/media/B");
    EXPECT_FALSE(last.selectedDeviceModel);
}

TEST_F(MainViewModelTest, LabelAndSecurityChangesKeepTheSelection) {
    start({camera("/media/A", "CAM01")});
    ASSERT_TRUE(waitFor(MainView::DevicesList));
    model->setSelectedDevice(model->availableDevices()[0]);
    QSignalSpy changed(model.get(), &MainViewModel::selectedDeviceChanged);

    // Same path, different label and security state: the view model must take this as the same
    // card updated, not as one card removed and another plugged in.
    FakeCard renamed = camera("/media/A", "HOLIDAY");
    renamed.securityActive = true;
    cards->set({renamed});
    ASSERT_TRUE(testsupport::waitFor([&] { return model->selectedDevice().name == "HOLIDAY"; }));
    EXPECT_TRUE(model->selectedDevice().securityActive);
    EXPECT_EQ(model->activeView(), MainView::SelectedDevice);
    EXPECT_EQ(removed->count(), 0);
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).value<Device>().name, "HOLIDAY");
}

TEST_F(MainViewModelTest, ReinitializeClearsTheSelectionOnlyWhenAsked) {
    start({camera("/media/A")});
    ASSERT_TRUE(waitFor(MainView::DevicesList));
    const Device card = model->availableDevices()[0];

    model->setSelectedDevice(card);
    QSignalSpy updating(model.get(), &MainViewModel::isUpdatingChanged);
    model->reinitialize(false);
    // Checked without waiting, so the updating signal has to be emitted within reinitialize()
    // itself.
    ASSERT_GE(updating.count(), 1);
    EXPECT_TRUE(updating.at(0).at(0).toBool());
    ASSERT_TRUE(waitFor(MainView::SelectedDevice));
    EXPECT_EQ(model->selectedDevice(), card);

    model->reinitialize(true);
    EXPECT_EQ(model->activeView(), MainView::Searching);
    EXPECT_TRUE(model->selectedDevice().path.isEmpty());
    ASSERT_TRUE(waitFor(MainView::DevicesList));
    EXPECT_EQ(removed->count(), 0);
}

TEST_F(MainViewModelTest, InitializeAnnouncesTheState) {
    start();
    ASSERT_TRUE(waitFor(MainView::NoDevices));
    // The spies are attached after the start, so they see only the second initialize(), which must
    // announce each value again although nothing has changed.
    QSignalSpy view(model.get(), &MainViewModel::activeViewChanged);
    QSignalSpy selected(model.get(), &MainViewModel::selectedDeviceChanged);
    QSignalSpy available(model.get(), &MainViewModel::availableDevicesChanged);
    model->initialize();
    ASSERT_EQ(view.count(), 1);
    EXPECT_EQ(view.at(0).at(0).value<MainView>(), MainView::NoDevices);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_TRUE(selected.at(0).at(0).value<Device>().path.isEmpty());
    EXPECT_EQ(available.count(), 1);
}

// A card operation on another thread reports busy: the call returns only once
// no scan runs, and no scan starts until busy false.
TEST_F(MainViewModelTest, BusySelectedCardPausesTheWatcher) {
    start({camera("/media/A")});
    ASSERT_TRUE(waitFor(MainView::DevicesList));
    model->setSelectedDevice(model->availableDevices()[0]);
    const DeviceModelPtr card = model->selectedDeviceModel();
    ASSERT_TRUE(card);

    // Catch a scan in progress.
    cards->closeGate();
    ASSERT_TRUE(testsupport::waitFor([&] { return cards->scanWaitingAtGate(); }));
    std::atomic<bool> returned{false};
    // Starts as true so that the final check passes only if the scanEnd thread has really stored
    // false.
    std::atomic<bool> returnedDuringScan{true};
    std::thread operation([&] {
        card->setBusy(true);
        returned = true;
    });
    // The gate opens from a thread of its own: this one is held by the busy
    // chain until the scan has ended.
    std::thread scanEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Read before the gate opens: afterwards the scan may end and setBusy() may rightly have
        // returned.
        returnedDuringScan = returned.load();
        cards->openGate();
    });
    // This wait has to come before the joins, since the busy chain needs this thread and join()
    // would block it.
    ASSERT_TRUE(testsupport::waitFor([&] { return returned.load(); }));
    operation.join();
    scanEnd.join();
    EXPECT_FALSE(returnedDuringScan) << "busy returned while a scan was running";
    EXPECT_FALSE(watcherPtr->isEnabled());

    const int paused = cards->scans();
    // Ten intervals without a new scan show that the watcher is paused and not merely between two
    // scans.
    QTest::qWait(10 * SCAN_MS);
    EXPECT_EQ(cards->scans(), paused);

    // Busy is released from another thread too, and again the wait for a new scan precedes the
    // join.
    std::thread done([&] { card->setBusy(false); });
    ASSERT_TRUE(testsupport::waitFor([&] { return cards->scans() > paused; }));
    done.join();
    EXPECT_TRUE(watcherPtr->isEnabled());
}

OXIV_QT_TEST_MAIN
