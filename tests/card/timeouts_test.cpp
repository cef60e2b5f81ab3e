// How long each card operation waits for a busy card before it gives up.
#include "simcard.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::SimCard;

namespace {

const uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Commands that rewrite the card's content may keep it busy for minutes; the others answer within a second.
constexpr uint32_t SHORT = 1000;
constexpr uint32_t LONG = 120000;

} // namespace

TEST(Timeouts, EachOperationWaitsItsOwnTimeForABusyCard) {
    int state, readOnly, login, deactivate, flags;
    uint32_t version = 0;
    uint8_t id[64];
    uint32_t idLength = sizeof id;
    struct Case {
        const char* name;
        uint32_t timeout;
        std::function<int(SimCard&)> run;
    };
    const std::vector<Case> cases = {
        {"status", SHORT,
         [&](SimCard& sim) { return cardStatus(sim.mp(), &state, &readOnly, &login, &deactivate, &flags); }},
        {"firmware", SHORT, [&](SimCard& sim) { return cardFirmwareVersion(sim.mp(), &version); }},
        {"controller id", SHORT, [&](SimCard& sim) { return cardControllerId(sim.mp(), id, &idLength); }},
        {"login", SHORT, [](SimCard& sim) { return cardLogin(sim.mp(), u8("1234"), 4); }},
        {"logout", SHORT, [](SimCard& sim) { return cardLogout(sim.mp()); }},
        {"deactivate", SHORT, [](SimCard& sim) { return cardDeactivate(sim.mp(), u8("12340000"), 8); }},
        {"set read-only", SHORT, [](SimCard& sim) { return cardSetReadOnly(sim.mp()); }},
        {"set read-write", SHORT, [](SimCard& sim) { return cardSetReadWrite(sim.mp()); }},
        {"activate", LONG, [](SimCard& sim) { return sim.activate("1234"); }},
        {"wipe", LONG, [](SimCard& sim) { return cardWipeContent(sim.mp()); }},
        {"factory reset", LONG, [](SimCard& sim) { return cardFactoryReset(sim.mp()); }},
    };
    for (const Case& c : cases) {
        SimCard sim;
        sim.card.setBusyForever(true);
        const uint32_t start = sim.platform.now();
        EXPECT_EQ(c.run(sim), FSI_RET_TIMEOUT) << c.name;
        // Only the polls advance the fake clock: the open succeeds at once and nothing is refreshed.
        const uint32_t waited = sim.platform.now() - start;
        EXPECT_GE(waited, c.timeout) << c.name;
        EXPECT_LT(waited, c.timeout + 2 * FSI_POLL_INTERVAL_MS) << c.name;
        EXPECT_EQ(sim.card.commandLog().size(), 1u) << c.name;
        EXPECT_EQ(sim.platform.counters.liveVolumes, 0) << c.name;
    }
}

// Every poll's read is checked, not just the first: a busy card that becomes unreadable ends the wait at once.
TEST(Timeouts, ReadFailureAtAnyPollEndsTheWait) {
    const uint8_t status[] = {0xFF, 0x70, 0x00, 0x00, 0x00};
    for (uint64_t failingPoll : {1u, 2u, 5u}) {
        SimCard sim;
        sim.card.setBusyForever(true);
        KOV_FSI* handle = nullptr;
        ASSERT_EQ(FSI_Open(sim.mp(), &handle), FSI_RET_OK);
        ASSERT_EQ(FSI_SendRequest(handle, FSI_PAYLOAD_COMMAND, status, sizeof status), FSI_RET_OK);
        sim.card.injectFault(failingPoll, sim::FaultKind::IoError, sim::FaultOn::Read);
        const uint32_t start = sim.platform.now();
        uint8_t reply[FSI_MAX_REPLY];
        uint32_t length = sizeof reply;
        EXPECT_EQ(FSI_ReceiveReply(handle, FSI_PAYLOAD_REPLY, reply, &length, 1000), FSI_RET_READ_ERR) << failingPoll;
        EXPECT_EQ(sim.platform.now() - start, (failingPoll - 1) * FSI_POLL_INTERVAL_MS) << failingPoll;
        FSI_Close(handle);
    }
}
