/*
 * Simulates a protected memory card whose command channel is hidden in ordinary sector reads and
 * writes. A signed block written to the command sector is assembled into an APDU, executed against
 * the card state, and answered by an overlay that the host reads back from the same sector. Reads
 * come from storage first and are then patched with the reply, the identification sector or a
 * marker over protected clusters, so the stored bytes stay intact. Recording goes straight to the
 * file system and notes which clusters to hide while the card is locked. One mutex guards the
 * state; public entry points take it, and the helpers behind them expect it to be held already.
 */
#include "firmware.h"

#include "card.h"
#include "fsi.h"
#include "hex.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

namespace sim {

namespace {

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Sector number of the command block; hostWrite compares byte ranges with it and overlaySector
// compares sector numbers.
constexpr uint32_t COMMAND_SECTOR = FSI_COMMAND_BLOCK_OFFSET / FSI_BLOCK_SIZE;
constexpr uint32_t PIN_ITERATIONS = 10000;
constexpr size_t LOG_LIMIT = 64;
// Exactly 16 characters without the terminator, so overlaySector can fill a sector with whole
// copies.
constexpr const char MARKER[] = "*PROTECTED DATA*";

// Status words go out high byte first: 0x9000 becomes 90 00.
Bytes sw(uint16_t word) {
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

Bytes withSw(Bytes data, uint16_t word) {
    data.push_back(static_cast<uint8_t>(word >> 8));
    data.push_back(static_cast<uint8_t>(word));
    return data;
}

// The buffer has one character more than the 2 * length digits, and pop_back drops it again so the
// result holds digits only.
std::string hex(const uint8_t* data, size_t length) {
    std::string out(2 * length + 1, '\0');
    hexEncode(data, static_cast<uint32_t>(length), &out[0], true);
    out.pop_back();
    return out;
}
std::string hex(const Bytes& b) {
    return hex(b.data(), b.size());
}

// Leaves *out untouched unless the whole string decodes.
bool unhex(const std::string& s, Bytes* out) {
    Bytes bytes(s.size() / 2);
    if (hexDecode(s.data(), static_cast<uint32_t>(s.size()), bytes.data(), static_cast<uint32_t>(bytes.size())) < 0) {
        return false;
    }
    *out = std::move(bytes);
    return true;
}

// The APDU as hex with the secret bytes replaced by "**"; length bytes stay.
std::string maskedHex(const Bytes& apdu) {
    std::vector<bool> secret(apdu.size(), false);
    // Masks one length-prefixed field and returns the index just after it, so calls can be nested
    // for consecutive fields. In an activation with a 4-byte PIN, byte 5 holds 4, bytes 6 to 9 are
    // masked and 10 is returned, which is where the admin PIN's length byte sits. The retry count
    // behind both fields stays readable. A length running past the end is cut off at the end of
    // the APDU.
    auto markField = [&](size_t at) -> size_t {
        if (at >= apdu.size()) {
            return apdu.size();
        }
        size_t n = apdu[at];
        for (size_t i = at + 1; i <= at + n && i < apdu.size(); ++i) {
            secret[i] = true;
        }
        return at + 1 + n;
    };
    if (apdu.size() > 5 && apdu[0] == CARD_CLA) {
        if (apdu[1] == CARD_INS_ACTIVATE) {
            markField(markField(5));
        } else if (apdu[1] == CARD_INS_LOGIN || apdu[1] == CARD_INS_DEACTIVATE) {
            markField(5);
        } else if (apdu[1] != CARD_INS_SET_READ_ONLY) {
            // Unknown data: mask it all rather than guess.
            std::fill(secret.begin() + 5, secret.end(), true);
        }
    }
    std::string out;
    for (size_t i = 0; i < apdu.size(); ++i) {
        out += secret[i] ? std::string("**") : hex(&apdu[i], 1);
    }
    return out;
}

// Returns false so that callers can set the message and leave in one statement; a null error just
// drops the text.
bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// A byte field of the state file; out-of-range numbers are errors, not truncated.
uint8_t byteField(const json& j, const char* key) {
    // Read as a wide integer first, so that 256 is seen as 256 and not as 0. The exception is a
    // json one because loadState catches that family and turns it into its error text.
    const auto v = j.at(key).get<int64_t>();
    if (v < 0 || v > 255) {
        throw json::out_of_range::create(406, std::string(key) + " out of range", &j);
    }
    return static_cast<uint8_t>(v);
}

} // namespace

// Cuts or pads the model to its fixed width before the form factor overwrites one position;
// without the resize a short model would make that index invalid.
std::string CardConfig::modelBytes() const {
    std::string m = model.substr(0, CARD_ID_MODEL_LENGTH);
    m.resize(CARD_ID_MODEL_LENGTH, ' ');
    m[CARD_ID_MODEL_FORM_FACTOR] = formFactor;
    return m;
}

Card::Card(Storage& storage, CardConfig config, Clock clock)
    : storage_(storage), config_(std::move(config)), clock_(std::move(clock)) {
    // A signature of the wrong size, including none at all, falls back to the standard one,
    // because hostWrite compares a full FSI_SIGNATURE_SIZE bytes.
    if (config_.signature.size() != FSI_SIGNATURE_SIZE) {
        config_.signature.assign(FSI_requestSignature, FSI_requestSignature + FSI_SIGNATURE_SIZE);
    }
    // The default clock counts milliseconds and is monotonic, so changing the system time cannot
    // stretch or shorten a busy period.
    if (!clock_) {
        clock_ = [] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        };
    }
    loginMax_ = loginCounter_ = config_.defaultLoginRetries;
    adminMax_ = adminCounter_ = config_.defaultAdminRetries;
}

uint64_t Card::size() const {
    return storage_.size();
}

bool Card::present() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !pulled_;
}

// Counts the call's block operations and applies an armed fault. Result: the
// number of bytes the call may move, or -1.
long Card::admit(uint32_t length, bool isWrite) {
    if (pulled_) {
        return -1;
    }
    // Rounds up to whole blocks and counts an empty call as one: with 512-byte blocks, 512 bytes
    // are 1 block and 513 are 2. Counting comes before the fault check, so failed calls show up in
    // the counters as well.
    const uint64_t blocks = std::max<uint64_t>(1, (uint64_t(length) + FSI_BLOCK_SIZE - 1) / FSI_BLOCK_SIZE);
    (isWrite ? writes_ : reads_) += blocks;
    const bool matching = faultOn_ == FaultOn::Any || (faultOn_ == FaultOn::Write) == isWrite;
    if (faultAt_ == 0 || !matching) {
        return length;
    }
    // faultSeen_ adds up matching blocks since the fault was armed. With the fault at block 5, a
    // 3-block call passes and leaves 3 seen; a following 4-block call reaches 7, so the fault hits
    // its block 2.
    if (faultAt_ > faultSeen_ + blocks) {
        faultSeen_ += blocks;
        return length;
    }
    const uint64_t index = faultAt_ - faultSeen_; // 1-based within this call
    // A fault fires once; disarming it here lets a retry by the host go through.
    faultAt_ = 0;
    faultSeen_ = 0;
    if (faultKind_ == FaultKind::IoError) {
        return -1;
    }
    // A short transfer moves the blocks before the faulty one: index 2 gives one block. If the
    // first block is the faulty one, half the requested length is moved instead, so a 512-byte
    // call reports 256.
    uint64_t moved = (index - 1) * FSI_BLOCK_SIZE;
    return static_cast<long>(moved > 0 ? std::min<uint64_t>(moved, length) : length / 2);
}

// Returns the bytes read, 0 at or beyond the end of the medium, or -1. The call is admitted before
// the range check, so a read past the end still counts and can still trigger a fault.
long Card::hostRead(uint64_t offset, void* buffer, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    long allowed = admit(length, false);
    if (allowed < 0) {
        return -1;
    }
    const uint64_t total = storage_.size();
    if (offset >= total) {
        return 0;
    }
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(allowed), total - offset));
    if (n == 0) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    if (!storage_.read(offset, out, n)) {
        return -1;
    }
    // Overlays are applied after the storage read and only to the caller's buffer. A plain medium
    // shows its stored bytes everywhere.
    if (!plain_) {
        uint8_t sector[FSI_BLOCK_SIZE];
        for (uint64_t s = offset / FSI_BLOCK_SIZE; s <= (offset + n - 1) / FSI_BLOCK_SIZE; ++s) {
            if (!overlaySector(s, sector)) {
                continue;
            }
            // Clips the overlay to the part of the sector that was requested. With 512-byte
            // blocks, a read of 100 bytes at 2000 touches sectors 3 and 4; for sector 4, start is
            // 2048 and end 2100, so 52 bytes land at out + 48.
            const uint64_t start = std::max<uint64_t>(offset, s * FSI_BLOCK_SIZE);
            const uint64_t end = std::min<uint64_t>(offset + n, (s + 1) * FSI_BLOCK_SIZE);
            std::memcpy(out + (start - offset), sector + (start - s * FSI_BLOCK_SIZE), end - start);
        }
    }
    return n;
}

long Card::hostWrite(uint64_t offset, const void* buffer, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    long allowed = admit(length, true);
    if (allowed < 0) {
        return -1;
    }
    const uint64_t total = storage_.size();
    // Unlike a read, a non-empty write beyond the end is an error, not a count of 0.
    if (offset >= total) {
        return length == 0 ? 0 : -1;
    }
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(allowed), total - offset));
    const auto* in = static_cast<const uint8_t*>(buffer);
    // A command must be one whole block, exactly at the command offset, beginning with the
    // signature. It never reaches storage and works while the card is read-only. A longer write
    // covering the block, or one cut short by a fault, is treated as plain data.
    if (!plain_ && offset == FSI_COMMAND_BLOCK_OFFSET && n == FSI_BLOCK_SIZE &&
        std::memcmp(in, config_.signature.data(), FSI_SIGNATURE_SIZE) == 0) {
        handleCommandBlock(in);
        return n;
    }
    if (n == 0) {
        return 0;
    }
    // Half-open overlap test between the written range and the command sector. It comes before the
    // read-only check, so an exchange ends even when the data itself is then dropped.
    if (!plain_ && offset < uint64_t(COMMAND_SECTOR + 1) * FSI_BLOCK_SIZE &&
        offset + n > uint64_t(COMMAND_SECTOR) * FSI_BLOCK_SIZE) {
        // Plain data over the command block ends any exchange in progress.
        replyPending_ = false;
        assemblingActive_ = false;
        assembling_.clear();
    }
    if (!plain_ && readOnly_) {
        return n; // ignored, as the card does
    }
    return storage_.write(offset, in, n) ? static_cast<long>(n) : -1;
}

// Byte 32 is the payload type, 33 the flag for further blocks, 34 and 35 the payload length with
// the high byte first; the payload follows the header. An APDU may span several blocks, collected
// in assembling_ until one arrives without the flag.
void Card::handleCommandBlock(const uint8_t* block) {
    const uint8_t type = block[32];
    const bool more = block[33] != 0;
    const uint32_t length = (uint32_t(block[34]) << 8) | block[35];
    // Drops the partial APDU and makes the error status the pending reply. This bypasses
    // finishCommand, so framing errors neither enter the log nor use up a scripted reply.
    auto abandon = [this](uint16_t word) {
        assembling_.clear();
        assemblingActive_ = false;
        setReply(sw(word));
    };
    if (type != FSI_PAYLOAD_COMMAND) {
        abandon(SW_BAD_PAYLOAD_TYPE);
        return;
    }
    // Only the last block of a chain may be partly filled; the first test also keeps the insert
    // below within the block's payload area.
    if (length > FSI_MAX_BLOCK_PAYLOAD || (more && length != FSI_MAX_BLOCK_PAYLOAD)) {
        abandon(SW_WRONG_LENGTH);
        return;
    }
    if (!assemblingActive_) {
        assembling_.clear();
    }
    assembling_.insert(assembling_.end(), block + FSI_HEADER_SIZE, block + FSI_HEADER_SIZE + length);
    if (assembling_.size() > FSI_MAX_PAYLOAD) {
        abandon(SW_WRONG_LENGTH);
        return;
    }
    // While the chain is open an older reply must not be readable: overlaySector answers busy
    // until the last block has come in.
    if (more) {
        assemblingActive_ = true;
        replyPending_ = false;
        return;
    }
    Bytes apdu;
    apdu.swap(assembling_);
    assemblingActive_ = false;
    finishCommand(apdu);
}

void Card::finishCommand(const Bytes& apdu) {
    LoggedCommand entry;
    entry.bytes = apdu;
    // A scripted reply replaces execution altogether, so the command changes no card state, yet it
    // is logged like an executed one.
    if (!scripted_.empty()) {
        entry.reply = std::move(scripted_.front());
        scripted_.pop_front();
    } else {
        entry.reply = execute(apdu);
    }
    setReply(entry.reply);
    // The log keeps the raw APDU, PIN bytes included; stateJson masks them when it prints. The
    // oldest entries go once LOG_LIMIT is exceeded.
    log_.push_back(std::move(entry));
    while (log_.size() > LOG_LIMIT) {
        log_.pop_front();
    }
}

// Builds the block the host will read: type in byte 0, length in bytes 2 and 3 with the high byte
// first, data from byte 4, zeros after it. The overrides change only the type and length fields;
// the data copied is the real reply.
void Card::setReply(Bytes apdu) {
    if (apdu.size() > FSI_MAX_REPLY) {
        apdu.resize(FSI_MAX_REPLY);
    }
    replyBlock_.assign(FSI_BLOCK_SIZE, 0);
    replyBlock_[0] = replyTypeOverride_ ? *replyTypeOverride_ : FSI_PAYLOAD_REPLY;
    const uint16_t length = replyLengthOverride_ ? *replyLengthOverride_ : static_cast<uint16_t>(apdu.size());
    replyBlock_[2] = static_cast<uint8_t>(length >> 8);
    replyBlock_[3] = static_cast<uint8_t>(length);
    std::copy(apdu.begin(), apdu.end(), replyBlock_.begin() + 4);
    replyPending_ = true;
    // The ready time is fixed here, so a later setBusyTime does not move it. With the clock at
    // 1000 and a busy time of 200, reads answer busy until 1200.
    readyAt_ = clock_() + busyMs_;
}

// Checks run from the outside in: minimum size, class, instruction, exact length, then parameters.
// The first failure decides the status word. The fifth byte is required even without data, so a
// logout is five bytes ending in 0.
Bytes Card::execute(const Bytes& apdu) {
    if (apdu.size() < 5) {
        return sw(SW_WRONG_LENGTH);
    }
    if (apdu[0] != CARD_CLA) {
        return sw(SW_CLA_NOT_SUPPORTED);
    }
    const uint8_t ins = apdu[1];
    const uint8_t p1 = apdu[2];
    const uint8_t p2 = apdu[3];
    const uint8_t lc = apdu[4];
    static const uint8_t known[] = {CARD_INS_ACTIVATE, CARD_INS_DEACTIVATE,    CARD_INS_LOGIN, CARD_INS_LOGOUT,
                                    CARD_INS_ERASE,    CARD_INS_SET_READ_ONLY, CARD_INS_GET};
    if (std::find(std::begin(known), std::end(known), ins) == std::end(known)) {
        return sw(SW_INS_NOT_SUPPORTED);
    }
    // The size must match the length byte exactly, which lets activate and verify index the data
    // without checking the buffer again.
    if (apdu.size() != 5u + lc) {
        return sw(SW_WRONG_LENGTH);
    }
    switch (ins) {
    case CARD_INS_ACTIVATE:
        return p1 == 0x01 && p2 == 0x00 ? activate(apdu) : sw(SW_WRONG_P1_P2);
    case CARD_INS_DEACTIVATE:
    case CARD_INS_LOGIN:
        return p1 == 0 && p2 == 0 ? verify(apdu, ins == CARD_INS_DEACTIVATE) : sw(SW_WRONG_P1_P2);
    case CARD_INS_LOGOUT:
        if (p1 != 0 || p2 != 0) {
            return sw(SW_WRONG_P1_P2);
        }
        if (lc != 0) {
            return sw(SW_WRONG_LENGTH);
        }
        if (state_ == CARD_STATE_TRANSPARENT) {
            return sw(SW_NOT_ALLOWED);
        }
        // Locks an unlocked card and succeeds on one that is already locked; the read-only flag is
        // left alone.
        state_ = CARD_STATE_LOCKED;
        return sw(SW_SUCCESS);
    case CARD_INS_ERASE:
        if (p1 != 0 || (p2 != CARD_ERASE_WIPE && p2 != CARD_ERASE_FACTORY_RESET)) {
            return sw(SW_WRONG_P1_P2);
        }
        return lc == 0 ? erase(p2) : sw(SW_WRONG_LENGTH);
    case CARD_INS_SET_READ_ONLY:
        if (p1 == 0x01 && p2 == 0x00) {
            if (lc != 4) {
                return sw(SW_WRONG_LENGTH);
            }
            if (!std::all_of(apdu.begin() + 5, apdu.end(), [](uint8_t b) { return b == 0xFF; })) {
                return sw(SW_BAD_DATA);
            }
            // Setting the flag twice is reported with its own status, whereas clearing it below
            // succeeds even if it was not set.
            if (readOnly_) {
                return sw(SW_READ_ONLY_SET);
            }
            readOnly_ = true;
            return sw(SW_SUCCESS);
        }
        if (p1 == 0x00 && p2 == 0x00) {
            if (lc != 0) {
                return sw(SW_WRONG_LENGTH);
            }
            readOnly_ = false;
            return sw(SW_SUCCESS);
        }
        return sw(SW_WRONG_P1_P2);
    case CARD_INS_GET:
        if (p2 != 0) {
            return sw(SW_WRONG_P1_P2);
        }
        if (lc != 0) {
            return sw(SW_WRONG_LENGTH);
        }
        if (p1 == 0x00) {
            return withSw(statusData(), SW_SUCCESS);
        }
        if (p1 == 0x02) {
            const uint32_t v = config_.firmwareVersion;
            return withSw({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}, SW_SUCCESS);
        }
        if (p1 == 0x06) {
            return withSw(config_.controllerId, SW_SUCCESS);
        }
        return sw(SW_WRONG_P1_P2);
    default:
        return sw(SW_INS_NOT_SUPPORTED);
    }
}

Bytes Card::activate(const Bytes& apdu) {
    const size_t lc = apdu[4];
    const uint8_t* d = apdu.data() + 5;
    // The data is a PIN length, the PIN, an admin PIN length, the admin PIN and a retry count:
    // three bytes besides the PINs. For PINs of 4 and 8 bytes lc is 15, the admin length is d[5],
    // the admin PIN d[6] to d[13] and the retry count d[14].
    if (lc < 3) {
        return sw(SW_WRONG_LENGTH);
    }
    const size_t pinLength = d[0];
    // Must come before the admin length is read, since it guarantees that d[1 + pinLength] lies
    // within the data.
    if (pinLength + 3 > lc) {
        return sw(SW_WRONG_LENGTH);
    }
    const size_t adminLength = d[1 + pinLength];
    if (pinLength + adminLength + 3 != lc) {
        return sw(SW_WRONG_LENGTH);
    }
    const uint8_t* pin = d + 1;
    const uint8_t* admin = d + 2 + pinLength;
    const uint8_t retries = d[lc - 1];
    if (state_ != CARD_STATE_TRANSPARENT) {
        return sw(SW_NOT_ALLOWED);
    }
    if (pinLength < 4 || pinLength > 15 || adminLength < CARD_ADMIN_PIN_MIN || adminLength > 20) {
        return sw(SW_PIN_LENGTH);
    }
    if (retries == 0) {
        return sw(SW_BAD_DATA);
    }
    // The card must already hold a readable FAT32, although the next step replaces it with an
    // empty one.
    if (!fat32::isValid(storage_)) {
        return sw(SW_NO_FAT32);
    }
    // Formatting comes before any state changes, so if it fails the card stays transparent and
    // without new PINs.
    if (!reformat()) {
        return sw(SW_MEMORY_FAILURE);
    }
    pin_ = makeSecret(pin, pinLength);
    adminPin_ = makeSecret(admin, adminLength);
    // The retry count from the command governs logins only; the admin limit comes from the
    // configuration.
    loginMax_ = loginCounter_ = retries;
    adminMax_ = adminCounter_ = config_.defaultAdminRetries;
    protection_ = Protection{};
    state_ = CARD_STATE_LOCKED;
    // A freshly activated card is read-only, so host writes are ignored until the flag is cleared
    // by command or by a power cycle.
    readOnly_ = true;
    return sw(SW_SUCCESS);
}

// Shared by login and deactivation, which differ in the secret, the counter, the permitted length
// and what success does. The data is one length-prefixed field that must fill it exactly.
Bytes Card::verify(const Bytes& apdu, bool admin) {
    const size_t lc = apdu[4];
    if (lc < 1 || size_t(apdu[5]) + 1 != lc) {
        return sw(SW_WRONG_LENGTH);
    }
    const uint8_t* secret = apdu.data() + 6;
    const size_t length = apdu[5];
    if (state_ == CARD_STATE_TRANSPARENT) {
        return sw(SW_NOT_ALLOWED);
    }
    uint8_t& counter = admin ? adminCounter_ : loginCounter_;
    // At zero even the right PIN is refused. A wipe does not refill the login counter; a
    // successful deactivation or a factory reset does.
    if (counter == 0) {
        return sw(SW_RETRY_EXCEEDED);
    }
    // A length that could never be valid is rejected before the comparison and costs no attempt.
    const bool lengthOk = admin ? length >= CARD_ADMIN_PIN_MIN && length <= 20 : length >= 4 && length <= 15;
    if (!lengthOk) {
        return sw(SW_PIN_LENGTH);
    }
    if (!matches(admin ? adminPin_ : pin_, secret, length)) {
        // Starting from 3, two wrong PINs leave 2 and then 1 with SW_WRONG_PIN, the third reaches
        // 0 with SW_RETRY_NOW_EXCEEDED, and further tries get SW_RETRY_EXCEEDED above.
        --counter;
        return sw(counter == 0 ? SW_RETRY_NOW_EXCEEDED : SW_WRONG_PIN);
    }
    if (!admin) {
        loginCounter_ = loginMax_;
        state_ = CARD_STATE_UNLOCKED;
        return sw(SW_SUCCESS);
    }
    // Deactivated: what was recorded stays and reads as plain data.
    state_ = CARD_STATE_TRANSPARENT;
    protection_ = Protection{};
    pin_ = Secret{};
    adminPin_ = Secret{};
    loginCounter_ = loginMax_;
    adminCounter_ = adminMax_;
    return sw(SW_SUCCESS);
}

// Works on a locked or an unlocked card. A wipe empties the file system but keeps the lock state,
// PINs and counters; a factory reset also returns the card to transparent with the configured
// retry limits. Nothing changes in the card state if formatting fails.
Bytes Card::erase(uint8_t mode) {
    if (state_ == CARD_STATE_TRANSPARENT) {
        return sw(SW_NOT_ALLOWED);
    }
    if (!reformat()) {
        return sw(SW_MEMORY_FAILURE);
    }
    protection_ = Protection{};
    readOnly_ = true;
    if (mode == CARD_ERASE_FACTORY_RESET) {
        state_ = CARD_STATE_TRANSPARENT;
        pin_ = Secret{};
        adminPin_ = Secret{};
        loginMax_ = loginCounter_ = config_.defaultLoginRetries;
        adminMax_ = adminCounter_ = config_.defaultAdminRetries;
    }
    return sw(SW_SUCCESS);
}

Bytes Card::statusData() const {
    Bytes d(15, 0);
    d[0] = loginMax_;
    d[1] = state_;
    d[2] = loginCounter_;
    d[3] = adminCounter_;
    d[4] = uint8_t(config_.firmwareVersion >> 24);
    d[5] = uint8_t(config_.firmwareVersion >> 16);
    d[6] = uint8_t(config_.firmwareVersion >> 8);
    d[7] = uint8_t(config_.firmwareVersion);
    d[8] = adminMax_;
    d[9] = config_.incompatibility;
    // Four 0xFF bytes signal read-only, the same pattern that the set command carries as its data.
    if (readOnly_) {
        std::fill(d.begin() + 10, d.begin() + 14, 0xFF);
    }
    // Bit 0 says that protection is active, bit 1 that protected clusters exist; an activated card
    // with recordings reports 3.
    d[14] = static_cast<uint8_t>((state_ != CARD_STATE_TRANSPARENT ? 0x01 : 0) |
                                 (!protection_.clusters.empty() ? 0x02 : 0));
    return d;
}

// The multiplication spreads neighbouring clock values over the 32-bit volume id, so formats a few
// milliseconds apart get clearly different ids. No error text is requested because callers can
// only return a status word.
bool Card::reformat() {
    const auto volumeId = static_cast<uint32_t>(clock_() * 2654435761u) ^ 0x4B4F5631u;
    return fat32::format(storage_, config_.label, volumeId, nullptr);
}

// Built anew for each read, so the state bytes follow the card at once. Whatever storage holds in
// this sector stays hidden unless the medium is plain.
void Card::buildIdSector(uint8_t* sector) const {
    std::memset(sector, 0, FSI_BLOCK_SIZE);
    std::memcpy(sector, config_.identification.data(), std::min<size_t>(config_.identification.size(), 31));
    const std::string model = config_.modelBytes();
    std::memcpy(sector + CARD_ID_MODEL_OFFSET, model.data(), CARD_ID_MODEL_LENGTH);
    sector[CARD_ID_SECURITY_STATE] = state_ != CARD_STATE_TRANSPARENT ? 1 : 0;
    sector[CARD_ID_READ_ONLY] = readOnly_ ? 1 : 0;
    sector[CARD_ID_INCOMPATIBILITY] = config_.incompatibility;
}

bool Card::isProtectedSector(uint64_t sector) const {
    // Data is hidden only while locked. The tests also protect the arithmetic below: no
    // subtraction below the first data sector and no division by zero.
    if (state_ != CARD_STATE_LOCKED || protection_.clusters.empty() || sector < protection_.firstDataSector ||
        protection_.sectorsPerCluster == 0) {
        return false;
    }
    // Inverse of the cluster-to-offset mapping, with numbering starting at 2. With data from
    // sector 2080 and 8 sectors per cluster, sector 2100 gives 2 + 20 / 8 = 4.
    const uint64_t cluster = 2 + (sector - protection_.firstDataSector) / protection_.sectorsPerCluster;
    return cluster <= 0xFFFFFFFFu && protection_.clusters.count(static_cast<uint32_t>(cluster)) != 0;
}

// Fills data and returns true if the host must see something other than storage. The command
// sector is checked first, then the identification sector, then protection. Reading a reply does
// not consume it, so it can be read again until a new command, a plain write or a reset ends it.
bool Card::overlaySector(uint64_t sector, uint8_t* data) const {
    if (sector == COMMAND_SECTOR && (replyPending_ || assemblingActive_)) {
        if (assemblingActive_ || busyForever_ || clock_() < readyAt_) {
            std::memset(data, 0, FSI_BLOCK_SIZE);
            data[0] = FSI_PAYLOAD_BUSY;
        } else {
            std::memcpy(data, replyBlock_.data(), FSI_BLOCK_SIZE);
        }
        return true;
    }
    if (sector == config_.idSector) {
        buildIdSector(data);
        return true;
    }
    if (isProtectedSector(sector)) {
        for (uint32_t i = 0; i < FSI_BLOCK_SIZE; i += 16) {
            std::memcpy(data + i, MARKER, 16);
        }
        return true;
    }
    return false;
}

// Recording is the camera's side: it bypasses the read-only flag, the block counters and injected
// faults. The volume is opened afresh each time because the host may have changed the file system
// in between.
bool Card::recordDirectory(const std::string& path, std::time_t modified, std::time_t created, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pulled_) {
        return fail(error, "the card is pulled");
    }
    auto volume = fat32::Volume::open(storage_, error);
    return volume && volume->addDirectory(path, modified, created, error);
}

bool Card::recordFile(const std::string& path, const Bytes& data, std::time_t modified, std::time_t created,
                      std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pulled_) {
        return fail(error, "the card is pulled");
    }
    auto volume = fat32::Volume::open(storage_, error);
    std::vector<uint32_t> clusters;
    if (!volume || !volume->addFile(path, data.data(), data.size(), modified, created, &clusters, error)) {
        return false;
    }
    // Clusters are noted on an unlocked card too, so they become hidden as soon as it locks. Files
    // recorded while it is transparent are not noted and stay readable after a later change of
    // state.
    if (state_ != CARD_STATE_TRANSPARENT && !plain_ && !clusters.empty()) {
        const fat32::Geometry& g = volume->geometry();
        if (protection_.firstDataSector != g.firstDataSector || protection_.sectorsPerCluster != g.sectorsPerCluster) {
            // The host laid out a new file system; the old cluster numbers mean nothing there.
            protection_ = Protection{g.firstDataSector, g.sectorsPerCluster, {}};
        }
        protection_.clusters.insert(clusters.begin(), clusters.end());
    }
    return true;
}

bool Card::formatMedium(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pulled_) {
        return fail(error, "the card is pulled");
    }
    // The protected set is dropped before formatting because its cluster numbers refer to the old
    // file system. The lock state and PINs stay as they are.
    protection_ = Protection{};
    return fat32::format(storage_, config_.label, static_cast<uint32_t>(clock_()) ^ 0x4B4F5631u, error);
}

uint8_t Card::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}
bool Card::readOnly() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readOnly_;
}
uint8_t Card::loginRetryCounter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loginCounter_;
}
uint8_t Card::deactivateRetryCounter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adminCounter_;
}
std::set<uint32_t> Card::protectedClusters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protection_.clusters;
}

void Card::setBusyTime(uint64_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    busyMs_ = milliseconds;
}
// Checked at read time, unlike the busy time, so it also affects a reply already pending, and
// lifting it makes that reply readable.
void Card::setBusyForever(bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    busyForever_ = busy;
}
// A plain medium has no command channel, no overlays and no read-only handling. Any exchange is
// dropped so that no old reply reappears when the mode is switched back.
void Card::setPlainMedium(bool plain) {
    std::lock_guard<std::mutex> lock(mutex_);
    plain_ = plain;
    replyPending_ = false;
    assemblingActive_ = false;
    assembling_.clear();
}
// nth is 1-based and counts matching blocks from this call on; 0 disarms.
void Card::injectFault(uint64_t nth, FaultKind kind, FaultOn on) {
    std::lock_guard<std::mutex> lock(mutex_);
    faultAt_ = nth;
    faultKind_ = kind;
    faultOn_ = on;
    faultSeen_ = 0;
}
// Must not take the lock itself: injectFault does, and mutex_ is not recursive.
void Card::clearFault() {
    injectFault(0, FaultKind::IoError, FaultOn::Any);
}
void Card::setReplyTypeOverride(std::optional<uint8_t> type) {
    std::lock_guard<std::mutex> lock(mutex_);
    replyTypeOverride_ = type;
}
void Card::setReplyLengthOverride(std::optional<uint16_t> length) {
    std::lock_guard<std::mutex> lock(mutex_);
    replyLengthOverride_ = length;
}
// Only blocks access; the effects of losing power are applied when the card is plugged in again.
void Card::pull() {
    std::lock_guard<std::mutex> lock(mutex_);
    pulled_ = true;
}
void Card::plug() {
    std::lock_guard<std::mutex> lock(mutex_);
    pulled_ = false;
    powerCycleLocked();
}
void Card::powerCycle() {
    std::lock_guard<std::mutex> lock(mutex_);
    powerCycleLocked();
}
// Expects mutex_ to be held. The read-only flag, the unlocked state and any exchange do not
// survive a power cycle; PINs, retry counters and protected clusters do, so cycling the power
// gives no new attempts.
void Card::powerCycleLocked() {
    readOnly_ = false;
    if (state_ == CARD_STATE_UNLOCKED) {
        state_ = CARD_STATE_LOCKED;
    }
    replyPending_ = false;
    assemblingActive_ = false;
    assembling_.clear();
}
// Replies are used in order, one per completed command, and include their own status word.
void Card::queueReply(Bytes apdu) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.push_back(std::move(apdu));
}
uint64_t Card::blockReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}
uint64_t Card::blockWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}
void Card::resetCounters() {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_ = writes_ = 0;
}
std::vector<LoggedCommand> Card::commandLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}
void Card::clearCommandLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

Card::Secret Card::makeSecret(const uint8_t* data, size_t length) {
    Secret s;
    s.salt.resize(16);
    s.digest.resize(32);
    s.iterations = PIN_ITERATIONS;
    // Each secret gets its own random salt, so equal PINs yield different digests. If the random
    // source fails, the derivation is skipped by short-circuit.
    if (RAND_bytes(s.salt.data(), static_cast<int>(s.salt.size())) != 1 ||
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(data), static_cast<int>(length), s.salt.data(),
                          static_cast<int>(s.salt.size()), static_cast<int>(s.iterations), EVP_sha256(),
                          static_cast<int>(s.digest.size()), s.digest.data()) != 1) {
        // Without a digest no PIN matches: the card stays locked rather than open.
        s.digest.assign(32, 0);
        s.iterations = 0;
    }
    return s;
}

bool Card::matches(const Secret& secret, const uint8_t* data, size_t length) {
    // Zero iterations marks a secret whose derivation failed. Otherwise the count stored with the
    // secret is used, so records made with a different count still verify.
    if (secret.empty() || secret.iterations == 0) {
        return false;
    }
    Bytes digest(secret.digest.size());
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(data), static_cast<int>(length), secret.salt.data(),
                          static_cast<int>(secret.salt.size()), static_cast<int>(secret.iterations), EVP_sha256(),
                          static_cast<int>(digest.size()), digest.data()) != 1) {
        return false;
    }
    // Compares in a time that does not depend on where the digests differ.
    return CRYPTO_memcmp(digest.data(), secret.digest.data(), digest.size()) == 0;
}

std::string Card::stateJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json j;
    j["state"] = state_;
    j["readOnly"] = readOnly_;
    j["loginRetryCounter"] = loginCounter_;
    j["loginRetryMax"] = loginMax_;
    j["deactivateRetryCounter"] = adminCounter_;
    j["deactivateRetryMax"] = adminMax_;
    j["protectedClusters"] = protection_.clusters.size();
    j["blockReads"] = reads_;
    j["blockWrites"] = writes_;
    j["present"] = !pulled_;
    json commands = json::array();
    for (const auto& c : log_) {
        commands.push_back({{"apdu", maskedHex(c.bytes)}, {"reply", hex(c.reply)}});
    }
    j["commands"] = commands;
    return j.dump();
}

namespace {

// A missing secret is written as null, which loadState accepts for a transparent card only.
json secretJson(const Bytes& salt, const Bytes& digest, uint32_t iterations) {
    if (digest.empty()) {
        return nullptr;
    }
    return {{"kdf", "pbkdf2-hmac-sha256"}, {"iterations", iterations}, {"salt", hex(salt)}, {"digest", hex(digest)}};
}

} // namespace

bool Card::saveState(const std::string& path, std::string* error) const {
    json j;
    {
        // The lock covers just the snapshot, so slow disk writes below do not hold up host calls.
        // Block counters, the command log, scripted replies and fault settings are not saved.
        std::lock_guard<std::mutex> lock(mutex_);
        j["format"] = 1;
        j["config"] = {{"identification", config_.identification},
                       {"formFactor", std::string(1, config_.formFactor)},
                       {"idSector", config_.idSector},
                       {"model", config_.model},
                       {"label", config_.label},
                       {"controllerId", hex(config_.controllerId)},
                       {"firmwareVersion", config_.firmwareVersion},
                       {"incompatibility", config_.incompatibility},
                       {"signature", hex(config_.signature)},
                       {"defaultAdminRetries", config_.defaultAdminRetries},
                       {"defaultLoginRetries", config_.defaultLoginRetries}};
        j["state"] = state_;
        j["readOnly"] = readOnly_;
        j["loginRetryCounter"] = loginCounter_;
        j["loginRetryMax"] = loginMax_;
        j["deactivateRetryCounter"] = adminCounter_;
        j["deactivateRetryMax"] = adminMax_;
        j["pin"] = secretJson(pin_.salt, pin_.digest, pin_.iterations);
        j["adminPin"] = secretJson(adminPin_.salt, adminPin_.digest, adminPin_.iterations);
        // Runs of consecutive clusters keep the file small for long recordings.
        json runs = json::array();
        // The set is sorted, so one pass finds the runs: clusters 5, 6, 7 and 10 become [5, 3] and
        // [10, 1].
        for (auto it = protection_.clusters.begin(); it != protection_.clusters.end();) {
            uint32_t start = *it;
            uint32_t count = 1;
            for (++it; it != protection_.clusters.end() && *it == start + count; ++it) {
                ++count;
            }
            runs.push_back({start, count});
        }
        j["protection"] = {{"firstDataSector", protection_.firstDataSector},
                           {"sectorsPerCluster", protection_.sectorsPerCluster},
                           {"clusters", runs}};
    }
    const std::string text = j.dump(2) + "\n";
    // Written next to the target and renamed over it once complete, so a failure part-way leaves
    // the previous state file in place. Mode 0600 keeps the PIN digests private to the owner.
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(error, "cannot create " + temp + ": " + std::strerror(errno));
    }
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from done.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename; otherwise a crash could leave the new name pointing
    // at incomplete content.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return fail(error, "cannot write " + path + ": " + why);
    }
    return true;
}

// Parses and checks into local variables and touches the card only at the end, so a bad file
// leaves the running card unchanged.
bool Card::loadState(const std::string& path, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return fail(error, "cannot open " + path + ": " + std::strerror(errno));
    }
    std::string text;
    char buffer[4096];
    size_t n = 0;
    // Reading stops once 64 MiB are held, which bounds memory use on a wrong file.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (64u << 20)) {
        text.append(buffer, n);
    }
    std::fclose(f);

    CardConfig config;
    uint8_t state = 0;
    bool readOnly = false;
    uint8_t loginCounter = 0, loginMax = 0, adminCounter = 0, adminMax = 0;
    Secret pin, adminPin;
    Protection protection;
    try {
        const json j = json::parse(text);
        if (j.at("format").get<int>() != 1) {
            return fail(error, path + ": unknown state format");
        }
        const json& c = j.at("config");
        config.identification = c.at("identification").get<std::string>();
        const std::string ff = c.at("formFactor").get<std::string>();
        config.idSector = c.at("idSector").get<uint32_t>();
        config.model = c.at("model").get<std::string>();
        config.label = c.at("label").get<std::string>();
        config.firmwareVersion = c.at("firmwareVersion").get<uint32_t>();
        config.incompatibility = byteField(c, "incompatibility");
        config.defaultAdminRetries = byteField(c, "defaultAdminRetries");
        config.defaultLoginRetries = byteField(c, "defaultLoginRetries");
        // The identification sector must not cover the boot sector or the command block. The
        // controller id has to leave two bytes for the status word, or setReply would cut its
        // reply.
        if (ff.size() != 1 || config.idSector == 0 || config.idSector == FSI_COMMAND_BLOCK_OFFSET / FSI_BLOCK_SIZE ||
            config.identification.size() > 31 ||
            !unhex(c.at("controllerId").get<std::string>(), &config.controllerId) ||
            config.controllerId.size() > FSI_MAX_REPLY - 2 ||
            !unhex(c.at("signature").get<std::string>(), &config.signature) ||
            config.signature.size() != FSI_SIGNATURE_SIZE) {
            return fail(error, path + ": invalid card configuration");
        }
        config.formFactor = ff[0];
        state = byteField(j, "state");
        readOnly = j.at("readOnly").get<bool>();
        loginCounter = byteField(j, "loginRetryCounter");
        loginMax = byteField(j, "loginRetryMax");
        adminCounter = byteField(j, "deactivateRetryCounter");
        adminMax = byteField(j, "deactivateRetryMax");
        if (state > CARD_STATE_LOCKED || loginCounter > loginMax || adminCounter > adminMax) {
            return fail(error, path + ": invalid card state");
        }
        // Null is valid here and leaves the secret empty; whether that is allowed depends on the
        // state, checked below. The upper limit on iterations bounds how long one PIN check can
        // take.
        auto readSecret = [&](const json& s, Secret* out) {
            if (s.is_null()) {
                return true;
            }
            out->iterations = s.at("iterations").get<uint32_t>();
            return s.at("kdf").get<std::string>() == "pbkdf2-hmac-sha256" && out->iterations > 0 &&
                   out->iterations <= 10000000 && unhex(s.at("salt").get<std::string>(), &out->salt) &&
                   unhex(s.at("digest").get<std::string>(), &out->digest) && out->digest.size() == 32 &&
                   !out->salt.empty();
        };
        if (!readSecret(j.at("pin"), &pin) || !readSecret(j.at("adminPin"), &adminPin) ||
            (state != CARD_STATE_TRANSPARENT && (pin.empty() || adminPin.empty()))) {
            return fail(error, path + ": invalid PIN record");
        }
        const json& p = j.at("protection");
        protection.firstDataSector = p.at("firstDataSector").get<uint32_t>();
        protection.sectorsPerCluster = p.at("sectorsPerCluster").get<uint32_t>();
        for (const json& run : p.at("clusters")) {
            const auto start = run.at(0).get<uint32_t>();
            const auto count = run.at(1).get<uint32_t>();
            // Limiting count first keeps the subtraction from wrapping. The last cluster, start +
            // count - 1, then stays below 0x0FFFFFFF, the end-of-chain value, and a run of 5 and 3
            // yields 5, 6 and 7.
            if (start < 2 || count == 0 || count > 0x0FFFFFFF || start > 0x0FFFFFFF - count) {
                return fail(error, path + ": invalid protected cluster run");
            }
            for (uint32_t i = 0; i < count; ++i) {
                protection.clusters.insert(start + i);
            }
        }
        // isProtectedSector treats zero sectors per cluster as nothing to hide, so such a file
        // would silently expose the listed clusters.
        if (!protection.clusters.empty() && protection.sectorsPerCluster == 0) {
            return fail(error, path + ": invalid protection geometry");
        }
    } catch (const json::exception& e) {
        return fail(error, path + ": " + e.what());
    }

    // From here nothing is rejected, so the host sees either the old card or the new one, never a
    // mixture.
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(config);
    state_ = state;
    readOnly_ = readOnly;
    loginCounter_ = loginCounter;
    loginMax_ = loginMax;
    adminCounter_ = adminCounter;
    adminMax_ = adminMax;
    pin_ = std::move(pin);
    adminPin_ = std::move(adminPin);
    protection_ = std::move(protection);
    // A reply or partial command belongs to the card as it was before loading.
    replyPending_ = false;
    assemblingActive_ = false;
    assembling_.clear();
    return true;
}

} // namespace sim
