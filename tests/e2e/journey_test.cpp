// A card's whole life through the real oxivcli, on the FUSE file and on the loop
// device over it, with the card's files seen through a fusefat mount.
#include "expected.h"
#include "servedcard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace e2e;

namespace {

const std::string MARKER = "*PROTECTED DATA*";

std::string photoBytes(size_t size) {
    std::string data(size, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    data.replace(0, 4, "\xFF\xD8\xFF\xE0");
    return data;
}

class Journey : public testing::TestWithParam<Medium> {
protected:
    void SetUp() override {
        std::string missing = GetParam() == Medium::LoopDevice ? loopMissing() : fuseMissing();
        if (missing.empty()) {
            missing = viewMissing();
        }
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_EQ(card.setUp(GetParam()), "");
    }

    RunResult oxivcli(const std::vector<std::string>& args) {
        std::vector<std::string> full = {card.device()};
        full.insert(full.end(), args.begin(), args.end());
        return card.cli(full);
    }

    // A command that prints nothing and succeeds.
    void quietly(const std::vector<std::string>& args) {
        const RunResult r = oxivcli(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.describe();
        EXPECT_EQ(r.out + r.err, "") << args[0];
    }

    void expectStatus(const std::string& state, bool readOnly, int loginRetries, int deactivateRetries, int flags) {
        const RunResult r = oxivcli({"status"});
        EXPECT_EQ(r.status, 0) << r.describe();
        EXPECT_EQ(r.out, statusText(state, readOnly, loginRetries, deactivateRetries, flags));
        EXPECT_EQ(r.err, "");
    }

    // The photo as the mounted view shows it now.
    std::string viewedPhoto() {
        std::string error;
        const std::string view = card.mountView(&error);
        if (view.empty()) {
            ADD_FAILURE() << error;
            return {};
        }
        const std::string path = findFile(view, "IMG_0001.JPG");
        if (path.empty()) {
            ADD_FAILURE() << "IMG_0001.JPG is not in the mounted view";
            return {};
        }
        return readFile(path);
    }

    ServedCard card;
};

TEST_P(Journey, ActivateRecordLoginLogoutWipeDeactivateReset) {
    expectStatus("Transparent", false, 10, 10, 0);
    const RunResult id = oxivcli({"controllerID"});
    EXPECT_EQ(id.status, 0) << id.describe();
    EXPECT_EQ(id.out.size(), 32u) << id.out;
    const RunResult firmware = oxivcli({"firmwareVersion"});
    EXPECT_EQ(firmware.status, 0) << firmware.describe();
    EXPECT_EQ(firmware.out.compare(0, 2, "0x"), 0) << firmware.out;

    quietly({"activate", "--pin", "1234", "--retryCounter", "3"});
    expectStatus("Locked", true, 3, 10, 1);
    quietly({"setReadWrite"});
    expectStatus("Locked", false, 3, 10, 1);
    quietly({"setReadOnly"});
    expectStatus("Locked", true, 3, 10, 1);
    quietly({"setReadWrite"});

    // What a camera records while the security is active is protected.
    const std::string photo = photoBytes(20000);
    const std::string source = card.dir() + "/IMG_0001.JPG";
    ASSERT_TRUE(writeFile(source, photo));
    const RunResult recorded =
        card.cardsim("record", {"--time", "2024-05-01 10:00:00", "--to", "/DCIM/100KOV", source});
    ASSERT_EQ(recorded.status, 0) << recorded.describe();
    expectStatus("Locked", false, 3, 10, 3);

    std::string seen = viewedPhoto();
    EXPECT_EQ(seen.size(), photo.size());
    EXPECT_EQ(seen.compare(0, MARKER.size(), MARKER), 0) << "locked data must read as the marker";
    EXPECT_NE(seen, photo);

    const RunResult wrong = oxivcli({"login", "--pin", "9999"});
    EXPECT_EQ(wrong.status, exitOf(0x6F02)) << wrong.describe();
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "Failed, error: 0x6f02\n");
    expectStatus("Locked", false, 2, 10, 3);

    // The mounted view shows the real data once the login has refreshed the volume.
    // Looked at before anything else opens the card: closing a connection drops
    // the block cache too, which would hide a missing refresh.
    quietly({"login", "--pin", "1234"});
    EXPECT_TRUE(viewedPhoto() == photo) << "the view still shows protected data after the login";
    expectStatus("Unlocked", false, 3, 10, 3);

    quietly({"logout"});
    seen = viewedPhoto();
    EXPECT_EQ(seen.compare(0, MARKER.size(), MARKER), 0) << "the marker must be back after the logout";
    expectStatus("Locked", false, 3, 10, 3);

    quietly({"wipeContent"});
    expectStatus("Locked", true, 3, 10, 1);
    card.unmountView();
    std::string error;
    const std::string view = card.mountView(&error);
    ASSERT_NE(view, "") << error;
    EXPECT_EQ(findFile(view, "IMG_0001.JPG"), "") << "the wipe must leave an empty file system";
    card.unmountView();

    quietly({"deactivate", "--pin", "1234"});
    expectStatus("Transparent", true, 3, 10, 0);

    // A factory reset needs the security active.
    const RunResult refused = oxivcli({"factoryReset"});
    EXPECT_EQ(refused.status, exitOf(0x6985)) << refused.describe();
    EXPECT_EQ(refused.err, "Failed, error: 0x6985\n");
    quietly({"activate", "--pin", "567890", "--retryCounter", "5"});
    expectStatus("Locked", true, 5, 10, 1);
    quietly({"factoryReset"});
    expectStatus("Transparent", true, 10, 10, 0);

    const RunResult check = run({systemProgram("fsck.fat"), "-n", card.device()});
    EXPECT_EQ(check.status, 0) << check.describe();
}

// A program that holds a file of the card's view open reads it through the
// kernel's cache of its pages. The refresh drops them: through the same
// descriptor it reads the recording after the login, and the marker again after
// the logout, never the unlocked data it read before.
TEST_P(Journey, FileHeldOpenInTheViewReadsWhatTheCardShowsNow) {
    quietly({"activate", "--pin", "1234", "--retryCounter", "3"});
    quietly({"setReadWrite"});
    const std::string photo = photoBytes(20000);
    const std::string source = card.dir() + "/IMG_0001.JPG";
    ASSERT_TRUE(writeFile(source, photo));
    const RunResult recorded = card.cardsim("record", {"--to", "/DCIM/100KOV", source});
    ASSERT_EQ(recorded.status, 0) << recorded.describe();
    std::string error;
    const std::string view = card.mountView(&error);
    ASSERT_NE(view, "") << error;
    const std::string path = findFile(view, "IMG_0001.JPG");
    ASSERT_NE(path, "");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto held = [&] {
        std::string data(photo.size(), '\0');
        return pread(fd, &data[0], data.size(), 0) == ssize_t(data.size()) ? data : std::string();
    };
    EXPECT_EQ(held().compare(0, MARKER.size(), MARKER), 0);
    quietly({"login", "--pin", "1234"});
    EXPECT_TRUE(held() == photo) << "the file held open still reads the protected data after the login";
    quietly({"logout"});
    EXPECT_EQ(held().compare(0, MARKER.size(), MARKER), 0) << "the file held open still reads the unlocked data";
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(OnDevice, Journey, testing::Values(Medium::FuseFile, Medium::LoopDevice),
                         [](const testing::TestParamInfo<Medium>& info) { return mediumName(info.param); });

} // namespace
