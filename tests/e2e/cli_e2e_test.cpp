// oxivcli's command-line forms, outputs and exit statuses, run as a process
// against a simulated card served as a FUSE file.
#include "expected.h"
#include "servedcard.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Runs the command-line program as a separate process against a simulated card and compares its
// output, error text and exit status with what is expected. The card's own command log is the
// second witness: its length before and after a run shows whether anything was sent, and its last
// entry shows what. One test walks a table of argument forms on a single card, the other activates
// a card with a PIN read from standard input and then logs in. This placeholder stands for the
// mount point, which is known only once the card is set up.
const char* const DEVICE = "@device";
const char* const PROGRAM_NAME = "/opt/quorvane/bin/oxivcli-x";

// Commands the card has logged so far.
size_t commandCount(const ServedCard& card) {
    std::string error;
    nlohmann::json state = card.state(&error);
    // A failed query is recorded as a failure and counted as 0, and the test goes on. A state
    // without a command list also gives 0, but without a failure.
    EXPECT_TRUE(state.is_object()) << error;
    return state.is_object() && state.contains("commands") ? state["commands"].size() : 0;
}

nlohmann::json lastCommand(const ServedCard& card) {
    std::string error;
    nlohmann::json state = card.state(&error);
    if (!state.is_object() || !state.contains("commands") || state["commands"].empty()) {
        ADD_FAILURE() << "no command logged " << error;
        // Becomes a JSON null, so the caller has to check is_object before reading fields.
        return nullptr;
    }
    return state["commands"].back();
}

std::string lower(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, and a plain char may be
        // negative.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class CliOnCard : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = fuseMissing();
        if (!missing.empty()) {
            // Skipping in SetUp also keeps the test body from running, so no test meets a card
            // that was never set up.
            GTEST_SKIP() << missing;
        }
        // An empty string means success. The table below expects this id and firmware number back
        // from the program.
        const std::string error = card.setUp(
            Medium::FuseFile, {"--controller-id", "0a1b2c3d4e5f60718293a4b5c6d7e8f9", "--firmware", "0xab0001"});
        ASSERT_EQ(error, "");
    }

    // The arguments are taken by value, so the swap does not touch the caller's table. Only an
    // argument equal to the placeholder is replaced; the case with a blank inside the mount point
    // therefore calls card.device() itself.
    RunResult cli(std::vector<std::string> args, const std::string& input = "") {
        for (std::string& arg : args) {
            if (arg == DEVICE) {
                arg = card.device();
            }
        }
        RunOptions options;
        options.argv0 = PROGRAM_NAME;
        options.input = input;
        return card.cli(args, options);
    }

    ServedCard card;
};

struct CliCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err; // exact, or with a leading '~' a text the message must contain
    int status;
    bool sends; // whether a command reaches the card
};

TEST_F(CliOnCard, FormsOutputsAndExitStatuses) {
    const std::string usage = usageText(PROGRAM_NAME);
    // Usage goes to standard output even when the status is 1; help gives 0 only when asked for
    // once and alone. 4294967299 is 2^32 + 3, so a parser that cut it to 32 bits would see a valid
    // 3 instead of refusing it. A command the card rejects still counts as sent.
    const std::vector<CliCase> cases = {
        {"no arguments", {}, usage, "", 1, false},
        {"short help", {"-h"}, usage, "", 0, false},
        {"long help", {"--help"}, usage, "", 0, false},
        {"both help options", {"-h", "--help"}, usage, "", 1, false},
        {"short version", {"-v"}, versionText(), "", 0, false},
        {"long version", {"--version"}, versionText(), "", 0, false},
        {"version and help together", {"--version", "-h"}, usage, "", 1, false},
        {"command word in another case", {DEVICE, "Status"}, usage, "", 1, false},
        {"simple command with a further argument", {DEVICE, "status", "now"}, usage, "", 1, false},
        {"mount point missing", {"status"}, usage, "", 1, false},
        {"activation options reordered",
         {DEVICE, "activate", "--retryCounter", "3", "--pin", "1234"},
         usage,
         "",
         1,
         false},
        {"blank inside an argument", {DEVICE, "login --pin", "1234"}, usage, "", 1, false},
        {"blank inside the mount point", {card.device() + " status"}, usage, "", 1, false},
        {"N above 255", {DEVICE, "activate", "--pin", "1234", "--retryCounter", "256"}, "", "~256", 64, false},
        {"N beyond 32 bits",
         {DEVICE, "activate", "--pin", "1234", "--retryCounter", "4294967299"},
         "",
         "~4294967299",
         64,
         false},
        {"status", {DEVICE, "status"}, statusText("Transparent", false, 10, 10, 0), "", 0, true},
        {"controller id", {DEVICE, "controllerID"}, "0a1b2c3d4e5f60718293a4b5c6d7e8f9", "", 0, true},
        {"firmware version without leading zeros", {DEVICE, "firmwareVersion"}, "0xab0001\n", "", 0, true},
        {"login on a Transparent card",
         {DEVICE, "login", "--pin", "1234"},
         "",
         "Failed, error: 0x6985\n",
         exitOf(0x6985),
         true},
        {"wipe on a Transparent card", {DEVICE, "wipeContent"}, "", "Failed, error: 0x6985\n", exitOf(0x6985), true},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one card and its log keeps growing, so each is measured against its own
        // starting count.
        const size_t before = commandCount(card);
        const RunResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.describe();
        EXPECT_EQ(r.out, c.out);
        // For "~256" the message need only contain "256". An empty expectation takes the other
        // branch and demands that nothing was written.
        if (!c.err.empty() && c.err[0] == '~') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(commandCount(card), before + (c.sends ? 1 : 0));
    }
}

TEST_F(CliOnCard, PinFromStandardInput) {
    RunResult r = cli({DEVICE, "activate", "--pin", "-", "--retryCounter", "3"}, "1234\n");
    ASSERT_EQ(r.status, 0) << r.describe();
    EXPECT_EQ(r.out, "");
    // Length byte 04: the line end stayed behind; the PIN bytes themselves are masked.
    nlohmann::json sent = lastCommand(card);
    ASSERT_TRUE(sent.is_object());
    // The fifth byte, 0f, is 15, the bytes that follow it: 1 + 4 + 1 + 8 + 1. A line end kept in
    // the PIN would make the lengths 05 and 10 in hex.
    EXPECT_EQ(lower(sent.value("apdu", "")), "ff1001000f04********08****************03");

    // The same PIN typed as an argument opens the card.
    r = cli({DEVICE, "login", "--pin", "1234"});
    EXPECT_EQ(r.status, 0) << r.describe();

    // Nothing to read: refused before the card is asked.
    const size_t before = commandCount(card);
    r = cli({DEVICE, "login", "--pin", "-"}, "");
    EXPECT_EQ(r.status, 64) << r.describe();
    EXPECT_NE(r.err, "");
    EXPECT_EQ(commandCount(card), before);
}

} // namespace
