// Model of the camera card's firmware: a FAT32 medium that takes commands
// through the block at byte offset 2048 and guards recorded files.
//
// Status words beyond the ones the host names: SW_* below.
//
// Status data (15 bytes): 0 login retry maximum, 1 state, 2 login retry counter,
// 3 deactivation retry counter, 4-7 firmware version (big-endian), 8 deactivation
// retry maximum, 9 incompatibility byte, 10-13 FF FF FF FF when read-only else 0,
// 14 security flags (bit 0 security active, bit 1 protected data present).
//
// Login on an Unlocked card checks the PIN like on a Locked one. Logout on a
// Locked card succeeds without change. A power cycle locks an Unlocked card and
// clears the read-only flag.
#pragma once

#include "blockdevice.h"
#include "fat32.h"
#include "recognition.h"
#include "storage.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

constexpr const char* CAMERA_CARD_ID = CARD_ID_TEXT_CAMERA;
constexpr const char* ARCHIVE_CARD_ID = CARD_ID_TEXT_ARCHIVE;
constexpr uint32_t DEFAULT_ID_SECTOR = CARD_ID_SECTOR_PRIMARY;
constexpr uint32_t ALTERNATE_ID_SECTOR = CARD_ID_SECTOR_FALLBACK;

// Status words of the firmware that the card library gives no meaning of its own.
// APDU length not matching Lc, or Lc not what the command takes; also the answer
// to a command block with a bad length field or an assembled payload above 0x7FFF bytes.
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
// A command block with a payload type other than 1.
constexpr uint16_t SW_BAD_PAYLOAD_TYPE = 0x6981;
// Not allowed in the current state: activation when the security is already
// active; login, logout, deactivation, wipe and factory reset on a Transparent card.
constexpr uint16_t SW_NOT_ALLOWED = 0x6985;
// Activation with retry counter 0, set-read-only without FF FF FF FF, malformed secret fields.
constexpr uint16_t SW_BAD_DATA = 0x6A80;
constexpr uint16_t SW_WRONG_P1_P2 = 0x6A86;
constexpr uint16_t SW_INS_NOT_SUPPORTED = 0x6D00;
constexpr uint16_t SW_CLA_NOT_SUPPORTED = 0x6E00; // a class byte other than 0xFF
// The medium could not be formatted for an activation or an erase.
constexpr uint16_t SW_MEMORY_FAILURE = 0x6581;

struct CardConfig {
    std::string identification = CAMERA_CARD_ID; // up to 31 bytes
    char formFactor = 'L';                       // written to byte 3 of the model text
    uint32_t idSector = DEFAULT_ID_SECTOR;
    std::string model = "KOVL-32G-CC1    "; // 16 bytes; padded or cut
    std::string label = "KOVCARD";
    std::vector<uint8_t> controllerId = {0x4B, 0x4F, 0x56, 0x31, 0x00, 0x11, 0x22, 0x33,
                                         0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
    uint32_t firmwareVersion = 0x01020003;
    uint8_t incompatibility = 0;
    std::vector<uint8_t> signature; // 32 bytes; anything else means the build's request signature
    uint8_t defaultAdminRetries = 10;
    uint8_t defaultLoginRetries = 10; // shown before the first activation and after a factory reset

    // The 16 model bytes as the identification sector carries them.
    std::string modelBytes() const;
};

enum class FaultKind { IoError, ShortTransfer };
enum class FaultOn { Any, Read, Write };

struct LoggedCommand {
    std::vector<uint8_t> bytes; // the APDU as received; holds secrets in the clear
    std::vector<uint8_t> reply;
};

class Card : public BlockDevice {
public:
    using Clock = std::function<uint64_t()>; // milliseconds

    // The storage must outlive the card. Without a clock the steady clock is used.
    Card(Storage& storage, CardConfig config = {}, Clock clock = {});

    // BlockDevice
    long hostRead(uint64_t offset, void* buffer, uint32_t length) override;
    long hostWrite(uint64_t offset, const void* buffer, uint32_t length) override;
    uint64_t size() const override;
    bool present() const override;

    // What a camera does: write into the card's file system, past the host
    // interface and its read-only flag. Clusters become protected while the
    // security is active.
    bool recordDirectory(const std::string& path, std::time_t modified, std::time_t created, std::string* error);
    bool recordFile(const std::string& path, const std::vector<uint8_t>& data, std::time_t modified,
                    std::time_t created, std::string* error);

    // Writes an empty FAT32 with the card's label (what cardsim create needs
    // when no image tool is used).
    bool formatMedium(std::string* error);

    // Card state as the status command reports it.
    uint8_t state() const;
    bool readOnly() const;
    uint8_t loginRetryCounter() const;
    uint8_t deactivateRetryCounter() const;
    const CardConfig& config() const { return config_; }
    std::set<uint32_t> protectedClusters() const;

    // Test knobs.
    void setBusyTime(uint64_t milliseconds);
    void setBusyForever(bool busy);
    void setPlainMedium(bool plain);
    // The n-th block operation from now (1 = the next one) fails.
    void injectFault(uint64_t nth, FaultKind kind, FaultOn on = FaultOn::Any);
    void clearFault();
    void setReplyTypeOverride(std::optional<uint8_t> type);
    void setReplyLengthOverride(std::optional<uint16_t> length);
    void pull();
    void plug(); // a power cycle
    void powerCycle();
    // Returned for the next command instead of executing it (data + SW1 SW2).
    void queueReply(std::vector<uint8_t> apdu);
    uint64_t blockReads() const;
    uint64_t blockWrites() const;
    void resetCounters();
    std::vector<LoggedCommand> commandLog() const;
    void clearCommandLog();

    // State without secrets: state, counters, read-only, recent commands with
    // secret bytes masked, block counters.
    std::string stateJson() const;

    // Persistent state beside an image: config, state, counters, protection;
    // PINs only as salted digests. Saved atomically (temporary file, rename).
    bool saveState(const std::string& path, std::string* error) const;
    // Nothing changes unless the whole file is valid.
    bool loadState(const std::string& path, std::string* error);

private:
    struct Secret {
        std::vector<uint8_t> salt;
        std::vector<uint8_t> digest;
        uint32_t iterations = 0;
        bool empty() const { return digest.empty(); }
    };
    struct Protection {
        uint32_t firstDataSector = 0;
        uint32_t sectorsPerCluster = 0;
        std::set<uint32_t> clusters;
    };
    enum class Check { Right, Wrong, NowExceeded, Exceeded };

    long admit(uint32_t length, bool isWrite);
    void handleCommandBlock(const uint8_t* block);
    void finishCommand(const std::vector<uint8_t>& apdu);
    std::vector<uint8_t> execute(const std::vector<uint8_t>& apdu);
    std::vector<uint8_t> activate(const std::vector<uint8_t>& apdu);
    std::vector<uint8_t> verify(const std::vector<uint8_t>& apdu, bool admin);
    std::vector<uint8_t> erase(uint8_t mode);
    std::vector<uint8_t> statusData() const;
    bool reformat();
    void setReply(std::vector<uint8_t> apdu);
    void buildIdSector(uint8_t* sector) const;
    bool overlaySector(uint64_t sector, uint8_t* data) const;
    bool isProtectedSector(uint64_t sector) const;
    void powerCycleLocked();
    static Secret makeSecret(const uint8_t* data, size_t length);
    static bool matches(const Secret& secret, const uint8_t* data, size_t length);

    mutable std::mutex mutex_;
    Storage& storage_;
    CardConfig config_;
    Clock clock_;

    // Card state.
    uint8_t state_ = 0;
    bool readOnly_ = false;
    uint8_t loginMax_;
    uint8_t loginCounter_;
    uint8_t adminMax_;
    uint8_t adminCounter_;
    Secret pin_;
    Secret adminPin_;
    Protection protection_;

    // Exchange state.
    std::vector<uint8_t> assembling_;
    bool assemblingActive_ = false;
    bool replyPending_ = false;
    std::vector<uint8_t> replyBlock_;
    uint64_t readyAt_ = 0;

    // Knobs and observations.
    uint64_t busyMs_ = 0;
    bool busyForever_ = false;
    bool plain_ = false;
    bool pulled_ = false;
    uint64_t faultAt_ = 0;
    FaultKind faultKind_ = FaultKind::IoError;
    FaultOn faultOn_ = FaultOn::Any;
    uint64_t faultSeen_ = 0;
    std::optional<uint8_t> replyTypeOverride_;
    std::optional<uint16_t> replyLengthOverride_;
    std::deque<std::vector<uint8_t>> scripted_;
    uint64_t reads_ = 0;
    uint64_t writes_ = 0;
    std::deque<LoggedCommand> log_;
};

} // namespace sim
