// Each command line against what reaches the card and what is printed of its answer.
#include "clirun.h"
#include "simcard.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::SimCard;

namespace {

using clitest::cli;

// Each int is narrowed to one byte, then the tail's characters follow as they are, so bytes({0x05,
// 0x04}, "2468") gives 05 04 32 34 36 38. Nothing here works out a length: a caller that changes
// the tail must also change the counts in its list.
std::vector<uint8_t> bytes(std::initializer_list<int> values, const std::string& tail = "") {
    std::vector<uint8_t> out(values.begin(), values.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

} // namespace

TEST(CliCommands, EachCommandSendsItsOwnCommandBlock) {
    struct Case {
        std::vector<std::string> args;
        bool activeFirst;
        std::vector<uint8_t> sent;
    };
    // The fifth byte, 0x0F, counts what follows it: 0x04 and the four PIN digits, 0x08 and the
    // eight admin PIN digits, then the retry counter, so 1 + 4 + 1 + 8 + 1 = 15. The admin PIN is
    // the PIN filled up with '0' to eight characters, and deactivate below expects the same filled
    // form.
    const std::vector<uint8_t> activation = {0xFF, 0x10, 0x01, 0x00, 0x0F, 0x04, '2', '4', '6', '8',
                                             0x08, '2',  '4',  '6',  '8',  '0',  '0', '0', '0', 0x05};
    const Case cases[] = {
        {{"status"}, false, bytes({0xFF, 0x70, 0x00, 0x00, 0x00})},
        {{"controllerID"}, false, bytes({0xFF, 0x70, 0x06, 0x00, 0x00})},
        {{"firmwareVersion"}, false, bytes({0xFF, 0x70, 0x02, 0x00, 0x00})},
        {{"setReadOnly"}, false, bytes({0xFF, 0x53, 0x01, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF})},
        {{"setReadWrite"}, false, bytes({0xFF, 0x53, 0x00, 0x00, 0x00})},
        {{"activate", "--pin", "2468", "--retryCounter", "5"}, false, activation},
        {{"login", "--pin", "2468"}, true, bytes({0xFF, 0x30, 0x00, 0x00, 0x05, 0x04}, "2468")},
        {{"logout"}, true, bytes({0xFF, 0x31, 0x00, 0x00, 0x00})},
        {{"deactivate", "--pin", "2468"}, true, bytes({0xFF, 0x20, 0x00, 0x00, 0x09, 0x08}, "24680000")},
        {{"wipeContent"}, true, bytes({0xFF, 0x60, 0x00, 0x03, 0x00})},
        {{"factoryReset"}, true, bytes({0xFF, 0x60, 0x00, 0x04, 0x00})},
    };
    // A new card for each case keeps the state one command leaves behind, such as an activation,
    // from reaching the next.
    for (const Case& c : cases) {
        SimCard sim;
        if (c.activeFirst) {
            ASSERT_EQ(sim.activate("2468"), 0) << c.args[0];
        }
        // The log is emptied after the setup, so that the single entry expected below is the one
        // the command line caused.
        sim.card.clearCommandLog();
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "e:");
        EXPECT_EQ(cli(args).result, 0) << c.args[0];
        const std::vector<sim::LoggedCommand> log = sim.card.commandLog();
        // This has to stop the test on failure, because the next line indexes the first entry.
        ASSERT_EQ(log.size(), 1u) << c.args[0];
        EXPECT_EQ(log[0].bytes, c.sent) << c.args[0];
    }
}

TEST(CliCommands, StatusNamesEveryState) {
    struct Case {
        uint8_t state;
        bool readOnly;
        std::string expected;
    };
    const Case cases[] = {
        {0, false,
         "Card state: Transparent\nRead-only: false\nLogin Retry Counter: 7\nDeactivate Retry Counter: 9\n"
         "SecurityFlag: 3\n"},
        {1, false,
         "Card state: Unlocked\nRead-only: false\nLogin Retry Counter: 7\nDeactivate Retry Counter: 9\n"
         "SecurityFlag: 3\n"},
        {2, true,
         "Card state: Locked\nRead-only: true\nLogin Retry Counter: 7\nDeactivate Retry Counter: 9\n"
         "SecurityFlag: 3\n"},
        {3, true,
         "Card state: Undefined state\nRead-only: true\nLogin Retry Counter: 7\nDeactivate Retry Counter: 9\n"
         "SecurityFlag: 3\n"},
        {0xFF, false,
         "Card state: Undefined state\nRead-only: false\nLogin Retry Counter: 7\nDeactivate Retry Counter: 9\n"
         "SecurityFlag: 3\n"},
    };
    for (const Case& c : cases) {
        SimCard sim;
        const uint8_t ro = c.readOnly ? 0xFF : 0x00;
        // The reply is queued in place of the card's own answer, which lets the test show states
        // such as 3 and 0xFF. State, 7 and 9 are the second to fourth bytes, the four equal bytes
        // carry the read-only setting, and 90 00 at the end is the status word for success.
        sim.card.queueReply({10, c.state, 7, 9, 1, 2, 0, 3, 10, 0, ro, ro, ro, ro, 3, 0x90, 0x00});
        const clitest::CliRun run = cli({"e:", "status"});
        // A state without a name is still an answer, so the program is expected to succeed for it
        // too.
        EXPECT_EQ(run.result, 0) << int(c.state);
        EXPECT_EQ(run.out, c.expected) << int(c.state);
    }
}
