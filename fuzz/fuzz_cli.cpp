// The command-line matcher: runCli with the argument vector split from the
// input at zero bytes, against an in-process simulated card under "e:". The
// form it picks is checked against the defining regular expressions. It must
// never crash or hang, and must not touch any volume for a command line that
// matches no form; a line that matches runs at most one card command, the one
// its command word names.
#include "check.h"
#include "cli.h"
#include "simcard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

// The admin PIN both programs derive from a PIN.
std::vector<uint8_t> adminPinOf(const std::string& pin) {
    std::vector<uint8_t> admin(pin.size() + CARD_ADMIN_PIN_MIN);
    uint32_t length = static_cast<uint32_t>(admin.size());
    FUZZ_CHECK(adminPinFromPin(reinterpret_cast<const uint8_t*>(pin.data()), static_cast<uint32_t>(pin.size()),
                               admin.data(), &length) == 0);
    admin.resize(length);
    return admin;
}

// The five forms as the regular expressions that define them. std::regex
// recurses once per character, so it serves as the oracle for short lines only.
constexpr size_t REGEX_ORACLE_LIMIT = 1024;

int regexForm(const std::string& line) {
    static const std::regex forms[] = {
        std::regex("(-h|--help)"),
        std::regex("(-v|--version)"),
        std::regex("\\S+ (status|controllerID|firmwareVersion|wipeContent|factoryReset|logout|setReadOnly|"
                   "setReadWrite)"),
        std::regex("\\S+ (login|deactivate) --pin \\S+"),
        std::regex("\\S+ activate --pin \\S+ --retryCounter \\d+"),
    };
    for (int i = 0; i < 5; ++i) {
        if (std::regex_match(line, forms[i])) {
            return i + 1;
        }
    }
    return 0;
}

// The instruction and parameter bytes a command word sends.
std::vector<uint8_t> commandHeader(const std::string& word) {
    if (word == "status") {
        return {CARD_CLA, CARD_INS_GET, 0x00, 0x00};
    }
    if (word == "firmwareVersion") {
        return {CARD_CLA, CARD_INS_GET, 0x02, 0x00};
    }
    if (word == "controllerID") {
        return {CARD_CLA, CARD_INS_GET, 0x06, 0x00};
    }
    if (word == "wipeContent") {
        return {CARD_CLA, CARD_INS_ERASE, 0x00, CARD_ERASE_WIPE};
    }
    if (word == "factoryReset") {
        return {CARD_CLA, CARD_INS_ERASE, 0x00, CARD_ERASE_FACTORY_RESET};
    }
    if (word == "logout") {
        return {CARD_CLA, CARD_INS_LOGOUT, 0x00, 0x00};
    }
    if (word == "setReadOnly") {
        return {CARD_CLA, CARD_INS_SET_READ_ONLY, 0x01, 0x00};
    }
    if (word == "setReadWrite") {
        return {CARD_CLA, CARD_INS_SET_READ_ONLY, 0x00, 0x00};
    }
    if (word == "login") {
        return {CARD_CLA, CARD_INS_LOGIN, 0x00, 0x00};
    }
    if (word == "deactivate") {
        return {CARD_CLA, CARD_INS_DEACTIVATE, 0x00, 0x00};
    }
    if (word == "activate") {
        return {CARD_CLA, CARD_INS_ACTIVATE, 0x01, 0x00};
    }
    return {};
}

// N fits the command's one byte.
bool retryCounterFits(const std::string& digits) {
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return true;
    }
    const std::string significant = digits.substr(first);
    return significant.size() <= 3 && std::stoi(significant) <= 255;
}

bool volumeTouched(const sim::SimPlatform& platform) {
    const auto& c = platform.counters;
    return c.opens[0] + c.opens[1] + c.opens[2] + c.opens[3] + c.reads + c.writes != 0;
}

std::FILE* devNull(const char* mode) {
    std::FILE* file = std::fopen("/dev/null", mode);
    FUZZ_CHECK(file != nullptr);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzcheck::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One card for the whole run: formatting a new one per input would dominate.
    static testsupport::SimCard* card = new testsupport::SimCard();
    static std::FILE* out = devNull("w");
    static std::FILE* err = devNull("w");
    static std::FILE* in = devNull("r");

    std::vector<std::string> arguments = {"oxivcli"};
    if (size > 0) {
        arguments.emplace_back();
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == 0) {
                arguments.emplace_back();
            } else {
                arguments.back() += char(data[i]);
            }
        }
    }
    // The tool overwrites the PIN in the vector it is given; the oracle reads the untouched copy.
    std::vector<std::string> given = arguments;
    std::vector<char*> argv;
    for (std::string& argument : given) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    std::string line;
    for (size_t i = 1; i < arguments.size(); ++i) {
        line += (i > 1 ? " " : "") + arguments[i];
    }

    card->platform.resetCounters();
    card->card.clearCommandLog();
    std::rewind(in);
    const int result = runCli(int(arguments.size()), argv.data(), out, err, in);

    // Longer lines have no oracle here; the unit tests cover very long arguments.
    if (line.size() > REGEX_ORACLE_LIMIT) {
        return 0;
    }
    const int form = regexForm(line);
    static const size_t argumentsOfForm[] = {0, 1, 1, 2, 4, 6};
    const size_t count = arguments.size() - 1;
    const auto log = card->card.commandLog();
    if (form == 1 || form == 2) {
        FUZZ_CHECK(result == 0);
    }
    if (form <= 2 || count != argumentsOfForm[form]) {
        if (form == 0 || count != argumentsOfForm[form]) {
            FUZZ_CHECK(result == 1);
        }
        FUZZ_CHECK(!volumeTouched(card->platform));
        FUZZ_CHECK(log.empty());
        return 0;
    }

    // The argument vector now holds exactly the tokens of the line.
    const std::string& mountPoint = arguments[1];
    const std::string& word = arguments[2];
    FUZZ_CHECK(result != 1);
    FUZZ_CHECK(log.size() <= 1);
    if (form == 5 && !retryCounterFits(arguments[6])) {
        FUZZ_CHECK(result == INVALID_INPUT);
        FUZZ_CHECK(!volumeTouched(card->platform));
        return 0;
    }
    if (form >= 4 && arguments[4] == "-") {
        // Standard input is empty here: no PIN, nothing sent.
        FUZZ_CHECK(result == INVALID_INPUT);
        FUZZ_CHECK(!volumeTouched(card->platform));
        return 0;
    }
    if (form >= 4) {
        const size_t pin = arguments[4].size();
        const size_t admin = adminPinOf(arguments[4]).size();
        const size_t dataLength = word == "login" ? pin + 1 : word == "deactivate" ? admin + 1 : pin + admin + 3;
        if (dataLength > CARD_MAX_DATA) {
            // Refused before the volume is opened.
            FUZZ_CHECK(result == FSI_RET_PARAM_APDU_SIZE_ERR);
            FUZZ_CHECK(!volumeTouched(card->platform));
            return 0;
        }
    }
    if (mountPoint != card->mountPoint) {
        FUZZ_CHECK(log.empty());
        FUZZ_CHECK(result == FSI_RET_OPEN_ERR);
        return 0;
    }
    FUZZ_CHECK(log.size() == 1);
    const std::vector<uint8_t> header = commandHeader(word);
    const std::vector<uint8_t>& sent = log[0].bytes;
    FUZZ_CHECK(!header.empty() && sent.size() >= header.size());
    FUZZ_CHECK(std::equal(header.begin(), header.end(), sent.begin()));
    if (word == "deactivate") {
        // The admin PIN: the PIN as typed, extended with '0' to 8 characters (as the library counts them; its
        // own tests hold the table of that count).
        const std::vector<uint8_t> admin = adminPinOf(arguments[4]);
        FUZZ_CHECK(sent.size() == 6 + admin.size() && sent[5] == admin.size());
        FUZZ_CHECK(admin == std::vector<uint8_t>(sent.begin() + 6, sent.end()));
    }
    return 0;
}
