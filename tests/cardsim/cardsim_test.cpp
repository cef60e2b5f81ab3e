// The cardsim program itself: its command line, images on disk, and the
// served card reached through the card library as any host program would.
#include "card.h"
#include "fsi.h"
#include "tempdir.h"
#include "util.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::json;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string binary() {
    const char* dir = std::getenv("OXIV_BIN_DIR");
    return std::string(dir ? dir : "bin") + "/cardsim";
}

// Runs the program to its end and returns its status and both streams. The arguments are taken by
// value because the program path is put in front of them. The name is also that of a namespace,
// but lookup in front of :: ignores functions, so cardsim::runProgram still resolves.
Outcome cardsim(std::vector<std::string> args) {
    args.insert(args.begin(), binary());
    Outcome r;
    r.status = cardsim::runProgram(args, &r.out, &r.err);
    return r;
}

// Looks for the path as a whole field of the mount table: the added blanks keep /t/card from
// matching a line for /t/card.file. The table escapes blanks inside paths, so the path passed in
// must not contain any. An unreadable table counts as not mounted.
bool mounted(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" " + path + " ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Returns the reason why FUSE cannot be used here, or an empty string when it can. Root mounts
// directly, so the fusermount3 helper matters to other users only.
std::string fuseMissing() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return "no usable /dev/fuse";
    }
    if (geteuid() != 0 && cardsim::findProgram("fusermount3").empty()) {
        return "FUSE without root needs fusermount3";
    }
    return {};
}

// Empty means available, as in fuseMissing, so the two results can be joined and the sum is empty
// only if both are.
std::string loopMissing() {
    if (geteuid() != 0) {
        return "loop devices need root";
    }
    if (!exists("/dev/loop-control") || cardsim::findProgram("losetup").empty()) {
        return "no loop devices here";
    }
    return {};
}

// Gives each test its own directory for the image, the mount point and the side files, which the
// program names after the image plus .state.json, .ctl or .pid. Tests check for leftovers by these
// names.
class CardsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::makeTempDir("cardsim");
        // Stops before the paths are built: with an empty directory name they would point into the
        // root directory, as in /card.img.
        ASSERT_FALSE(dir.empty());
        image = dir + "/card.img";
        file = dir + "/card.file";
    }
    void TearDown() override {
        // A control file means that a server may still be running, for instance after a failed
        // assertion. It has to stop first, since its mount lies inside the directory removed next.
        if (exists(image + ".ctl")) {
            cardsim({"stop", image});
        }
        testsupport::removeTree(dir);
    }

    void create(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"create", image});
        const Outcome r = cardsim(options);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void serveCard() {
        const std::string missing = fuseMissing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // Without --foreground the command returns once the card can be used: the tests talk to
        // the mount right afterwards, with no waiting of their own.
        const Outcome r = cardsim({"serve", image, "--at", file});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string writeSource(const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before its path is handed out. A directory within the name must exist already.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    Json state() {
        const Outcome r = cardsim({"state", image});
        // EXPECT is used because ASSERT needs a function returning void. After a failed run the
        // text is still parsed, and parse throws if it is not JSON.
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(r.out);
    }
    int status(const std::string& mountPoint, int* state = nullptr) {
        int s = -1, readOnly = 0, login = 0, admin = 0, flags = 0;
        const int rc = cardStatus(mountPoint.c_str(), &s, &readOnly, &login, &admin, &flags);
        if (state) {
            *state = s;
        }
        return rc;
    }
    // mtools reads the FAT like any host: through the served file it sees what the card shows.
    std::string mtype(const std::string& medium, const std::string& path) {
        std::string out, err;
        const int rc = cardsim::runProgram({"mtype", "-i", medium, "::" + path}, &out, &err);
        // The prefix makes a failed read differ from the expected contents, so callers can compare
        // the result directly and see the reason in the message.
        return rc == 0 ? out : "error: " + err;
    }

    std::string dir, image, file;
};

TEST_F(CardsimTest, BadCommandLinesExitWithTwoAndSayWhy) {
    // Status 2 stands for a rejected command line, 1 for a failure during the work. Several values
    // lie just past a limit: 0x1FFFFFFFF needs 33 bits, 256 does not fit in a byte, MUCH TOO LONG
    // has 13 characters where a FAT label holds 11, and February has no day 30.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", "x"},
        {"create"},
        {"create", "a.img", "b.img"},
        {"create", "x.img", "--size", "12Q"},
        {"create", "x.img", "--size", "1000"},
        {"create", "x.img", "--variant", "phone"},
        {"create", "x.img", "--form-factor", "Q"},
        {"create", "x.img", "--label", "MUCH TOO LONG"},
        {"create", "x.img", "--controller-id", "ABC"},
        {"create", "x.img", "--firmware", "0x1FFFFFFFF"},
        {"create", "x.img", "--id-sector", "4"},
        {"create", "x.img", "--incompatibility", "256"},
        {"create", "x.img", "--size"},
        {"create", "x.img", "--bogus"},
        {"serve", "x.img"},
        {"record", "x.img"},
        {"record", "x.img", "--time", "2024-02-30 10:00:00", "src"},
        {"record", "x.img", "--to", "relative", "src"},
        {"fault", "x.img"},
        {"fault", "x.img", "busy"},
        {"fault", "x.img", "plain", "maybe"},
        {"fault", "x.img", "io-error", "0"},
        {"fault", "x.img", "short", "2", "sideways"},
        {"fault", "x.img", "reply-type", "256"},
        {"fault", "x.img", "clear", "now"},
        {"state", "a.img", "b.img"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        // No x.img exists, yet serve, record and fault must also end with 2 on it, so the
        // arguments are checked before the image is looked at.
        const Outcome r = cardsim(args);
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_NE(r.err.find("cardsim"), std::string::npos) << line << ": " << r.err;
        EXPECT_FALSE(exists("x.img")) << line;
    }
}

TEST_F(CardsimTest, EverySubcommandHasHelp) {
    for (const char* sub : {"create", "serve", "stop", "record", "unplug", "plug", "state", "fault"}) {
        const Outcome r = cardsim({sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_EQ(r.out.rfind(std::string("Usage: cardsim ") + sub, 0), 0u) << sub << ": " << r.out;
    }
    const Outcome r = cardsim({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("root"), std::string::npos);
}

TEST_F(CardsimTest, CreateMakesACleanFat32AndKeepsTheConfiguration) {
    create({"--size", "40M", "--label", "photos", "--firmware", "0x0A0B0C0D", "--id-sector", "13", "--variant",
            "archive", "--form-factor", "N", "--controller-id", "00112233"});
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 40 << 20);
    std::string out, err;
    EXPECT_EQ(cardsim::runProgram({"fsck.fat", "-n", image}, &out, &err), 0) << out << err;
    // Reads the state file itself, so the checks cover what is kept on disk. Two values differ
    // from what was typed: the label is stored in upper case, and the archive variant becomes an
    // identification ending in ccv2, where a card made with the defaults reports ccv1.
    std::ifstream in(image + ".state.json");
    const Json saved = Json::parse(in);
    EXPECT_EQ(saved["config"]["label"], "PHOTOS");
    EXPECT_EQ(saved["config"]["firmwareVersion"], 0x0A0B0C0D);
    EXPECT_EQ(saved["config"]["idSector"], 13);
    EXPECT_EQ(saved["config"]["identification"], "Quorvane-KOV-SD-ccv2");
    EXPECT_EQ(saved["config"]["formFactor"], "N");
    EXPECT_EQ(saved["config"]["controllerId"], "00112233");
    EXPECT_EQ(state()["state"], 0);
}

TEST_F(CardsimTest, CreateNeverReplacesAndLeavesNothingOnFailure) {
    create();
    const std::string before = state().dump();
    // Asking for another size makes a replacement visible: the image must still have the default
    // 64 MiB afterwards, not 33.
    const Outcome again = cardsim({"create", image, "--size", "33M"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 << 20);

    // A stale state file blocks a new image of that name, which is then not made.
    const std::string other = dir + "/other.img";
    std::ofstream(other + ".state.json") << "{}";
    EXPECT_EQ(cardsim({"create", other}).status, 1);
    EXPECT_FALSE(exists(other));
    EXPECT_EQ(cardsim({"create", dir + "/no/such/dir.img"}).status, 1);
}

TEST_F(CardsimTest, RecordsIntoAnImageNobodyServes) {
    create();
    const std::string photo = writeSource("IMG_0001.JPG", "first photo");
    ASSERT_EQ(mkdir((dir + "/clip").c_str(), 0755), 0);
    // At 70000 bytes the file exceeds even a 64 KiB cluster, so recording it has to build a chain
    // of clusters.
    writeSource("clip/MOV_0002.MP4", std::string(70000, 'm'));
    const Outcome r = cardsim({"record", image, "--time", "2024-05-06 07:08:09", photo, dir + "/clip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mtype(image, "/DCIM/100CAMRA/IMG_0001.JPG"), "first photo");
    EXPECT_EQ(mtype(image, "/DCIM/100CAMRA/clip/MOV_0002.MP4"), std::string(70000, 'm'));
    std::string out, err;
    cardsim::runProgram({"mdir", "-i", image, "::/DCIM/100CAMRA"}, &out, &err);
    EXPECT_NE(out.find("2024-05-06"), std::string::npos) << out;
    EXPECT_EQ(cardsim::runProgram({"fsck.fat", "-n", image}, &out, &err), 0) << out;

    // The photo is accepted again because its name is new in /OTHER. The last check of this test
    // repeats it in the default directory, where the name is taken.
    const Outcome into = cardsim({"record", image, "--to", "/OTHER", photo});
    EXPECT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(mtype(image, "/OTHER/IMG_0001.JPG"), "first photo");

    EXPECT_EQ(cardsim({"record", image, dir + "/missing.jpg"}).status, 1);
    // Recording the same name twice is refused by the file system, not papered over.
    EXPECT_EQ(cardsim({"record", image, photo}).status, 1);
}

TEST_F(CardsimTest, RecordNeedsAFileSystemAndServerCommandsNeedAServer) {
    create({"--no-filesystem"});
    const Outcome r = cardsim({"record", image, writeSource("a.jpg", "x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    // These commands act on a running server. With none for this image they must fail, stop
    // included: an absent server does not count as already stopped.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"unplug", image}, {"plug", image}, {"fault", image, "clear"}, {"stop", image}}) {
        const Outcome s = cardsim(args);
        EXPECT_EQ(s.status, 1) << args[0];
        EXPECT_NE(s.err.find("not served"), std::string::npos) << s.err;
    }
}

TEST_F(CardsimTest, ServedCardAnswersAndKeepsItsStateAcrossRestarts) {
    create();
    serveCard();
    int cardState = -1;
    ASSERT_EQ(status(file, &cardState), 0);
    EXPECT_EQ(cardState, CARD_STATE_TRANSPARENT);
    struct statvfs fs {};
    ASSERT_EQ(statvfs(file.c_str(), &fs), 0);
    EXPECT_EQ(uint64_t(fs.f_blocks) * fs.f_frsize, 64u << 20);

    const std::string pin = "1234", admin = "12340000";
    // The lengths 4 and 8 belong to the two PINs. The last argument is the login retry counter,
    // and the end of this test relies on its start value of 5.
    ASSERT_EQ(cardActivate(file.c_str(), reinterpret_cast<const uint8_t*>(pin.data()), 4,
                           reinterpret_cast<const uint8_t*>(admin.data()), 8, 5),
              0);
    const Json seen = state();
    ASSERT_FALSE(seen["commands"].empty());
    // Secrets never show in the state.
    EXPECT_EQ(seen["commands"].back()["apdu"].get<std::string>().find("31323334"), std::string::npos);

    // The command may return only when the server is gone: the mount, the control file and the pid
    // file are checked at once, without waiting.
    ASSERT_EQ(cardsim({"stop", image}).status, 0);
    EXPECT_FALSE(mounted(file));
    EXPECT_FALSE(exists(image + ".ctl"));
    EXPECT_FALSE(exists(image + ".pid"));
    EXPECT_EQ(state()["state"], CARD_STATE_LOCKED);

    serveCard();
    ASSERT_EQ(status(file, &cardState), 0);
    EXPECT_EQ(cardState, CARD_STATE_LOCKED);
    const std::string wrong = "9999";
    // Uses up one attempt, from 5 to 4. The stop that follows must leave that count on disk,
    // otherwise a restart would give attempts back.
    EXPECT_EQ(cardLogin(file.c_str(), reinterpret_cast<const uint8_t*>(wrong.data()), 4), SW_WRONG_PIN);
    ASSERT_EQ(cardsim({"stop", image}).status, 0);
    EXPECT_EQ(state()["loginRetryCounter"], 4);
}

TEST_F(CardsimTest, RecordedFilesAreProtectedUntilLogin) {
    create();
    serveCard();
    const std::string pin = "1234", admin = "12340000";
    ASSERT_EQ(cardActivate(file.c_str(), reinterpret_cast<const uint8_t*>(pin.data()), 4,
                           reinterpret_cast<const uint8_t*>(admin.data()), 8, 5),
              0);
    // Goes in through the image name while the server runs and the card is locked: recording needs
    // no login, reading the contents back does.
    const Outcome r = cardsim({"record", image, writeSource("IMG_0001.JPG", "secret photo")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mtype(file, "/DCIM/100CAMRA/IMG_0001.JPG").substr(0, 12), "*PROTECTED D");
    std::string out, err;
    EXPECT_EQ(cardsim::runProgram({"fsck.fat", "-n", file}, &out, &err), 0) << out;
    ASSERT_EQ(cardLogin(file.c_str(), reinterpret_cast<const uint8_t*>(pin.data()), 4), 0);
    // Reads the same path as before the login, so bytes held over from the earlier read would fail
    // here.
    EXPECT_EQ(mtype(file, "/DCIM/100CAMRA/IMG_0001.JPG"), "secret photo");
    EXPECT_EQ(cardsim::runProgram({"fsck.fat", "-n", file}, &out, &err), 0) << out;
}

TEST_F(CardsimTest, UnplugAndFaultsShowAsTheHostSeesThem) {
    create();
    serveCard();
    ASSERT_EQ(cardsim({"unplug", image}).status, 0);
    EXPECT_EQ(status(file), FSI_RET_OPEN_ERR);
    uint8_t sector[512];
    EXPECT_NE(cardReadRawSector(file.c_str(), 26, sector), 0);
    EXPECT_EQ(state()["present"], false);
    ASSERT_EQ(cardsim({"plug", image}).status, 0);
    EXPECT_EQ(status(file), 0);
    ASSERT_EQ(cardReadRawSector(file.c_str(), 26, sector), 0);
    // Sector 26 carries the identification on a card made with the defaults. Building a string
    // from a pointer stops at the first zero byte, so one has to follow the text within the
    // sector.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector)), "Quorvane-KOV-SD-ccv1");

    const std::vector<std::pair<std::vector<std::string>, int>> faults = {
        {{"plain", "on"}, FSI_FSI_NOT_SUPPORTED},
        {{"reply-type", "7"}, FSI_RET_PAYLOAD_TYPE_ERR},
        {{"reply-length", "600"}, FSI_RET_INVALID_PARAMETER},
    };
    for (const auto& [fault, expected] : faults) {
        std::vector<std::string> args = {"fault", image};
        args.insert(args.end(), fault.begin(), fault.end());
        ASSERT_EQ(cardsim(args).status, 0) << fault[0];
        EXPECT_EQ(status(file), expected) << fault[0];
        // Clearing before the next row keeps the faults from adding up, and the query after it
        // shows that the card answers normally again.
        ASSERT_EQ(cardsim({"fault", image, "clear"}).status, 0);
        EXPECT_EQ(status(file), 0) << "after " << fault[0];
    }
}

TEST_F(CardsimTest, OneServerPerImageAndCleanEndOnSigterm) {
    const std::string missing = fuseMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    create();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(binary().c_str(), "cardsim", "serve", image.c_str(), "--at", file.c_str(), "--foreground",
              static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers inherited from the test
        // program and does not flush its copied buffers a second time.
        _exit(127);
    }
    // The pid file appears once the card answers.
    for (int i = 0; i < 500 && !exists(image + ".pid"); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(exists(image + ".pid"));
    EXPECT_EQ(status(file), 0);

    // Uses another mount path, so the refusal comes from the image being served and not from a
    // clash of paths. It must leave nothing there and not disturb the first server.
    const Outcome second = cardsim({"serve", image, "--at", dir + "/second.file"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("already served"), std::string::npos) << second.err;
    EXPECT_FALSE(exists(dir + "/second.file"));
    EXPECT_EQ(status(file), 0);

    kill(child, SIGTERM);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // A normal exit with 0 means that the server handled SIGTERM itself; death by the signal would
    // make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_FALSE(mounted(file));
    EXPECT_FALSE(exists(image + ".ctl"));
    EXPECT_FALSE(exists(file)); // made by the server, so removed by it
}

TEST_F(CardsimTest, LoopDeviceCarriesCommandsAndGoesAwayAtStop) {
    const std::string missing = fuseMissing() + loopMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    create();
    const Outcome r = cardsim({"serve", image, "--at", file, "--loop"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string device = r.out.substr(0, r.out.find('\n'));
    ASSERT_EQ(device.rfind("/dev/loop", 0), 0u) << r.out;
    EXPECT_EQ(status(device), 0);
    EXPECT_EQ(status(file), 0);
    ASSERT_EQ(cardsim({"stop", image}).status, 0);
    std::string out, err;
    cardsim::runProgram({"losetup", "-a"}, &out, &err);
    EXPECT_EQ(out.find(file), std::string::npos) << out;
    EXPECT_FALSE(mounted(file));
}

TEST_F(CardsimTest, FixtureTearsDownEverythingEvenWhenCalledTwice) {
    const std::string missing = fuseMissing() + loopMissing();
    if (!missing.empty() || cardsim::findProgram("fusefat").empty()) {
        GTEST_SKIP() << (missing.empty() ? "fusefat is not installed" : missing);
    }
    const char* source = std::getenv("OXIV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // Bash expands the variables after cardsim_up has run. With set -e a failing step ends the
    // script with an error, the second cardsim_down included. The source path stands in single
    // quotes, so it must not contain one.
    const std::string script = "set -e; source '" + std::string(source) +
                               "/scripts/lib/cardsim-fixture.sh'; "
                               "cardsim_up fx --label FIXTURE --loop --mount; "
                               "echo \"$CARD_DIR $CARD_LOOP $CARD_MOUNT\"; ls \"$CARD_MOUNT\"; "
                               "cardsim_down; cardsim_down; echo \"left:${CARD_DIR:-}\"";
    std::string out, err;
    ASSERT_EQ(cardsim::runProgram({"bash", "-c", script}, &out, &err), 0) << out << err;
    // Extraction splits at white space: the echoed line gives three paths, and the next word is
    // the first name printed by ls. The paths must therefore contain no blanks.
    std::istringstream first(out);
    std::string cardDir, loop, mountDir, label;
    first >> cardDir >> loop >> mountDir >> label;
    EXPECT_EQ(loop.rfind("/dev/loop", 0), 0u) << out;
    EXPECT_EQ(label, "FIXTURE") << out; // fusefat shows the volume label as an empty file
    EXPECT_NE(out.find("left:\n"), std::string::npos) << out;
    EXPECT_FALSE(exists(cardDir));
    EXPECT_FALSE(mounted(mountDir));
    EXPECT_FALSE(mounted(cardDir + "/fx.card"));
    cardsim::runProgram({"losetup", "-a"}, &out, &err);
    EXPECT_EQ(out.find(cardDir), std::string::npos) << out;
}

} // namespace
