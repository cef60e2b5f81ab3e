/*
 * Ties a simulated card to an image on disk and its separate state file, and turns JSON requests
 * into operations on that card. Opening takes the image's lock, then the storage, then the card
 * built on it, and loads the saved state last. Requests are dispatched by command name, and every
 * answer has the same ok, output and error fields. Handling a request never saves: it reports
 * through the changed flag, which the caller can use to decide about saving.
 */
#include "cardimage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace cardsim {

bool CardImage::open(const ImagePaths& paths, bool* busy, std::string* error) {
    paths_ = paths;
    if (!lock_.acquire(paths.image, busy, error)) {
        return false;
    }
    struct stat info {};
    // Checked before the storage is opened, so a missing state file ends in advice on how to make
    // an image.
    if (stat(paths.state.c_str(), &info) != 0) {
        *error = "no card state beside the image (" + paths.state + "); make images with 'cardsim create'";
        return false;
    }
    storage_ = sim::FileStorage::open(paths.image, error);
    if (!storage_) {
        return false;
    }
    card_ = std::make_unique<sim::Card>(*storage_);
    // The card already exists when its state fails to load, so only the return value tells whether
    // opening succeeded.
    return card_->loadState(paths.state, error);
}

bool CardImage::save(std::string* error) {
    // Threads saving through the same object take turns at the state file.
    std::lock_guard<std::mutex> lock(saveMutex_);
    return card_->saveState(paths_.state, error);
}

Json okAnswer(const std::string& output) {
    return {{"ok", true}, {"output", output}, {"error", ""}};
}

Json errorAnswer(const std::string& error) {
    return {{"ok", false}, {"output", ""}, {"error", error}};
}

namespace {

// An empty dir stands for the card's root, so the result gets no leading slash.
std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

std::string baseName(std::string path) {
    // "/tmp/DCIM/" gives "DCIM", just as "/tmp/DCIM" does; a lone "/" gives an empty name.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Records one file or folder (with what it holds) as `target` in the card.
bool recordPath(sim::Card& card, const std::string& source, const std::string& target,
                const std::optional<std::time_t>& time, int depth, std::string* error) {
    // The source itself is depth 0, so an entry 64 levels below it is still accepted. stat follows
    // symbolic links, so a link back to a parent folder would otherwise be descended again and
    // again.
    if (depth > 64) {
        *error = source + ": folders nested too deeply";
        return false;
    }
    struct stat info {};
    if (stat(source.c_str(), &info) != 0) {
        *error = source + ": " + std::strerror(errno);
        return false;
    }
    // A requested time applies to the whole tree; without one, each entry keeps its own
    // modification time.
    const std::time_t modified = time ? *time : info.st_mtime;
    std::string why;
    if (S_ISDIR(info.st_mode)) {
        // The root needs no entry of its own; other folders are recorded before their contents.
        if (!target.empty() && !card.recordDirectory(target, modified, modified, &why)) {
            *error = target + ": " + why;
            return false;
        }
        DIR* dir = opendir(source.c_str());
        if (!dir) {
            *error = source + ": " + std::strerror(errno);
            return false;
        }
        // The names are gathered and the folder closed before recursing, so nesting doesn't pile
        // up open directory handles.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
        // A camera numbers its files; sorted order keeps recordings reproducible.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!recordPath(card, source + "/" + name, join(target, name), time, depth + 1, error)) {
                return false;
            }
        }
        return true;
    }
    // Refused before opening, as reading a pipe or device might block or never end.
    if (!S_ISREG(info.st_mode)) {
        *error = source + ": neither a file nor a folder";
        return false;
    }
    // FAT32 holds a file's size in 32 bits, so 4294967295 bytes is the largest accepted. Testing
    // here avoids first reading a huge file into memory.
    if (static_cast<uint64_t>(info.st_size) > 0xFFFFFFFFull) {
        *error = source + ": too large for FAT32";
        return false;
    }
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = source + ": read error";
        return false;
    }
    if (target.empty()) {
        *error = source + ": a file needs a name in the card";
        return false;
    }
    if (!card.recordFile(target, data, modified, modified, &why)) {
        *error = target + ": " + why;
        return false;
    }
    return true;
}

// "/DCIM/100CAMRA/" -> "DCIM/100CAMRA"
std::string cardPath(const std::string& to) {
    // Repeated slashes collapse: in "/DCIM//A" the first pass takes positions 1 to 4, "DCIM", and
    // the second skips to 7 and takes "A", giving "DCIM/A". Slashes alone give an empty path, the
    // root.
    std::string out;
    size_t i = 0;
    while (i < to.size()) {
        while (i < to.size() && to[i] == '/') {
            ++i;
        }
        const size_t end = std::min(to.find('/', i), to.size());
        if (end > i) {
            out = join(out, to.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

Json record(sim::Card& card, const Json& request, bool* changed) {
    const std::string to = cardPath(request.value("to", std::string("/DCIM/100CAMRA")));
    std::optional<std::time_t> time;
    if (request.contains("time") && !request.at("time").is_null()) {
        time = request.at("time").get<std::time_t>();
    }
    const Json& sources = request.at("sources");
    if (!sources.is_array() || sources.empty()) {
        return errorAnswer("nothing to record");
    }
    // From here the request counts as a change even if it fails, since folders and earlier files
    // may already be recorded when a later source is refused.
    std::string error;
    *changed = true;
    if (!to.empty()) {
        // The destination folder has no source to take a time from, so it falls back to the
        // current one.
        const std::time_t now = time ? *time : std::time(nullptr);
        if (!card.recordDirectory(to, now, now, &error)) {
            return errorAnswer("/" + to + ": " + error);
        }
    }
    for (const Json& source : sources) {
        const std::string path = source.get<std::string>();
        if (!recordPath(card, path, join(to, baseName(path)), time, 0, &error)) {
            return errorAnswer(error);
        }
    }
    return okAnswer();
}

// An empty result means an unknown word, which differs from Any, the choice when the request names
// no direction.
std::optional<sim::FaultOn> faultOn(const std::string& text) {
    if (text.empty()) {
        return sim::FaultOn::Any;
    }
    if (text == "read") {
        return sim::FaultOn::Read;
    }
    if (text == "write") {
        return sim::FaultOn::Write;
    }
    return std::nullopt;
}

Json fault(sim::Card& card, const Json& request) {
    const std::string kind = request.at("fault").get<std::string>();
    if (kind == "busy") {
        card.setBusyTime(request.at("value").get<uint64_t>());
    } else if (kind == "busy-forever") {
        card.setBusyForever(true);
    } else if (kind == "plain") {
        card.setPlainMedium(request.at("value").get<bool>());
    } else if (kind == "io-error" || kind == "short") {
        const auto on = faultOn(request.value("on", std::string()));
        const auto nth = request.at("value").get<uint64_t>();
        // Transfers are counted from 1, so 0 is refused along with an unknown direction.
        if (!on || nth == 0) {
            return errorAnswer("bad fault arguments");
        }
        card.injectFault(nth, kind == "short" ? sim::FaultKind::ShortTransfer : sim::FaultKind::IoError, *on);
    } else if (kind == "reply-type") {
        card.setReplyTypeOverride(request.at("value").get<uint8_t>());
    } else if (kind == "reply-length") {
        card.setReplyLengthOverride(request.at("value").get<uint16_t>());
    } else if (kind == "clear") {
        // Undoes each setting the branches above can make; a new kind of fault needs its reset
        // here too.
        card.setBusyTime(0);
        card.setBusyForever(false);
        card.setPlainMedium(false);
        card.clearFault();
        card.setReplyTypeOverride(std::nullopt);
        card.setReplyLengthOverride(std::nullopt);
    } else {
        return errorAnswer("unknown fault: " + kind);
    }
    return okAnswer();
}

} // namespace

// Only record and plug set changed; the other commands leave it false.
Json handleRequest(sim::Card& card, const Json& request, bool* changed) {
    *changed = false;
    try {
        const std::string command = request.at("command").get<std::string>();
        if (command == "state") {
            return okAnswer(card.stateJson() + "\n");
        }
        if (command == "record") {
            return record(card, request, changed);
        }
        if (command == "unplug") {
            card.pull();
            return okAnswer();
        }
        if (command == "plug") {
            card.plug();
            *changed = true;
            return okAnswer();
        }
        if (command == "fault") {
            return fault(card, request);
        }
        return errorAnswer("unknown request: " + command);
    } catch (const Json::exception& e) {
        // Missing fields and wrong types throw inside the handlers and end here, which is why
        // those don't check for them. Other exceptions pass on to the caller.
        return errorAnswer(std::string("malformed request: ") + e.what());
    }
}

} // namespace cardsim
