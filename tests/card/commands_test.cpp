/*
 * Checks which bytes the card commands send and how they read the replies, using a simulated card.
 * Typically a test queues a raw reply, runs a command function on a connection opened just for it,
 * and then looks at the result, the values filled in or the card's log of received commands. The
 * functions that begin with "card" open the card themselves, so for these the tests also count how
 * often it was opened.
 */
#include "resultname.h"
#include "simcard.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::SimCard;

namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        // Keeps the low eight bits, so the values are expected to lie between 0 and 255.
        out.push_back(uint8_t(v));
    }
    return out;
}

// The left side is taken by value, so the operands stay unchanged. Characters are added as they
// are, without a closing zero: 05 04 plus "1234" gives 05 04 31 32 33 34.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::string& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The pointer is good only as long as the string is. In a call such as cmdLogin(h, u8("1234"), 4)
// the temporary string lives until the call returns, which is long enough.
const uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Runs one command function on a fresh connection to the card.
int onConnection(SimCard& sim, const std::function<int(KOV_FSI*)>& command) {
    KOV_FSI* handle = nullptr;
    EXPECT_RESULT(FSI_Open(sim.mp(), &handle), FSI_RET_OK);
    // Kept so that the caller gets the result of the command and not that of the close.
    int result = command(handle);
    FSI_Close(handle);
    return result;
}

} // namespace

TEST(Commands, SendExactlyTheirBytes) {
    CardStatus status{};
    uint32_t version = 0;
    uint8_t id[64];
    uint32_t idLength = sizeof id;
    struct Case {
        const char* name;
        std::function<int(KOV_FSI*)> run;
        std::vector<uint8_t> expected;
    };
    // The fifth byte counts what follows it, and each PIN has its own length byte in front. For
    // activate that is 1 + 4 + 1 + 8 + 1 = 15, or 0F. Without an admin PIN its length byte remains
    // as 00, giving 1 + 4 + 1 + 1 = 7.
    const std::vector<Case> cases = {
        {"login", [](KOV_FSI* h) { return cmdLogin(h, u8("1234"), 4); },
         bytesOf({0xFF, 0x30, 0x00, 0x00, 0x05, 0x04}) + "1234"},
        {"activate", [](KOV_FSI* h) { return cmdActivate(h, u8("1234"), 4, u8("12340000"), 8, 10); },
         bytesOf({0xFF, 0x10, 0x01, 0x00, 0x0F, 0x04}) + "1234" + bytesOf({0x08}) + "12340000" + bytesOf({0x0A})},
        {"activate without admin PIN", [](KOV_FSI* h) { return cmdActivate(h, u8("1234"), 4, nullptr, 0, 10); },
         bytesOf({0xFF, 0x10, 0x01, 0x00, 0x07, 0x04}) + "1234" + bytesOf({0x00, 0x0A})},
        {"deactivate", [](KOV_FSI* h) { return cmdDeactivate(h, u8("12340000"), 8); },
         bytesOf({0xFF, 0x20, 0x00, 0x00, 0x09, 0x08}) + "12340000"},
        {"logout", [](KOV_FSI* h) { return cmdLogout(h); }, bytesOf({0xFF, 0x31, 0x00, 0x00, 0x00})},
        {"wipe", [](KOV_FSI* h) { return cmdErase(h, CARD_ERASE_WIPE); }, bytesOf({0xFF, 0x60, 0x00, 0x03, 0x00})},
        {"factory reset", [](KOV_FSI* h) { return cmdErase(h, CARD_ERASE_FACTORY_RESET); },
         bytesOf({0xFF, 0x60, 0x00, 0x04, 0x00})},
        {"set read-only", [](KOV_FSI* h) { return cmdSetReadOnly(h); },
         bytesOf({0xFF, 0x53, 0x01, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"set read-write", [](KOV_FSI* h) { return cmdSetReadWrite(h); }, bytesOf({0xFF, 0x53, 0x00, 0x00, 0x00})},
        {"status", [&](KOV_FSI* h) { return cmdGetStatus(h, &status); }, bytesOf({0xFF, 0x70, 0x00, 0x00, 0x00})},
        {"firmware", [&](KOV_FSI* h) { return cmdGetFirmwareVersion(h, &version); },
         bytesOf({0xFF, 0x70, 0x02, 0x00, 0x00})},
        {"controller id", [&](KOV_FSI* h) { return cmdGetControllerId(h, id, &idLength); },
         bytesOf({0xFF, 0x70, 0x06, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SimCard sim;
        // A bare 90 00 answers every command here. Those that expect data may reject it, but their
        // result is ignored, as this test looks only at what was sent.
        sim.card.queueReply({0x90, 0x00});
        onConnection(sim, c.run);
        ASSERT_EQ(sim.card.commandLog().size(), 1u) << c.name;
        EXPECT_EQ(sim.card.commandLog()[0].bytes, c.expected) << c.name;
    }
}

TEST(Commands, StatusParsing) {
    // Adds the two status bytes that end a reply, so the arrays below hold the data alone.
    auto reply = [](std::vector<uint8_t> data) {
        data.push_back(0x90);
        data.push_back(0x00);
        return data;
    };
    // The 2 and the 3 expected below stand at indexes 1 and 2. The four FF at indexes 10 to 13
    // make the card read-only, and the 15th byte is optional: without it the security flags are 0.
    std::vector<uint8_t> fourteen = {0x0A, 0x02, 0x03, 0x0A, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> fifteen = fourteen;
    fifteen.push_back(0x05);
    std::vector<uint8_t> almostReadOnly = fifteen;
    // One bit short of four FF, which must already count as not read-only.
    almostReadOnly[13] = 0xFE;
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        CardStatus expected;
    };
    const Case cases[] = {
        {"14 data bytes", reply(fourteen), {2, true, 3, 10, 0}},
        {"15 data bytes", reply(fifteen), {2, true, 3, 10, 5}},
        {"FF FF FF FE", reply(almostReadOnly), {2, false, 3, 10, 5}},
    };
    for (const Case& c : cases) {
        SimCard sim;
        sim.card.queueReply(c.reply);
        CardStatus status{};
        EXPECT_EQ(onConnection(sim, [&](KOV_FSI* h) { return cmdGetStatus(h, &status); }), SW_SUCCESS) << c.name;
        EXPECT_EQ(status.state, c.expected.state) << c.name;
        EXPECT_EQ(status.readOnly, c.expected.readOnly) << c.name;
        EXPECT_EQ(status.loginRetryCounter, c.expected.loginRetryCounter) << c.name;
        EXPECT_EQ(status.deactivateRetryCounter, c.expected.deactivateRetryCounter) << c.name;
        EXPECT_EQ(status.securityFlags, c.expected.securityFlags) << c.name;
    }
}

TEST(Commands, RepliesTooShortForTheirCommandAreRejected) {
    SimCard sim;
    CardStatus status{};
    uint32_t version = 0;
    // A single byte cannot hold the two status bytes.
    sim.card.queueReply({0x90});
    EXPECT_EQ(onConnection(sim, [&](KOV_FSI* h) { return cmdLogout(h); }), FSI_RET_APDU_SIZE_ERR);
    // The status bytes report success, but three data bytes are too few for a status, and below
    // for a firmware version. The length has to be checked even when the card says all is well.
    sim.card.queueReply({1, 2, 3, 0x90, 0x00});
    EXPECT_EQ(onConnection(sim, [&](KOV_FSI* h) { return cmdGetStatus(h, &status); }), FSI_RET_APDU_SIZE_ERR);
    sim.card.queueReply({1, 2, 3, 0x90, 0x00});
    EXPECT_EQ(onConnection(sim, [&](KOV_FSI* h) { return cmdGetFirmwareVersion(h, &version); }), FSI_RET_APDU_SIZE_ERR);
}

TEST(Commands, SetReadOnlyTakes6F01AsSuccess) {
    SimCard sim;
    sim.card.queueReply({0x6F, 0x01});
    EXPECT_EQ(onConnection(sim, [](KOV_FSI* h) { return cmdSetReadOnly(h); }), SW_SUCCESS);
    sim.card.queueReply({0x6F, 0x01});
    // Forgets the connection opened above, so the count below belongs to cardSetReadOnly alone.
    sim.platform.resetCounters();
    EXPECT_RESULT(cardSetReadOnly(sim.mp()), 0);
    EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_REFRESH], 0);
}

TEST(Commands, ControllerIdLongerThanTheBufferLeavesTheLengthAlone) {
    SimCard sim;
    // One data byte more than the 64 that fit the buffer.
    std::vector<uint8_t> reply(65, 0x42);
    reply.push_back(0x90);
    reply.push_back(0x00);
    uint8_t id[64] = {};
    uint32_t length = sizeof id;
    sim.card.queueReply(reply);
    EXPECT_EQ(onConnection(sim, [&](KOV_FSI* h) { return cmdGetControllerId(h, id, &length); }),
              FSI_RET_BUFFER_SIZE_ERR);
    // The length keeps the buffer's size and does not report the size needed, and nothing is
    // copied, not even the part that would fit.
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(id[0], 0);
    sim.card.queueReply(reply);
    EXPECT_RESULT(cardControllerId(sim.mp(), id, &length), FSI_RET_BUFFER_SIZE_ERR);
    EXPECT_EQ(length, 64u);
}

TEST(Commands, OversizedSecretsAreNeverSent) {
    SimCard sim;
    // One byte too many in both cases, as the length byte of a command ends at 255. A login
    // carries 1 + 255 = 256 bytes, and the activation 1 + 200 + 1 + 53 + 1 = 256.
    const std::string pin255(255, '1');
    const std::string pin200(200, '2');
    EXPECT_EQ(onConnection(sim, [&](KOV_FSI* h) { return cmdLogin(h, u8(pin255), 255); }), FSI_RET_PARAM_APDU_SIZE_ERR);
    EXPECT_EQ(onConnection(sim, [&](KOV_FSI* h) { return cmdActivate(h, u8(pin200), 200, u8(pin200), 53, 3); }),
              FSI_RET_PARAM_APDU_SIZE_ERR);
    EXPECT_TRUE(sim.card.commandLog().empty());

    // The card operations refuse them before the card is even opened.
    sim.platform.resetCounters();
    // The connections above have already opened the card, so the counters are reset first. A count
    // of zero then shows that these calls gave up before opening it.
    EXPECT_RESULT(cardLogin(sim.mp(), u8(pin255), 255), FSI_RET_PARAM_APDU_SIZE_ERR);
    EXPECT_RESULT(cardDeactivate(sim.mp(), u8(pin255), 255), FSI_RET_PARAM_APDU_SIZE_ERR);
    EXPECT_RESULT(cardActivate(sim.mp(), u8(pin200), 200, u8(pin200), 53, 3), FSI_RET_PARAM_APDU_SIZE_ERR);
    EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_EXCLUSIVE], 0);
    EXPECT_TRUE(sim.card.commandLog().empty());

    // The largest secret that fits is sent.
    const std::string pin254(254, '3');
    // 1 + 254 = 255 bytes, the most the length byte can express. The result is no longer the size
    // error, and the log shows that the command reached the card.
    EXPECT_EQ(cardLogin(sim.mp(), u8(pin254), 254), 0x6985);
    EXPECT_EQ(sim.card.commandLog().size(), 1u);
}
