// oxiv-cardid: recognition of identification sectors, read from real image files,
// only on a card's FAT32 volume, the program's output and exit status as udev sees
// them, and taking back the seat user's ACL.
#include "cardid.h"
#include "fsi.h"
#include "idsector.h"
#include "resultname.h"
#include "tempdir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using Sector = std::vector<uint8_t>;

using testsupport::idSector;

// Stores the low byte first whatever the host's byte order, as FAT and the ACL attribute need it:
// 0x1234 becomes 34 12.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// A FAT32 boot sector as mkfs.fat writes it for a small card.
Sector fat32BootSector(uint16_t reserved = 32) {
    Sector s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x58;
    s[2] = 0x90;
    std::memcpy(s.data() + 3, "mkfs.fat", 8);
    put16(s.data() + 11, 512);
    s[13] = 1;
    put16(s.data() + 14, reserved);
    s[16] = 2;
    s[21] = 0xF8;
    put32(s.data() + 32, 81920);
    put32(s.data() + 36, 630);
    put32(s.data() + 44, 2);
    put16(s.data() + 48, 1);
    put16(s.data() + 50, 6);
    s[66] = 0x29;
    // One copy fills two neighbouring fields: the label of 11 bytes at 71 and the type text of 8
    // bytes at 82, both padded with spaces.
    std::memcpy(s.data() + 71, "KOVCARD    FAT32   ", 19);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// The file-system tools the crafted media come from (dosfstools, util-linux, e2fsprogs).
std::string tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Gives each test a directory of its own, which is removed afterwards with everything made in it.
class CardIdFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::makeTempDir("cardid");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testsupport::removeTree(dir_); }

    // An image of `sectors` sectors with a FAT32 boot sector and the given sectors filled in.
    std::string image(const std::string& name, size_t sectors, const std::vector<std::pair<size_t, Sector>>& content) {
        std::vector<char> bytes(sectors * 512, 0);
        const Sector boot = fat32BootSector();
        std::memcpy(bytes.data(), boot.data(), 512);
        // Every index has to be below `sectors`, since the copy is not bounded. An entry for
        // sector 0 would replace the boot sector.
        for (const auto& [index, data] : content) {
            std::memcpy(bytes.data() + index * 512, data.data(), 512);
        }
        const std::string path = dir_ + "/" + name;
        // The temporary stream closes at the end of the statement, so the data is in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs a file-system tool on a new sparse image of `megabytes`; empty when it fails.
    std::string made(const std::string& name, int megabytes, const std::string& command) {
        const std::string path = dir_ + "/" + name;
        const std::string line = "truncate -s " + std::to_string(megabytes) + "M '" + path + "' && " + command + " '" +
                                 path + "' >/dev/null 2>&1";
        return std::system(line.c_str()) == 0 ? path : std::string();
    }

    std::string dir_;
};

void writeSector(const std::string& path, size_t index, const Sector& data) {
    // Opening with both in and out keeps the existing content; out alone would empty the image.
    // The file has to exist already.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(index * 512));
    f.write(reinterpret_cast<const char*>(data.data()), 512);
}

// status is the exit status, or -1 when the program could not be started or did not exit normally.
struct Outcome {
    int status;
    std::string out;
};

// The line goes through the shell, so callers quote their paths themselves. timeout turns a hang
// into status 124, and error output is dropped so that `out` holds standard output alone.
Outcome runCardId(const std::string& args) {
    const char* bin = std::getenv("OXIV_BIN_DIR");
    const std::string command =
        "timeout 10 " + std::string(bin ? bin : "bin") + "/oxiv-cardid " + args + " 2>/dev/null";
    Outcome r{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return r;
    }
    char buffer[256];
    size_t n;
    // Reads to the end before pclose, so the program can neither block on a full pipe nor be cut
    // off while it is writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        r.out.append(buffer, n);
    }
    // pclose returns a wait status, from which the exit status still has to be extracted.
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// A file that cannot be opened gives an empty string and not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// The text has to match in full, so one character more or less is refused, and the form factor is
// checked separately from it.
TEST(CardIdClassify, TextAndFormFactorDecide) {
    struct Case {
        const char* what;
        Sector sector;
        CardKind expected;
    };
    Sector unterminated(512, 'Q');
    // Copies the 20 characters without their terminating zero. The text then runs on into the fill
    // of Q, and a correct beginning alone must not be accepted.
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

// Sector 13 is consulted only when sector 26 holds nothing resembling an identification.
// "Quorvane-other" is enough of one to settle the matter, while "Quorv" is too short and lets the
// search go on.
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
        // Starts with a value that the \"neither\" case does not expect, so that case also proves
        // that None is written and not merely left in place.
        CardKind kind = CardKind::Archive;
        std::string error;
        // Finding no identification is a success with kind None; error codes are for volumes that
        // cannot be read.
        ASSERT_RESULT(readCardKind(path.c_str(), &kind, &error), 0) << c.what << ": " << error;
        EXPECT_EQ(kind, c.expected) << c.what;
    }
}

// The error text has to say what failed, either the system's reason or the sector, and the code
// must tell a failed open from a failed read.
TEST_F(CardIdFiles, UnreadableVolumesReportWhy) {
    CardKind kind = CardKind::None;
    std::string error;
    EXPECT_RESULT(readCardKind((dir_ + "/missing").c_str(), &kind, &error), FSI_RET_OPEN_ERR);
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;

    // Ends before sector 26 although sector 13 holds an identification: unreadable, as for discovery.
    const std::string small = image("small", 20, {{13, idSector("Quorvane-KOV-SD-ccv1")}});
    // Cleared so that text from the previous call cannot satisfy the next check.
    error.clear();
    EXPECT_RESULT(readCardKind(small.c_str(), &kind, &error), FSI_RET_READ_ERR);
    EXPECT_NE(error.find("sector 26"), std::string::npos) << error;

    const std::string stub = dir_ + "/stub";
    // Five bytes are less than one sector, so reading already fails at sector 0.
    std::ofstream(stub, std::ios::binary) << "short";
    error.clear();
    EXPECT_RESULT(readCardKind(stub.c_str(), &kind, &error), FSI_RET_READ_ERR);
    EXPECT_NE(error.find("sector 0"), std::string::npos) << error;
}

// Exit status 0 comes with one line to import, 1 means a readable medium that is no card, and 2
// means a wrong call or a target that cannot be used. Nothing may be printed in the last two
// cases, since udev would import it.
TEST_F(CardIdFiles, ProgramPrintsWhatUdevImports) {
    const std::string camera = image("camera", 64, {{26, idSector("Quorvane-KOV-SD-ccv1", 'N')}});
    const std::string archive = image("archive", 64, {{13, idSector("Quorvane-KOV-SD-ccv2")}});
    const std::string plain = image("plain", 64, {});
    const std::string before = slurp(camera);
    const std::string fifo = dir_ + "/fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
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
        // Refused at once, never waited on: a hang would end with timeout's 124.
        {"'" + fifo + "'", 2, ""},
        {"/dev/null", 2, ""},
        {"", 2, ""},
        {"'" + camera + "' '" + archive + "'", 2, ""},
        {"--bogus", 2, ""},
        {"--revoke '" + camera + "' '" + archive + "'", 2, ""},
    };
    for (const Case& c : cases) {
        const Outcome r = runCardId(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    EXPECT_EQ(slurp(camera), before) << "the helper must never write";
}

// The identification sector must lie in front of the first FAT. With 27 reserved sectors these are
// 0 to 26, so sector 26 just fits; with 26 it already belongs to the FAT and may hold anything.
TEST(CardIdBootSector, OnlyFat32WithTheIdentificationInItsReservedArea) {
    struct Case {
        const char* what;
        void (*change)(Sector&);
        bool expected;
    };
    const Case cases[] = {
        {"FAT32 with 32 reserved sectors", [](Sector&) {}, true},
        {"27 reserved sectors: sector 26 is the last", [](Sector& s) { put16(s.data() + 14, 27); }, true},
        {"26 reserved sectors: sector 26 is the first FAT sector", [](Sector& s) { put16(s.data() + 14, 26); }, false},
        {"one reserved sector", [](Sector& s) { put16(s.data() + 14, 1); }, false},
        {"no signature", [](Sector& s) { s[511] = 0; }, false},
        {"signature swapped", [](Sector& s) { s[510] = 0xAA, s[511] = 0x55; }, false},
        {"4096-byte sectors", [](Sector& s) { put16(s.data() + 11, 4096); }, false},
        {"a 16-bit FAT size", [](Sector& s) { put16(s.data() + 22, 32); }, false},
        {"no 32-bit FAT size", [](Sector& s) { put32(s.data() + 36, 0); }, false},
        {"a fixed root directory", [](Sector& s) { put16(s.data() + 17, 512); }, false},
        {"type text FAT16", [](Sector& s) { std::memcpy(s.data() + 82, "FAT16   ", 8); }, false},
        {"type text FAT32 without its spaces", [](Sector& s) { s[87] = 0; }, false},
    };
    for (const Case& c : cases) {
        // Starts again from the good sector, so a refusal can come only from the one change made
        // in this case.
        Sector sector = fat32BootSector();
        c.change(sector);
        EXPECT_EQ(isCardBootSector(sector.data()), c.expected) << c.what;
    }
}

// Media as the tools make them, each carrying a valid identification where a card
// keeps it: only the card's own FAT32 volume counts.
TEST_F(CardIdFiles, OnlyACardsFat32VolumeIsACard) {
    const std::string mkfsFat = tool("mkfs.fat"), mkswap = tool("mkswap"), mke2fs = tool("mke2fs");
    // Skipped as a whole when one tool is absent, because the table needs all three.
    if (mkfsFat.empty() || mkswap.empty() || mke2fs.empty()) {
        GTEST_SKIP() << "needs mkfs.fat (dosfstools), mkswap (util-linux) and mke2fs (e2fsprogs)";
    }
    const Sector camera = idSector("Quorvane-KOV-SD-ccv1", 'N');
    const Sector archive = idSector("Quorvane-KOV-SD-ccv2");
    struct Case {
        const char* what;
        int megabytes;
        std::string command;
        std::vector<std::pair<size_t, Sector>> content;
        int status;
        std::string out;
    };
    // cardsim formats its cards so: FAT32, 32 reserved sectors.
    const std::string cardFat = mkfsFat + " -F 32 -R 32 -n KOVCARD";
    // The media that are no card carry the identification as well, mostly in both places, so
    // refusing them must rest on the file system. They end with 1 and not 2: they are readable and
    // simply not cards.
    const Case cases[] = {
        {"camera card", 40, cardFat, {{26, camera}}, 0, "OXIV_CARD=camera\n"},
        {"archive card, sector 13", 40, cardFat, {{13, archive}}, 0, "OXIV_CARD=archive\n"},
        {"27 reserved sectors", 40, mkfsFat + " -F 32 -R 27", {{26, camera}}, 0, "OXIV_CARD=camera\n"},
        {"FAT32 without identification", 40, cardFat, {}, 1, ""},
        {"26 reserved sectors", 40, mkfsFat + " -F 32 -R 26", {{26, camera}}, 1, ""},
        {"8 reserved sectors, sector 13", 40, mkfsFat + " -F 32 -R 8", {{13, camera}}, 1, ""},
        {"FAT16", 16, mkfsFat + " -F 16 -R 32", {{26, camera}, {13, camera}}, 1, ""},
        {"swap", 16, mkswap, {{26, camera}, {13, camera}}, 1, ""},
        {"ext4", 16, mke2fs + " -q -F -t ext4", {{26, camera}, {13, camera}}, 1, ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = made("medium" + std::to_string(i++), c.megabytes, c.command);
        ASSERT_FALSE(path.empty()) << c.what << ": " << c.command;
        for (const auto& [index, data] : c.content) {
            // Written after formatting, since the tool may itself write to these sectors.
            writeSector(path, index, data);
        }
        const Outcome r = runCardId("'" + path + "'");
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }

    // A camera card cut short: its boot sector promises what the medium lacks.
    const std::string cut = made("cut", 40, cardFat);
    ASSERT_FALSE(cut.empty());
    writeSector(cut, 26, camera);
    // The larger size comes first because the same file is cut twice, and going up again would
    // fill it with zeros. At 20 sectors the boot sector is whole but sector 26 is missing; at 100
    // bytes not even the boot sector is complete.
    for (const off_t size : {off_t(20 * 512), off_t(100)}) {
        ASSERT_EQ(truncate(cut.c_str(), size), 0);
        const Outcome r = runCardId("'" + cut + "'");
        EXPECT_EQ(r.status, 2) << size << " bytes";
        EXPECT_EQ(r.out, "") << size << " bytes";
    }
}

namespace {

// A Linux access ACL as stored in its extended attribute.
struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
constexpr uint16_t USER_OBJ = 0x01, USER = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint32_t NO_ID = 0xFFFFFFFF;
constexpr const char* ACL_NAME = "system.posix_acl_access";

// Writes a 4-byte version, 2, and then 8 bytes for each entry: tag, permissions and id, low byte
// first. The owner with permissions 6 becomes 01 00 06 00 FF FF FF FF.
std::vector<uint8_t> aclBytes(const std::vector<AclEntry>& entries) {
    std::vector<uint8_t> b(4, 0);
    put32(b.data(), 2);
    for (const AclEntry& e : entries) {
        b.resize(b.size() + 8);
        // Worked out anew after the resize, which may have moved the buffer.
        uint8_t* p = b.data() + b.size() - 8;
        put16(p, e.tag);
        put16(p + 2, e.perm);
        put32(p + 4, e.id);
    }
    return b;
}

// The reverse of aclBytes. A node without the attribute makes getxattr return -1 and gives an
// empty list, which is how the cases express \"no ACL\".
std::vector<AclEntry> aclOf(const std::string& path) {
    std::vector<uint8_t> b(4096);
    const ssize_t n = getxattr(path.c_str(), ACL_NAME, b.data(), b.size());
    std::vector<AclEntry> entries;
    // Starts behind the version and stops before an incomplete entry.
    for (ssize_t at = 4; n > 0 && at + 8 <= n; at += 8) {
        const uint8_t* p = b.data() + at;
        entries.push_back({static_cast<uint16_t>(p[0] | p[1] << 8), static_cast<uint16_t>(p[2] | p[3] << 8),
                           uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24});
    }
    return entries;
}

// Turns a list into text so that a failed comparison is readable: user 1000 with permissions 6 is
// \"2:1000:6\", and an entry without an id leaves the middle empty, as in \"1::6\".
std::string describe(const std::vector<AclEntry>& entries) {
    std::string text;
    for (const AclEntry& e : entries) {
        text += std::to_string(e.tag) + ":" + (e.id == NO_ID ? std::string() : std::to_string(e.id)) + ":" +
                std::to_string(e.perm) + " ";
    }
    return text;
}

} // namespace

// What uaccess grants (a named user and the mask) goes; the node is left as its
// owner, group and mode say, named groups kept.
TEST_F(CardIdFiles, RevokeTakesBackTheSeatUsersAccess) {
    struct Case {
        const char* what;
        std::vector<AclEntry> acl; // empty: none set
        std::vector<AclEntry> after;
        mode_t mode;
    };
    const AclEntry owner{USER_OBJ, 6, NO_ID}, group{kGroupObj, 4, NO_ID}, other{kOther, 0, NO_ID};
    const AclEntry seatUser{USER, 6, 1000}, mask{kMask, 6, NO_ID};
    // Once the named users and the mask are gone, owner, group and other say no more than the mode
    // does, so no attribute is expected. A remaining named group still needs a mask, recomputed
    // from the group entries: 4 for the owning group and 0 for group 20 give 4.
    const Case cases[] = {
        {"the seat's user", {owner, seatUser, group, mask, other}, {}, 0640},
        {"two users", {owner, seatUser, {USER, 6, 1001}, group, mask, other}, {}, 0640},
        {"a named group stays",
         {owner, seatUser, group, {kGroup, 0, 20}, mask, other},
         {owner, group, {kGroup, 0, 20}, {kMask, 4, NO_ID}, other},
         0640},
        {"no ACL", {}, {}, 0640},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string node = dir_ + "/node" + std::to_string(i++);
        std::ofstream(node).put('x');
        // Set explicitly because the mode of a new file depends on the umask.
        ASSERT_EQ(chmod(node.c_str(), 0640), 0);
        if (!c.acl.empty()) {
            const std::vector<uint8_t> bytes = aclBytes(c.acl);
            // Setting the ACL also changes the mode: the group bits show the mask, so 0640 becomes
            // 0660. Some file systems have no ACLs, and there the test is skipped.
            if (setxattr(node.c_str(), ACL_NAME, bytes.data(), bytes.size(), 0) != 0) {
                GTEST_SKIP() << "no POSIX ACLs on " << dir_ << ": " << std::strerror(errno);
            }
        }
        const Outcome r = runCardId("--revoke '" + node + "'");
        // A node without an ACL counts as success too, so revoking twice does no harm.
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(describe(aclOf(node)), describe(c.after)) << c.what;
        struct stat info {};
        ASSERT_EQ(stat(node.c_str(), &info), 0);
        // Drops the file type bits. Getting 0640 back shows that the group bits again come from
        // the group entry, 4, and not from the old mask, 6.
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.what;
    }
    // A missing node and a missing argument both end with 2, as they do when the program is asked
    // to identify a card.
    EXPECT_EQ(runCardId("--revoke '" + dir_ + "/missing'").status, 2);
    EXPECT_EQ(runCardId("--revoke").status, 2);
}
