/*
 * Runs the card operations against a simulated card and platform, so that results, opened volumes,
 * dismounts and sleeps can be checked without hardware. Tests that talk to a card build their own
 * SimCard, activate it first if they need a PIN set, and reset the counters after such setup where
 * the counts matter. A queued reply replaces the simulated card's own answer. Failing opens and
 * refused dismounts are set on the platform as a number, where -1 outlasts the retries.
 */
#include "resultname.h"
#include "simcard.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::SimCard;

namespace {

// The pointer is valid only as long as the string. A literal becomes a temporary that lives to the
// end of the full expression, so pass the result straight to a call and do not store it.
const uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The -1 defaults let a test see whether a call filled anything in.
struct Status {
    int state = -1, readOnly = -1, login = -1, deactivate = -1, flags = -1;
};

int status(SimCard& sim, Status* out) {
    return cardStatus(sim.mp(), &out->state, &out->readOnly, &out->login, &out->deactivate, &out->flags);
}

} // namespace

TEST(Operations, SucceedWithZeroAndRefreshExactlyTheStateChangingOnes) {
    uint32_t version = 0;
    uint8_t id[64];
    uint32_t idLength = sizeof id;
    Status s;
    struct Case {
        const char* name;
        bool activeFirst;
        bool refreshes;
        std::function<int(SimCard&)> run;
    };
    const std::vector<Case> cases = {
        {"status", false, false, [&](SimCard& sim) { return status(sim, &s); }},
        {"firmware", false, false, [&](SimCard& sim) { return cardFirmwareVersion(sim.mp(), &version); }},
        {"controller id", false, false, [&](SimCard& sim) { return cardControllerId(sim.mp(), id, &idLength); }},
        {"set read-only", false, false, [](SimCard& sim) { return cardSetReadOnly(sim.mp()); }},
        {"set read-write", false, false, [](SimCard& sim) { return cardSetReadWrite(sim.mp()); }},
        {"activate", false, true, [](SimCard& sim) { return sim.activate("1234"); }},
        {"login", true, true, [](SimCard& sim) { return cardLogin(sim.mp(), u8("1234"), 4); }},
        {"logout", true, true,
         [](SimCard& sim) {
             // The login is only setup; resetting the counters after it keeps its refresh out of
             // the count, which must be 1 for the logout alone.
             cardLogin(sim.mp(), u8("1234"), 4);
             sim.platform.resetCounters();
             return cardLogout(sim.mp());
         }},
        {"deactivate", true, true, [](SimCard& sim) { return cardDeactivate(sim.mp(), u8("12340000"), 8); }},
        {"wipe", true, true, [](SimCard& sim) { return cardWipeContent(sim.mp()); }},
        {"factory reset", true, true, [](SimCard& sim) { return cardFactoryReset(sim.mp()); }},
    };
    for (const Case& c : cases) {
        SimCard sim;
        if (c.activeFirst) {
            ASSERT_RESULT(sim.activate("1234"), 0) << c.name;
        }
        sim.platform.resetCounters();
        EXPECT_RESULT(c.run(sim), 0) << c.name;
        EXPECT_EQ(sim.platform.counters.dismounts[FSI_DISMOUNT_REFRESH], c.refreshes ? 1 : 0) << c.name;
        // Those are the ones the system gives up its view of the volume for.
        EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_CHANGE], c.refreshes ? 1 : 0) << c.name;
        EXPECT_EQ(sim.platform.counters.liveVolumes, 0) << c.name;
    }
    EXPECT_EQ(version, 0x01020003u);
    // The length goes in as the buffer size, 64, and comes out as the length of the id, 16.
    EXPECT_EQ(idLength, 16u);
}

TEST(Operations, RefusalsAreReturnedAndNotRefreshed) {
    SimCard sim;
    ASSERT_RESULT(sim.activate("1234", 3), 0);
    sim.platform.resetCounters();
    EXPECT_RESULT(cardLogin(sim.mp(), u8("9999"), 4), SW_WRONG_PIN);
    EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_REFRESH], 0);

    Status s;
    ASSERT_EQ(status(sim, &s), 0);
    EXPECT_EQ(s.state, CARD_STATE_LOCKED);
    // Three tries were set at activation and one went on the wrong PIN, which leaves 2; the
    // deactivation counter is separate and still at 10.
    EXPECT_EQ(s.login, 2);
    EXPECT_EQ(s.deactivate, 10);

    // This reply answers the status command in place of the simulated card. Its two bytes are the
    // status word, high byte first, and a refusal must leave the outputs alone.
    sim.card.queueReply({0x6F, 0x02});
    Status untouched;
    EXPECT_RESULT(status(sim, &untouched), SW_WRONG_PIN);
    EXPECT_EQ(untouched.state, -1);
}

// 0x0000 would otherwise pass through runCardCommand as the result 0.
TEST(Operations, StatusWordZeroIsAnUnexpectedReplyNotSuccess) {
    uint32_t version = 0;
    uint8_t id[64];
    uint32_t idLength = sizeof id;
    Status s;
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        std::function<int(SimCard&)> run;
    };
    // Bytes of 0x01 would show up in s if a refused reply were still decoded. With the status word
    // the reply is 17 bytes long.
    const std::vector<uint8_t> statusData(15, 0x01);
    std::vector<uint8_t> statusReply = statusData;
    statusReply.insert(statusReply.end(), {0x00, 0x00});
    const std::vector<Case> cases = {
        {"login", {0x00, 0x00}, [](SimCard& sim) { return cardLogin(sim.mp(), u8("1234"), 4); }},
        {"deactivate", {0x00, 0x00}, [](SimCard& sim) { return cardDeactivate(sim.mp(), u8("12340000"), 8); }},
        {"activate", {0x00, 0x00}, [](SimCard& sim) { return sim.activate("1234"); }},
        {"wipe", {0x00, 0x00}, [](SimCard& sim) { return cardWipeContent(sim.mp()); }},
        {"set read-only", {0x00, 0x00}, [](SimCard& sim) { return cardSetReadOnly(sim.mp()); }},
        {"set read-write", {0x00, 0x00}, [](SimCard& sim) { return cardSetReadWrite(sim.mp()); }},
        {"status with data", statusReply, [&](SimCard& sim) { return status(sim, &s); }},
        {"firmware", {1, 2, 3, 4, 0x00, 0x00}, [&](SimCard& sim) { return cardFirmwareVersion(sim.mp(), &version); }},
        {"controller id", {0xAA, 0x00, 0x00}, [&](SimCard& sim) { return cardControllerId(sim.mp(), id, &idLength); }},
    };
    for (const Case& c : cases) {
        SimCard sim;
        sim.platform.resetCounters();
        sim.card.queueReply(c.reply);
        EXPECT_RESULT(c.run(sim), FSI_RET_PAYLOAD_TYPE_ERR) << c.name;
        EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_REFRESH], 0) << c.name;
        EXPECT_EQ(sim.card.commandLog().size(), 1u) << c.name;
    }
    // Nothing was filled in from the refused replies.
    EXPECT_EQ(s.state, -1);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(idLength, 64u);
}

TEST(Operations, OpenIsTriedThreeTimes100MsApart) {
    SimCard sim;
    sim.platform.failOpens = -1;
    Status s;
    EXPECT_RESULT(status(sim, &s), FSI_RET_OPEN_ERR);
    EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_EXCLUSIVE], 3);
    // A sleep follows the last failed attempt too, so three opens give three sleeps.
    EXPECT_EQ(sim.platform.sleeps(), (std::vector<uint32_t>{100, 100, 100}));
    EXPECT_TRUE(sim.card.commandLog().empty());

    sim.platform.resetCounters();
    sim.platform.failOpens = 2;
    EXPECT_EQ(status(sim, &s), 0);
    EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_EXCLUSIVE], 3);
}

TEST(Operations, RefreshWaitsThirtySecondsIn20MsStepsThenFails) {
    SimCard sim;
    ASSERT_RESULT(sim.activate("1234"), 0);
    sim.platform.resetCounters();
    sim.platform.refuseRefreshDismount = -1;
    EXPECT_RESULT(cardLogin(sim.mp(), u8("1234"), 4), FSI_RET_VOLUME_REFRESH_ERR);
    // The login itself took place.
    EXPECT_EQ(sim.card.state(), CARD_STATE_UNLOCKED);
    // The dismount is tried before each sleep and once more after the last: 1501 sleeps of 20 ms
    // make 30020 ms, one step past thirty seconds, and 1502 attempts.
    EXPECT_EQ(sim.platform.sleeps().size(), 1501u);
    EXPECT_EQ(sim.platform.sleptMs(), 30020u);
    EXPECT_EQ(sim.platform.counters.dismounts[FSI_DISMOUNT_REFRESH], 1502);
    EXPECT_EQ(sim.platform.counters.liveVolumes, 0);

    sim.platform.resetCounters();
    sim.platform.refuseRefreshDismount = 3;
    EXPECT_RESULT(cardLogout(sim.mp()), 0);
    EXPECT_EQ(sim.platform.counters.dismounts[FSI_DISMOUNT_REFRESH], 4);

    sim.platform.failOpens = 0;
    // With the volume gone, refreshing reports its own error and not the open error that other
    // commands return.
    sim.platform.detach(sim.mountPoint);
    EXPECT_RESULT(refreshVolume(sim.mp()), FSI_RET_VOLUME_REFRESH_ERR);
}

TEST(Operations, CardJourneyThroughItsStates) {
    SimCard sim;
    Status s;
    ASSERT_RESULT(sim.activate("2468", 3), 0);
    ASSERT_EQ(status(sim, &s), 0);
    EXPECT_EQ(s.state, CARD_STATE_LOCKED);
    EXPECT_RESULT(cardLogin(sim.mp(), u8("0000"), 4), SW_WRONG_PIN);
    EXPECT_RESULT(cardLogin(sim.mp(), u8("0000"), 4), SW_WRONG_PIN);
    // The wrong PIN that uses up the last of the three tries has its own code; after it even the
    // right PIN is refused.
    EXPECT_RESULT(cardLogin(sim.mp(), u8("0000"), 4), SW_RETRY_NOW_EXCEEDED);
    EXPECT_RESULT(cardLogin(sim.mp(), u8("2468"), 4), SW_RETRY_EXCEEDED);
    // Deactivation takes the PIN filled with zeros to eight characters, and works although the
    // login tries are used up. It leaves the card transparent, so the activation below fails just
    // for the PIN's length.
    EXPECT_RESULT(cardDeactivate(sim.mp(), u8("24680000"), 8), 0);
    ASSERT_EQ(status(sim, &s), 0);
    EXPECT_EQ(s.state, CARD_STATE_TRANSPARENT);
    EXPECT_RESULT(sim.activate("12"), SW_PIN_LENGTH);
}

// Characters are counted as the desktop program counts them: UTF-16 units.
TEST(Operations, AdminPinFromPin) {
    struct Case {
        const char* name;
        std::string pin;
        size_t zeros; // appended
    };
    // The zeros fill the PIN up to 8 UTF-16 units, with none added beyond that. The euro sign is
    // three bytes but one unit, so "€123" has 4 units and gets 4 zeros; three emoji and a digit
    // make 3 * 2 + 1 = 7 and get 1. The Latin-1 literal is split because \xE4bcd would be read as
    // one long hex escape.
    const Case cases[] = {
        {"ASCII", "1234", 4},
        {"seven", "1234567", 1},
        {"eight", "12345678", 0},
        {"nine", "123456789", 0},
        {"empty", "", 8},
        {"two-byte", u8"äbcd", 4},
        {"seven two-byte", u8"äääääää", 1},
        {"eight two-byte", u8"ääääääää", 0},
        {"three-byte", u8"€123", 4},
        // Beyond U+FFFF: one character, two UTF-16 units.
        {"four-byte", u8"😀12", 4},
        {"three four-byte and one", u8"😀😀😀1", 1},
        {"four four-byte", u8"😀😀😀😀", 0},
        // Not UTF-8: every byte that starts no well-formed sequence counts one.
        {"Latin-1",
         "\xE4"
         "bcd",
         4},
        {"cut off at the end", "ab\xE2\x82", 4},
        {"overlong", "\xC0\xAF", 6},
        {"encoded surrogate", "\xED\xA0\x80", 5},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 4},
        {"lone continuation", "\x80", 7},
    };
    for (const Case& c : cases) {
        const std::string expected = c.pin + std::string(c.zeros, '0');
        uint8_t out[64];
        uint32_t length = sizeof out;
        ASSERT_RESULT(adminPinFromPin(u8(c.pin), uint32_t(c.pin.size()), out, &length), 0) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), expected) << c.name;
        // A buffer of exactly the result's size is enough; no room for a terminator is asked for.
        uint32_t tight = uint32_t(expected.size());
        EXPECT_RESULT(adminPinFromPin(u8(c.pin), uint32_t(c.pin.size()), out, &tight), 0) << c.name;
    }
    uint8_t small[8];
    uint32_t length = 7;
    EXPECT_RESULT(adminPinFromPin(u8("1234"), 4, small, &length), FSI_RET_BUFFER_SIZE_ERR);
    EXPECT_EQ(length, 7u);
    length = 8;
    // Capacity counts bytes, not characters: ä takes two, so 5 bytes and 4 zeros need 9 and do not
    // fit into 8. The length stays as it was on failure.
    EXPECT_RESULT(adminPinFromPin(u8(u8"äbcd"), 5, small, &length), FSI_RET_BUFFER_SIZE_ERR);
    EXPECT_EQ(length, 8u);
}

TEST(Operations, RawSectorReadSeesTheIdentification) {
    SimCard sim;
    uint8_t sector[512];
    ASSERT_RESULT(cardReadRawSector(sim.mp(), 26, sector), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector)), "Quorvane-KOV-SD-ccv1");
    EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_READ], 1);
    EXPECT_EQ(sim.platform.counters.reads, 2);
    EXPECT_RESULT(cardReadRawSector("nothing:", 26, sector), FSI_RET_OPEN_ERR);
    EXPECT_EQ(sim.platform.counters.liveVolumes, 0);
}
