// cardsim: the simulated camera card as a real device for end-to-end tests.
#include "cardimage.h"
#include "control.h"
#include "fat32.h"
#include "firmware.h"
#include "fsi.h"
#include "hex.h"
#include "serve.h"
#include "storage.h"
#include "util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cardsim {
namespace {

using Args = std::vector<std::string>;

const char* const MAIN_HELP = "Usage: cardsim COMMAND IMAGE [OPTIONS]\n"
                              "\n"
                              "The simulated camera card: an image file with the card's state beside it\n"
                              "(IMAGE.state.json), served as a FUSE file (and a loop device) on which the\n"
                              "card library and oxivcli run their commands.\n"
                              "\n"
                              "Commands:\n"
                              "  create    make a new card image\n"
                              "  serve     serve the card as a FUSE file, optionally behind a loop device\n"
                              "  stop      stop serving the card\n"
                              "  record    record files and folders into the card, as a camera does\n"
                              "  unplug    pull the served card\n"
                              "  plug      insert the pulled card again (a power cycle)\n"
                              "  state     print the card's inner state as JSON\n"
                              "  fault     switch a fault of the served card on or off\n"
                              "\n"
                              "'cardsim COMMAND --help' describes a command. Serving needs /dev/fuse;\n"
                              "mounting for other users and loop devices need root.\n"
                              "Exit status: 0 success, 1 failure, 2 bad command line.\n";

// Besides the help texts, the keys are the list of commands that dispatch() accepts. A new command
// needs an entry here and a branch there; with the entry alone it would go to simpleCommand() and
// be sent as a request of that name.
const std::map<std::string, const char*> HELP = {
    {"create", "Usage: cardsim create IMAGE [--size SIZE] [--variant camera|archive] [--id-text TEXT]\n"
               "                      [--form-factor L|N|X] [--label LABEL] [--controller-id HEX]\n"
               "                      [--firmware 0xHEX] [--id-sector 26|13] [--incompatibility N]\n"
               "                      [--no-filesystem]\n"
               "\n"
               "Makes a new card image (never replaces an existing file) and its state file\n"
               "IMAGE.state.json. The card holds an empty FAT32 made by mkfs.fat (dosfstools)\n"
               "unless --no-filesystem is given.\n"
               "\n"
               "  --size SIZE            capacity in bytes or with K, M, G (default 64M)\n"
               "  --variant V            identification text of a camera (default) or archive card\n"
               "  --id-text TEXT         identification text itself (up to 31 bytes)\n"
               "  --form-factor F        model letter L (default), N or X\n"
               "  --label LABEL          volume label, up to 11 characters (default KOVCARD)\n"
               "  --controller-id HEX    controller identifier as hex digits\n"
               "  --firmware 0xHEX       firmware version, 32 bits (default 0x01020003)\n"
               "  --id-sector 26|13      sector of the identification (default 26)\n"
               "  --incompatibility N    incompatibility byte, 0 to 255 (default 0)\n"
               "  --no-filesystem        leave the medium blank (no FAT32)\n"},
    {"serve", "Usage: cardsim serve IMAGE --at PATH [--loop] [--foreground]\n"
              "\n"
              "Serves the card as a single FUSE file at PATH (a regular file, created if\n"
              "missing). Reads and writes of that file reach the card's firmware. Returns\n"
              "once the card answers and keeps serving in the background (IMAGE.pid,\n"
              "diagnostics in IMAGE.log) unless --foreground is given. SIGTERM, SIGINT or\n"
              "'cardsim stop IMAGE' end it: loop device detached, FUSE file unmounted,\n"
              "state saved. The card's state is saved after every state-changing command.\n"
              "\n"
              "  --at PATH      where the FUSE file appears\n"
              "  --loop         also attach a loop device (direct I/O) over the file and\n"
              "                 print its name (/dev/loopN); needs root\n"
              "  --foreground   keep running in the foreground\n"
              "\n"
              "Needs /dev/fuse; without root, fusermount3.\n"},
    {"stop", "Usage: cardsim stop IMAGE\n"
             "\n"
             "Stops the server of IMAGE and waits until it has detached the loop device,\n"
             "unmounted the FUSE file and saved the card's state.\n"},
    {"record", "Usage: cardsim record IMAGE [--time \"YYYY-MM-DD HH:MM:SS\"] [--to /DIR/IN/CARD] SOURCE...\n"
               "\n"
               "Records files and folders (with what they hold) into the card's FAT32 as a\n"
               "camera does, past the card's read-only flag. What is recorded while the\n"
               "security is active is protected. Works on a served card and on an image\n"
               "nobody serves.\n"
               "\n"
               "  --time T    file and folder times (local time); default: the sources' times\n"
               "  --to DIR    folder in the card (default /DCIM/100CAMRA)\n"},
    {"unplug", "Usage: cardsim unplug IMAGE\n"
               "\n"
               "Pulls the served card: every read and write of it fails, it can no longer\n"
               "be opened.\n"},
    {"plug", "Usage: cardsim plug IMAGE\n"
             "\n"
             "Inserts the served card again: a power cycle (read-only cleared, an Unlocked\n"
             "card becomes Locked).\n"},
    {"state", "Usage: cardsim state IMAGE\n"
              "\n"
              "Prints the card's inner state as JSON: state, counters, read-only, last\n"
              "commands (secrets masked), block I/O counters. Works on a served card and\n"
              "on an image nobody serves.\n"},
    {"fault", "Usage: cardsim fault IMAGE FAULT\n"
              "\n"
              "Switches a fault of the served card. FAULT is one of:\n"
              "  busy MS                   answer busy for MS milliseconds after each command (0: off)\n"
              "  busy-forever              answer busy for ever\n"
              "  plain on|off              behave as a plain medium without command block\n"
              "  io-error N [read|write]   the N-th block operation from now fails\n"
              "  short N [read|write]      the N-th block operation from now moves too few bytes\n"
              "  reply-type T              replies carry type byte T (0 to 255)\n"
              "  reply-length N            replies carry length N (0 to 65535)\n"
              "  clear                     all faults off\n"},
};

// Returns the exit status instead of ending the process, so callers write "return
// usageError(...)". An empty command drops the name from both lines: "cardsim: ..." and "Try
// 'cardsim --help'."
int usageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "cardsim%s%s: %s\n", command.empty() ? "" : " ", command.c_str(), message.c_str());
    std::fprintf(stderr, "Try 'cardsim %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
    return EXIT_USAGE;
}

// For errors met while carrying out a well-formed command; unlike usageError() it does not point
// to the help.
int failure(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "cardsim %s: %s\n", command.c_str(), message.c_str());
    return EXIT_FAILED;
}

// Runs before parse() and looks at each argument wherever it stands, so help wins over errors in
// the rest of the line: "create --size --help" prints the help instead of refusing the size.
bool wantsHelp(const Args& args) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            return true;
        }
    }
    return false;
}

// Splits the arguments into positionals and "--name value" options.
struct Parsed {
    Args positional;
    // Keyed by the option name without its dashes, as "size" for "--size 64M".
    std::map<std::string, std::string> values;
    // Holds entries for the flags that were given. Reading an absent one with [] adds it as false,
    // which is why callers can use p.flags["loop"] without a test, but need a Parsed that is not
    // const.
    std::map<std::string, bool> flags;
};

// Walks the arguments once and sorts them by the two lists of names that the command allows,
// valued and flags. Options and positionals may be mixed in any order, and the positionals keep
// theirs. On false *error holds the message and *out what was read so far. The number and meaning
// of the positionals are left to the caller.
bool parse(const std::string& command, const Args& args, const std::vector<std::string>& valued,
           const std::vector<std::string>& flags, Parsed* out, std::string* error) {
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // Just two leading dashes make an option; "-" or "-x" counts as a positional.
        if (onlyPositional || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            out->positional.push_back(a);
            continue;
        }
        // A lone "--" is dropped and turns what follows into positionals, so a file whose name
        // starts with two dashes can still be given.
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // The first '=' splits the argument, so the value may hold more of them: "--label=A=B"
        // gives the name "label" and the value "A=B".
        const size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inlineValue = true;
        }
        const std::string name = a.substr(2);
        if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = "option " + a + " needs a value";
                    return false;
                }
                // The next argument is taken as it stands, even when it starts with dashes, and
                // the index moves on so that the loop does not read it again.
                value = args[++i];
            }
            // A second value is refused rather than silently replacing the first. A repeated flag
            // is accepted, as it changes nothing.
            if (out->values.count(name)) {
                *error = "option " + a + " given twice";
                return false;
            }
            out->values[name] = value;
        } else if (std::find(flags.begin(), flags.end(), name) != flags.end() && !inlineValue) {
            out->flags[name] = true;
        } else {
            *error = "unknown option " + a + " for " + command;
            return false;
        }
    }
    return true;
}

// Accepts the digits with or without a leading 0x: "0xAB12" is cut to "AB12" and decoded into 4 /
// 2 = 2 bytes. The result is built aside, so *out keeps its old content when decoding fails or the
// text is empty.
bool unhexBytes(std::string text, std::vector<uint8_t>* out) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    std::vector<uint8_t> bytes(text.size() / 2);
    if (text.empty() || hexDecode(text.data(), static_cast<uint32_t>(text.size()), bytes.data(),
                                  static_cast<uint32_t>(bytes.size())) < 0) {
        return false;
    }
    *out = std::move(bytes);
    return true;
}

// The 11 characters are the width of the label field of a FAT volume. Letters outside ASCII are
// refused because their UTF-8 bytes lie above 0x7E.
bool validLabel(const std::string& label) {
    if (label.empty() || label.size() > 11) {
        return false;
    }
    for (unsigned char c : label) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// Works in two halves. First each option is checked and put into config, with no file touched, so
// a bad command line leaves nothing behind. Then the image is built under a temporary name,
// formatted, its state saved, and at last linked to its real name. Options not given leave the
// defaults of CardConfig in place.
int create(const Args& args) {
    const std::string cmd = "create";
    Parsed p;
    std::string error;
    if (!parse(cmd, args,
               {"size", "variant", "id-text", "form-factor", "label", "controller-id", "firmware", "id-sector",
                "incompatibility"},
               {"no-filesystem"}, &p, &error)) {
        return usageError(cmd, error);
    }
    if (p.positional.size() != 1) {
        return usageError(cmd, p.positional.empty() ? "IMAGE is missing" : "exactly one IMAGE expected");
    }
    sim::CardConfig config;
    uint64_t size = 64ull << 20;
    if (p.values.count("size")) {
        const auto parsed = parseSize(p.values["size"]);
        // The medium consists of whole 512-byte sectors: 1000 is refused, as 1000 % 512 leaves
        // 488, while 64M is 131072 sectors.
        if (!parsed || *parsed % 512 != 0) {
            return usageError(cmd, "--size takes a multiple of 512 bytes, as 64M or 1G");
        }
        size = *parsed;
    }
    // The command block and the identification sectors must lie on the medium.
    if (size < 64 * 1024) {
        return usageError(cmd, "--size must be at least 64K");
    }
    if (p.values.count("variant")) {
        const std::string& v = p.values["variant"];
        if (v != "camera" && v != "archive") {
            return usageError(cmd, "--variant takes camera or archive");
        }
        config.identification = v == "camera" ? sim::CAMERA_CARD_ID : sim::ARCHIVE_CARD_ID;
    }
    // Comes after --variant, so the explicit text wins when both are given.
    if (p.values.count("id-text")) {
        if (p.values["id-text"].size() > 31) {
            return usageError(cmd, "--id-text takes at most 31 bytes");
        }
        config.identification = p.values["id-text"];
    }
    if (p.values.count("form-factor")) {
        const std::string& f = p.values["form-factor"];
        if (f != "L" && f != "N" && f != "X") {
            return usageError(cmd, "--form-factor takes L, N or X");
        }
        config.formFactor = f[0];
    }
    if (p.values.count("label")) {
        if (!validLabel(p.values["label"])) {
            return usageError(cmd, "--label takes 1 to 11 printable ASCII characters");
        }
        config.label = p.values["label"];
    }
    // Stands outside the test above, so the default label is normalized as well. The card's
    // configuration and mkfs.fat below then get the same text.
    config.label = sim::fat32::normalizeLabel(config.label);
    // The length is tested on the decoded bytes, once unhexBytes() has succeeded. Two bytes of the
    // longest reply stay free beside the identifier.
    if (p.values.count("controller-id") && (!unhexBytes(p.values["controller-id"], &config.controllerId) ||
                                            config.controllerId.size() > FSI_MAX_REPLY - 2)) {
        return usageError(cmd, "--controller-id takes an even number of hex digits, at most " +
                                   std::to_string(FSI_MAX_REPLY - 2) + " bytes");
    }
    if (p.values.count("firmware")) {
        // The upper bound is what makes the narrowing cast below lossless; a larger number is
        // refused instead of being cut to its low 32 bits.
        const auto v = parseUnsigned(p.values["firmware"], 0xFFFFFFFFull);
        if (!v) {
            return usageError(cmd, "--firmware takes a 32-bit number such as 0x01020003");
        }
        config.firmwareVersion = static_cast<uint32_t>(*v);
    }
    if (p.values.count("id-sector")) {
        const std::string& s = p.values["id-sector"];
        if (s != "26" && s != "13") {
            return usageError(cmd, "--id-sector takes 26 or 13");
        }
        config.idSector = s == "26" ? sim::DEFAULT_ID_SECTOR : sim::ALTERNATE_ID_SECTOR;
    }
    if (p.values.count("incompatibility")) {
        const auto v = parseUnsigned(p.values["incompatibility"], 255);
        if (!v) {
            return usageError(cmd, "--incompatibility takes 0 to 255");
        }
        config.incompatibility = static_cast<uint8_t>(*v);
    }

    const std::string image = absolutePath(p.positional[0]);
    if (image.empty()) {
        return failure(cmd, "the folder of " + p.positional[0] + " does not exist");
    }
    const ImagePaths paths = ImagePaths::of(image);
    struct stat info {};
    // lstat() does not follow links, so even a symbolic link that points nowhere counts as an
    // existing file.
    if (lstat(image.c_str(), &info) == 0) {
        return failure(cmd, image + " exists; cardsim never replaces a file");
    }
    // The state file is written straight to its final name below, without the temporary name that
    // the image gets, so an existing one has to be ruled out here.
    if (lstat(paths.state.c_str(), &info) == 0) {
        return failure(cmd, paths.state + " exists; remove it first");
    }
    std::string mkfs;
    // The program is looked up before any file is made, so a missing tool needs no clean-up. From
    // here on an empty mkfs means that no file system is wanted.
    if (!p.flags["no-filesystem"]) {
        mkfs = findProgram("mkfs.fat");
        if (mkfs.empty()) {
            return failure(cmd, "mkfs.fat not found (install dosfstools, or use --no-filesystem)");
        }
    }

    // Built under a temporary name, so a failure leaves nothing under IMAGE.
    const std::string temp = image + ".tmp." + std::to_string(getpid());
    // The temporary name extends the image's own path, which keeps both in one folder, as link()
    // cannot cross file systems. The process number keeps two runs at the same time apart.
    auto storage = sim::FileStorage::create(temp, size, &error);
    if (!storage) {
        return failure(cmd, error);
    }
    // The way out for failures once the temporary file exists: it lets go of the storage, removes
    // the file and yields the exit status. It does not touch the state file; whoever fails after
    // saving that must remove it first.
    auto abandon = [&](const std::string& why) {
        storage.reset();
        unlink(temp.c_str());
        return failure(cmd, why);
    };
    if (!mkfs.empty()) {
        std::string out, err;
        // "-R 32" reserves sectors 0 to 31 ahead of the first FAT, so an identification in sector
        // 26 or 13 does not fall on file system data. A change of either number has to keep that
        // order. mkfs.fat writes to the file by its path, before the Card is set up on the
        // storage.
        const int status = runProgram({mkfs, "-F", "32", "-R", "32", "-n", config.label, temp}, &out, &err);
        if (status != 0) {
            // failure() ends the message with a line break of its own, so those of mkfs.fat are
            // cut off.
            while (!err.empty() && err.back() == '\n') {
                err.pop_back();
            }
            return abandon("mkfs.fat cannot make FAT32 of " + std::to_string(size) + " bytes" +
                           (err.empty() ? std::string() : ": " + err));
        }
    }
    sim::Card card(*storage, config);
    // Saved before link() gives the image its name, so IMAGE appears with its state file already
    // in place.
    if (!card.saveState(paths.state, &error)) {
        return abandon(error);
    }
    // link() refuses to replace a file that appeared meanwhile.
    if (!storage->flush() || link(temp.c_str(), image.c_str()) != 0) {
        // The reason is fetched first, because the unlink() calls that follow may overwrite errno.
        const std::string why = std::strerror(errno);
        unlink(paths.state.c_str());
        return abandon("cannot create " + image + ": " + why);
    }
    // After link() both names lead to the same file; removing the temporary one leaves the image
    // as it is.
    unlink(temp.c_str());
    return 0;
}

// An empty result means that the message is already printed and *status holds the exit status to
// return. On success *status is left alone. Surplus positionals are not noticed here: the callers
// test for them, and for "record" and "fault" they have a meaning.
std::string imageOf(const std::string& cmd, const Parsed& p, int* status) {
    if (p.positional.empty()) {
        *status = usageError(cmd, "IMAGE is missing");
        return {};
    }
    const std::string image = absolutePath(p.positional[0]);
    if (image.empty()) {
        *status = failure(cmd, "the folder of " + p.positional[0] + " does not exist");
    }
    return image;
}

// An answer without "ok" counts as a failure. The output goes out as it is, with no line break
// added, so the side that makes the answer has to supply it.
int printAnswer(const std::string& cmd, const Json& answer) {
    if (!answer.value("ok", false)) {
        return failure(cmd, answer.value("error", std::string("failed")));
    }
    const std::string output = answer.value("output", std::string());
    std::fputs(output.c_str(), stdout);
    return 0;
}

// Sends the request to the server; without one, runs it on the image when allowed.
int carryOut(const std::string& cmd, const std::string& image, const Json& request, bool offlineAllowed) {
    const ImagePaths paths = ImagePaths::of(image);
    Json answer;
    std::string error;
    // Asking the server comes first, because a running one holds the card's current state. Only
    // NotServed leads on to the image itself; after Failed a server may still be at work, and the
    // request may even have reached it.
    switch (askServer(paths.control, request, &answer, &error)) {
    case Reach::Answered:
        return printAnswer(cmd, answer);
    case Reach::Failed:
        return failure(cmd, error);
    case Reach::NotServed:
        break;
    }
    if (!offlineAllowed) {
        return failure(cmd, image + " is not served; start 'cardsim serve " + image + " --at PATH' first");
    }
    // Holds the image lock as a member until this function returns, so no server can start on the
    // image between loading, changing and saving its state.
    CardImage card;
    bool busy = false;
    if (!card.open(paths, &busy, &error)) {
        // Nobody listens on the socket, yet the lock is taken: another cardsim has the image
        // without serving requests at this moment, for example because it is just ending.
        return failure(cmd, busy ? image + " is in use by a cardsim that does not answer" : error);
    }
    bool changed = false;
    answer = handleRequest(card.card(), request, &changed);
    // Saved before the answer is printed, so success is not reported for a change that did not
    // reach the disk. It depends on changed alone and not on the answer's "ok": a request that
    // fails halfway may have altered the card.
    if (changed && !card.save(&error)) {
        return failure(cmd, error);
    }
    return printAnswer(cmd, answer);
}

int serveCommand(const Args& args) {
    const std::string cmd = "serve";
    Parsed p;
    std::string error;
    if (!parse(cmd, args, {"at"}, {"loop", "foreground"}, &p, &error)) {
        return usageError(cmd, error);
    }
    // No positional at all passes here and is reported by imageOf() as a missing IMAGE.
    if (p.positional.size() > 1) {
        return usageError(cmd, "exactly one IMAGE expected");
    }
    if (!p.values.count("at") || p.values["at"].empty()) {
        return usageError(cmd, "--at PATH is missing");
    }
    int status = 0;
    ServeOptions options;
    options.image = imageOf(cmd, p, &status);
    if (options.image.empty()) {
        return status;
    }
    options.at = absolutePath(p.values["at"]);
    if (options.at.empty()) {
        return failure(cmd, "the folder of " + p.values["at"] + " does not exist");
    }
    // Compared after both went through absolutePath(), so a relative and an absolute spelling can
    // match. A FUSE file mounted over the image would hide the very file it serves from.
    if (options.at == options.image) {
        return usageError(cmd, "--at must not name the image itself");
    }
    options.loop = p.flags["loop"];
    options.foreground = p.flags["foreground"];
    return serve(options);
}

// Needs a running server and does not open the image: the server does the work, and this side
// waits until the image is free again, so that a command started next does not find it locked.
int stopCommand(const Args& args) {
    const std::string cmd = "stop";
    Parsed p;
    std::string error;
    if (!parse(cmd, args, {}, {}, &p, &error)) {
        return usageError(cmd, error);
    }
    if (p.positional.size() > 1) {
        return usageError(cmd, "exactly one IMAGE expected");
    }
    int status = 0;
    const std::string image = imageOf(cmd, p, &status);
    if (image.empty()) {
        return status;
    }
    const ImagePaths paths = ImagePaths::of(image);
    Json answer;
    // Unlike in carryOut(), NotServed is a plain failure here, as there is nothing to stop.
    switch (askServer(paths.control, {{"command", "stop"}}, &answer, &error)) {
    case Reach::NotServed:
        return failure(cmd, image + " is not served");
    case Reach::Failed:
        return failure(cmd, error);
    case Reach::Answered:
        break;
    }
    if (!answer.value("ok", false)) {
        return printAnswer(cmd, answer);
    }
    // The server answers when it is done and lets go of the image as it exits.
    for (int i = 0; i < 1000; ++i) {
        // Getting the lock shows that the server has let go. It is tried up to 1000 times with 10
        // ms between, about 10 seconds. The lock lives for one round, so it is free again when the
        // function returns. An acquire() that fails without busy also ends the wait.
        ImageLock lock;
        bool busy = false;
        if (lock.acquire(image, &busy, &error) || !busy) {
            return 0;
        }
        usleep(10000);
    }
    return failure(cmd, "the server answered but does not end");
}

int recordCommand(const Args& args) {
    const std::string cmd = "record";
    Parsed p;
    std::string error;
    if (!parse(cmd, args, {"time", "to"}, {}, &p, &error)) {
        return usageError(cmd, error);
    }
    // The first positional is IMAGE and the rest are sources, so two are the least that make
    // sense.
    if (p.positional.size() < 2) {
        return usageError(cmd, p.positional.empty() ? "IMAGE is missing" : "SOURCE is missing");
    }
    // A null time stands for "use the sources' times". Both entries are replaced below when the
    // options are given.
    Json request = {{"command", "record"}, {"time", nullptr}, {"to", "/DCIM/100CAMRA"}};
    if (p.values.count("time")) {
        const auto t = parseTime(p.values["time"]);
        if (!t) {
            return usageError(cmd, "--time takes \"YYYY-MM-DD HH:MM:SS\" between 1980 and 2107");
        }
        request["time"] = *t;
    }
    if (p.values.count("to")) {
        const std::string& to = p.values["to"];
        if (to.empty() || to[0] != '/') {
            return usageError(cmd, "--to takes a folder of the card starting with '/'");
        }
        request["to"] = to;
    }
    Json sources = Json::array();
    for (size_t i = 1; i < p.positional.size(); ++i) {
        char resolved[PATH_MAX];
        // A relative path would be looked up in the working folder of whichever process carries
        // out the request, and that may be the server. Resolving it here also reports a missing
        // source before anything is sent. realpath() needs room for PATH_MAX bytes.
        if (!realpath(p.positional[i].c_str(), resolved)) {
            return failure(cmd, p.positional[i] + ": " + std::strerror(errno));
        }
        sources.push_back(std::string(resolved));
    }
    request["sources"] = sources;
    int status = 0;
    const std::string image = imageOf(cmd, p, &status);
    return image.empty() ? status : carryOut(cmd, image, request, true);
}

// Serves the commands that have no options and no values; the command's own name is the whole
// request.
int simpleCommand(const std::string& cmd, const Args& args, bool offlineAllowed) {
    Parsed p;
    std::string error;
    if (!parse(cmd, args, {}, {}, &p, &error)) {
        return usageError(cmd, error);
    }
    if (p.positional.size() > 1) {
        return usageError(cmd, "exactly one IMAGE expected");
    }
    int status = 0;
    const std::string image = imageOf(cmd, p, &status);
    return image.empty() ? status : carryOut(cmd, image, {{"command", cmd}}, offlineAllowed);
}

// Checks the fault and its values fully on this side and sends them as typed JSON: numbers for
// counts and codes, a boolean for "plain". Positionals are IMAGE, the fault's name and then up to
// two values.
int faultCommand(const Args& args) {
    const std::string cmd = "fault";
    Parsed p;
    std::string error;
    if (!parse(cmd, args, {}, {}, &p, &error)) {
        return usageError(cmd, error);
    }
    const Args& a = p.positional;
    if (a.size() < 2) {
        return usageError(cmd, a.empty() ? "IMAGE is missing" : "FAULT is missing");
    }
    const std::string& kind = a[1];
    Json request = {{"command", "fault"}, {"fault", kind}};
    // Cannot wrap below zero, as fewer than two positionals were turned away above. "fault
    // card.img short 3 read" has four, which makes extra 2.
    const size_t extra = a.size() - 2;
    if (kind == "busy-forever" || kind == "clear") {
        if (extra != 0) {
            return usageError(cmd, kind + " takes no value");
        }
    } else if (kind == "busy" || kind == "reply-type" || kind == "reply-length") {
        // The limit for "busy" is one day: 24 * 3600 * 1000 = 86400000 milliseconds.
        const uint64_t max = kind == "busy" ? 86400000ull : (kind == "reply-type" ? 255 : 65535);
        // With any other number of values this yields nullopt without touching a[2], which might
        // not exist; a missing, surplus or malformed value thus ends in the same message.
        const auto v = extra == 1 ? parseUnsigned(a[2], max) : std::nullopt;
        if (!v) {
            return usageError(cmd, kind + " takes a number from 0 to " + std::to_string(max));
        }
        request["value"] = *v;
    } else if (kind == "plain") {
        if (extra != 1 || (a[2] != "on" && a[2] != "off")) {
            return usageError(cmd, "plain takes on or off");
        }
        request["value"] = a[2] == "on";
    } else if (kind == "io-error" || kind == "short") {
        // N counts from 1, the very next operation, so 0 is refused although it parses. a[3] is
        // read only where extra is 2, which keeps the test within the arguments.
        const auto v = extra >= 1 ? parseUnsigned(a[2], UINT32_MAX) : std::nullopt;
        if (!v || *v == 0 || extra > 2 || (extra == 2 && a[3] != "read" && a[3] != "write")) {
            return usageError(cmd, kind + " takes N (1 or more) and optionally read or write");
        }
        request["value"] = *v;
        // An empty string tells that neither read nor write was named.
        request["on"] = extra == 2 ? a[3] : std::string();
    } else {
        return usageError(cmd, "unknown fault " + kind);
    }
    int status = 0;
    const std::string image = imageOf(cmd, p, &status);
    // The last argument rules out working on the image directly: without a server, carryOut()
    // reports that the card is not served.
    return image.empty() ? status : carryOut(cmd, image, request, false);
}

int dispatch(const Args& all) {
    if (all.empty()) {
        // Without a command the help is an error message, on stderr and with the usage status;
        // when asked for, it goes to stdout with status 0.
        std::fputs(MAIN_HELP, stderr);
        return EXIT_USAGE;
    }
    const std::string command = all[0];
    const Args args(all.begin() + 1, all.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(MAIN_HELP, stdout);
        return 0;
    }
    // Names outside HELP end here, so the code below deals with known commands only. The name is
    // not passed to usageError() as a command, since "cardsim NAME --help" would lead nowhere.
    const auto help = HELP.find(command);
    if (help == HELP.end()) {
        return usageError("", "unknown command '" + command + "'");
    }
    if (wantsHelp(args)) {
        std::fputs(help->second, stdout);
        return 0;
    }
    if (command == "create") {
        return create(args);
    }
    if (command == "serve") {
        return serveCommand(args);
    }
    if (command == "stop") {
        return stopCommand(args);
    }
    if (command == "record") {
        return recordCommand(args);
    }
    if (command == "fault") {
        return faultCommand(args);
    }
    // What remains of the HELP keys is "unplug", "plug" and "state". Of these just "state" may run
    // on an image that nobody serves; the other two need a served card.
    return simpleCommand(command, args, command == "state");
}

} // namespace
} // namespace cardsim

// Leaves out the program's name, so the first element that dispatch() sees is the command. Its
// return value becomes the exit status.
int main(int argc, char** argv) {
    return cardsim::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
