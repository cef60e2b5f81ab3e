/*
 * Reads the kernel's mount table and works out which block device or image file lies behind a
 * mounted folder. Each table line is split into fields and unescaped to form an entry, which is
 * then checked against what stat() says about its source. The resulting volume identity can be
 * compared with another, whatever path led to it.
 */
#include "mountinfo_posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

std::string mountInfoUnescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash starts an escape only when three octal digits follow; otherwise it is kept
        // as it is. The first digit stops at 3 so that the value fits a byte: \040 gives 0 * 64 +
        // 4 * 8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* digits = field.c_str() + i + 1;
            if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' && digits[2] >= '0' &&
                digits[2] <= '7') {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string mountInfoEscape(const std::string& field) {
    std::string out;
    // Taken as unsigned, so bytes of UTF-8 text above 127 do not compare as negative and get
    // escaped.
    for (unsigned char c : field) {
        if (c <= ' ' || c == '\\' || c == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool parseMountInfoLine(const std::string& line, MountInfoEntry* entry) {
    std::vector<std::string> fields;
    const char* p = line.c_str();
    while (*p) {
        while (*p == ' ' || *p == '\n') {
            ++p;
        }
        const char* start = p;
        while (*p && *p != ' ' && *p != '\n') {
            ++p;
        }
        if (p > start) {
            fields.emplace_back(start, p);
        }
    }
    // Six fixed fields come first, then a varying number of optional ones closed by "-". The type,
    // source and options can therefore only be located from that separator.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") {
        ++separator;
    }
    if (fields.size() < 6 || separator + 2 >= fields.size()) {
        return false;
    }
    entry->device = fields[2];
    entry->root = mountInfoUnescape(fields[3]);
    entry->mountDir = mountInfoUnescape(fields[4]);
    entry->mountOptions = fields[5];
    entry->fsType = mountInfoUnescape(fields[separator + 1]);
    entry->source = mountInfoUnescape(fields[separator + 2]);
    entry->superOptions = separator + 3 < fields.size() ? fields[separator + 3] : std::string();
    return true;
}

std::vector<MountInfoEntry> parseMountInfo(const std::string& text) {
    std::vector<MountInfoEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        MountInfoEntry entry;
        if (parseMountInfoLine(text.substr(start, end - start), &entry)) {
            entries.push_back(entry);
        }
        // A last line without a newline is parsed too: its end is the text size, and the next
        // start lies beyond it.
        start = end + 1;
    }
    return entries;
}

std::vector<MountInfoEntry> readMountInfo() {
    std::vector<MountInfoEntry> mounts;
    FILE* file = std::fopen("/proc/self/mountinfo", "re");
    // An unreadable table gives an empty list, which callers cannot tell from a system without
    // mounts.
    if (!file) {
        return mounts;
    }
    char* line = nullptr;
    size_t capacity = 0;
    // getline() grows and reuses one buffer, so it is freed once after the loop. The newline it
    // keeps is a separator to the parser.
    while (getline(&line, &capacity, file) > 0) {
        MountInfoEntry entry;
        if (parseMountInfoLine(line, &entry)) {
            mounts.push_back(entry);
        }
    }
    std::free(line);
    std::fclose(file);
    return mounts;
}

bool isUserSpaceMount(const MountInfoEntry& entry) {
    // The prefix covers "fuse", "fuseblk" and subtypes such as "fuse.sshfs".
    return entry.fsType.compare(0, 4, "fuse") == 0;
}

bool operator==(const MountedVolume& a, const MountedVolume& b) {
    // Inode numbers are unique only within one file system, so a file needs both numbers; a block
    // device is identified by its device number alone.
    return a.isFile == b.isFile && a.device == b.device && (!a.isFile || a.inode == b.inode);
}

namespace {

bool kernelDevice(const MountInfoEntry& entry, dev_t* device) {
    unsigned major = 0, minor = 0;
    char end = 0;
    // The extra %c catches trailing text: "8:1" converts two items and passes, "8:1x" converts
    // three and is refused.
    if (std::sscanf(entry.device.c_str(), "%u:%u%c", &major, &minor, &end) != 2) {
        return false;
    }
    *device = makedev(major, minor);
    return true;
}

bool servedForUs(const MountInfoEntry& entry) {
    // The added commas let the search match a whole option at either end of the list, and
    // guarantee a comma after the digits.
    const std::string options = "," + entry.superOptions + ",";
    const size_t at = options.find(",user_id=");
    if (at == std::string::npos) {
        return false;
    }
    const char* digits = options.c_str() + at + 9;
    char* end = nullptr;
    errno = 0;
    const unsigned long user = std::strtoul(digits, &end, 10);
    if (end == digits || *end != ',' || errno != 0) {
        return false;
    }
    // Accepts a mount served for root or for our own effective user.
    return user == 0 || user == static_cast<unsigned long>(geteuid());
}

} // namespace

bool mountedVolumeOf(const MountInfoEntry& entry, MountedVolume* volume) {
    struct stat info {};
    if (entry.source.empty() || entry.source[0] != '/' || stat(entry.source.c_str(), &info) != 0) {
        return false;
    }
    if (!isUserSpaceMount(entry)) {
        dev_t listed = 0;
        // The source path must still name the device the kernel lists for this mount; a path that
        // now leads to another device is refused.
        if (!S_ISBLK(info.st_mode) || !kernelDevice(entry, &listed) || listed != info.st_rdev) {
            return false;
        }
        *volume = {false, info.st_rdev, 0};
        return true;
    }
    // For a user-space mount the listed device number is not that of the backing store, so the
    // source text has to be relied on, and whose mount it is gets checked first.
    if (!servedForUs(entry)) {
        return false;
    }
    if (S_ISBLK(info.st_mode)) {
        *volume = {false, info.st_rdev, 0};
        return true;
    }
    if (S_ISREG(info.st_mode)) {
        *volume = {true, info.st_dev, info.st_ino};
        return true;
    }
    return false;
}

bool volumeMountedAt(const std::string& dir, MountInfoEntry* entry, MountedVolume* volume) {
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0) {
        return false;
    }
    // The table holds resolved paths, so a folder given through a symbolic link would not match as
    // typed. If resolving fails, the given path is compared.
    std::string canonical = dir;
    if (char* resolved = realpath(dir.c_str(), nullptr)) {
        canonical = resolved;
        std::free(resolved);
    }
    // Of several mounts on one folder the last shows; its file system is the one stat reached.
    bool found = false;
    for (const MountInfoEntry& candidate : readMountInfo()) {
        dev_t listed = 0;
        if (candidate.mountDir == canonical && kernelDevice(candidate, &listed) && listed == info.st_dev) {
            *entry = candidate;
            found = true;
        }
    }
    // A root other than "/" means only a subfolder of the volume is mounted here, which is
    // refused. The entry may already be overwritten when false is returned, so callers must use it
    // only on success.
    if (!found || entry->root != "/" || !mountedVolumeOf(*entry, volume)) {
        errno = ENODEV;
        return false;
    }
    return true;
}
