/*
 * Drives a simulated card the way a host and a camera would and checks its replies, its state and
 * what the medium shows. The tests pass an APDU to transact, which writes it in command blocks at
 * byte offset 2048 and reads the answer back from the same place; statusWord then takes the last
 * two bytes. Recordings enter by recordFile instead, and HostView lets the FAT32 reader look at
 * the volume through the card. Most tests run on CardFixture, whose medium, clock and card are
 * built anew for each test, while steps within a test build on the state left by earlier ones.
 */
#include "card.h"
#include "fat32.h"
#include "firmware.h"
#include "simtest.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace sim;
using namespace simtest;

namespace {

constexpr uint64_t MiB = 1 << 20;
const std::time_t T1 = 1700000000;

// The lambda captures this, so a test moves the card's time by changing now, and the FakeClock
// must stay in place and outlive any card that was given its function.
struct FakeClock {
    uint64_t now = 1000;
    Card::Clock fn() {
        return [this] { return now; };
    }
};

// A card over a formatted in-memory medium with a fake clock.
struct CardFixture : ::testing::Test {
    // The order of the members matters: card comes last and is therefore destroyed first, while
    // the storage and the clock it was built on still exist.
    MemoryStorage storage{16 * MiB};
    FakeClock clock;
    std::unique_ptr<Card> card;

    // The medium is formatted before the card is built on it. A failed ASSERT here keeps
    // googletest from running the test body, so the tests can use card without checking the
    // pointer.
    void SetUp() override {
        ASSERT_TRUE(fat32::format(storage, "OLD", 7, nullptr));
        card = std::make_unique<Card>(storage, CardConfig{}, clock.fn());
    }
    // Gives -1 when no reply came, which differs from every 16-bit status word, so a missing reply
    // cannot pass for an expected code.
    int command(const Bytes& apdu) { return statusWord(transact(*card, apdu)); }
    // Returns the whole reply with its status word still at the end. The tests index it directly:
    // byte 1 is the state, 2 and 3 are the tries left for login and admin, 10 to 13 are compared
    // as one group, and 14 holds flag bits.
    Bytes status() {
        Bytes r = transact(*card, GET_STATUS);
        EXPECT_EQ(statusWord(r), 0x9000);
        return r;
    }
    // The admin PIN is the PIN filled up with '0' to eight characters: "1234" gives "12340000".
    // From eight characters on nothing is added, so "123456789" serves as both PINs. The ASSERT
    // leaves only this helper, not the calling test.
    void activate(const std::string& pin = "1234", uint8_t retries = 3) {
        ASSERT_EQ(command(activateApdu(pin, pin + std::string(8 - std::min<size_t>(8, pin.size()), '0'), retries)),
                  0x9000);
    }
    // Sector 26 starts at byte 13312. The ull factor makes the product 64 bits wide before it is
    // used as an offset.
    Bytes idSector(uint32_t sector = 26) {
        Bytes b(512);
        EXPECT_EQ(card->hostRead(sector * 512ull, b.data(), 512), 512);
        return b;
    }
    Bytes hostSector(uint64_t sector) {
        Bytes b(512);
        EXPECT_EQ(card->hostRead(sector * 512, b.data(), 512), 512);
        return b;
    }
};

// The marker is exactly 16 bytes without a terminator, hence memcmp on a fixed length; the size
// check comes first so that a shorter buffer is never read past its end.
bool startsWithMarker(const Bytes& b) {
    return b.size() >= 16 && std::memcmp(b.data(), "*PROTECTED DATA*", 16) == 0;
}

} // namespace

// The state rules as one session: status word, then state and counters after each step.
TEST_F(CardFixture, CommandTableFollowsTheStateRules) {
    // state is 0 for a plain card, 1 when logged in and 2 when locked; login and admin are the
    // tries left after the step. what appears only in failure messages.
    struct Step {
        const char* what;
        Bytes apdu;
        int sw;
        int state, login, admin;
    };
    const std::string pin = "1234", admin = "12340000";
    // The rows share one card and are not independent: each expects the counters the row before it
    // left, so adding or moving a row changes those below. Activation with 3 takes the login
    // counter from 10 to 3, wrong PINs count it down, and a right one puts it back to 3. The try
    // that reaches 0 answers 0x6F04 instead of 0x6F02, and from then on even the right PIN gets
    // 0x6F03. Deactivation restores both counters, the login one to 3 and not to 10.
    const Step steps[] = {
        {"login on a plain card", loginApdu(pin), 0x6985, 0, 10, 10},
        {"logout on a plain card", LOGOUT, 0x6985, 0, 10, 10},
        {"wipe on a plain card", WIPE, 0x6985, 0, 10, 10},
        {"PIN of 3", activateApdu("123", admin, 3), 0x6F05, 0, 10, 10},
        {"PIN of 16", activateApdu(std::string(16, '1'), admin, 3), 0x6F05, 0, 10, 10},
        {"admin PIN of 7", activateApdu(pin, "1234000", 3), 0x6F05, 0, 10, 10},
        {"admin PIN of 21", activateApdu(pin, std::string(21, '0'), 3), 0x6F05, 0, 10, 10},
        {"retry counter 0", activateApdu(pin, admin, 0), 0x6A80, 0, 10, 10},
        {"activate", activateApdu(pin, admin, 3), 0x9000, 2, 3, 10},
        {"activate twice", activateApdu(pin, admin, 3), 0x6985, 2, 3, 10},
        {"wrong PIN", loginApdu("9999"), 0x6F02, 2, 2, 10},
        {"short PIN costs nothing", loginApdu("123"), 0x6F05, 2, 2, 10},
        {"right PIN", loginApdu(pin), 0x9000, 1, 3, 10},
        {"logout", LOGOUT, 0x9000, 2, 3, 10},
        {"wrong 1", loginApdu("0000"), 0x6F02, 2, 2, 10},
        {"wrong 2", loginApdu("0000"), 0x6F02, 2, 1, 10},
        {"wrong 3 exceeds", loginApdu("0000"), 0x6F04, 2, 0, 10},
        {"right PIN after lock-out", loginApdu(pin), 0x6F03, 2, 0, 10},
        {"wrong admin PIN", deactivateApdu("99999999"), 0x6F02, 2, 0, 9},
        {"deactivate", deactivateApdu(admin), 0x9000, 0, 3, 10},
        {"deactivate twice", deactivateApdu(admin), 0x6985, 0, 3, 10},
        {"wrong class", {0x00, 0x70, 0x00, 0x00, 0x00}, 0x6E00, 0, 3, 10},
        {"unknown instruction", {0xFF, 0x99, 0x00, 0x00, 0x00}, 0x6D00, 0, 3, 10},
        {"Lc not matching", {0xFF, 0x70, 0x00, 0x00, 0x02, 0x00}, 0x6700, 0, 3, 10},
        {"too short", {0xFF, 0x70}, 0x6700, 0, 3, 10},
        {"get with data", {0xFF, 0x70, 0x00, 0x00, 0x01, 0x00}, 0x6700, 0, 3, 10},
        {"bad P1", {0xFF, 0x70, 0x05, 0x00, 0x00}, 0x6A86, 0, 3, 10},
        {"erase mode 5", {0xFF, 0x60, 0x00, 0x05, 0x00}, 0x6A86, 0, 3, 10},
    };
    // EXPECT lets the session go on after a mismatch, so one run shows every row that differs. The
    // status query after each step must itself leave state and counters alone, or the next row
    // would fail.
    for (const Step& s : steps) {
        EXPECT_EQ(command(s.apdu), s.sw) << s.what;
        Bytes st = status();
        EXPECT_EQ(st[1], s.state) << s.what;
        EXPECT_EQ(st[2], s.login) << s.what;
        EXPECT_EQ(st[3], s.admin) << s.what;
    }
}

TEST_F(CardFixture, AdminLockOutAndFactoryReset) {
    // Nine characters need no padding, so the admin PIN is "123456789" too, as the right-PIN
    // attempt below relies on.
    activate("123456789", 5);
    const Bytes wrong = deactivateApdu("00000000");
    // The admin counter starts at 10 whatever retry value the activation names. Nine wrong tries
    // bring it to 1, and the tenth uses up the last one and gets the different code 0x6F04.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(command(wrong), 0x6F02);
    }
    EXPECT_EQ(command(wrong), 0x6F04);
    // With no tries left the right admin PIN is refused as well, which leaves the factory reset,
    // sent here without any PIN, as the way back.
    EXPECT_EQ(command(deactivateApdu("123456789")), 0x6F03);
    EXPECT_EQ(command(FACTORY_RESET), 0x9000);
    Bytes st = status();
    EXPECT_EQ(st[1], CARD_STATE_TRANSPARENT);
    // The login counter returns to 10, not to the 5 given at activation. Deactivation differs: it
    // keeps the activation's value.
    EXPECT_EQ(st[2], 10);
    EXPECT_EQ(st[3], 10);
    EXPECT_EQ(Bytes(st.begin() + 10, st.begin() + 14), Bytes(4, 0xFF)) << "read-only after factory reset";
    EXPECT_EQ(command(activateApdu("4321", "43210000", 3)), 0x9000) << "the card can be activated again";
}

TEST_F(CardFixture, StatusFirmwareAndControllerReplies) {
    Bytes st = transact(*card, GET_STATUS);
    // 15 data bytes and the two-byte status word.
    ASSERT_EQ(st.size(), 17u);
    EXPECT_EQ(statusWord(st), 0x9000);
    // A fresh card has zeros here; after a factory reset the same four bytes are 0xFF, the value
    // that SET_READ_ONLY carries as its data.
    EXPECT_EQ(Bytes(st.begin() + 10, st.begin() + 14), Bytes(4, 0));
    EXPECT_EQ(st[14], 0);
    EXPECT_EQ(transact(*card, GET_FIRMWARE), (Bytes{0x01, 0x02, 0x00, 0x03, 0x90, 0x00}));
    Bytes id = transact(*card, GET_CONTROLLER_ID);
    ASSERT_EQ(id.size(), 18u);
    // The last two bytes are the status word, which leaves 16 bytes to compare with the configured
    // identifier.
    EXPECT_EQ(Bytes(id.begin(), id.end() - 2), card->config().controllerId);
}

TEST_F(CardFixture, ActivationNeedsFat32AndPresentsEmptyLabelledVolume) {
    // This medium is never formatted, so activation finds no FAT32 volume and must leave the card
    // in its first state.
    MemoryStorage blank(8 * MiB);
    Card bare(blank, CardConfig{}, clock.fn());
    EXPECT_EQ(statusWord(transact(bare, activateApdu("1234", "12340000", 3))), SW_NO_FAT32);
    EXPECT_EQ(bare.state(), CARD_STATE_TRANSPARENT);

    std::string error;
    // The file has to be recorded before the activation: without it the empty listing below would
    // prove nothing.
    ASSERT_TRUE(card->recordFile("DCIM/100CAMRA/OLD.JPG", Bytes(2000, 1), T1, T1, &error)) << error;
    activate();
    HostView view(*card);
    auto v = fat32::Volume::open(view, &error);
    ASSERT_TRUE(v) << error;
    std::vector<fat32::Entry> entries;
    ASSERT_TRUE(v->list(&entries, &error));
    EXPECT_TRUE(entries.empty());
    Bytes boot = hostSector(0);
    // Offset 71 is the 11-byte, space-padded label field of a FAT32 boot sector. SetUp formatted
    // the medium as OLD, so another label shows that activation wrote a new one.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(boot.data() + 71), 11), "KOVCARD    ");

    // Host writes are ignored until set-read-write; the camera still records.
    const Bytes data(512, 0x5A);
    const uint64_t spot = 8 * MiB;
    // The dropped write still reports 512 bytes, so the return value cannot tell the host that
    // nothing was stored; only reading the sector back does.
    EXPECT_EQ(card->hostWrite(spot, data.data(), 512), 512);
    EXPECT_EQ(hostSector(spot / 512), Bytes(512, 0));
    EXPECT_TRUE(card->recordFile("DCIM/100CAMRA/NEW.JPG", Bytes(100, 2), T1, T1, &error)) << error;
    // The card is already read-only after activation, and setting it again answers with its own
    // code. Once SET_READ_WRITE has run, the same command gives 0x9000.
    EXPECT_EQ(command(SET_READ_ONLY), SW_READ_ONLY_SET);
    EXPECT_EQ(command(SET_READ_WRITE), 0x9000);
    EXPECT_EQ(card->hostWrite(spot, data.data(), 512), 512);
    EXPECT_EQ(hostSector(spot / 512), data);
    EXPECT_EQ(command(SET_READ_ONLY), 0x9000);
    card->powerCycle();
    EXPECT_FALSE(card->readOnly()) << "a power cycle clears read-only";
}

TEST_F(CardFixture, MultiBlockPayloadIsAssembled) {
    // 1000 bytes travel as 472 + 472 + 56; the firmware sees the whole APDU.
    Bytes apdu(1000);
    // The bytes count up modulo 256, so the three blocks start with different values at 0, 472 and
    // 944, and a lost or swapped block shows in the comparison with the log.
    for (size_t i = 0; i < apdu.size(); ++i) {
        apdu[i] = static_cast<uint8_t>(i);
    }
    apdu[0] = 0xFF;
    apdu[1] = 0x70;
    // Empties the log so that the size check below counts this one command and not three blocks.
    card->clearCommandLog();
    Bytes first = commandBlock(apdu.data(), 472, true);
    Bytes second = commandBlock(apdu.data() + 472, 472, true);
    Bytes last = commandBlock(apdu.data() + 944, 56, false);
    ASSERT_EQ(card->hostWrite(2048, first.data(), 512), 512);
    // Reading between two blocks must not disturb the assembly: the remaining blocks still
    // complete the same command.
    EXPECT_EQ(readBlock(*card)[0], FSI_PAYLOAD_BUSY) << "no reply while blocks are missing";
    ASSERT_EQ(card->hostWrite(2048, second.data(), 512), 512);
    ASSERT_EQ(card->hostWrite(2048, last.data(), 512), 512);
    Bytes reply = readBlock(*card);
    EXPECT_EQ(reply[0], FSI_PAYLOAD_REPLY);
    // A reply block has its type in byte 0, a length in bytes 2 and 3 and the response from byte
    // 4. The fifth byte of this APDU says 4 while 995 bytes follow, hence the length error.
    EXPECT_EQ(statusWord(Bytes(reply.begin() + 4, reply.begin() + 6)), 0x6700);
    auto log = card->commandLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, apdu);

    // A continued block must carry 472 bytes; an empty last block is an empty APDU.
    Bytes bad = commandBlock(apdu.data(), 100, true);
    ASSERT_EQ(card->hostWrite(2048, bad.data(), 512), 512);
    reply = readBlock(*card);
    EXPECT_EQ(statusWord(Bytes(reply.begin() + 4, reply.begin() + 6)), 0x6700);
    // send writes one block even for an empty payload, so the card does get a command here and
    // answers it.
    EXPECT_EQ(statusWord(transact(*card, {})), 0x6700);
    // The command block is never stored.
    Bytes raw(512);
    // Reads the medium directly, past the card, since a read through the card at this offset would
    // return the reply block.
    ASSERT_TRUE(storage.read(2048, raw.data(), 512));
    EXPECT_EQ(raw, Bytes(512, 0));
}

TEST_F(CardFixture, BusyUntilTheBusyTimeHasPassed) {
    // Both sides of the limit are tried: after 499 units the card is still busy, and at exactly
    // 500 the reply is there.
    card->setBusyTime(500);
    ASSERT_TRUE(send(*card, GET_STATUS));
    EXPECT_EQ(readBlock(*card)[0], FSI_PAYLOAD_BUSY);
    clock.now += 499;
    EXPECT_EQ(readBlock(*card)[0], FSI_PAYLOAD_BUSY);
    clock.now += 1;
    Bytes reply = readBlock(*card);
    EXPECT_EQ(reply[0], FSI_PAYLOAD_REPLY);
    // The length in bytes 2 and 3 has its high byte first; 17 is the full status reply with its
    // status word.
    EXPECT_EQ(reply[2] * 256 + reply[3], 17);

    card->setBusyForever(true);
    ASSERT_TRUE(send(*card, GET_STATUS));
    // Far more than the busy time of 500 passes, so only the forever setting can still hold the
    // reply back. It is kept meanwhile and can be read as soon as the setting is cleared.
    clock.now += 10'000'000;
    EXPECT_EQ(readBlock(*card)[0], FSI_PAYLOAD_BUSY);
    card->setBusyForever(false);
    EXPECT_EQ(readBlock(*card)[0], FSI_PAYLOAD_REPLY);
}

TEST_F(CardFixture, PlainMediumStoresEverything) {
    card->setPlainMedium(true);
    // A valid status command is used on purpose: in this mode it must come back byte for byte as
    // stored data, with no reply in its place.
    Bytes block = commandBlock(GET_STATUS.data(), 5, false);
    ASSERT_EQ(card->hostWrite(2048, block.data(), 512), 512);
    EXPECT_EQ(readBlock(*card), block);
    EXPECT_EQ(idSector(), Bytes(512, 0)) << "no identification sector";
    Bytes data(512, 0x77);
    // With no identification sector laid over it, sector 26 is ordinary storage that can be
    // written and read back.
    ASSERT_EQ(card->hostWrite(26 * 512, data.data(), 512), 512);
    EXPECT_EQ(idSector(), data);
}

TEST_F(CardFixture, FaultsAndKnobs) {
    Bytes b(4096);
    // I/O error at the second block operation only.
    card->injectFault(2, FaultKind::IoError, FaultOn::Read);
    EXPECT_EQ(card->hostRead(0, b.data(), 512), 512);
    EXPECT_EQ(card->hostWrite(0, b.data(), 512), 512) << "writes are not counted for a read fault";
    EXPECT_EQ(card->hostRead(0, b.data(), 512), -1);
    EXPECT_EQ(card->hostRead(0, b.data(), 512), 512);
    // Short transfers: half a single block, or the blocks before the faulty one.
    card->injectFault(1, FaultKind::ShortTransfer);
    EXPECT_EQ(card->hostRead(0, b.data(), 512), 256);
    card->injectFault(3, FaultKind::ShortTransfer, FaultOn::Write);
    // 4096 bytes are 8 blocks; the fault hits the third, so the two before it count as
    // transferred, 2 * 512 = 1024.
    EXPECT_EQ(card->hostWrite(8 * MiB, b.data(), 4096), 1024);

    // Block counters: one per call of up to 512 bytes, else one per block.
    card->resetCounters();
    card->hostRead(0, b.data(), 1);
    card->hostRead(0, b.data(), 4096);
    card->hostWrite(8 * MiB, b.data(), 513);
    // Reads: 1 for the single byte and 8 for 4096 bytes. The write of 513 bytes runs one byte into
    // a second block and counts 2.
    EXPECT_EQ(card->blockReads(), 9u);
    EXPECT_EQ(card->blockWrites(), 2u);

    // Reply block overrides.
    card->setReplyTypeOverride(7);
    ASSERT_TRUE(send(*card, GET_STATUS));
    EXPECT_EQ(readBlock(*card)[0], 7);
    card->setReplyTypeOverride(std::nullopt);
    // The claimed length is far beyond the 512-byte block. readBlock is used here because transact
    // would cut the length down and hide the override.
    card->setReplyLengthOverride(0x8000);
    ASSERT_TRUE(send(*card, GET_STATUS));
    Bytes reply = readBlock(*card);
    EXPECT_EQ(reply[0], FSI_PAYLOAD_REPLY);
    EXPECT_EQ(reply[2] * 256 + reply[3], 0x8000);
    card->setReplyLengthOverride(std::nullopt);

    // A scripted reply stands in for the next command, which does not run.
    card->queueReply({0x6F, 0x02});
    // The scripted code comes back although the activation itself is valid, and the unchanged
    // state shows it was not carried out. The status command after it gets a real reply again, so
    // the script served once.
    EXPECT_EQ(command(activateApdu("1234", "12340000", 3)), 0x6F02);
    EXPECT_EQ(card->state(), CARD_STATE_TRANSPARENT);
    EXPECT_EQ(command(GET_STATUS), 0x9000);

    // Pulled: gone until plugged in again, which is a power cycle.
    activate();
    // Logging in first gives the power cycle something to undo: the card must come back locked,
    // not unlocked.
    EXPECT_EQ(command(loginApdu("1234")), 0x9000);
    card->pull();
    EXPECT_FALSE(card->present());
    EXPECT_EQ(card->hostRead(0, b.data(), 512), -1);
    EXPECT_EQ(card->hostWrite(0, b.data(), 512), -1);
    std::string error;
    EXPECT_FALSE(card->recordFile("A.JPG", Bytes(1), T1, T1, &error));
    card->plug();
    EXPECT_TRUE(card->present());
    EXPECT_EQ(card->state(), CARD_STATE_LOCKED);
    EXPECT_FALSE(card->readOnly());
}

TEST(CardIdentification, SectorFollowsConfigAndState) {
    struct Case {
        const char* identification;
        char formFactor;
        uint32_t sector;
    };
    // The third case pairs an unlisted identification with sector 26, so text, form factor and
    // sector are shown to come from the config and not from a fixed table.
    const Case cases[] = {{CAMERA_CARD_ID, 'L', 26}, {ARCHIVE_CARD_ID, 'N', 13}, {"Quorvane-test", 'X', 26}};
    for (const Case& c : cases) {
        MemoryStorage storage(8 * MiB);
        ASSERT_TRUE(fat32::format(storage, "X", 1, nullptr));
        CardConfig config;
        config.identification = c.identification;
        config.formFactor = c.formFactor;
        config.idSector = c.sector;
        config.incompatibility = 0x42;
        Card card(storage, config);
        // Reads through the card afresh at each call, because bytes 48 and 50 of the sector change
        // with the card's state.
        auto read = [&](uint32_t sector) {
            Bytes b(512);
            EXPECT_EQ(card.hostRead(sector * 512ull, b.data(), 512), 512);
            return b;
        };
        Bytes id = read(c.sector);
        // Building the string from a char pointer stops at the first zero byte, so the
        // identification must be zero-terminated within the sector.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(id.data())), c.identification);
        EXPECT_EQ(id[35], c.formFactor);
        // These 16 bytes start at offset 32 and include the form factor at 35, which is therefore
        // also the fourth character of modelBytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(id.data() + 32), 16), config.modelBytes());
        EXPECT_EQ(id[48], 0);
        EXPECT_EQ(id[50], 0);
        EXPECT_EQ(id[51], 0x42);
        EXPECT_EQ(read(c.sector == 26 ? 13 : 26), Bytes(512, 0)) << "only the configured sector";

        ASSERT_EQ(statusWord(transact(card, activateApdu("1234", "12340000", 3))), 0x9000);
        id = read(c.sector);
        // Byte 48 is 1 from activation to deactivation. Byte 50 follows read-only: 1 right after
        // activation, 0 after SET_READ_WRITE, while byte 48 is unaffected.
        EXPECT_EQ(id[48], 1);
        EXPECT_EQ(id[50], 1);
        ASSERT_EQ(statusWord(transact(card, SET_READ_WRITE)), 0x9000);
        EXPECT_EQ(read(c.sector)[50], 0);
        // A read that spans the sector carries it too.
        Bytes wide(4096);
        // The read begins 100 bytes into the sector before, so the identification lies 512 - 100 =
        // 412 bytes into the buffer. For sector 26 that is a read from 12900, with the sector at
        // 13312.
        ASSERT_EQ(card.hostRead((c.sector - 1) * 512ull + 100, wide.data(), 4096), 4096);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(wide.data() + 412)), c.identification);
        ASSERT_EQ(statusWord(transact(card, deactivateApdu("12340000"))), 0x9000);
        EXPECT_EQ(read(c.sector)[48], 0);
    }
}

TEST_F(CardFixture, ProtectedDataPerState) {
    std::string error;
    const Bytes plain(3000, 0x11);
    ASSERT_TRUE(card->recordFile("DCIM/100CAMRA/PLAIN.JPG", plain, T1, T1, &error));
    activate();
    Bytes secret(5000);
    for (size_t i = 0; i < secret.size(); ++i) {
        secret[i] = static_cast<uint8_t>(i * 13);
    }
    // The activation emptied the volume; what the camera now records is protected.
    ASSERT_TRUE(card->recordFile("DCIM/100CAMRA/IMG_0001.JPG", secret, T1, T1, &error)) << error;
    ASSERT_TRUE(card->recordFile("DCIM/100CAMRA/EMPTY.JPG", {}, T1, T1, &error)) << error;
    // 5000 bytes fill 9 clusters and part of a tenth. The empty file has no cluster, the folders
    // are not counted, and the recording made before activation is gone.
    EXPECT_EQ(card->protectedClusters().size(), 10u); // 512-byte clusters on a small card
    HostView view(*card);
    // Opens the volume anew on each call so that nothing read in an earlier state is reused. The
    // content goes out through a pointer because ASSERT macros need a function returning void. The
    // four entries are two folders and two files.
    auto readAll = [&](Bytes* content) {
        auto v = fat32::Volume::open(view, &error);
        ASSERT_TRUE(v) << error;
        std::vector<fat32::Entry> entries;
        ASSERT_TRUE(v->list(&entries, &error)) << "folders and FAT stay readable: " << error;
        ASSERT_EQ(entries.size(), 4u);
        ASSERT_TRUE(v->readFile("DCIM/100CAMRA/IMG_0001.JPG", content, &error)) << error;
    };
    Bytes content;
    readAll(&content);
    ASSERT_EQ(content.size(), secret.size());
    // Every sector of the file must carry the marker, not just its first; the last piece, 392
    // bytes from offset 4608, is still long enough for the check.
    for (size_t at = 0; at < content.size(); at += 512) {
        EXPECT_TRUE(startsWithMarker(Bytes(content.begin() + at, content.end()))) << "sector at " << at;
    }
    // On a fresh card this byte is 0; here, locked and with protected recordings on it, bit 0x02
    // is set.
    EXPECT_EQ(status()[14] & 0x02, 0x02);

    EXPECT_EQ(command(loginApdu("1234")), 0x9000);
    readAll(&content);
    EXPECT_EQ(content, secret);
    EXPECT_EQ(command(LOGOUT), 0x9000);
    // The marker returns after logout, and deactivation then yields the true content again, so the
    // marker is only put into what the host reads and the recording itself stays intact.
    readAll(&content);
    EXPECT_TRUE(startsWithMarker(content));
    EXPECT_EQ(command(deactivateApdu("12340000")), 0x9000);
    readAll(&content);
    EXPECT_EQ(content, secret) << "deactivation leaves the recordings readable";
    EXPECT_TRUE(card->protectedClusters().empty());
}

TEST(CardImage, FsckCleanThroughTheCardsLife) {
    if (!haveProgram("fsck.fat")) {
        GTEST_SKIP() << "fsck.fat (dosfstools) not installed";
    }
    TempDir dir;
    const std::string image = dir.path() + "/card.img";
    std::string error;
    auto storage = FileStorage::create(image, 40 * MiB, &error);
    ASSERT_TRUE(storage) << error;
    Card card(*storage);
    // The option -n makes fsck.fat check without repairing, so one check cannot hide damage from
    // the next. The output is searched too, so that a complaint fails the test even when the exit
    // status is 0. It reads the image by its path, so the card's writes must have reached the file
    // by then.
    auto fsckClean = [&](const char* when) {
        std::string out;
        EXPECT_EQ(run("fsck.fat -n '" + image + "'", &out), 0) << when << "\n" << out;
        EXPECT_EQ(out.find("wrong"), std::string::npos) << when << "\n" << out;
    };
    ASSERT_TRUE(card.formatMedium(&error)) << error;
    fsckClean("after format");
    // The name has nine characters before the dot and a space, so it does not fit the 8.3 form and
    // the long-name entries get checked as well.
    ASSERT_TRUE(card.recordFile("DCIM/100CAMRA/Clip 0001.mp4", Bytes(100000, 3), T1, T1, &error)) << error;
    fsckClean("after recording");
    ASSERT_EQ(statusWord(transact(card, activateApdu("1234", "12340000", 3))), 0x9000);
    fsckClean("after activation");
    ASSERT_TRUE(card.recordFile("DCIM/100CAMRA/Clip 0002.mp4", Bytes(100000, 4), T1, T1, &error)) << error;
    fsckClean("after protected recording");
    ASSERT_EQ(statusWord(transact(card, WIPE)), 0x9000);
    fsckClean("after wipe");
    ASSERT_EQ(statusWord(transact(card, FACTORY_RESET)), 0x9000);
    fsckClean("after factory reset");
}

TEST(CardState, SaveAndLoadKeepStateButNoPin) {
    TempDir dir;
    MemoryStorage storage(16 * MiB);
    ASSERT_TRUE(fat32::format(storage, "X", 1, nullptr));
    CardConfig config;
    config.identification = ARCHIVE_CARD_ID;
    config.idSector = 13;
    config.label = "ARCHIVE";
    // The admin PIN begins with the PIN, so one search for the hex form 373339313832 (the ASCII
    // codes of 739182) covers both.
    const std::string pin = "739182", admin = "73918200";
    std::string error;
    const std::string path = dir.path() + "/card.img.state.json";
    {
        // This card lives in its own block and is gone before the second one is built on the same
        // medium; the second can learn the state only from the file.
        Card card(storage, config);
        ASSERT_EQ(statusWord(transact(card, activateApdu(pin, admin, 5))), 0x9000);
        ASSERT_TRUE(card.recordFile("DCIM/A.JPG", Bytes(3000, 9), T1, T1, &error)) << error;
        // One wrong try takes the counter from 5 to 4, so the saved value differs from both the
        // default 10 and the activation's limit.
        ASSERT_EQ(statusWord(transact(card, loginApdu("000000"))), 0x6F02);
        ASSERT_TRUE(card.saveState(path, &error)) << error;

        const std::string json = card.stateJson();
        EXPECT_EQ(json.find("373339313832"), std::string::npos) << json;
        EXPECT_NE(json.find("**"), std::string::npos) << json;
        EXPECT_NE(json.find("\"loginRetryCounter\":4"), std::string::npos) << json;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string saved = text.str();
    for (const std::string& s : {pin, admin, std::string("373339313832")}) {
        EXPECT_EQ(saved.find(s), std::string::npos) << s << " in\n" << saved;
    }
    EXPECT_NE(saved.find("digest"), std::string::npos);
    EXPECT_NE(run("ls '" + dir.path() + "' | grep -q tmp"), 0) << "no temporary file left";

    // Built without a config, so the identification, sector 13 and the locked state checked below
    // must come from the file.
    Card restored(storage);
    ASSERT_TRUE(restored.loadState(path, &error)) << error;
    EXPECT_EQ(restored.config().identification, ARCHIVE_CARD_ID);
    EXPECT_EQ(restored.config().idSector, 13u);
    EXPECT_EQ(restored.state(), CARD_STATE_LOCKED);
    EXPECT_TRUE(restored.readOnly());
    EXPECT_EQ(restored.loginRetryCounter(), 4);
    // 3000 bytes need 6 clusters of 512 bytes.
    EXPECT_EQ(restored.protectedClusters().size(), 6u);
    Bytes sector(512);
    ASSERT_EQ(restored.hostRead(13 * 512, sector.data(), 512), 512);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector.data())), ARCHIVE_CARD_ID);
    // Both a wrong and the right PIN are tried, since the file holds a digest and no PIN: the
    // restored card must still tell them apart. The success also puts the counter back to 5, so
    // the limit was saved along with the tries left.
    EXPECT_EQ(statusWord(transact(restored, loginApdu("111111"))), 0x6F02);
    EXPECT_EQ(statusWord(transact(restored, loginApdu(pin))), 0x9000);
    EXPECT_EQ(restored.loginRetryCounter(), 5);

    // A damaged file changes nothing.
    const std::string bad = dir.path() + "/bad.json";
    // No JSON at all, a file cut in half, and valid JSON that lacks the fields. The card is logged
    // in by now while the saved state is locked, so a load that took over even the state would
    // show.
    for (const std::string& body :
         {std::string("{not json"), saved.substr(0, saved.size() / 2), std::string("{\"format\":1}")}) {
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // loadState opens it.
        std::ofstream(bad) << body;
        error.clear();
        EXPECT_FALSE(restored.loadState(bad, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(restored.state(), CARD_STATE_UNLOCKED);
    }
    std::string tampered = saved;
    // The searched text is exactly 10 characters long. Were it not found, replace would throw and
    // fail the test, so a changed file layout cannot let an untouched copy pass for the tampered
    // one.
    tampered.replace(tampered.find("\"state\": 2"), 10, "\"state\": 9");
    std::ofstream(bad) << tampered;
    EXPECT_FALSE(restored.loadState(bad, &error));
    EXPECT_FALSE(restored.loadState(dir.path() + "/missing.json", &error));
    EXPECT_EQ(restored.state(), CARD_STATE_UNLOCKED);
}
