/*
 * Drives the FSI transport calls against simulated media and checks the blocks on the wire, the
 * time spent waiting, the result codes and the cleanup. A test attaches a device to the fake
 * platform under a mount point, opens a handle, exchanges requests and replies through the command
 * block, and then reads the platform's counters. The wrapper devices sit between platform and
 * medium to record or disturb transfers. A fault meant for the open has to be set before it, and
 * one meant for the exchange or the close after it, because faults count transfers from the moment
 * they are injected.
 */
#include "resultname.h"
#include "simcard.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using testsupport::SimCard;

namespace {

// Passes every transfer to the card and keeps the blocks written to the command block.
class RecordingDevice : public sim::BlockDevice {
public:
    // Keeps a reference, so the wrapped device has to outlive this one.
    explicit RecordingDevice(sim::BlockDevice& inner) : inner_(inner) {}
    long hostRead(uint64_t offset, void* buffer, uint32_t length) override {
        return inner_.hostRead(offset, buffer, length);
    }
    long hostWrite(uint64_t offset, const void* buffer, uint32_t length) override {
        // Compares the starting offset alone, so writes elsewhere, such as the first sector, pass
        // through unrecorded.
        if (offset == FSI_COMMAND_BLOCK_OFFSET) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            // Copies the bytes, since the caller may reuse its buffer for the next block. The
            // block is kept before the inner write runs, so a write that fails is recorded too.
            commandBlocks.emplace_back(bytes, bytes + length);
        }
        return inner_.hostWrite(offset, buffer, length);
    }
    uint64_t size() const override { return inner_.size(); }
    std::vector<std::vector<uint8_t>> commandBlocks;

private:
    sim::BlockDevice& inner_;
};

// A disk without the card interface whose command block fails once a request
// has been written to it: the write itself, or the read-back after it.
class FailingDisk : public sim::BlockDevice {
public:
    // busyOnce: instead of failing, the read-back shows a busy block once, then the medium (the request) again.
    FailingDisk(sim::PlainMedium& inner, bool failWrite, bool busyOnce = false)
        : inner_(inner), failWrite_(failWrite), busyOnce_(busyOnce) {}
    // Reads pass through until a request has been written, which lets the open save the original
    // block. After that the mode decides: busyOnce gives one busy block and then the medium, a
    // failing write leaves reads alone, and otherwise every read of the command block fails.
    long hostRead(uint64_t offset, void* buffer, uint32_t length) override {
        if (offset == FSI_COMMAND_BLOCK_OFFSET && requested_ && busyOnce_) {
            // Cleared on first use, so the next read takes the path to the medium.
            busyOnce_ = false;
            std::memset(buffer, 0, length);
            static_cast<uint8_t*>(buffer)[0] = FSI_PAYLOAD_BUSY;
            return length;
        }
        // Without the throughAfterBusy_ test, the read that follows the busy block would fail here
        // and not show the request again.
        if (offset == FSI_COMMAND_BLOCK_OFFSET && requested_ && !failWrite_ && !throughAfterBusy_) {
            return -1;
        }
        return inner_.hostRead(offset, buffer, length);
    }
    long hostWrite(uint64_t offset, const void* buffer, uint32_t length) override {
        // The medium is changed before failure is reported, so a caller that gets -1 still has a
        // block to restore.
        const long moved = inner_.hostWrite(offset, buffer, length);
        // The first write to the command block is the one that can fail. Later ones succeed, and
        // so the original content can be put back.
        if (offset == FSI_COMMAND_BLOCK_OFFSET && !requested_) {
            requested_ = true;
            // The block is changed all the same, as a write that fails half-way leaves it.
            return failWrite_ ? -1 : moved;
        }
        return moved;
    }
    uint64_t size() const override { return inner_.size(); }

private:
    sim::PlainMedium& inner_;
    bool failWrite_;
    bool busyOnce_;
    // Remembers the constructor's choice after hostRead clears busyOnce_. Members are initialised
    // in declaration order, so this has to stay below busyOnce_: with busyOnce true it becomes
    // true and remains so.
    const bool throughAfterBusy_ = busyOnce_;
    bool requested_ = false;
};

// Closes the handle when the scope ends, also when an ASSERT leaves the test early. Declare it
// after the device it uses, so that it is destroyed first and the close still finds the device. If
// the open fails the handle stays null and nothing is closed.
struct Connection {
    KOV_FSI* handle = nullptr;
    explicit Connection(const char* mountPoint) { EXPECT_RESULT(FSI_Open(mountPoint, &handle), FSI_RET_OK); }
    ~Connection() {
        if (handle) {
            FSI_Close(handle);
        }
    }
};

const uint8_t STATUS_COMMAND[] = {0xFF, 0x70, 0x00, 0x00, 0x00};

// length goes in as the capacity of reply and comes back as the number of bytes received, so a
// caller has to set it again before reusing it.
int transmitStatus(KOV_FSI* handle, int32_t timeout, uint8_t* reply, uint32_t* length) {
    return FSI_Transmit(handle, STATUS_COMMAND, sizeof STATUS_COMMAND, reply, length, timeout);
}

} // namespace

// Puts a recorder in front of the simulated card under a mount point of its own, so the raw blocks
// can be compared with the payload the card puts together.
TEST(Transport, ChunksPayloadsInto472ByteBlocks) {
    struct Case {
        uint32_t payload;
        std::vector<std::pair<int, int>> blocks; // continuation flag, length
    };
    // An empty payload still takes one block, and exactly 472 bytes need no empty block after
    // them. 1000 bytes split into 472 + 472 + 56, with the continuation flag set on all but the
    // last.
    const Case cases[] = {
        {0, {{0, 0}}},
        {472, {{0, 472}}},
        {473, {{1, 472}, {0, 1}}},
        {1000, {{1, 472}, {1, 472}, {0, 56}}},
    };
    for (const Case& c : cases) {
        SimCard sim;
        RecordingDevice recorder(sim.card);
        sim.platform.attach("r:", &recorder);
        std::vector<uint8_t> payload(c.payload);
        for (uint32_t i = 0; i < c.payload; ++i) {
            // The pattern repeats after 256 bytes, which does not divide 472, so chunks begin
            // differently: the first with 1, the second with 233 (472 * 7 + 1 = 3305, modulo 256).
            // A swapped or repeated chunk therefore shows.
            payload[i] = uint8_t(i * 7 + 1);
        }
        Connection connection("r:");
        // For the empty payload data() may be null, and the send must succeed all the same.
        ASSERT_RESULT(FSI_SendRequest(connection.handle, FSI_PAYLOAD_COMMAND, payload.data(), c.payload), FSI_RET_OK);

        // Counted while the connection is still open, so nothing the close may write is included.
        ASSERT_EQ(recorder.commandBlocks.size(), c.blocks.size()) << c.payload;
        std::vector<uint8_t> carried;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            const std::vector<uint8_t>& block = recorder.commandBlocks[i];
            ASSERT_EQ(block.size(), FSI_BLOCK_SIZE);
            // A block starts with the signature, followed by the payload type at 32, the
            // continuation flag at 33, the length at 34 and 35, and the data from 36 on.
            EXPECT_EQ(std::memcmp(block.data(), FSI_requestSignature, FSI_SIGNATURE_SIZE), 0);
            EXPECT_EQ(block[32], FSI_PAYLOAD_COMMAND);
            EXPECT_EQ(block[33], c.blocks[i].first) << c.payload << " block " << i;
            // The length is stored high byte first: 472 is 01 D8.
            EXPECT_EQ((block[34] << 8) | block[35], c.blocks[i].second) << c.payload << " block " << i;
            // Takes just the declared length, so whatever fills the rest of a short last block
            // does not matter.
            carried.insert(carried.end(), block.begin() + 36, block.begin() + 36 + c.blocks[i].second);
        }
        EXPECT_EQ(carried, payload);
        // The card reassembled exactly what was sent.
        ASSERT_FALSE(sim.card.commandLog().empty());
        EXPECT_EQ(sim.card.commandLog().back().bytes, payload);
    }
}

// One byte over the limit is refused before the first block goes out, which the unchanged write
// counter proves. The card never sees part of an oversized request.
TEST(Transport, RefusesPayloadsAboveTheLimit) {
    SimCard sim;
    Connection connection(sim.mp());
    std::vector<uint8_t> payload(FSI_MAX_PAYLOAD + 1);
    const int writesBefore = sim.platform.counters.writes;
    EXPECT_EQ(FSI_SendRequest(connection.handle, FSI_PAYLOAD_COMMAND, payload.data(), uint32_t(payload.size())),
              FSI_RET_PARAM_APDU_SIZE_ERR);
    EXPECT_EQ(sim.platform.counters.writes, writesBefore);
}

// A plain medium gives back the request it has just stored, so the first read is enough to tell
// that no card is there.
TEST(Transport, PlainMediumIsReportedAtTheFirstPollWithoutWaiting) {
    SimCard sim;
    sim.card.setPlainMedium(true);
    Connection connection(sim.mp());
    uint8_t reply[FSI_MAX_REPLY];
    uint32_t length = sizeof reply;
    EXPECT_RESULT(transmitStatus(connection.handle, 1000, reply, &length), FSI_FSI_NOT_SUPPORTED);
    EXPECT_EQ(sim.platform.commandBlockReadTimes().size(), 2u); // the saved block at open, one poll
    EXPECT_EQ(sim.platform.sleptMs(), 0u);
}

// The card stays busy for good, so the wait ends by the clock alone. A timeout of -1 selects the
// default of 120000 ms.
TEST(Transport, BusyCardTimesOutAfterAtLeastTheTimeout) {
    struct Case {
        int32_t timeout;
        uint32_t expected;
        uint32_t clockStart;
    };
    // The last start makes the millisecond counter wrap while waiting.
    const Case cases[] = {{1000, 1000, 5000}, {-1, 120000, 5000}, {1000, 1000, 0xFFFFFF00u}};
    for (const Case& c : cases) {
        SimCard sim;
        sim.card.setBusyForever(true);
        Connection connection(sim.mp());
        // Reset after the open, whose read of the saved command block is not a poll and would
        // upset the spacing check below.
        sim.platform.resetCounters();
        sim.platform.setNow(c.clockStart);
        uint8_t reply[FSI_MAX_REPLY] = {};
        uint32_t length = sizeof reply;
        EXPECT_RESULT(transmitStatus(connection.handle, c.timeout, reply, &length), FSI_RET_TIMEOUT);
        const uint32_t waited = sim.platform.now() - c.clockStart;
        EXPECT_GE(waited, c.expected);
        // The wait is checked between polls, so it may overrun a little, but by less than two
        // intervals.
        EXPECT_LT(waited, c.expected + 2 * FSI_POLL_INTERVAL_MS);
        // A timeout still hands the caller a two-byte reply, 62 00, and sets length to match.
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(reply[0], 0x62);
        EXPECT_EQ(reply[1], 0x00);
        const std::vector<uint32_t>& polls = sim.platform.commandBlockReadTimes();
        ASSERT_GT(polls.size(), 2u);
        for (size_t i = 1; i < polls.size(); ++i) {
            // The cast keeps the difference in 32 bits, so it also holds for the two polls on
            // either side of the wrap.
            EXPECT_EQ(uint32_t(polls[i] - polls[i - 1]), FSI_POLL_INTERVAL_MS);
        }
    }
}

// The card is busy for 55 ms of the 1000 allowed. The wait must go on through the busy blocks and
// then return the real reply: 15 bytes of data and the status word 90 00 in the last two.
TEST(Transport, BusyCardThatFinishesInTimeAnswers) {
    SimCard sim;
    sim.card.setBusyTime(55);
    Connection connection(sim.mp());
    uint8_t reply[FSI_MAX_REPLY];
    uint32_t length = sizeof reply;
    EXPECT_RESULT(transmitStatus(connection.handle, 1000, reply, &length), FSI_RET_OK);
    EXPECT_EQ(length, 17u);
    EXPECT_EQ(reply[15], 0x90);
    EXPECT_EQ(reply[16], 0x00);
    EXPECT_GE(sim.platform.sleptMs(), 50u);
}

// The card claims a length of its own choosing, and the claim must pass several limits before
// anything is copied.
TEST(Transport, ReplyLengthIsCheckedAgainstCapacityAndBlock) {
    struct Case {
        uint16_t length;
        uint32_t capacity;
        int expected;
    };
    // 600 bytes do not fit a capacity of 508, which is the caller's error. 0x8000 would fit into
    // 0xFFFF, so there it is the length itself that is refused.
    const Case cases[] = {
        {600, 508, FSI_RET_INVALID_PARAMETER},
        {0, 508, FSI_RET_OK},
        {0x8000, 0xFFFF, FSI_RET_APDU_SIZE_ERR},
        // Longer than one block can carry: never copied from beyond the block.
        {600, 0x7FFF, FSI_RET_APDU_SIZE_ERR},
    };
    for (const Case& c : cases) {
        SimCard sim;
        sim.card.setReplyLengthOverride(c.length);
        Connection connection(sim.mp());
        std::vector<uint8_t> reply(c.capacity);
        uint32_t length = c.capacity;
        EXPECT_RESULT(transmitStatus(connection.handle, 1000, reply.data(), &length), c.expected) << c.length;
        if (c.expected == FSI_RET_OK) {
            // An empty reply is a success, and length must drop from the capacity to 0.
            EXPECT_EQ(length, 0u);
        }
    }
}

TEST(Transport, RejectsWrongReplyTypeAndBadParameters) {
    SimCard sim;
    sim.card.setReplyTypeOverride(5);
    Connection connection(sim.mp());
    uint8_t reply[FSI_MAX_REPLY];
    uint32_t length = sizeof reply;
    EXPECT_RESULT(transmitStatus(connection.handle, 1000, reply, &length), FSI_RET_PAYLOAD_TYPE_ERR);

    // One byte cannot hold a status word. The card still answers with the wrong type here, so
    // getting this code shows that the capacity is checked before the reply's type.
    length = 1;
    EXPECT_RESULT(transmitStatus(connection.handle, 1000, reply, &length), FSI_RET_INVALID_PARAMETER);
    // Restored so that the null handle is the one thing wrong with the next call.
    length = sizeof reply;
    EXPECT_RESULT(FSI_Transmit(nullptr, STATUS_COMMAND, 5, reply, &length, 1000), FSI_RET_INVALID_PARAMETER);
    EXPECT_RESULT(FSI_Close(nullptr), FSI_RET_INVALID_PARAMETER);
    // A marker that is compared but not dereferenced: an open refused for its parameters must
    // leave the caller's handle as it was.
    KOV_FSI* handle = reinterpret_cast<KOV_FSI*>(0x1);
    EXPECT_RESULT(FSI_Open(nullptr, &handle), FSI_RET_INVALID_PARAMETER);
    EXPECT_EQ(handle, reinterpret_cast<KOV_FSI*>(0x1));
}

TEST(Transport, TransferFaultsGiveTheirCodes) {
    struct Case {
        sim::FaultKind kind;
        sim::FaultOn on;
        int expected;
    };
    const Case cases[] = {
        {sim::FaultKind::IoError, sim::FaultOn::Write, FSI_RET_WRITE_ERR},
        {sim::FaultKind::ShortTransfer, sim::FaultOn::Write, FSI_RET_WRITE_ERR},
        {sim::FaultKind::IoError, sim::FaultOn::Read, FSI_RET_READ_ERR},
        {sim::FaultKind::ShortTransfer, sim::FaultOn::Read, FSI_RET_READ_ERR},
    };
    for (const Case& c : cases) {
        SimCard sim;
        Connection connection(sim.mp());
        // Injected after the open, so number 1 is the request for a write fault and the first poll
        // for a read fault. A short transfer must give the same code as a failed one.
        sim.card.injectFault(1, c.kind, c.on);
        uint8_t reply[FSI_MAX_REPLY];
        uint32_t length = sizeof reply;
        EXPECT_RESULT(transmitStatus(connection.handle, 1000, reply, &length), c.expected);
    }
}

// The first buffer is allocated before the volume is opened, hence no open in that case. The later
// failures happen with the volume open and must close it again.
TEST(Transport, OpenFailuresReleaseEverything) {
    struct Case {
        const char* what;
        int allocationFailure;
        bool failFirstRead;
        int expected;
        int opens;
    };
    const Case cases[] = {
        {"first buffer", 1, false, FSI_RET_MEM_ALLOC_ERR, 0},
        {"block buffer", 2, false, FSI_RET_MEM_ALLOC_ERR, 1},
        {"first-sector read", 0, true, FSI_RET_OPEN_ERR, 1},
    };
    for (const Case& c : cases) {
        SimCard sim;
        sim.platform.failAllocationAt = c.allocationFailure;
        if (c.failFirstRead) {
            sim.card.injectFault(1, sim::FaultKind::IoError, sim::FaultOn::Read);
        }
        KOV_FSI* handle = nullptr;
        EXPECT_RESULT(FSI_Open(sim.mp(), &handle), c.expected) << c.what;
        EXPECT_EQ(handle, nullptr) << c.what;
        EXPECT_EQ(sim.platform.counters.opens[FSI_ACCESS_EXCLUSIVE], c.opens) << c.what;
        EXPECT_EQ(sim.platform.counters.liveVolumes, 0) << c.what;
        // The counter includes the attempt that failed, which has nothing to free. When allocation
        // 2 fails, the count is 2 and one block must have been freed.
        EXPECT_EQ(sim.platform.counters.allocations - (c.allocationFailure ? 1 : 0), sim.platform.counters.frees)
            << c.what;
    }
}

// Each step of an open that fails gives back what the steps before it took.
TEST(Transport, OpenFailureAtEachStepGivesBackWhatItTook) {
    struct Case {
        const char* what;
        void (*fault)(sim::SimPlatform&);
        int expected;
        int volumesOpened;
        int failedAllocations;
    };
    const Case cases[] = {
        {"volume refused", [](sim::SimPlatform& p) { p.failOpens = 1; }, FSI_RET_OPEN_ERR, 0, 0},
        {"lock and dismount refused",
         [](sim::SimPlatform& p) {
             p.refuseLock = true;
             p.refuseDismountAtOpen = true;
         },
         FSI_RET_OPEN_ERR, 1, 0},
        {"saved command block", [](sim::SimPlatform& p) { p.failAllocationAt = 3; }, FSI_RET_MEM_ALLOC_ERR, 1, 1},
    };
    for (const Case& c : cases) {
        // Both ways of opening must clean up alike. Each gets a new SimCard, because the faults
        // and counters of the previous run would carry over.
        for (auto open : {FSI_Open, FSI_OpenForChange}) {
            SimCard sim;
            c.fault(sim.platform);
            KOV_FSI* handle = nullptr;
            EXPECT_RESULT(open(sim.mp(), &handle), c.expected) << c.what;
            EXPECT_EQ(handle, nullptr) << c.what;
            // As many closes as volumes opened: none when the volume itself was refused, otherwise
            // one.
            EXPECT_EQ(sim.platform.counters.closes, c.volumesOpened) << c.what;
            EXPECT_EQ(sim.platform.counters.liveVolumes, 0) << c.what;
            EXPECT_EQ(sim.platform.counters.allocations - c.failedAllocations, sim.platform.counters.frees) << c.what;
        }
    }
}

TEST(Transport, OpenDismountsWhenTheLockIsRefused) {
    SimCard sim;
    // Stays set for the whole test, so all three opens below depend on how the dismount turns out.
    sim.platform.refuseLock = true;
    KOV_FSI* handle = nullptr;
    ASSERT_RESULT(FSI_Open(sim.mp(), &handle), FSI_RET_OK);
    EXPECT_EQ(sim.platform.counters.dismounts[FSI_DISMOUNT_AT_OPEN], 1);
    FSI_Close(handle);

    // Refused as well, with a real error: the volume is given up.
    sim.platform.refuseDismountAtOpen = true;
    EXPECT_RESULT(FSI_Open(sim.mp(), &handle), FSI_RET_OPEN_ERR);
    EXPECT_EQ(sim.platform.counters.liveVolumes, 0);

    // Refused without an error code: the volume was simply not mounted.
    sim.platform.errorAfterRefusedDismount = 0;
    ASSERT_RESULT(FSI_Open(sim.mp(), &handle), FSI_RET_OK);
    FSI_Close(handle);
}

// A failing step must not stop the close: the first sector is written once, the volume is released
// and the memory freed, and the error is reported at the end.
TEST(Transport, CloseWritesTheFirstSectorBackAndFreesEverythingEvenOnFailure) {
    struct Case {
        const char* what;
        bool failWriteBack, refuseDismount, refuseUnlock;
        int expected;
    };
    const Case cases[] = {
        {"clean", false, false, false, FSI_RET_OK},
        {"write-back fails", true, false, false, FSI_RET_CLOSE_ERR},
        {"dismount refused", false, true, false, FSI_RET_CLOSE_ERR},
        {"unlock refused", false, false, true, FSI_RET_CLOSE_ERR},
    };
    for (const Case& c : cases) {
        SimCard sim;
        // Copied from the storage before the open, as the reference for what the close has to
        // write back.
        std::vector<uint8_t> sectorZero(sim.storage.bytes().begin(), sim.storage.bytes().begin() + 512);
        KOV_FSI* handle = nullptr;
        ASSERT_RESULT(FSI_Open(sim.mp(), &handle), FSI_RET_OK);
        uint8_t reply[FSI_MAX_REPLY];
        uint32_t length = sizeof reply;
        ASSERT_RESULT(transmitStatus(handle, 1000, reply, &length), FSI_RET_OK);
        if (c.failWriteBack) {
            // Set after the exchange, so the next write is the one made by the close and not the
            // request.
            sim.card.injectFault(1, sim::FaultKind::IoError, sim::FaultOn::Write);
        }
        sim.platform.refuseDismountAtClose = c.refuseDismount ? -1 : 0;
        sim.platform.refuseUnlock = c.refuseUnlock;
        EXPECT_RESULT(FSI_Close(handle), c.expected) << c.what;
        // The attempt is recorded even when the write fails, so the count is 1 in that case too.
        ASSERT_EQ(sim.platform.sectorZeroWrites.size(), 1u) << c.what;
        EXPECT_EQ(sim.platform.sectorZeroWrites[0], sectorZero) << c.what;
        EXPECT_EQ(sim.platform.counters.liveVolumes, 0) << c.what;
        EXPECT_EQ(sim.platform.counters.allocations, sim.platform.counters.frees) << c.what;
    }
}

TEST(Transport, PlainMediumGetsItsCommandBlockBackUnchanged) {
    sim::SimPlatform platform;
    sim::PlainMedium disk(1024 * 1024);
    for (size_t i = 0; i < disk.data().size(); ++i) {
        // Varied content, so that a block left zeroed or filled with a request would differ from
        // the copy.
        disk.data()[i] = uint8_t(i * 31 + 7);
    }
    const std::vector<uint8_t> before = disk.data();
    platform.attach("d:", &disk);
    testsupport::BoundedClock clock(platform);
    clock.install();

    int state = 0, readOnly = 0, login = 0, deactivate = 0, flags = 0;
    EXPECT_RESULT(cardStatus("d:", &state, &readOnly, &login, &deactivate, &flags), FSI_FSI_NOT_SUPPORTED);
    std::vector<uint8_t> pin = {'1', '2', '3', '4'};
    // 1000 bytes go out as three blocks to the same place. The original has to be saved before the
    // first of them, or the restore would put back a piece of the request.
    std::vector<uint8_t> longPayload(1000, 0xAB);
    EXPECT_RESULT(cardLogin("d:", pin.data(), uint32_t(pin.size())), FSI_FSI_NOT_SUPPORTED);
    KOV_FSI* handle = nullptr;
    ASSERT_RESULT(FSI_Open("d:", &handle), FSI_RET_OK);
    uint8_t reply[FSI_MAX_REPLY];
    uint32_t length = sizeof reply;
    EXPECT_RESULT(FSI_Transmit(handle, longPayload.data(), 1000, reply, &length, 1000), FSI_FSI_NOT_SUPPORTED);
    EXPECT_RESULT(FSI_Close(handle), FSI_RET_OK);
    EXPECT_TRUE(disk.data() == before);
}

// Whatever ends the exchange, a medium that did not answer as a card must get its block back.
// Otherwise the login request, PIN included, would stay on an ordinary disk.
TEST(Transport, CommandBlockIsRestoredWheneverNoCardAnswered) {
    struct Case {
        const char* what;
        bool failWrite;
        bool busyOnce;
        int expected;
    };
    const Case cases[] = {
        {"read-back fails", false, false, FSI_RET_READ_ERR},
        {"request write fails", true, false, FSI_RET_WRITE_ERR},
        {"a busy block, then the request again", false, true, FSI_FSI_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        sim::SimPlatform platform;
        sim::PlainMedium medium(1024 * 1024);
        for (size_t i = 0; i < medium.data().size(); ++i) {
            medium.data()[i] = uint8_t(i * 13 + 5);
        }
        const std::vector<uint8_t> before = medium.data();
        FailingDisk disk(medium, c.failWrite, c.busyOnce);
        platform.attach("d:", &disk);
        testsupport::BoundedClock clock(platform);
        clock.install();
        const uint8_t pin[] = {'1', '2', '3', '4'};
        EXPECT_RESULT(cardLogin("d:", pin, sizeof pin), c.expected) << c.what;
        // Compares the medium itself and not the wrapper, whose reads of the command block may be
        // made to fail.
        EXPECT_TRUE(medium.data() == before) << c.what;
    }
}

// A table with a function left out would have a command call a null pointer
// half-way; it is refused whole and the card in use keeps answering.
TEST(Transport, PlatformWithAFunctionMissingIsRefused) {
    SimCard sim;
    const FSI_Platform* installed = FSI_GetPlatform();
    struct Case {
        const char* member;
        void (*drop)(FSI_Platform&);
    };
    const Case cases[] = {
        {"openVolume", [](FSI_Platform& p) { p.openVolume = nullptr; }},
        {"lockVolume", [](FSI_Platform& p) { p.lockVolume = nullptr; }},
        {"dismountVolume", [](FSI_Platform& p) { p.dismountVolume = nullptr; }},
        {"unlockVolume", [](FSI_Platform& p) { p.unlockVolume = nullptr; }},
        {"readAt", [](FSI_Platform& p) { p.readAt = nullptr; }},
        {"writeAt", [](FSI_Platform& p) { p.writeAt = nullptr; }},
        {"closeVolume", [](FSI_Platform& p) { p.closeVolume = nullptr; }},
        {"allocBlock", [](FSI_Platform& p) { p.allocBlock = nullptr; }},
        {"freeBlock", [](FSI_Platform& p) { p.freeBlock = nullptr; }},
        {"tickMs", [](FSI_Platform& p) { p.tickMs = nullptr; }},
        {"sleepMs", [](FSI_Platform& p) { p.sleepMs = nullptr; }},
        {"lastError", [](FSI_Platform& p) { p.lastError = nullptr; }},
    };
    for (const Case& c : cases) {
        // A copy, so that one member is missing at a time and the installed table stays whole.
        FSI_Platform table = *installed;
        c.drop(table);
        EXPECT_RESULT(FSI_SetPlatform(&table), FSI_RET_INVALID_PARAMETER) << c.member;
        // The pointer must be the old one, which shows that the check comes before the table is
        // replaced.
        EXPECT_EQ(FSI_GetPlatform(), installed) << c.member;
    }
    int state, readOnly, login, deactivate, flags;
    EXPECT_RESULT(cardStatus(sim.mp(), &state, &readOnly, &login, &deactivate, &flags), 0);
    // A whole table is taken, and the system's comes back.
    FSI_Platform whole = *installed;
    EXPECT_RESULT(FSI_SetPlatform(&whole), 0);
    // The pointer itself is kept and not a copy of the table, so a table has to live as long as it
    // is installed. That is why the earlier one is put back before the local goes out of scope.
    EXPECT_EQ(FSI_GetPlatform(), &whole);
    EXPECT_RESULT(FSI_SetPlatform(installed), 0);
}
