// The steps of closing a connection, in order, as the platform sees them.
#include "simcard.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using testsupport::SimCard;

namespace {

// Passes every call on to another platform and notes the ones that change the volume or the hold on it.
class RecordingPlatform {
public:
    // Starts from a copy of the inner table, so calls not replaced below go straight to the inner
    // platform. The replacements have no captures, because the table holds plain functions. Each
    // notes its call before passing it on, so a call that the inner platform refuses still shows
    // up in the list.
    explicit RecordingPlatform(const FSI_Platform* inner) : inner_(*inner) {
        // The table keeps the inner context; the replaced calls find the recorder here.
        active_ = this;
        table_ = inner_;
        table_.dismountVolume = [](void* c, void* v, int purpose) {
            active_->calls.push_back("dismount " + std::to_string(purpose));
            return active_->inner_.dismountVolume(c, v, purpose);
        };
        table_.unlockVolume = [](void* c, void* v) {
            active_->calls.push_back("unlock");
            return active_->inner_.unlockVolume(c, v);
        };
        table_.writeAt = [](void* c, void* v, uint64_t offset, const void* buffer, uint32_t length) -> long {
            active_->calls.push_back("write " + std::to_string(offset));
            // A write at a listed offset fails without reaching the inner platform, though it has
            // already been noted. The offset must match exactly.
            return active_->failWrites.count(offset) ? -1 : active_->inner_.writeAt(c, v, offset, buffer, length);
        };
        table_.closeVolume = [](void* c, void* v) {
            active_->calls.push_back("close");
            active_->inner_.closeVolume(c, v);
        };
        FSI_SetPlatform(&table_);
    }
    // Hands the platform back. The inner table is held by reference, so the recorder must be
    // destroyed before the object that owns that table.
    ~RecordingPlatform() {
        FSI_SetPlatform(&inner_);
        active_ = nullptr;
    }
    // A copy would put the inner platform back and clear active_ while the first recorder is still
    // in use.
    RecordingPlatform(const RecordingPlatform&) = delete;
    RecordingPlatform& operator=(const RecordingPlatform&) = delete;

    std::vector<std::string> calls;
    std::set<uint64_t> failWrites;

private:
    static RecordingPlatform* active_;
    const FSI_Platform& inner_;
    FSI_Platform table_;
};

RecordingPlatform* RecordingPlatform::active_ = nullptr;

const uint8_t STATUS_COMMAND[] = {0xFF, 0x70, 0x00, 0x00, 0x00};

// Spelled as the recorder spells its entries, so that the expected steps can be compared as plain
// strings.
const std::string RESTORE = "write " + std::to_string(FSI_COMMAND_BLOCK_OFFSET);
const std::string WRITE_BACK = "write 0";
const std::string DISMOUNT = "dismount " + std::to_string(FSI_DISMOUNT_AT_CLOSE);

} // namespace

// The rules behind the table: a failed restore is reported but stops nothing, while a failed
// write-back or a refused dismount skips whatever is left except the close. In each row the volume
// is closed last, and a single failed step is enough to turn the result into FSI_RET_CLOSE_ERR.
TEST(Close, StepsInOrder) {
    struct Case {
        const char* name;
        bool plainMedium; // no card answers: the command block gets its data back first
        std::set<uint64_t> failWrites;
        int refuseDismount;
        bool refuseUnlock;
        int expected;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"card answered", false, {}, 0, false, FSI_RET_OK, {WRITE_BACK, DISMOUNT, "unlock", "close"}},
        {"no card answered", true, {}, 0, false, FSI_RET_OK, {RESTORE, WRITE_BACK, DISMOUNT, "unlock", "close"}},
        {"restore fails",
         true,
         {FSI_COMMAND_BLOCK_OFFSET},
         0,
         false,
         FSI_RET_CLOSE_ERR,
         {RESTORE, WRITE_BACK, DISMOUNT, "unlock", "close"}},
        // The command block is restored before the first sector's write-back can fail.
        {"write-back fails after the restore", true, {0}, 0, false, FSI_RET_CLOSE_ERR, {RESTORE, WRITE_BACK, "close"}},
        {"write-back fails", false, {0}, 0, false, FSI_RET_CLOSE_ERR, {WRITE_BACK, "close"}},
        {"dismount refused", false, {}, -1, false, FSI_RET_CLOSE_ERR, {WRITE_BACK, DISMOUNT, "close"}},
        {"unlock refused", false, {}, 0, true, FSI_RET_CLOSE_ERR, {WRITE_BACK, DISMOUNT, "unlock", "close"}},
    };
    for (const Case& c : cases) {
        SimCard sim;
        sim.card.setPlainMedium(c.plainMedium);
        // Declared after the simulated card and so destroyed before it, while the inner platform
        // still exists.
        RecordingPlatform recorder(sim.platform.platform());
        KOV_FSI* handle = nullptr;
        ASSERT_EQ(FSI_Open(sim.mp(), &handle), FSI_RET_OK) << c.name;
        uint8_t reply[FSI_MAX_REPLY];
        uint32_t length = sizeof reply;
        // This exchange brings about the state to be closed. On a plain medium nobody answers the
        // command, and the close then has the command block's former data to put back.
        EXPECT_EQ(FSI_Transmit(handle, STATUS_COMMAND, sizeof STATUS_COMMAND, reply, &length, 1000),
                  c.plainMedium ? FSI_FSI_NOT_SUPPORTED : FSI_RET_OK)
            << c.name;
        // The list is emptied and the failures are armed only now, so opening and transmitting
        // work normally and the list holds the steps of the close alone.
        recorder.calls.clear();
        recorder.failWrites = c.failWrites;
        sim.platform.refuseDismountAtClose = c.refuseDismount;
        sim.platform.refuseUnlock = c.refuseUnlock;
        EXPECT_EQ(FSI_Close(handle), c.expected) << c.name;
        EXPECT_EQ(recorder.calls, c.steps) << c.name;
        // Holds for the failing rows as well: even a close that reports an error releases the
        // volume and all its memory.
        EXPECT_EQ(sim.platform.counters.liveVolumes, 0) << c.name;
        EXPECT_EQ(sim.platform.counters.allocations, sim.platform.counters.frees) << c.name;
    }
}
