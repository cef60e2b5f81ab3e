// oxiv-cardid: recognition of identification sectors, read from real image files,
// and the program's output and exit status as udev sees them.
#include "cardid.h"
#include "fsi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Sector = std::vector<uint8_t>;

Sector idSector(const std::string& text, char formFactor = 'L') {
    Sector s(512, 0);
    std::memcpy(s.data(), text.data(), std::min<size_t>(text.size(), 512));
    std::memcpy(s.data() + 32, "KOVSDxxxx", 9);
    s[35] = static_cast<uint8_t>(formFactor);
    return s;
}

class CardIdFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cardid_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // An image of `sectors` sectors with the given sectors filled in.
    std::string image(const std::string& name, size_t sectors, const std::vector<std::pair<size_t, Sector>>& content) {
        std::vector<char> bytes(sectors * 512, 0);
        for (const auto& [index, data] : content) {
            std::memcpy(bytes.data() + index * 512, data.data(), 512);
        }
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string dir_;
};

struct Outcome {
    int status;
    std::string out;
};

Outcome runCardId(const std::string& args) {
    const char* bin = std::getenv("OXIV_BIN_DIR");
    const std::string command = std::string(bin ? bin : "bin") + "/oxiv-cardid " + args + " 2>/dev/null";
    Outcome r{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return r;
    }
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        r.out.append(buffer, n);
    }
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(CardIdClassify, TextAndFormFactorDecide) {
    struct Case {
        const char* what;
        Sector sector;
        CardKind expected;
    };
    Sector unterminated(512, 'Q');
    std::memcpy(unterminated.data(), "Quorvane-KOV-SD-ccv1", 20);
    const Case cases[] = {
        {"camera, full size", idSector("Quorvane-KOV-SD-ccv1", 'L'), CardKind::Camera},
        {"camera, microSD", idSector("Quorvane-KOV-SD-ccv1", 'N'), CardKind::Camera},
        {"archive", idSector("Quorvane-KOV-SD-ccv2", 'N'), CardKind::Archive},
        {"other form factor", idSector("Quorvane-KOV-SD-ccv1", 'X'), CardKind::None},
        {"21 characters", idSector("Quorvane-KOV-SD-ccv1X"), CardKind::None},
        {"19 characters", idSector("Quorvane-KOV-SD-ccv"), CardKind::None},
        {"other variant", idSector("Quorvane-KOV-SD-ccv3"), CardKind::None},
        {"no zero byte", unterminated, CardKind::None},
        {"blank", Sector(512, 0), CardKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyIdentification(c.sector.data()), c.expected) << c.what;
    }
}

TEST_F(CardIdFiles, PrimarySectorFirstThenFallback) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, Sector>> content;
        CardKind expected;
    };
    const Case cases[] = {
        {"sector 26", {{26, idSector("Quorvane-KOV-SD-ccv1")}}, CardKind::Camera},
        {"sector 13 when 26 is empty", {{13, idSector("Quorvane-KOV-SD-ccv2")}}, CardKind::Archive},
        // Sector 26 looks like an identification, so it decides even though it is invalid.
        {"invalid 26 shadows 13",
         {{26, idSector("Quorvane-other")}, {13, idSector("Quorvane-KOV-SD-ccv1")}},
         CardKind::None},
        {"text too short to count in 26",
         {{26, idSector("Quorv")}, {13, idSector("Quorvane-KOV-SD-ccv1")}},
         CardKind::Camera},
        {"neither", {}, CardKind::None},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = image("card" + std::to_string(i++), 64, c.content);
        CardKind kind = CardKind::Archive;
        std::string error;
        ASSERT_EQ(readCardKind(path.c_str(), &kind, &error), 0) << c.what << ": " << error;
        EXPECT_EQ(kind, c.expected) << c.what;
    }
}

TEST_F(CardIdFiles, UnreadableVolumesReportWhy) {
    CardKind kind = CardKind::None;
    std::string error;
    EXPECT_EQ(readCardKind((dir_ + "/missing").c_str(), &kind, &error), FSI_RET_OPEN_ERR);
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;

    // Ends before sector 26 although sector 13 holds an identification: unreadable, as for discovery.
    const std::string small = image("small", 20, {{13, idSector("Quorvane-KOV-SD-ccv1")}});
    error.clear();
    EXPECT_EQ(readCardKind(small.c_str(), &kind, &error), FSI_RET_READ_ERR);
    EXPECT_NE(error.find("sector 26"), std::string::npos) << error;
}

TEST_F(CardIdFiles, ProgramPrintsWhatUdevImports) {
    const std::string camera = image("camera", 64, {{26, idSector("Quorvane-KOV-SD-ccv1", 'N')}});
    const std::string archive = image("archive", 64, {{13, idSector("Quorvane-KOV-SD-ccv2")}});
    const std::string plain = image("plain", 64, {});
    const std::string before = slurp(camera);
    struct Case {
        std::string args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"'" + camera + "'", 0, "OXIV_CARD=camera\n"},
        {"'" + archive + "'", 0, "OXIV_CARD=archive\n"},
        {"'" + plain + "'", 1, ""},
        {"'" + dir_ + "/missing'", 2, ""},
        {"", 2, ""},
        {"'" + camera + "' '" + archive + "'", 2, ""},
        {"--bogus", 2, ""},
    };
    for (const Case& c : cases) {
        const Outcome r = runCardId(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    EXPECT_EQ(slurp(camera), before) << "the helper must never write";
}
