/*
 * Checks how a raw sector is recognised as a card identification, how card kinds map to names, and
 * how the identification sector is looked up on a volume. The first two tests call the functions
 * directly on bytes and strings in memory. The last two go through a simulated card or simulated
 * plain media, and the third passes the sector it read on to the classifier, so lookup and
 * classification are also checked together.
 */
#include "idsector.h"
#include "recognition.h"
#include "resultname.h"
#include "simcard.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using testsupport::idSector;
using testsupport::SimCard;

TEST(Recognition, SectorTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> sector;
        CardKind kind;
        int formFactor;
        // Looser than kind: the vendor text at the start is enough. "Quorvane" alone carries an
        // identification but classifies as None, while "Quorvan" does neither.
        bool carries;
    };
    // The text is copied to byte 1, so a match has to begin exactly at byte 0.
    std::vector<uint8_t> shifted = idSector("");
    std::memcpy(shifted.data() + 1, CARD_ID_TEXT_CAMERA, sizeof CARD_ID_TEXT_CAMERA - 1);
    // The form factor byte holds the invalid X and the valid L sits at the model offset, so the
    // result shows which of the two bytes is read.
    std::vector<uint8_t> formAtModelStart = idSector(CARD_ID_TEXT_CAMERA, 'X');
    formAtModelStart[CARD_ID_MODEL_OFFSET] = 'L';
    // Filling with Q and copying the text without its terminator leaves no zero byte in the whole
    // sector. The exact text is then not accepted, though the vendor prefix still counts.
    std::vector<uint8_t> unterminated(CARD_SECTOR_SIZE, 'Q');
    std::memcpy(unterminated.data(), CARD_ID_TEXT_CAMERA, sizeof CARD_ID_TEXT_CAMERA - 1);
    const Case cases[] = {
        {"camera, full size", idSector(CARD_ID_TEXT_CAMERA, 'L'), CardKind::Camera, CARD_FORM_FACTOR_FULL, true},
        {"camera, micro", idSector(CARD_ID_TEXT_CAMERA, 'N'), CardKind::Camera, CARD_FORM_FACTOR_MICRO, true},
        {"archive, full size", idSector(CARD_ID_TEXT_ARCHIVE, 'L'), CardKind::Archive, CARD_FORM_FACTOR_FULL, true},
        {"archive, micro", idSector(CARD_ID_TEXT_ARCHIVE, 'N'), CardKind::Archive, CARD_FORM_FACTOR_MICRO, true},
        {"form factor X", idSector(CARD_ID_TEXT_CAMERA, 'X'), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"form factor lower-case l", idSector(CARD_ID_TEXT_CAMERA, 'l'), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"form factor zero", idSector(CARD_ID_TEXT_ARCHIVE, '\0'), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"form factor in the wrong byte", formAtModelStart, CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"other variant", idSector("Quorvane-KOV-SD-ccv3"), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"one character more", idSector("Quorvane-KOV-SD-ccv1X"), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"one character less", idSector("Quorvane-KOV-SD-ccv"), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"vendor only", idSector("Quorvane"), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"vendor cut short", idSector("Quorvan"), CardKind::None, CARD_FORM_FACTOR_NONE, false},
        {"other vendor", idSector("Quorvana-KOV-SD-ccv1"), CardKind::None, CARD_FORM_FACTOR_NONE, false},
        {"text one byte late", shifted, CardKind::None, CARD_FORM_FACTOR_NONE, false},
        {"no zero byte", unterminated, CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"blank", std::vector<uint8_t>(CARD_SECTOR_SIZE, 0), CardKind::None, CARD_FORM_FACTOR_NONE, false},
        {"short read", idSector(CARD_ID_TEXT_CAMERA, 'L', 511), CardKind::None, CARD_FORM_FACTOR_NONE, true},
        {"nothing read", {}, CardKind::None, CARD_FORM_FACTOR_NONE, false},
        {"too much read", idSector(CARD_ID_TEXT_CAMERA, 'L', 513), CardKind::None, CARD_FORM_FACTOR_NONE, true},
    };
    for (const Case& c : cases) {
        // A start value of 99 exposes a call that returns None without writing the form factor.
        int formFactor = 99;
        const uint32_t length = uint32_t(c.sector.size());
        EXPECT_EQ(cardClassifyIdentification(c.sector.data(), length, &formFactor), c.kind) << c.what;
        EXPECT_EQ(formFactor, c.formFactor) << c.what;
        // The form factor output is optional, and passing null must not change the kind.
        EXPECT_EQ(cardClassifyIdentification(c.sector.data(), length, nullptr), c.kind) << c.what;
        EXPECT_EQ(cardCarriesIdentification(c.sector.data(), length), c.carries) << c.what;
    }
}

// Names convert both ways for real kinds. None maps to an empty string, and a lookup must match
// exactly: a capital letter, a trailing space, "none" or null all give None.
TEST(Recognition, KindNames) {
    struct Case {
        CardKind kind;
        const char* name;
    };
    for (const Case& c : {Case{CardKind::Camera, "camera"}, Case{CardKind::Archive, "archive"}}) {
        EXPECT_STREQ(cardKindName(c.kind), c.name);
        EXPECT_EQ(cardKindFromName(c.name), c.kind) << c.name;
    }
    EXPECT_STREQ(cardKindName(CardKind::None), "");
    for (const char* other : {"", "Camera", "camera ", "none"}) {
        EXPECT_EQ(cardKindFromName(other), CardKind::None) << other;
    }
    EXPECT_EQ(cardKindFromName(nullptr), CardKind::None);
}

TEST(Recognition, ReadsThePrimarySectorThenTheFallback) {
    struct Case {
        const char* what;
        uint32_t idSector;
        const char* text;
        CardKind expected;
    };
    const Case cases[] = {
        {"sector 26", CARD_ID_SECTOR_PRIMARY, CARD_ID_TEXT_CAMERA, CardKind::Camera},
        {"sector 13", CARD_ID_SECTOR_FALLBACK, CARD_ID_TEXT_ARCHIVE, CardKind::Archive},
        // Looks like an identification, so it is the one returned even though it is none.
        {"invalid text in 26", CARD_ID_SECTOR_PRIMARY, "Quorvane-test", CardKind::None},
    };
    for (const Case& c : cases) {
        sim::CardConfig config;
        config.idSector = c.idSector;
        config.identification = c.text;
        // A new simulated card per case keeps one case's sector from being found by the next.
        SimCard sim(config);
        uint8_t sector[CARD_SECTOR_SIZE];
        uint32_t failed = 0;
        // Success means only that a sector was read. The "Quorvane-test" case also returns 0, and
        // the classifier below is what rejects it.
        ASSERT_RESULT(cardReadIdentificationSector(sim.mp(), sector, &failed), 0) << c.what;
        EXPECT_STREQ(reinterpret_cast<const char*>(sector), c.text) << c.what;
        EXPECT_EQ(cardClassifyIdentification(sector, sizeof sector, nullptr), c.expected) << c.what;
    }
}

TEST(Recognition, ReadOfAVolumeWithoutIdentification) {
    sim::SimPlatform platform;
    sim::PlainMedium disk(64 * 1024);
    // The fallback sector gets data that starts with the vendor's first letter but is not the
    // vendor text, so it must not be returned.
    std::memset(disk.data().data() + CARD_ID_SECTOR_FALLBACK * CARD_SECTOR_SIZE, 'Q', CARD_SECTOR_SIZE);
    platform.attach("f:", &disk);
    platform.install();
    uint8_t sector[CARD_SECTOR_SIZE];
    // The 0xEE fill proves that the zeros expected below were written by the call. Finding no
    // identification is a success with a cleared buffer, not an error.
    std::memset(sector, 0xEE, sizeof sector);
    ASSERT_RESULT(cardReadIdentificationSector("f:", sector, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + sizeof sector), std::vector<uint8_t>(CARD_SECTOR_SIZE, 0));

    uint32_t failed = 0;
    // Nothing is attached as g:, so opening fails, and the primary sector is reported as the
    // failed one.
    EXPECT_RESULT(cardReadIdentificationSector("g:", sector, &failed), FSI_RET_OPEN_ERR);
    EXPECT_EQ(failed, CARD_ID_SECTOR_PRIMARY);
    // With 20 sectors, numbered 0 to 19, sector 13 exists but sector 26 does not. The result is
    // still a read error naming the primary sector, so a readable fallback does not hide the
    // failure.
    sim::PlainMedium small(20 * CARD_SECTOR_SIZE);
    platform.attach("s:", &small);
    EXPECT_RESULT(cardReadIdentificationSector("s:", sector, &failed), FSI_RET_READ_ERR);
    EXPECT_EQ(failed, CARD_ID_SECTOR_PRIMARY);
}
