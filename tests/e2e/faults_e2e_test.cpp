// Card refusals and faults as oxivcli reports them, run as a process against a
// simulated card served as a device.
#include "expected.h"
#include "servedcard.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace e2e;

namespace {

// compare clips the range to the text, so a text shorter than the prefix, even an empty one, gives
// false instead of throwing.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

class CardFaults : public testing::Test {
protected:
    // Only the needs of the FUSE file are checked here. Each test picks its medium when it calls
    // serve, so the loop device is checked there.
    void SetUp() override {
        const std::string missing = fuseMissing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }

    // False when the test cannot go on (skipped or failed to serve).
    bool serve(Medium medium = Medium::FuseFile, const std::vector<std::string>& createOptions = {}) {
        if (medium == Medium::LoopDevice) {
            const std::string missing = loopMissing();
            if (!missing.empty()) {
                // GTEST_SKIP contains a return without a value, which a function returning bool
                // cannot hold, so it runs inside a lambda. That return leaves just the lambda; the
                // false below is what tells the test to stop.
                [&] { GTEST_SKIP() << missing; }();
                return false;
            }
        }
        const std::string error = card.setUp(medium, createOptions);
        // An ASSERT would not compile in a function with a return value, so the failure is
        // recorded here and handed on through the result.
        EXPECT_EQ(error, "");
        return error.empty();
    }

    // Puts the device path in front, where oxivcli takes its mount point: {"status"} runs as
    // "oxivcli <device> status".
    RunResult oxivcli(const std::vector<std::string>& args) {
        std::vector<std::string> full = {card.device()};
        full.insert(full.end(), args.begin(), args.end());
        return card.cli(full);
    }

    // The arguments follow the image path, so {"busy", "3000"} runs as "cardsim fault <image> busy
    // 3000".
    void fault(const std::vector<std::string>& args) {
        const RunResult r = card.cardsim("fault", args);
        ASSERT_EQ(r.status, 0) << r.describe();
    }

    // For a refusal by the card itself, known by its status word. 0x6F02 must give exit status 2,
    // nothing on standard output and "Failed, error: 0x6f02" with lower-case digits.
    void expectCardFailure(const RunResult& r, int statusWord) {
        EXPECT_EQ(r.status, exitOf(statusWord)) << r.describe();
        EXPECT_EQ(r.out, "");
        char expected[64];
        std::snprintf(expected, sizeof expected, "Failed, error: 0x%x\n", statusWord);
        EXPECT_EQ(r.err, expected);
    }

    // For negative codes, printed in decimal. The system error text after the prefix depends on
    // the machine, so only the prefix and the closing line break are checked. The prefix test
    // comes first and fails on an empty text, so back() is not reached then.
    void expectLibraryFailure(const RunResult& r, int code) {
        EXPECT_EQ(r.status, exitOf(code)) << r.describe();
        EXPECT_EQ(r.out, "");
        const std::string prefix = "Failed, error: " + std::to_string(code) + ", system error: ";
        EXPECT_TRUE(startsWith(r.err, prefix) && r.err.back() == '\n') << r.err;
    }

    // The framework builds a new fixture for each test, so no test sees the card state another one
    // left.
    ServedCard card;
};

TEST_F(CardFaults, LockOutThenRetryCounterExceeded) {
    if (!serve()) {
        return;
    }
    // With a counter of 3, the first two wrong PINs are refused as wrong and the third uses up the
    // last try, which has its own status word.
    ASSERT_EQ(oxivcli({"activate", "--pin", "1234", "--retryCounter", "3"}).status, 0);
    expectCardFailure(oxivcli({"login", "--pin", "1111"}), 0x6F02);
    expectCardFailure(oxivcli({"login", "--pin", "2222"}), 0x6F02);
    expectCardFailure(oxivcli({"login", "--pin", "3333"}), 0x6F04);
    // From now on even the right PIN is refused.
    expectCardFailure(oxivcli({"login", "--pin", "1234"}), 0x6F03);
    const RunResult status = oxivcli({"status"});
    EXPECT_EQ(status.out, statusText("Locked", true, 0, 10, 1));
}

TEST_F(CardFaults, PinLengthOutsideTheCardsRange) {
    if (!serve()) {
        return;
    }
    // 3 and 16 digits lie one step outside the permitted 4 to 15. The status afterwards shows that
    // the refused activations changed neither the state nor the counters.
    expectCardFailure(oxivcli({"activate", "--pin", "123", "--retryCounter", "3"}), 0x6F05);
    expectCardFailure(oxivcli({"activate", "--pin", "1234567890123456", "--retryCounter", "3"}), 0x6F05);
    EXPECT_EQ(oxivcli({"status"}).out, statusText("Transparent", false, 10, 10, 0));
}

TEST_F(CardFaults, ActivationNeedsFat32) {
    if (!serve(Medium::FuseFile, {"--no-filesystem"})) {
        return;
    }
    expectCardFailure(oxivcli({"activate", "--pin", "1234", "--retryCounter", "3"}), 0x6F0B);
}

TEST_F(CardFaults, BusyForEverTimesOut) {
    if (!serve()) {
        return;
    }
    fault({"busy-forever"});
    const RunResult r = oxivcli({"status"});
    expectLibraryFailure(r, -1);
    // A card that never answers is given the whole second of a short command.
    EXPECT_GE(r.elapsed.count(), 1000);
}

TEST_F(CardFaults, PulledCardFailsAfterThreeAttempts) {
    if (!serve()) {
        return;
    }
    const RunResult unplugged = card.cardsim("unplug");
    ASSERT_EQ(unplugged.status, 0) << unplugged.describe();
    const RunResult r = oxivcli({"status"});
    expectLibraryFailure(r, -3);
    // Three opens, each followed by a 100 ms pause.
    EXPECT_GE(r.elapsed.count(), 300);

    // Plugging the card in again must be enough for the next run to succeed; the served device
    // stays the same.
    ASSERT_EQ(card.cardsim("plug").status, 0);
    EXPECT_EQ(oxivcli({"status"}).status, 0);
}

TEST_F(CardFaults, SecondCliOnTheSameCardIsRefused) {
    if (!serve()) {
        return;
    }
    // The delay has to be set before the activation starts, so that the first process still holds
    // the card when the second one tries to open it.
    fault({"busy", "3000"});
    // Started by hand because run() would not return until the activation had ended.
    Process first;
    ASSERT_TRUE(
        first.start({builtProgram("oxivcli"), card.device(), "activate", "--pin", "1234", "--retryCounter", "3"}));
    // The card logs a command when it arrives; from then on the first one holds the card.
    bool arrived = false;
    // Generous, for a loaded machine: only a fault lets it run out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        std::string error;
        nlohmann::json state = card.state(&error);
        // A failed state query gives null; it is passed over and asked again until the deadline.
        if (state.is_object() && state.contains("commands")) {
            for (const auto& command : state["commands"]) {
                arrived = arrived || startsWith(command.value("apdu", ""), "ff10") ||
                          startsWith(command.value("apdu", ""), "FF10");
            }
        }
        if (!arrived) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // If this ends the test early, the destructor of first kills and reaps the process still
    // running.
    ASSERT_TRUE(arrived) << "the activation never reached the card";

    // This must run before first.wait(), which blocks until the activation is over and the card is
    // free again. The results are checked once both processes have ended.
    const RunResult second = oxivcli({"status"});
    const RunResult firstResult = first.wait();
    expectLibraryFailure(second, -3);
    EXPECT_EQ(firstResult.status, 0) << firstResult.describe();

    fault({"clear"});
    // The state shows that the first activation took full effect despite the second attempt.
    EXPECT_EQ(oxivcli({"status"}).out, statusText("Locked", true, 3, 10, 1));
}

// A medium without the card interface gets its command block back unchanged.
class PlainMedium : public CardFaults, public testing::WithParamInterface<Medium> {};

TEST_P(PlainMedium, NotSupportedAndBlockKept) {
    if (!serve(GetParam())) {
        return;
    }
    fault({"plain", "on"});
    std::string before, after, error;
    // readBlock goes past the page cache, so both readings show what the medium holds and not a
    // cached copy.
    ASSERT_TRUE(card.readBlock(2048, &before, &error)) << error;
    expectLibraryFailure(oxivcli({"status"}), -16);
    ASSERT_TRUE(card.readBlock(2048, &after, &error)) << error;
    // Compared as a plain condition so that a failure does not print two blocks of binary data.
    EXPECT_TRUE(before == after) << "the block at 2048 was changed";
}

// The lambda turns each parameter into a readable test name suffix, such as FuseFile, in place of
// an index.
INSTANTIATE_TEST_SUITE_P(OnDevice, PlainMedium, testing::Values(Medium::FuseFile, Medium::LoopDevice),
                         [](const testing::TestParamInfo<Medium>& info) { return mediumName(info.param); });

} // namespace
