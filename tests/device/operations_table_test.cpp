// Each DeviceModelImpl operation against the command block it sends and what it reads from the answer.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "devicemodelimpl.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Takes int so that hex values and character literals mix freely in one list; each is narrowed to
// a byte. The tail is appended as plain characters without a terminator, so bytes({0x04}, "2468")
// gives 04 32 34 36 38.
std::vector<uint8_t> bytes(std::initializer_list<int> values, const std::string& tail = "") {
    std::vector<uint8_t> out(values.begin(), values.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Shared by the four queries below: they send the same command and differ only in which field of
// the answer they use.
const std::vector<uint8_t> STATUS = bytes({0xFF, 0x70, 0x00, 0x00, 0x00});

} // namespace

TEST(DeviceOperations, EachSendsItsOwnCommandBlock) {
    // activeFirst marks the rows that run on a card with security already switched on.
    struct Case {
        const char* name;
        bool activeFirst;
        std::function<void(DeviceModelImpl&)> run;
        std::vector<uint8_t> sent;
    };
    // Where data follows, the fifth byte is its length: 0x05 for login is one length byte plus 4
    // digits, 0x09 for deactivateSecurity is one plus 8.
    const std::vector<Case> cases = {
        {"login", true, [](DeviceModelImpl& m) { m.login("2468"); },
         bytes({0xFF, 0x30, 0x00, 0x00, 0x05, 0x04}, "2468")},
        {"activateSecurity", false, [](DeviceModelImpl& m) { m.activateSecurity("2468", "24680000"); },
         bytes({0xFF, 0x10, 0x01, 0x00, 0x0F, 0x04, '2', '4', '6', '8',
                0x08, '2',  '4',  '6',  '8',  '0',  '0', '0', '0', 0x0A})},
        {"deactivateSecurity", true, [](DeviceModelImpl& m) { m.deactivateSecurity("24680000"); },
         bytes({0xFF, 0x20, 0x00, 0x00, 0x09, 0x08}, "24680000")},
        {"wipeContent", true, [](DeviceModelImpl& m) { m.wipeContent(); }, bytes({0xFF, 0x60, 0x00, 0x03, 0x00})},
        {"factoryReset", true, [](DeviceModelImpl& m) { m.factoryReset(); }, bytes({0xFF, 0x60, 0x00, 0x04, 0x00})},
        {"setReadOnly", false, [](DeviceModelImpl& m) { m.setReadOnly(); },
         bytes({0xFF, 0x53, 0x01, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"setReadWrite", false, [](DeviceModelImpl& m) { m.setReadWrite(); }, bytes({0xFF, 0x53, 0x00, 0x00, 0x00})},
        {"isUnlocked", false, [](DeviceModelImpl& m) { m.isUnlocked(); }, STATUS},
        {"isSecurityActive", false, [](DeviceModelImpl& m) { m.isSecurityActive(); }, STATUS},
        {"loginRetryCounter", false, [](DeviceModelImpl& m) { m.loginRetryCounter(); }, STATUS},
        {"deactivateRetryCounter", false, [](DeviceModelImpl& m) { m.deactivateRetryCounter(); }, STATUS},
    };
    for (const Case& c : cases) {
        // A new card for each row, so that a wipe, reset or write lock cannot affect the next one.
        testsupport::SimCard sim(sim::CardConfig{}, "E:");
        if (c.activeFirst) {
            ASSERT_EQ(sim.activate("2468"), 0) << c.name;
        }
        // Drops the commands of the activation. The model is built afterwards, so the single
        // logged command also shows that neither its constructor nor the operation sends anything
        // extra.
        sim.card.clearCommandLog();
        DeviceModelImpl model("E:");
        EXPECT_NO_THROW(c.run(model)) << c.name;
        const std::vector<sim::LoggedCommand> log = sim.card.commandLog();
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0].bytes, c.sent) << c.name;
    }
}

// The status record's fields, each in a value of its own so that a mix-up shows.
TEST(DeviceOperations, StateAndCountersFromTheStatusRecord) {
    // Security counts as active in both the locked and the unlocked state; a transparent card is
    // neither unlocked nor secured.
    struct Case {
        uint8_t state;
        bool unlocked, securityActive;
    };
    const Case cases[] = {
        {CARD_STATE_TRANSPARENT, false, false},
        {CARD_STATE_UNLOCKED, true, true},
        {CARD_STATE_LOCKED, false, true},
    };
    for (const Case& c : cases) {
        testsupport::SimCard sim(sim::CardConfig{}, "E:");
        DeviceModelImpl model("E:");
        // The state is at index 1, the login counter (7) at index 2 and the deactivation counter
        // (9) at index 3. The closing 0x90 0x00 is the success status, not part of the record.
        const std::vector<uint8_t> reply = {10, c.state, 7, 9, 1, 2, 0, 3, 10, 0, 0, 0, 0, 0, 3, 0x90, 0x00};
        // One reply for each of the four calls below, as every query asks the card again.
        for (int i = 0; i < 4; ++i) {
            sim.card.queueReply(reply);
        }
        EXPECT_EQ(model.isUnlocked(), c.unlocked) << int(c.state);
        EXPECT_EQ(model.isSecurityActive(), c.securityActive) << int(c.state);
        EXPECT_EQ(model.loginRetryCounter(), 7) << int(c.state);
        EXPECT_EQ(model.deactivateRetryCounter(), 9) << int(c.state);
    }
}
