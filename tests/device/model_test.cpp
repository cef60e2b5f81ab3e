// DeviceModelImpl against the simulated card behind the card library's seam.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "deviceexception.h"
#include "devicemodelimpl.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Ties a simulated card attached as "E:" to a model opened on the same name, so a test can act
// through the model and then inspect the card directly. Each test gets a fresh card, model and
// log.
class ModelTest : public ::testing::Test {
protected:
    // Upper case, as the real drive letters are.
    ModelTest() : sim(sim::CardConfig{}, "E:"), model("E:") {
        // With no receiver object the lambda is called directly by the emit, so the log is already
        // complete when a model call returns. It captures this, which makes the fixture's address
        // part of the connection for as long as the model lives.
        QObject::connect(&model, &DeviceModel::deviceIsBusyChanged, [this](bool busy) { busyLog.push_back(busy); });
    }

    // The exception text of one operation, or "" when it returned.
    template <typename F> std::string failure(F&& operation) {
        // Only DeviceException is turned into text. Another exception type passes through and
        // fails the test instead of being mistaken for an expected message.
        try {
            operation();
        } catch (const DeviceException& e) {
            return e.what();
        }
        return "";
    }

    // Declaration order matters: the card is attached before the model is built, and the model is
    // destroyed before the card goes away.
    testsupport::SimCard sim;
    DeviceModelImpl model;
    std::vector<bool> busyLog;
};

// PAIR is one operation that turns busy on and off. NESTED_PAIR is an operation that runs a second
// one inside itself, as a wrong PIN does when the remaining tries are read: on, on, off, off. The
// signal is therefore sent per operation, not only when the busy state changes.
const std::vector<bool> PAIR{true, false};
const std::vector<bool> NESTED_PAIR{true, true, false, false};

} // namespace

TEST_F(ModelTest, WrongPinReportsTheRemainingLoginTries) {
    ASSERT_EQ(sim.activate("1234", 3), 0);
    busyLog.clear();
    // Three tries were set and the wrong PIN uses one, so the counter read that follows finds 2.
    EXPECT_EQ(failure([&] { model.login("9999"); }), "Wrong PIN, remaining retries: 2");
    EXPECT_EQ(busyLog, NESTED_PAIR);
}

TEST_F(ModelTest, WrongAdminPinReportsTheDeactivationTries) {
    ASSERT_EQ(sim.activate("1234", 3), 0);
    busyLog.clear();
    const std::string text = failure([&] { model.deactivateSecurity("99990000"); });
    // The expected number is read from the card after the failure, so it already includes the try
    // just used.
    EXPECT_EQ(text, "Wrong PIN, remaining retries: " + std::to_string(sim.card.deactivateRetryCounter()));
    // Without this check the test would also pass if the message quoted the login counter, should
    // both counters hold the same number.
    EXPECT_NE(sim.card.deactivateRetryCounter(), sim.card.loginRetryCounter());
    EXPECT_EQ(busyLog, NESTED_PAIR);
}

TEST_F(ModelTest, WrongPinWithUnreadableCounterGivesTheShortText) {
    // Queued replies are handed out in order, one per command, in place of the card's own answers.
    // 0x6F02 means "wrong PIN", and the failing second reply leaves no number to put in the text.
    // The busy log still shows the inner read starting and ending.
    sim.card.queueReply({0x6F, 0x02}); // the login
    sim.card.queueReply({0x6F, 0x06}); // the counter read
    EXPECT_EQ(failure([&] { model.login("1234"); }), "Wrong PIN");
    EXPECT_EQ(busyLog, NESTED_PAIR);
}

// A card that answers the counter read itself with "wrong PIN" once made the
// counter lookup call itself until the stack ran out.
TEST_F(ModelTest, WrongPinAnswerToTheCounterReadIsNotFollowedUp) {
    sim.card.queueReply({0x6F, 0x02}); // the login
    sim.card.queueReply({0x6F, 0x02}); // the counter read
    EXPECT_EQ(failure([&] { model.login("1234"); }), "Wrong PIN");
    // One login and one counter read, with no third command after the second 0x6F02.
    EXPECT_EQ(sim.card.commandLog().size(), 2u);
    sim.card.queueReply({0x6F, 0x02});
    // rfind with position 0 tests for a prefix, so the system error after the comma stays open.
    // 28418 is 0x6F02: asked for directly, the counter read reports the generic text rather than
    // "Wrong PIN".
    EXPECT_EQ(failure([&] { model.loginRetryCounter(); }).rfind("Device Exception: 28418,", 0), 0u);
}

TEST_F(ModelTest, RetryCounterRunsOut) {
    ASSERT_EQ(sim.activate("1234", 1), 0);
    // The only try is used up here, so the text differs from the one with a remaining count. From
    // then on even the right PIN is refused, with a message of its own.
    EXPECT_EQ(failure([&] { model.login("9999"); }),
              "PIN was entered incorrectly too many times. Retry counter exceeded!");
    EXPECT_EQ(failure([&] { model.login("1234"); }), "Failed to login, PIN retry counter exceeded!");
}

TEST_F(ModelTest, PinLengthOutOfRange) {
    ASSERT_EQ(sim.activate("1234", 3), 0);
    EXPECT_EQ(failure([&] { model.login("12"); }), "PIN must be 4-15 characters long");
}

// A view of the card that the user may not refresh (system error EACCES or
// EPERM) is named as such: it may still show what the card no longer shows.
TEST_F(ModelTest, FailedRefreshIsReportedAfterASuccessfulLogin) {
    const std::string busy =
        "Failed to refresh the card content. This can happen if other applications are using the card at the same "
        "time. Please remove the Lumidra Camera Card from your system and plug it back in so that the Operating "
        "System can refresh it.";
    const std::string refused =
        "The command was carried out, but the files that this computer shows of the Lumidra Camera Card could not "
        "be refreshed: they are mounted where you may not refresh them. They may be out of date, and files that the "
        "card no longer shows may still be readable, until you remove the Lumidra Camera Card from your system and "
        "plug it back in. Please do so now, so that the Operating System can refresh it.";
    // The text is held by reference to busy or refused, both of which outlive the loop.
    struct Case {
        int systemError;
        const std::string& text;
    };
    ASSERT_EQ(sim.activate("1234", 3), 0);
    for (const Case& c : {Case{EIO, busy}, Case{EBUSY, busy}, Case{EACCES, refused}, Case{EPERM, refused}}) {
        // The refusal covers the whole login and is lifted before the next question to the card,
        // so only the refresh after the login fails.
        sim.platform.refuseRefreshDismount = -1;
        sim.platform.errorAfterRefusedDismount = c.systemError;
        EXPECT_EQ(failure([&] { model.login("1234"); }), c.text) << c.systemError;
        sim.platform.refuseRefreshDismount = 0;
        // The login threw, yet the card is unlocked: this exception reports the refresh, not a
        // rejected PIN. Later rounds log in to a card that is already unlocked and must still
        // report the failed refresh.
        EXPECT_TRUE(model.isUnlocked());
    }
}

TEST_F(ModelTest, UnnamedStatusAndTransportFailuresTakeTheGenericText) {
    sim.card.queueReply({0x6F, 0x06});
    busyLog.clear();
    // 28422 is 0x6F06. The card itself answered, so there is no system error to add and it reads
    // 0.
    EXPECT_EQ(failure([&] { model.wipeContent(); }), "Device Exception: 28422, system error: 0");
    EXPECT_EQ(busyLog, PAIR);

    // The open error carries the system's error code of the failed open.
    sim.platform.failOpens = -1;
    busyLog.clear();
    EXPECT_EQ(failure([&] { model.setReadWrite(); }), "Device Exception: -3, system error: 2");
    EXPECT_EQ(busyLog, PAIR);
}

// Every card-touching operation marks the card busy, also when it throws.
TEST_F(ModelTest, EveryOperationEmitsOneBusyPairOnFailure) {
    // With the card gone, each operation fails when it opens the device, which gives the same code
    // and system error for all of them. isConnected is absent from the table because it neither
    // throws nor signals busy.
    sim.card.pull();
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"login", [&] { model.login("1234"); }},
        {"isUnlocked", [&] { model.isUnlocked(); }},
        {"activateSecurity", [&] { model.activateSecurity("1234", "12340000"); }},
        {"wipeContent", [&] { model.wipeContent(); }},
        {"factoryReset", [&] { model.factoryReset(); }},
        {"deactivateSecurity", [&] { model.deactivateSecurity("12340000"); }},
        {"isSecurityActive", [&] { model.isSecurityActive(); }},
        {"setReadOnly", [&] { model.setReadOnly(); }},
        {"setReadWrite", [&] { model.setReadWrite(); }},
        {"loginRetryCounter", [&] { model.loginRetryCounter(); }},
        {"deactivateRetryCounter", [&] { model.deactivateRetryCounter(); }},
        {"deviceInfo", [&] { model.deviceInfo(); }},
    };
    for (const auto& [name, operation] : operations) {
        // Clearing per row keeps one operation's signals out of the next comparison. Even login
        // gives a single pair here, since a failed open is no wrong PIN and starts no counter
        // read.
        busyLog.clear();
        EXPECT_EQ(failure(operation), "Device Exception: -3, system error: 2") << name;
        EXPECT_EQ(busyLog, PAIR) << name;
    }
}

TEST_F(ModelTest, NoFat32MeansNoActivation) {
    // Storage of 8 MiB with no file system written to it, attached as "F:" beside the fixture's
    // own card.
    sim::MemoryStorage blank(8 * 1024 * 1024);
    sim::Card unformatted(blank);
    sim.platform.attach("F:", &unformatted);
    DeviceModelImpl other("F:");
    EXPECT_EQ(failure([&] { other.activateSecurity("1234", "12340000"); }),
              "Invalid File System. Please format the Lumidra Camera Card with a valid FAT32 file system.");
    // The platform was given a pointer to a local card, so the name is detached before that card
    // goes out of scope.
    sim.platform.detach("F:");
}

TEST_F(ModelTest, OperationsReachTheCard) {
    EXPECT_FALSE(model.isSecurityActive());
    sim.card.clearCommandLog();
    model.activateSecurity("1234", "12340000");
    ASSERT_FALSE(sim.card.commandLog().empty());
    // Exact bytes, and always 10 tries.
    const std::vector<uint8_t> activation{0xFF, 0x10, 0x01, 0x00, 0x0F, 0x04, '1', '2', '3', '4',
                                          0x08, '1',  '2',  '3',  '4',  '0',  '0', '0', '0', 0x0A};
    // The fifth byte, 0x0F, counts the 15 bytes after it: 1 length byte, 4 PIN digits, 1 length
    // byte, 8 admin PIN digits and 1 byte for the tries.
    EXPECT_EQ(sim.card.commandLog().back().bytes, activation);
    EXPECT_TRUE(model.isSecurityActive());
    EXPECT_EQ(model.loginRetryCounter(), 10);

    // Losing power locks an activated card, which gives the login below something to unlock. A
    // successful login reads no counter, hence the single pair.
    sim.card.powerCycle();
    EXPECT_FALSE(model.isUnlocked());
    busyLog.clear();
    model.login("1234");
    EXPECT_EQ(busyLog, PAIR);
    EXPECT_TRUE(model.isUnlocked());

    model.setReadOnly();
    EXPECT_TRUE(sim.card.readOnly());
    model.setReadWrite();
    EXPECT_FALSE(sim.card.readOnly());

    // Wiping leaves security on; only the deactivation turns it off.
    model.wipeContent();
    EXPECT_TRUE(model.isSecurityActive());
    model.deactivateSecurity("12340000");
    EXPECT_FALSE(model.isSecurityActive());

    // Activated again so that the reset starts from a secured card and its return to the
    // transparent state means something.
    ASSERT_EQ(sim.activate("5678", 3), 0);
    model.factoryReset();
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
}

TEST(ModelDeviceInfo, ReadsFirmwareStatusSerialAndIncompatibility) {
    sim::CardConfig config;
    config.firmwareVersion = 0x01020304;
    config.incompatibility = 0xA5;
    config.controllerId = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x20, 0x30,
                           0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xFE, 0xFF};
    testsupport::SimCard sim(config, "E:");
    // Four tries differ from the 10 that the model itself sets, so the counter checked below must
    // come from the card.
    ASSERT_EQ(sim.activate("1234", 4), 0);
    sim.card.powerCycle();

    DeviceModelImpl model("E:");
    std::vector<bool> busyLog;
    QObject::connect(&model, &DeviceModel::deviceIsBusyChanged, [&](bool busy) { busyLog.push_back(busy); });
    const DeviceInfo info = model.deviceInfo();
    // Each of the 16 id bytes becomes two lower-case hex digits with leading zeros kept: 0x00,
    // 0x01, 0xAB gives "0001ab".
    EXPECT_EQ(info.serialNumber, QByteArray("0001abcdef102030405060708090feff"));
    EXPECT_EQ(info.firmwareVersion, 0x01020304);
    EXPECT_EQ(info.state, CARD_STATE_LOCKED);
    EXPECT_EQ(info.loginRetryCounter, 4);
    EXPECT_EQ(info.deactivateRetryCounter, sim.card.deactivateRetryCounter());
    EXPECT_EQ(info.securityFlags & 1, 1);
    EXPECT_EQ(info.incompatibilityFlag, 0xA5);
    // All fields are gathered under one busy pair, however many commands that takes.
    EXPECT_EQ(busyLog, PAIR);
}

TEST_F(ModelTest, IsConnectedNeverThrowsAndIsNeverBusy) {
    EXPECT_TRUE(model.isConnected());
    sim.card.pull();
    // A missing card is an ordinary answer here, not an exception.
    EXPECT_FALSE(model.isConnected());
    EXPECT_TRUE(busyLog.empty());
    // No card access needed for these.
    EXPECT_EQ(model.mountPoint(), QByteArray("E:"));
    EXPECT_EQ(model.mountPointText(), QString("E:"));
}
