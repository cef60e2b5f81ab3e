/*
 * Runs one card command given as program arguments. The arguments are joined to one line and
 * matched against a few fixed forms, and only then are single arguments read by position, the PIN
 * taken and the card operation called. The order matters: the form check is what guarantees that
 * the later steps find their arguments and a known command. Copies of the PIN live in buffers that
 * wipe themselves when they go out of scope. Two helpers for PIN input, one for line ends and one
 * for UTF-16 text, wipe their buffer when they refuse it.
 */
#include "cli.h"

#include "card.h"
#include "hex.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const TOOL_VERSION = OXIV_VERSION_STRING;
// One more than the 255 a length byte can express, so a length equal to the capacity marks a PIN
// that is too long.
constexpr int PIN_CAPACITY = 256;

const char* const READ_ONLY_NOTE =
    "After execution of this command, the card will be read-only, since the host Operating System might not be aware "
    "of the changes of the file system. If you are sure that your system is in sync with the card, you can run "
    "command setReadWrite in order to make it writable again. Otherwise, all writes to the card will be ignored until "
    "it gets power cycled.\n\n";
// Ends in a blank, not a line break, because the usage text goes on in the same paragraph.
const char* const DELETION_WARNING = "All currently stored data on the card will be DELETED and can not be recovered "
                                     "anymore after this command has been executed. ";

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "Please keep %s (%s) terminated while using this command line tool. Otherwise unintended behaviors "
                 "of the card may occur.\n\n",
                 OXIV_TOOL_NAME, OXIV_PROGRAM_NAME);
    std::fprintf(out, "Usage:\n");
    std::fprintf(out, "%s [-h|--help][-v|--version]\n", program);
    std::fprintf(out, "%s mount_point command [command_options]\n\n", program);
    std::fputs("mount_point is the drive letter followed by a colon on Windows, e.g. 'e:'. On Linux, this is the path "
               "to the first partition on the block device, e.g. '/dev/sdb1'.\n\n",
               out);
    std::fputs("Commands and their options:\n\n", out);
    std::fputs("status: Query general status from the card.\n\n", out);
    std::fputs("controllerID: Gets the unique controller identifier.\n\n", out);
    std::fputs("firmwareVersion: Gets the firmware version.\n\n", out);
    std::fputs("activate --pin PIN --retryCounter N: ", out);
    std::fputs("Activates the security features of the card. PIN length must be between 4 and 15. retryCounter N "
               "must be between 3 and 15. ",
               out);
    std::fputs("Activating the card is only possible if a valid FAT32 file system is present on the card. All file "
               "content on the card will be discarded and after activation succeeded, an empty file system will be "
               "presented. ",
               out);
    std::fputs("This command only applies to a card in \"Transparent\" state.\n", out);
    std::fputs(READ_ONLY_NOTE, out);
    std::fputs("deactivate --pin PIN: Deactivates the security features of the card. This command only applies to a "
               "card in \"Locked\" or \"Unlocked\" state.\n\n",
               out);
    std::fputs("wipeContent: ", out);
    std::fputs("Wipes all content from the card and restores an empty file system. The security features of the card "
               "will stay active after this method has been called. ",
               out);
    std::fputs(DELETION_WARNING, out);
    std::fputs("This command only applies to a card in \"Locked\" or \"Unlocked\" state.\n", out);
    std::fputs(READ_ONLY_NOTE, out);
    std::fputs("factoryReset: Brings the card back into a factory default state. This method can be used to bring the "
               "card back into a usable state in case the PIN and PUKs are both lost. ",
               out);
    std::fputs(DELETION_WARNING, out);
    std::fputs("This command only applies to a card in \"Locked\" or \"Unlocked\" state.\n", out);
    std::fputs(READ_ONLY_NOTE, out);
    std::fputs("login --pin PIN: Logs into the card to unlock protected files. This command only applies to a card in "
               "\"Locked\" state.\n\n",
               out);
    std::fputs("logout: Logs out from the card and brings it into locked state. This command only applies to a card "
               "in \"Unlocked\" state.\n\n",
               out);
    std::fputs("setReadOnly: Makes the whole card temporarily read-only.\n\n", out);
    std::fputs("setReadWrite: Makes the card writable again after --setReadOnly has been executed.\n\n", out);
}

const char* stateName(int state) {
    switch (state) {
    case CARD_STATE_TRANSPARENT:
        return "Transparent";
    case CARD_STATE_UNLOCKED:
        return "Unlocked";
    case CARD_STATE_LOCKED:
        return "Locked";
    default:
        return "Undefined state";
    }
}

// The set is fixed here, so it does not vary with the locale as std::isspace does, and negative
// char values need no cast.
bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes digits only, without a sign, but any number of them; the range is left to
// parseRetryCounter.
bool isNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The forms in the order they are tried; the first whole-text match wins:
//   (-h|--help)
//   (-v|--version)
//   \S+ (status|controllerID|firmwareVersion|wipeContent|factoryReset|logout|setReadOnly|setReadWrite)
//   \S+ (login|deactivate) --pin \S+
//   \S+ activate --pin \S+ --retryCounter \d+
// Matched by tokens rather than with std::regex, whose matcher recurses once per
// character and overflows the stack on an argument of some 100 000 characters.
// No \S+ part holds white space, so a line of forms 3 to 5 is exactly its
// non-empty tokens joined by single blanks.
int matchForm(const std::string& line) {
    if (line == "-h" || line == "--help") {
        return 1;
    }
    if (line == "-v" || line == "--version") {
        return 2;
    }
    // Starts with one empty token for the first character to go into. Each blank opens another, so
    // "e:  status" with two blanks gives "e:", "" and "status".
    std::vector<std::string> tokens(1);
    for (char c : line) {
        if (c == ' ') {
            tokens.emplace_back();
        } else if (isWhiteSpace(c)) {
            return 0;
        } else {
            tokens.back() += c;
        }
    }
    // An empty token means a leading, trailing or doubled blank, an empty argument or an empty
    // line, and none of the forms allows these.
    for (const std::string& token : tokens) {
        if (token.empty()) {
            return 0;
        }
    }
    static const char* const simpleCommands[] = {"status",       "controllerID", "firmwareVersion", "wipeContent",
                                                 "factoryReset", "logout",       "setReadOnly",     "setReadWrite"};
    if (tokens.size() == 2) {
        for (const char* command : simpleCommands) {
            if (tokens[1] == command) {
                return 3;
            }
        }
    }
    if (tokens.size() == 4 && (tokens[1] == "login" || tokens[1] == "deactivate") && tokens[2] == "--pin") {
        return 4;
    }
    if (tokens.size() == 6 && tokens[1] == "activate" && tokens[2] == "--pin" && tokens[4] == "--retryCounter" &&
        isNumber(tokens[5])) {
        return 5;
    }
    return 0;
}

// Arguments each form reads; an argument with blanks in it can make the joined
// line match while the positions the form reads are missing.
int argumentsOfForm(int form) {
    // Indexed by the form, which must be 0 to 5. A single argument "e: status" joins to a line of
    // form 3, but it is one argument where two are needed, so runCli refuses it.
    static const int counts[] = {0, 1, 1, 2, 4, 6};
    return counts[form];
}

// N as a signed 32-bit decimal that must also fit the command's one byte.
bool parseRetryCounter(const char* text, uint8_t* value) {
    // strtoll leaves errno alone on success, so an old error would otherwise look like an
    // overflow.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    // Only the byte range is enforced here: 255 passes and 256 does not.
    if (parsed < 0 || parsed > 255) {
        return false;
    }
    *value = static_cast<uint8_t>(parsed);
    return true;
}

// Positive results are shown in hexadecimal on their own, so 31 prints as 0x1f. Others are shown
// in decimal together with the last system error, so no call that could change that error should
// come in between.
void printFailure(std::FILE* err, int result) {
    if (result > 0) {
        std::fprintf(err, "Failed, error: 0x%x\n", static_cast<unsigned>(result));
    } else {
        std::fprintf(err, "Failed, error: %d, system error: %d\n", result, FSI_LastSystemError());
    }
}

// The bytes are not initialized and carry no terminating zero, so they may be read only up to
// length. The destructor wipes the whole capacity, whichever return is taken.
struct PinBuffer {
    char bytes[PIN_CAPACITY];
    uint32_t length = 0;
    ~PinBuffer() { cardWipeSecret(bytes, sizeof bytes); }
};

// The PIN of argument 4, or of standard input when the argument is "-".
bool takePin(const char* argument, std::FILE* in, std::FILE* err, PinBuffer* pin) {
    if (std::strcmp(argument, "-") == 0) {
        int length = readPinFromInput(in, err, pin->bytes, PIN_CAPACITY);
        // A length of 0 is refused like a failed read. An empty PIN argument does not get this
        // far, since it leaves an empty token in matchForm.
        if (length <= 0) {
            std::fputs("No PIN could be read from standard input.\n", err);
            return false;
        }
        pin->length = static_cast<uint32_t>(length);
        return true;
    }
    const size_t length = std::strlen(argument);
    if (length >= PIN_CAPACITY) {
        // Too long for the card's length byte; the card operation refuses it without sending.
        std::memcpy(pin->bytes, argument, PIN_CAPACITY);
        // The real length is given up: 300 characters and 256 both end as 256, which cannot pass
        // for the shortened PIN's valid length.
        pin->length = PIN_CAPACITY;
        return true;
    }
    std::memcpy(pin->bytes, argument, length);
    pin->length = static_cast<uint32_t>(length);
    return true;
}

// Expects a command that matchForm has accepted, and a filled PIN for those that take one. The
// result of the card operation is passed on unchanged, and output is written only when it is 0.
int runCommand(const std::string& command, const char* mountPoint, const PinBuffer& pin, uint8_t retryCounter,
               std::FILE* out) {
    const auto* pinBytes = reinterpret_cast<const uint8_t*>(pin.bytes);
    if (command == "status") {
        int state = 0, readOnly = 0, loginRetries = 0, deactivateRetries = 0, flags = 0;
        int result = cardStatus(mountPoint, &state, &readOnly, &loginRetries, &deactivateRetries, &flags);
        if (result == 0) {
            std::fprintf(out, "Card state: %s\n", stateName(state));
            std::fprintf(out, "Read-only: %s\n", readOnly ? "true" : "false");
            std::fprintf(out, "Login Retry Counter: %d\n", loginRetries);
            std::fprintf(out, "Deactivate Retry Counter: %d\n", deactivateRetries);
            std::fprintf(out, "SecurityFlag: %d\n", flags);
        }
        return result;
    }
    if (command == "controllerID") {
        uint8_t id[CARD_CONTROLLER_ID_CAPACITY];
        uint32_t length = sizeof id;
        int result = cardControllerId(mountPoint, id, &length);
        if (result == 0) {
            char text[2 * CARD_CONTROLLER_ID_CAPACITY + 1];
            // The length reported by the card is capped at the size of the array, which also keeps
            // the digits within text: two for each byte and one place for the terminating zero.
            hexEncode(id, length < sizeof id ? length : uint32_t(sizeof id), text, false);
            std::fputs(text, out);
        }
        return result;
    }
    if (command == "firmwareVersion") {
        uint32_t version = 0;
        int result = cardFirmwareVersion(mountPoint, &version);
        if (result == 0) {
            std::fprintf(out, "0x%x\n", version);
        }
        return result;
    }
    if (command == "wipeContent") {
        return cardWipeContent(mountPoint);
    }
    if (command == "factoryReset") {
        return cardFactoryReset(mountPoint);
    }
    if (command == "logout") {
        return cardLogout(mountPoint);
    }
    if (command == "setReadOnly") {
        return cardSetReadOnly(mountPoint);
    }
    if (command == "setReadWrite") {
        return cardSetReadWrite(mountPoint);
    }
    if (command == "login") {
        return cardLogin(mountPoint, pinBytes, pin.length);
    }
    // What remains is deactivate and activate, which both need a second PIN derived from the one
    // the user gave. The same derivation has to serve both, or a card could not be deactivated
    // with the PIN it was activated with.
    PinBuffer adminPin;
    // The length goes in as the room available and comes back as the number of bytes written.
    adminPin.length = PIN_CAPACITY;
    if (adminPinFromPin(pinBytes, pin.length, reinterpret_cast<uint8_t*>(adminPin.bytes), &adminPin.length) != 0) {
        return FSI_RET_PARAM_APDU_SIZE_ERR;
    }
    const auto* adminBytes = reinterpret_cast<const uint8_t*>(adminPin.bytes);
    if (command == "deactivate") {
        return cardDeactivate(mountPoint, adminBytes, adminPin.length);
    }
    // There is no test for the name here. A command added to matchForm without a branch of its own
    // above would end up as an activation.
    return cardActivate(mountPoint, pinBytes, pin.length, adminBytes, adminPin.length, retryCounter);
}

} // namespace

// Cuts the line end off a PIN line and returns the length left, or -1 if the line did not fit the
// buffer. "1234\r\n" gives 4.
int pinLineLength(char* buffer, int capacity, bool atEndOfInput) {
    int length = static_cast<int>(std::strlen(buffer));
    // Noted before the loop below removes the line break that proves the line is complete.
    const bool wholeLine = length > 0 && buffer[length - 1] == '\n';
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) {
        buffer[--length] = '\0';
    }
    // No line break and more input to come means the PIN was cut short. Using the part read could
    // cost a login try, so it is wiped; at the end of input a missing line break is fine.
    if (!wholeLine && !atEndOfInput) {
        cardWipeSecret(buffer, static_cast<uint32_t>(capacity));
        return -1;
    }
    return length;
}

// Returns the number of bytes written, without a terminating zero, or -1 if they do not fit.
int utf8FromUtf16(const char16_t* text, size_t length, char* out, uint32_t capacity) {
    size_t used = 0;
    auto put = [&](uint32_t byte) {
        // Counting goes on past the capacity while writing stops, so one check at the end finds
        // the overflow.
        if (used < capacity) {
            out[used] = static_cast<char>(byte);
        }
        ++used;
    };
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // A high and a low surrogate make one character, and the index moves on to the second.
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so a question mark takes its
            // place.
            c = '?';
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE9 becomes C3 A9.
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    // An exact fit passes. Otherwise the beginning already written may be part of a PIN and is
    // wiped.
    if (used > capacity || used > size_t(INT_MAX)) {
        cardWipeSecret(out, capacity);
        return -1;
    }
    return static_cast<int>(used);
}

// Returns 0 on success or after help and version, 1 after a line of no known form, INVALID_INPUT
// for an unusable PIN or counter, and otherwise the card operation's own result.
int runCli(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* in) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "oxivcli";
    // The joined line holds the PIN too: reserved whole, so that no reallocation
    // leaves a copy behind, and wiped on the way out.
    size_t lineLength = 0;
    for (int i = 1; i < argc; ++i) {
        // The extra one is for the blank between arguments; "e:" and "status" reserve 10 for a
        // line of 9.
        lineLength += std::strlen(argv[i]) + 1;
    }
    std::string line;
    line.reserve(lineLength);
    // Declared after the line, so it is destroyed before it and wipes characters that still exist.
    struct LineWipe {
        std::string& line;
        ~LineWipe() { cardWipeSecret(&line[0], static_cast<uint32_t>(line.size())); }
    } lineWipe{line};
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    const int form = matchForm(line);
    if (form == 1) {
        printUsage(out, program);
        return 0;
    }
    if (form == 2) {
        std::fprintf(out, "%s\n", TOOL_VERSION);
        return 0;
    }
    // Past this check the arguments read by position below are known to be present: two for form
    // 3, four for form 4 and six for form 5.
    if (form == 0 || argc - 1 != argumentsOfForm(form)) {
        printUsage(out, program);
        return 1;
    }
    const char* mountPoint = argv[1];
    const std::string command = argv[2];
    uint8_t retryCounter = 0;
    // Checked before the PIN is taken, so a bad counter does not make the user type a PIN first.
    if (form == 5 && !parseRetryCounter(argv[6], &retryCounter)) {
        std::fprintf(err, "Invalid retryCounter '%s': N must be a number from 0 to 255.\n", argv[6]);
        return INVALID_INPUT;
    }
    PinBuffer pin;
    // Forms 4 and 5 both have the PIN as their fourth argument; for the others the buffer stays
    // empty with length 0.
    if (form >= 4) {
        const bool taken = takePin(argv[4], in, err, &pin);
        // Other users can read the argument vector (ps, /proc/PID/cmdline) for
        // as long as the command runs; it was visible only until here.
        cardWipeSecret(argv[4], static_cast<uint32_t>(std::strlen(argv[4])));
        // Looked at only after the wipe, so that a refused PIN is cleared as well. The fourth
        // argument must not be used from here on.
        if (!taken) {
            return INVALID_INPUT;
        }
    }
    const int result = runCommand(command, mountPoint, pin, retryCounter, out);
    if (result != 0) {
        printFailure(err, result);
    }
    return result;
}
