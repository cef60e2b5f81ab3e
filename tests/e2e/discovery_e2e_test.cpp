// Discovery over real devices: cards served by cardsim, their file systems
// mounted with fusefat, found through the system's mount table exactly as the
// desktop program finds them, and security-active camera cards made read-only.
#include "devicemodelfactory.h"
#include "servedcard.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using e2e::Medium;
using e2e::ServedCard;

namespace {

// The path must match character for character, so callers pass the mount path just as mountView
// returned it. The result points into the given list and is valid as long as that list is; null
// means no device has that path.
const Device* findDevice(const DeviceList& devices, const std::string& path) {
    for (const Device& device : devices) {
        if (device.path.toStdString() == path) {
            return &device;
        }
    }
    return nullptr;
}

// An empty string stands for an unreadable state, a state without a command log and an empty log
// alike. Otherwise it is the hex text of the newest command the simulated card has logged.
std::string lastCommand(const ServedCard& card) {
    std::string error;
    nlohmann::json state = card.state(&error);
    if (state.is_null() || state["commands"].empty()) {
        return {};
    }
    return state["commands"].back()["apdu"].get<std::string>();
}

class DiscoveryOnDevice : public ::testing::TestWithParam<Medium> {
protected:
    // The first missing requirement becomes the skip message. Skipping in SetUp also keeps the
    // test body from running, so no card is created on a machine that cannot serve one.
    void SetUp() override {
        std::string missing = e2e::fuseMissing();
        if (missing.empty() && GetParam() == Medium::LoopDevice) {
            missing = e2e::loopMissing();
        }
        if (missing.empty()) {
            missing = e2e::viewMissing();
        }
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
};

} // namespace

TEST_P(DiscoveryOnDevice, FindsServedCardsAndMakesActiveCameraCardsReadOnly) {
    ServedCard camera;
    ServedCard archive;
    ASSERT_EQ(camera.setUp(GetParam(), {"--variant", "camera", "--form-factor", "N"}), "");
    ASSERT_EQ(archive.setUp(GetParam(), {"--variant", "archive"}), "");
    ASSERT_EQ(camera.cli({camera.device(), "activate", "--pin", "2468", "--retryCounter", "3"}).status, 0);
    // A power cycle: the card comes back writable, as from the camera.
    ASSERT_EQ(camera.cardsim("unplug").status, 0);
    ASSERT_EQ(camera.cardsim("plug").status, 0);
    std::string error;
    // Both views have to be mounted before the scan, because the cards are looked up below by
    // their mount paths.
    const std::string cameraView = camera.mountView(&error);
    ASSERT_FALSE(cameraView.empty()) << error;
    const std::string archiveView = archive.mountView(&error);
    ASSERT_FALSE(archiveView.empty()) << error;

    DeviceModelFactory factory;
    const DeviceList devices = factory.scanDevices();

    const Device* cameraCard = findDevice(devices, cameraView);
    ASSERT_NE(cameraCard, nullptr) << "camera card at " << cameraView << " not found";
    EXPECT_TRUE(cameraCard->isSupported);
    EXPECT_TRUE(cameraCard->securityActive);
    EXPECT_EQ(cameraCard->formFactor, 0);
    // The read-only step is checked from two sides: the last command the card received, and the
    // state the card itself reports afterwards.
    EXPECT_EQ(lastCommand(camera), "FF53010004FFFFFFFF");
    std::string stateError;
    EXPECT_TRUE(camera.state(&stateError)["readOnly"].get<bool>());

    const Device* archiveCard = findDevice(devices, archiveView);
    ASSERT_NE(archiveCard, nullptr) << "archive card at " << archiveView << " not found";
    EXPECT_FALSE(archiveCard->isSupported);
    // The archive card is listed but not supported, so the scan must not have sent it a command.
    EXPECT_EQ(lastCommand(archive), "");

    // Already read-only: the next scan sends nothing.
    const size_t commands = camera.state(&stateError)["commands"].size();
    factory.scanDevices();
    EXPECT_EQ(camera.state(&stateError)["commands"].size(), commands);
}

INSTANTIATE_TEST_SUITE_P(OnDevice, DiscoveryOnDevice, ::testing::Values(Medium::FuseFile, Medium::LoopDevice),
                         [](const ::testing::TestParamInfo<Medium>& info) {
                             return std::string(e2e::mediumName(info.param));
                         });

int main(int argc, char** argv) {
    // The application object is created before the tests and lives until RUN_ALL_TESTS has
    // returned, so Qt code reached from a test finds it in place.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
