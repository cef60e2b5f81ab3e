// DeviceModelFactory's scan over simulated volumes behind the card library's seam.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "deviceexception.h"
#include "devicemodelfactory.h"
#include "identification.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Lists the simulated mount points instead of the machine's volumes.
class ListedFactory : public DeviceModelFactory {
public:
    QList<VolumeEntry> volumes;
    // Replaces the one step that depends on the machine; the rest of the scan runs as in the
    // program.
    QList<VolumeEntry> listVolumes() override { return volumes; }
};

// Describes one identification sector. The defaults stand for an 'L' card with security inactive,
// not read-only and with no incompatibility, so a case names just what differs.
struct Sector {
    uint32_t number;
    const char* text;
    char formFactor = 'L';
    uint8_t security = 0;
    uint8_t readOnly = 0;
    uint8_t incompatibility = 0;
};

std::unique_ptr<sim::PlainMedium> mediumWith(std::initializer_list<Sector> sectors) {
    auto medium = std::make_unique<sim::PlainMedium>(1024 * 1024);
    for (const Sector& s : sectors) {
        // Sectors are 512 bytes, so sector 26 starts at byte 13312. The number must stay below
        // 2048 to lie within the 1 MiB medium.
        uint8_t* p = medium->data().data() + uint64_t(s.number) * 512;
        // The text is copied without its terminator and relies on the zeros of the new medium to
        // end it. It must stay under 32 bytes, or the next copy would overwrite its end.
        std::memcpy(p, s.text, std::strlen(s.text));
        std::memcpy(p + 32, "KOVx-32G-CC1    ", 16);
        // This replaces the 'x' of the product text, the fourth character from byte 32, so 'N'
        // gives "KOVN-32G-CC1". It therefore has to come after the copy above.
        p[35] = static_cast<uint8_t>(s.formFactor);
        p[48] = s.security;
        p[50] = s.readOnly;
        p[51] = s.incompatibility;
    }
    return medium;
}

const std::vector<uint8_t> SET_READ_ONLY{0xFF, 0x53, 0x01, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};

class DiscoveryTest : public ::testing::Test {
protected:
    // The platform of this card serves every other medium of a test as well.
    testsupport::SimCard camera{sim::CardConfig{}, "C:"};
    ListedFactory factory;

    void list(const QByteArray& path, const QByteArray& label = {}) { factory.volumes.append({path, label}); }
    // Counts over the whole platform, not one volume. The tests use it as a sign that a card
    // command was tried, since reading an identification alone is expected to leave it at zero.
    int exclusiveOpens() const { return camera.platform.counters.opens[FSI_ACCESS_EXCLUSIVE]; }
};

} // namespace

// Sector 26 is looked at before 13. The seven characters of "Quorvan" are too few to count, so 13
// is used, but a full-length unknown text in 26 ends the search. A valid text has exactly 20
// characters, and 'N' and 'L' become form factors 0 and 1.
TEST_F(DiscoveryTest, IdentificationRules) {
    const struct {
        const char* name;
        std::initializer_list<Sector> sectors;
        bool listed;
        int variant;
        int formFactor;
    } cases[] = {
        {"camera card at 26", {{26, "Quorvane-KOV-SD-ccv1", 'L'}}, true, CameraCard, 1},
        {"sector 26 empty, 13 valid", {{13, "Quorvane-KOV-SD-ccv1", 'N'}}, true, CameraCard, 0},
        {"26 too short to count", {{26, "Quorvan"}, {13, "Quorvane-KOV-SD-ccv1"}}, true, CameraCard, 1},
        {"26 counts and hides 13", {{26, "Quorvane-KOV-SD-ccv9"}, {13, "Quorvane-KOV-SD-ccv1"}}, false, 0, 0},
        {"21 characters", {{26, "Quorvane-KOV-SD-ccv1X"}}, false, 0, 0},
        {"form factor X", {{26, "Quorvane-KOV-SD-ccv1", 'X'}}, false, 0, 0},
        {"archive card", {{26, "Quorvane-KOV-SD-ccv2", 'L'}}, true, ArchiveCard, 1},
        {"no identification", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto medium = mediumWith(c.sectors);
        camera.platform.attach("M:", medium.get());
        // The mount point is listed with a slash but attached without one, so each case also
        // depends on the scan removing it.
        factory.volumes = {{"M:/", "LABEL"}};
        const DeviceList found = factory.scanDevices();
        // Detached before the first check that can leave the test, because the medium is destroyed
        // at the end of this round and the platform would keep pointing to it.
        camera.platform.detach("M:");
        ASSERT_EQ(found.size(), c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(found[0], Device("M:", "LABEL", c.formFactor, false, c.variant, 0));
        }
    }
}

TEST_F(DiscoveryTest, SecurityActiveCameraCardIsMadeReadOnlyOnce) {
    ASSERT_EQ(camera.activate("1234"), 0);
    // Activation leaves the card read-only until it is power-cycled.
    camera.card.powerCycle();
    ASSERT_FALSE(camera.card.readOnly());
    camera.card.clearCommandLog();
    list("C:/", "CAM01");

    const DeviceList first = factory.scanDevices();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0], Device("C:", "CAM01", 1, true, CameraCard, 0));
    // Listing the card has a side effect: the scan itself sends the command that makes it
    // read-only. The device it returns is the same before and after, which is why the second scan
    // can be compared with the first.
    EXPECT_TRUE(camera.card.readOnly());
    ASSERT_EQ(camera.card.commandLog().size(), 1u);
    EXPECT_EQ(camera.card.commandLog()[0].bytes, SET_READ_ONLY);

    // The identification now says read-only: no further command.
    EXPECT_EQ(factory.scanDevices(), first);
    EXPECT_EQ(camera.card.commandLog().size(), 1u);
}

TEST_F(DiscoveryTest, AlreadyReadOnlyOrTransparentCardsGetNoCommand) {
    auto readOnly = mediumWith({{26, "Quorvane-KOV-SD-ccv1", 'L', 1, 1, 7}});
    camera.platform.attach("R:", readOnly.get());
    list("C:/");
    list("R:/");
    // Clears what the setup may have counted, so that the zero expected below speaks for the scan
    // alone.
    camera.platform.resetCounters();
    const DeviceList found = factory.scanDevices();
    ASSERT_EQ(found.size(), 2);
    // The fixture's card was never activated, so there is nothing to protect. The other one has
    // security active but already reports read-only; each reason on its own must be enough to send
    // no command.
    EXPECT_FALSE(found[0].securityActive);
    EXPECT_EQ(found[1], Device("R:", "", 1, true, CameraCard, 7));
    EXPECT_EQ(exclusiveOpens(), 0);
}

TEST_F(DiscoveryTest, ArchiveCardIsListedButNeverMadeReadOnly) {
    sim::CardConfig config;
    config.identification = sim::ARCHIVE_CARD_ID;
    config.formFactor = 'N';
    testsupport::SimCard archive(config, "A:");
    ASSERT_EQ(archive.activate("1234"), 0);
    archive.card.powerCycle();
    archive.card.clearCommandLog();

    // A factory of its own lists just the archive card, so the fixture's camera card takes no part
    // in this scan.
    ListedFactory own;
    own.volumes = {{"A:/", "ARCH"}};
    const DeviceList found = own.scanDevices();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0], Device("A:", "ARCH", 0, true, ArchiveCard, 0));
    EXPECT_FALSE(found[0].isSupported);
    // The card meets the conditions that make a camera card read-only: security is active and it
    // is writable after the power cycle. The variant alone must hold the command back.
    EXPECT_TRUE(archive.card.commandLog().empty());
    EXPECT_FALSE(archive.card.readOnly());
}

TEST_F(DiscoveryTest, FailuresSkipOnlyTheirVolume) {
    // Security active but no card interface: the read-only command fails.
    auto noInterface = mediumWith({{26, "Quorvane-KOV-SD-ccv1", 'L', 1, 0}});
    // This medium can be read but answers no card commands, so identifying it works and making it
    // read-only does not.
    camera.platform.attach("F:", noInterface.get());
    sim::MemoryStorage pulledStorage(1024 * 1024);
    sim::Card pulled(pulledStorage);
    pulled.pull();
    camera.platform.attach("P:", &pulled);

    list("B:/");        // nothing mounted there
    list("C:/", "ÄÖÜ"); // UTF-8 label
    list("F:/");
    list("P:/");
    const DeviceList found = factory.scanDevices();
    // Of four volumes two remain, in the order listed: B: has no medium and P: cannot be read, but
    // neither ends the scan.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].path, "C:");
    EXPECT_EQ(found[0].name, QString::fromUtf8("ÄÖÜ"));
    // The failed command does not cost the card its entry; it is listed with security active, as
    // its identification says.
    EXPECT_EQ(found[1], Device("F:", "", 1, true, CameraCard, 0));
    // Shows that the command for F: was really tried, and not skipped.
    EXPECT_GT(exclusiveOpens(), 0);
}

// Both slashes of "/media/card//" must go, but "/" has to stay as it is, because removing its one
// slash would leave no path to open.
TEST_F(DiscoveryTest, MountPointsLoseTrailingSlashesButNeverBecomeEmpty) {
    auto medium = mediumWith({{26, "Quorvane-KOV-SD-ccv1"}});
    camera.platform.attach("/media/card", medium.get());
    camera.platform.attach("/", medium.get());
    list("/media/card//");
    list("/");
    const DeviceList found = factory.scanDevices();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].path, "/media/card");
    EXPECT_EQ(found[1].path, "/");
}

// Where the system reports no label (no udev, a FUSE mount) the card's own
// file system names it, from the simulator's real FAT32 boot sector.
TEST_F(DiscoveryTest, BootSectorNamesACardTheSystemGivesNoLabel) {
    auto plain = mediumWith({{26, "Quorvane-KOV-SD-ccv1"}});
    camera.platform.attach("/media/u/PLAIN", plain.get());
    list("C:/");
    list("/media/u/PLAIN");
    list("C:/", "CAM01");
    const DeviceList found = factory.scanDevices();
    // The same card is listed twice on purpose, without and with a label. The scan does not merge
    // equal paths, so both ways of naming it can be compared in one list.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].name, "KOVCARD");
    // The display name puts the path in brackets after the name; without a name the path stands
    // alone.
    EXPECT_EQ(found[0].displayName(), "KOVCARD (C:)");
    // No boot sector at all: the folder alone.
    EXPECT_EQ(found[1].displayName(), "/media/u/PLAIN");
    // The system's label comes first.
    EXPECT_EQ(found[2].name, "CAM01");
}

namespace {

// A FAT boot sector as formatting tools write it, label padded to 11 bytes.
QByteArray bootSector(bool fat32, const char* label) {
    QByteArray sector(512, '\0');
    // The sector size is a little-endian number in bytes 11 and 12, so 512, or 0x0200, needs just
    // the 2 in the higher byte.
    sector[12] = 2; // 512 bytes per sector
    if (!fat32) {
        sector[22] = 9; // sectors per FAT, which FAT32 keeps elsewhere
    }
    // The extended boot record starts at 0x42 on FAT32 and at 0x26 on FAT16. Its mark 0x29 is
    // followed by four bytes of serial number, so the label begins five bytes on, at 0x47 or 0x2B,
    // and the type name eleven bytes later, at 0x52 or 0x36.
    const int at = fat32 ? 0x42 : 0x26;
    sector[at] = 0x29;
    const QByteArray padded = QByteArray(label).leftJustified(11, ' ');
    sector.replace(at + 5, 11, padded);
    sector.replace(fat32 ? 0x52 : 0x36, 8, fat32 ? "FAT32   " : "FAT16   ");
    sector[510] = 0x55;
    sector[511] = char(0xAA);
    return sector;
}

} // namespace

// Each spoiled case changes one byte of a sector that would otherwise give its label, so the empty
// result can be traced to that byte; -1 leaves the sector alone. Clearing byte 22 makes the FAT16
// sector look like FAT32, whose record at 0x42 is blank there. Offset 0x48 is the label's second
// character.
TEST(Identification, FatVolumeLabel) {
    const struct {
        const char* name;
        QByteArray sector;
        int spoilAt;
        char spoilWith;
        const char* label;
    } cases[] = {
        {"FAT32", bootSector(true, "LUMIDRA"), -1, 0, "LUMIDRA"},
        {"FAT16", bootSector(false, "CAM 01"), -1, 0, "CAM 01"},
        {"eleven characters", bootSector(true, "ABCDEFGHIJK"), -1, 0, "ABCDEFGHIJK"},
        {"no label given", bootSector(true, "NO NAME"), -1, 0, ""},
        {"blank", bootSector(true, ""), -1, 0, ""},
        {"no boot signature", bootSector(true, "LUMIDRA"), 511, 0, ""},
        {"no extended boot record", bootSector(true, "LUMIDRA"), 0x42, 0, ""},
        {"FAT16 record read as FAT32's", bootSector(false, "LUMIDRA"), 22, 0, ""},
        {"exFAT: no sector size", bootSector(true, "LUMIDRA"), 12, 0, ""},
        {"not named FAT", bootSector(true, "LUMIDRA"), 0x52, 'N', ""},
        {"control character", bootSector(true, "LUMIDRA"), 0x48, '\n', ""},
        {"outside ASCII", bootSector(true, "LUMIDRA"), 0x48, char(0x8E), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray sector = c.sector;
        if (c.spoilAt >= 0) {
            sector[c.spoilAt] = c.spoilWith;
        }
        EXPECT_EQ(fatVolumeLabel(sector), QByteArray(c.label));
    }
    // A sector cut short must give no label, as the boot signature at bytes 510 and 511 lies
    // beyond its end.
    EXPECT_EQ(fatVolumeLabel(QByteArray(100, 'A')), QByteArray());
}

TEST(Identification, UnreadableVolumeThrowsAndIsNotConnected) {
    // The variable can share its name with the namespace, because a name before :: is looked up
    // among namespaces and types, not variables.
    testsupport::SimCard sim(sim::CardConfig{}, "E:");
    DeviceModelFactory factory;
    // The successful read comes first, so that the failure below can be put down to pulling the
    // card and not to the path.
    EXPECT_EQ(factory.readIdentification("E:").size(), 512);
    sim.card.pull();
    try {
        factory.readIdentification("E:");
        // Reached only if the read returned, which would otherwise let the test pass without
        // checking the exception.
        FAIL() << "no exception";
    } catch (const DeviceException& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(std::string(e.what()), "Device Exception: -1, system error: 2");
    }
}
