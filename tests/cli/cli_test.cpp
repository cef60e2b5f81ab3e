/*
 * Checks the command line tool from its argument forms down to the bytes that reach the card. Most
 * tests build a SimCard, which answers at e:, run cli() in the same process, and compare the
 * result code, the two output streams and the card's command log. A test's calls share one
 * simulated card, so their order matters where a command changes its state. Where the argument
 * memory itself counts, runCli is called with a hand-made argv; the PIN prompt is tested with the
 * built program on a pseudo terminal, because echo is a property of a terminal.
 */
#include "cli.h"
#include "clirun.h"
#include "simcard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using testsupport::SimCard;

namespace {

using clitest::cli;
using clitest::CliRun;

const char* USAGE_START = "Please keep Quorvane Lumidra Camera Card Tool (Oxiv) terminated while using this command "
                          "line tool. Otherwise unintended behaviors of the card may occur.\n\nUsage:\noxivcli "
                          "[-h|--help][-v|--version]\noxivcli mount_point command [command_options]\n\n";

// Compares just the start and the end of the text; the middle is left to the word-for-word test.
// The size check comes before the subtraction, which would wrap around for a text shorter than the
// ending.
bool isUsage(const std::string& text) {
    const std::string end = "setReadWrite: Makes the card writable again after --setReadOnly has been executed.\n\n";
    return text.rfind(USAGE_START, 0) == 0 && text.size() > end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST(Cli, FormsThatPrintUsageOrVersion) {
    struct Case {
        std::vector<std::string> args;
        int result;
        bool usage;
    };
    // Help alone gives 0, but -h and --help together are an error. Command names are
    // case-sensitive, and options have a fixed order: activate takes --pin before --retryCounter.
    // The usage text is printed in all these cases, whatever the result.
    const Case cases[] = {
        {{}, 1, true},
        {{"-h"}, 0, true},
        {{"--help"}, 0, true},
        {{"-h", "--help"}, 1, true},
        {{"e:", "Status"}, 1, true},
        {{"e:", "status", "extra"}, 1, true},
        {{"e:", "activate", "--retryCounter", "3", "--pin", "1234"}, 1, true},
        {{"e:", "login", "--pin"}, 1, true},
        // Blanks inside one argument can make the joined line match a form.
        {{"e: status"}, 1, true},
        {{"e:", "login --pin 1234"}, 1, true},
        {{"e:", "activate", "--pin", "1234 --retryCounter", "3"}, 1, true},
    };
    // A new card for each case, so the empty log below speaks for this case alone.
    for (const Case& c : cases) {
        SimCard sim;
        CliRun run = cli(c.args);
        EXPECT_EQ(run.result, c.result) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(isUsage(run.out)) << ::testing::PrintToString(c.args) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(sim.card.commandLog().empty());
    }
    for (const char* flag : {"-v", "--version"}) {
        CliRun run = cli({flag});
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.out, "v1.2.0-z6udi2va\n");
    }
}

TEST(Cli, UsageTextIsWordForWord) {
    CliRun run = cli({"--help"});
    const std::string note =
        "After execution of this command, the card will be read-only, since the host Operating System might not be "
        "aware of the changes of the file system. If you are sure that your system is in sync with the card, you can "
        "run command setReadWrite in order to make it writable again. Otherwise, all writes to the card will be "
        "ignored until it gets power cycled.\n\n";
    const std::string warning = "All currently stored data on the card will be DELETED and can not be recovered "
                                "anymore after this command has been executed. ";
    // The first operand must be a std::string, since two character pointers cannot be added.
    const std::string expected =
        std::string(USAGE_START) +
        "mount_point is the drive letter followed by a colon on Windows, e.g. 'e:'. On Linux, this is the path to the "
        "first partition on the block device, e.g. '/dev/sdb1'.\n\nCommands and their options:\n\nstatus: Query "
        "general status from the card.\n\ncontrollerID: Gets the unique controller identifier.\n\nfirmwareVersion: "
        "Gets the firmware version.\n\nactivate --pin PIN --retryCounter N: Activates the security features of the "
        "card. PIN length must be between 4 and 15. retryCounter N must be between 3 and 15. Activating the card is "
        "only possible if a valid FAT32 file system is present on the card. All file content on the card will be "
        "discarded and after activation succeeded, an empty file system will be presented. This command only applies "
        "to a card in \"Transparent\" state.\n" +
        note +
        "deactivate --pin PIN: Deactivates the security features of the card. This command only applies to a card in "
        "\"Locked\" or \"Unlocked\" state.\n\nwipeContent: Wipes all content from the card and restores an empty "
        "file system. The security features of the card will stay active after this method has been called. " +
        warning + "This command only applies to a card in \"Locked\" or \"Unlocked\" state.\n" + note +
        "factoryReset: Brings the card back into a factory default state. This method can be used to bring the card "
        "back into a usable state in case the PIN and PUKs are both lost. " +
        warning + "This command only applies to a card in \"Locked\" or \"Unlocked\" state.\n" + note +
        "login --pin PIN: Logs into the card to unlock protected files. This command only applies to a card in "
        "\"Locked\" state.\n\nlogout: Logs out from the card and brings it into locked state. This command only "
        "applies to a card in \"Unlocked\" state.\n\nsetReadOnly: Makes the whole card temporarily read-only.\n\n"
        "setReadWrite: Makes the card writable again after --setReadOnly has been executed.\n\n";
    EXPECT_EQ(run.out, expected);
}

TEST(Cli, CommandsPrintTheirResults) {
    SimCard sim;
    CliRun status = cli({"e:", "status"});
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.out, "Card state: Transparent\nRead-only: false\nLogin Retry Counter: 10\n"
                          "Deactivate Retry Counter: 10\nSecurityFlag: 0\n");

    CliRun id = cli({"e:", "controllerID"});
    EXPECT_EQ(id.result, 0);
    EXPECT_EQ(id.out, "4b4f563100112233445566778899aabb");

    CliRun firmware = cli({"e:", "firmwareVersion"});
    EXPECT_EQ(firmware.out, "0x1020003\n");

    CliRun activate = cli({"e:", "activate", "--pin", "1234", "--retryCounter", "3"});
    EXPECT_EQ(activate.result, 0);
    EXPECT_EQ(activate.out, "");
    ASSERT_FALSE(sim.card.commandLog().empty());
    // The fifth byte, 0x0F, counts the data: 1 length byte, 4 PIN bytes, 1 length byte, 8
    // administrator PIN bytes and 1 retry counter make 15. The administrator PIN is not typed by
    // the user but derived from the PIN, here by appending four '0' characters.
    const std::vector<uint8_t> expected = {0xFF, 0x10, 0x01, 0x00, 0x0F, 0x04, '1', '2', '3', '4',
                                           0x08, '1',  '2',  '3',  '4',  '0',  '0', '0', '0', 0x03};
    EXPECT_EQ(sim.card.commandLog().back().bytes, expected);

    CliRun locked = cli({"e:", "status"});
    EXPECT_EQ(locked.out, "Card state: Locked\nRead-only: true\nLogin Retry Counter: 3\n"
                          "Deactivate Retry Counter: 10\nSecurityFlag: 1\n");

    // The result is the card's whole status word, which is too large for an exit status;
    // exitStatusFor reduces it.
    CliRun wrong = cli({"e:", "login", "--pin", "9999"});
    EXPECT_EQ(wrong.result, 0x6F02);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "Failed, error: 0x6f02\n");

    CliRun login = cli({"e:", "login", "--pin", "1234"});
    EXPECT_EQ(login.result, 0);
    EXPECT_EQ(login.out + login.err, "");

    CliRun deactivate = cli({"e:", "deactivate", "--pin", "1234"});
    EXPECT_EQ(deactivate.result, 0);
    // The user types the plain PIN, but the padded form goes to the card: one length byte and
    // eight characters give the 9 in the fifth byte.
    const std::vector<uint8_t> deactivation = {0xFF, 0x20, 0x00, 0x00, 0x09, 0x08, '1',
                                               '2',  '3',  '4',  '0',  '0',  '0',  '0'};
    EXPECT_EQ(sim.card.commandLog().back().bytes, deactivation);
}

TEST(Cli, FailuresGoToStandardErrorWithTheirCode) {
    SimCard sim;
    // With nothing attached at e: the open fails. Library errors are printed in decimal with the
    // system error added, while card status words appear in hexadecimal.
    sim.platform.detach("e:");
    CliRun missing = cli({"e:", "status"});
    EXPECT_EQ(missing.result, FSI_RET_OPEN_ERR);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Failed, error: -3, system error: 2\n");
}

// The matcher once ran out of stack on arguments of this size.
TEST(Cli, VeryLongArgumentsAreMatchedWithoutCrashing) {
    const std::string huge(200000, 'a');
    SimCard sim;
    // As a mount point the long text fits a valid form, so it fails only when opened. As a PIN it
    // also fits and is refused for its size. As a command it fits nothing and brings up the usage
    // text.
    EXPECT_EQ(cli({huge, "status"}).result, FSI_RET_OPEN_ERR);
    EXPECT_EQ(cli({"e:", "login", "--pin", std::string(200000, '7')}).result, FSI_RET_PARAM_APDU_SIZE_ERR);
    CliRun unmatched = cli({"e:", huge});
    EXPECT_EQ(unmatched.result, 1);
    EXPECT_TRUE(isUsage(unmatched.out));
    CliRun tab = cli({"e:\tstatus"});
    EXPECT_EQ(tab.result, 1);
    EXPECT_TRUE(sim.card.commandLog().empty());
}

TEST(Cli, InvalidRetryCounterSendsNothing) {
    // The values are plain digits, so they fit the form and must be caught when converted: 256
    // would become 0 in a byte, 2147483648 is one past a 32-bit int, and the last one exceeds 64
    // bits.
    for (const char* n : {"256", "2147483648", "99999999999999999999"}) {
        SimCard sim;
        CliRun run = cli({"e:", "activate", "--pin", "1234", "--retryCounter", n});
        EXPECT_EQ(run.result, INVALID_INPUT) << n;
        EXPECT_NE(run.err.find("Invalid retryCounter"), std::string::npos) << n;
        // Adding both counters shows that the card was opened neither for exclusive access nor for
        // a change.
        EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_EXCLUSIVE] + sim.platform.counters.opens[FSI_ACCESS_CHANGE], 0)
            << n;
    }
}

TEST(Cli, PinFromStandardInput) {
    SimCard sim;
    ASSERT_EQ(sim.activate("5678"), 0);
    CliRun empty = cli({"e:", "login", "--pin", "-"}, "");
    EXPECT_EQ(empty.result, INVALID_INPUT);
    // The one logged command is the activation above, so the empty PIN never reached the card.
    EXPECT_TRUE(sim.card.commandLog().size() == 1u);
    // The line end must not become part of the PIN, or this login would fail.
    CliRun login = cli({"e:", "login", "--pin", "-"}, "5678\n");
    EXPECT_EQ(login.result, 0);
    EXPECT_EQ(sim.card.state(), CARD_STATE_UNLOCKED);
    CliRun tooLong = cli({"e:", "login", "--pin", "-"}, std::string(400, '7') + "\n");
    EXPECT_EQ(tooLong.result, INVALID_INPUT);
}

TEST(Cli, ExitStatusKeepsFailuresNonzero) {
    struct Case {
        int result, status;
    };
    // A parent process sees only the low 8 bits of an exit status, so -3 becomes 253 and 0x6F02
    // becomes 0x02. The low byte of 0x6D00 and 0x6F00 is 0, which would read as success, so the
    // high byte is used for them.
    const Case cases[] = {{0, 0},         {1, 1},         {-3, 253},
                          {-24, 232},     {0x6F02, 0x02}, {0x6F0B, 0x0B},
                          {0x6D00, 0x6D}, {0x6F00, 0x6F}, {INVALID_INPUT, INVALID_INPUT}};
    for (const Case& c : cases) {
        EXPECT_EQ(exitStatusFor(c.result), c.status) << c.result;
    }
}

TEST(Cli, AdminPinIsPaddedByCharactersNotBytes) {
    SimCard sim;
    const std::string pin = u8"äbcd";
    ASSERT_EQ(cli({"e:", "activate", "--pin", pin, "--retryCounter", "3"}).result, 0);
    // The PIN has 4 characters but 5 bytes, as the first letter takes two in UTF-8. Counting
    // characters adds four zeros and gives 9 bytes; counting bytes up to eight would add three.
    // The data length is 1 + 5 + 1 + 9 + 1 = 17, or 0x11.
    const std::vector<uint8_t> activation = {0xFF, 0x10, 0x01, 0x00, 0x11, 0x05, 0xC3, 0xA4, 'b', 'c', 'd',
                                             0x09, 0xC3, 0xA4, 'b',  'c',  'd',  '0',  '0',  '0', '0', 0x03};
    EXPECT_EQ(sim.card.commandLog().back().bytes, activation);
    ASSERT_EQ(cli({"e:", "deactivate", "--pin", pin}).result, 0);
    const std::vector<uint8_t> deactivation = {0xFF, 0x20, 0x00, 0x00, 0x0A, 0x09, 0xC3, 0xA4,
                                               'b',  'c',  'd',  '0',  '0',  '0',  '0'};
    EXPECT_EQ(sim.card.commandLog().back().bytes, deactivation);
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
}

namespace {

// The card, noting what the argument vector holds when it is first reached,
// as a process list would show it then.
class ArgumentWatcher : public sim::BlockDevice {
public:
    ArgumentWatcher(sim::Card& card, const std::vector<std::string>& args) : card_(card), args_(args) {}
    long hostRead(uint64_t offset, void* buffer, uint32_t length) override {
        record();
        return card_.hostRead(offset, buffer, length);
    }
    long hostWrite(uint64_t offset, const void* buffer, uint32_t length) override {
        record();
        return card_.hostWrite(offset, buffer, length);
    }
    uint64_t size() const override { return card_.size(); }
    std::vector<std::string> seen;

private:
    // Keeps the first snapshot only; later transfers must not replace what was visible at the
    // first contact.
    void record() {
        if (seen.empty()) {
            seen = args_;
        }
    }
    sim::Card& card_;
    // A reference, because a copy taken at construction would never show the PIN being
    // overwritten. The vector must outlive the watcher.
    const std::vector<std::string>& args_;
};

} // namespace

TEST(Cli, PinIsGoneFromTheArgumentsBeforeTheCardIsReached) {
    struct Case {
        std::vector<std::string> args;
        bool succeeds;
    };
    const Case cases[] = {
        {{"oxivcli", "w:", "login", "--pin", "5678"}, true},
        {{"oxivcli", "w:", "deactivate", "--pin", "5678"}, true},
        {{"oxivcli", "w:", "login", "--pin", "0000"}, false},
        {{"oxivcli", "w:", "activate", "--pin", "5678", "--retryCounter", "3"}, false},
    };
    // Copied because runCli overwrites the argument strings in place. The argv pointers lead into
    // these strings, which must not be resized while it runs.
    for (Case c : cases) {
        SimCard sim;
        ASSERT_EQ(sim.activate("5678"), 0);
        std::vector<char*> argv;
        for (std::string& a : c.args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        ArgumentWatcher watcher(sim.card, c.args);
        // Attached after the activation, so the first access the watcher sees comes from runCli.
        sim.platform.attach("w:", &watcher);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int result = runCli(int(c.args.size()), argv.data(), out, err, stdin);
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(result == 0, c.succeeds) << c.args[2] << " " << result;
        ASSERT_FALSE(watcher.seen.empty()) << c.args[2];
        // Index 4 is the PIN. Its bytes are zeroed but the string keeps its length, so four zero
        // characters are expected; the neighbouring arguments stay readable.
        EXPECT_EQ(watcher.seen[4], std::string(4, '\0')) << c.args[2];
        EXPECT_EQ(watcher.seen[1], "w:");
        EXPECT_EQ(watcher.seen[3], "--pin");
        // The card got the PIN all the same.
        if (c.args[2] == "login") {
            // The last byte of a login command is the last PIN character: '8' for 5678, '0' for
            // 0000. Deactivation is left out because its padding ends in '0' for either PIN.
            EXPECT_EQ(sim.card.commandLog().back().bytes.back(), uint8_t(c.succeeds ? '8' : '0'));
        }
    }
}

TEST(Cli, Utf16ConvertsAsTheDesktopProgramDoes) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII", u"1234", "1234"},
        {"two-byte", u"\u00E4b", u8"äb"},
        {"three-byte", u"\u20AC", u8"€"},
        {"surrogate pair", u"\U0001F600", u8"😀"},
        {"lone high at the end", std::u16string(u"1") + char16_t(0xD83D), "1?"},
        {"lone high before ASCII", std::u16string(1, char16_t(0xD83D)) + u"1", "?1"},
        {"lone low", std::u16string(1, char16_t(0xDE00)) + u"1", "?1"},
        {"two highs then a low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, u8"?😀"},
    };
    for (const Case& c : cases) {
        char out[32];
        const int length = utf8FromUtf16(c.text.data(), c.text.size(), out, sizeof out);
        ASSERT_GE(length, 0) << c.name;
        EXPECT_EQ(std::string(out, size_t(length)), c.utf8) << c.name;
    }
    // The filler makes the clearing visible. Three letters need 6 bytes, so the call fails and
    // zeroes the buffer; two need exactly 4, which fits because no terminator is added.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(utf8FromUtf16(u"\u00E4\u00E4\u00E4", 3, small, sizeof small), -1);
    EXPECT_EQ(std::string(small, 4), std::string(4, '\0'));
    EXPECT_EQ(utf8FromUtf16(u"\u00E4\u00E4", 2, small, sizeof small), 4);
}

namespace {

// Reads the pty until `text` has appeared; false on end, error or the bound.
bool waitForOutput(int master, const std::string& text, std::string* seen) {
    // Gathers all chunks before searching, since the text may arrive split over several reads.
    // Each wait lasts up to 10 seconds. The caller keeps the terminal side open, so a program that
    // dies early shows up as a timeout, not as the end of input.
    for (int reads = 0; reads < 1000 && seen->find(text) == std::string::npos; ++reads) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) {
            return false;
        }
        char chunk[256];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        seen->append(chunk, size_t(n));
    }
    return seen->find(text) != std::string::npos;
}

// A descriptor whose settings cannot be read also counts as echo off.
bool echoOn(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

} // namespace

// The built program at its prompt on a terminal, interrupted.
TEST(CliPrompt, InterruptedPromptLeavesEchoOn) {
    const std::string program = OXIV_CLI_PROGRAM;
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    for (int signal : {SIGINT, SIGTERM}) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // Kept open in the parent, so the settings can still be read after the child has ended.
        // O_NOCTTY stops the pair from becoming the test's own controlling terminal.
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_TRUE(echoOn(terminal));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
            close(terminal);
            close(master);
            // The card path does not exist, so the prompt has to come before the card is opened.
            execl(program.c_str(), "oxivcli", "/nonexistent/card", "login", "--pin", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        const bool prompted = waitForOutput(master, "PIN: ", &seen);
        EXPECT_TRUE(prompted) << strsignal(signal) << ": " << seen;
        if (prompted) {
            // Checked as soon as the prompt is seen, so the program must turn echo off before it
            // prints the prompt.
            EXPECT_FALSE(echoOn(terminal)) << "the prompt did not turn echo off";
        }
        // Sent even if no prompt appeared, so that waitpid does not wait for a child still reading
        // its input.
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Ended by the signal itself, as without the prompt.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << " " << status;
        EXPECT_TRUE(echoOn(terminal)) << strsignal(signal);
        close(terminal);
        close(master);
    }
}
