/*
 * Formats a FAT32 volume on a block Storage, then mounts it to add folders and files, list the
 * tree and read files back. Adding splits a path, walks down from the root cluster through findIn
 * and readDirectory, takes clusters with allocate and finally writes a directory record with
 * insertEntry. The Volume keeps its geometry, free-cluster count and next-free hint in memory:
 * open derives them from the boot sector and the FAT, allocate moves them on, and writeFsInfo
 * stores them at the end of an add. File data and new folder contents are written before the
 * record that points at them. Helpers return false and put a text in the optional error string.
 */
#include "fat32.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace fat32 {

namespace {

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME_ID = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
// All four low bits at once, a combination that marks a long-name record rather than a real file.
// It contains the volume bit, so readDirectory must test for long-name records before it tests for
// volume labels.
constexpr uint8_t ATTR_LONG_NAME = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME_ID;
constexpr uint32_t ENTRY_SIZE = 32;
// FAT32 entries use only 28 bits. The top four are masked off on reading and preserved on writing.
constexpr uint32_t FAT_MASK = 0x0FFFFFFF;
constexpr uint32_t BAD_CLUSTER = 0x0FFFFFF7;
// Bounds the recursion in walk, because chain only detects loops within one cluster chain, not
// folders that contain each other.
constexpr int MAX_DEPTH = 64;

// Assembles the value byte by byte, so the little-endian disk layout is read correctly whatever
// the host byte order or alignment of p.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Takes 32 bits and drops the upper half, which put32 relies on when it passes the whole value for
// the low word.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Returns false in every case so that callers can write return fail(...). A null error pointer is
// allowed and simply loses the text.
bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, while 12 & 11 is 8.
// Zero needs its own test because it would pass the second one.
bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Accepts only upper-case ASCII letters, digits and a few signs. Lower case is refused on purpose,
// since that is what makes exactShortName send such names down the long-name route.
bool shortNameChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) {
        return c < 0x80;
    }
    // strchr also matches the terminating zero of the set, so a zero byte has to be excluded
    // separately.
    return std::strchr("$%'-_@~`!(){}^#&", c) != nullptr && c != 0;
}

// FAT keeps local time, as the systems reading the card expect.
void toDos(std::time_t t, uint16_t* date, uint16_t* time, uint8_t* tenths) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // The date field counts years from 1980, so anything earlier is stored as 1 January 1980,
    // midnight.
    if (tm.tm_year < 80) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time = 0;
        if (tenths) {
            *tenths = 0;
        }
        return;
    }
    // Seven bits hold 127 years past 1980, so 2107 is the last one; later times are pinned to its
    // final even second. As an example of normal packing, local 2024-03-15 14:30:45 gives date (44
    // << 9) | (3 << 5) | 15 = 0x586F, time (14 << 11) | (30 << 5) | 22 = 0x73D6, and 100 in the
    // extra byte.
    if (tm.tm_year > 207) {
        tm = std::tm{};
        tm.tm_year = 207;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
    // The time field has two-second steps, so the odd second goes here as 0 or 100. Callers pass
    // null for the modification time, which has no such byte and is therefore rounded down to an
    // even second.
    if (tenths) {
        *tenths = static_cast<uint8_t>((tm.tm_sec % 2) * 100);
    }
}

std::time_t fromDos(uint16_t date, uint16_t time, uint8_t tenths) {
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = std::max(((date >> 5) & 0x0F) - 1, 0);
    tm.tm_mday = std::max(date & 0x1F, 1);
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2 + (tenths >= 100 ? 1 : 0);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// UTF-8 to UTF-16; false on malformed input.
bool toUtf16(const std::string& s, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // string fails instead of being read past it.
        if (i + n > s.size()) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Surrogate values are reserved for UTF-16 pairs and may not appear as characters of their
        // own.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        // Characters beyond 16 bits become a surrogate pair. For U+1F600 the remainder is 0xF600,
        // whose upper ten bits give 0xD83D and lower ten bits 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return true;
}

// Joins surrogate pairs back into one character. A lone surrogate falls through to the three-byte
// form, so a damaged name on disk still yields text, though toUtf16 would refuse that text.
std::string toUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Folds ASCII letters only; bytes of multi-byte UTF-8 characters pass through unchanged. Name
// lookups are therefore case-insensitive for A to Z but exact for accented letters.
std::string upperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// Checks a single path component and, as a side result, delivers its UTF-16 form for the long-name
// records. Refusing the dot names keeps callers from creating a second "." or ".." in a folder.
bool validLongName(const std::string& name, std::u16string* utf16) {
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
        return false;
    }
    // Testing bytes before decoding is enough, because the bytes of multi-byte UTF-8 characters
    // are 0x80 or above and cannot equal a forbidden ASCII sign.
    for (unsigned char c : name) {
        if (c < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr) {
            return false;
        }
    }
    // The limit counts UTF-16 units, not bytes. 255 units need at most 20 long-name records, which
    // fits the five-bit ordinal used in them.
    return toUtf16(name, utf16) && utf16->size() <= 255;
}

// The 11-byte short name when the name is a plain upper-case 8.3 name.
bool exactShortName(const std::string& name, uint8_t out[11]) {
    // Splits at the first dot, so a second dot lands in the extension and causes a refusal.
    // SAVE.DAT becomes "SAVE    DAT", while save.dat, A.B.C and a name ending in a dot return
    // false and leave out untouched.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos ||
        (dot != std::string::npos && ext.empty())) {
        return false;
    }
    for (char c : base + ext) {
        if (!shortNameChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    std::memset(out, ' ', 11);
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + 8, ext.data(), ext.size());
    return true;
}

// Makes the raw material for a generated short name: spaces and dots vanish and other unsuitable
// bytes become underscores. It works per byte, so a two-byte UTF-8 letter yields two underscores,
// and the result may be empty.
std::string sanitizeShort(const std::string& s) {
    std::string out;
    for (char ch : upperAscii(s)) {
        if (ch == ' ' || ch == '.') {
            continue;
        }
        out.push_back(shortNameChar(static_cast<unsigned char>(ch)) ? ch : '_');
    }
    return out;
}

// Rotates the sum right by one bit before adding each of the 11 bytes. Long-name records carry
// this value, which ties them to the short record that follows; the padding spaces count too, so
// pass the raw field and not the text.
uint8_t lfnChecksum(const uint8_t* shortName) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    }
    return sum;
}

std::string shortToText(const uint8_t* raw) {
    std::string base(reinterpret_cast<const char*>(raw), 8);
    std::string ext(reinterpret_cast<const char*>(raw + 8), 3);
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    while (!ext.empty() && ext.back() == ' ') {
        ext.pop_back();
    }
    // A leading 0xE5 on disk means a deleted record, so a name that really starts with that byte
    // is stored with 0x05 and turned back here.
    if (!base.empty() && base[0] == 0x05) {
        base[0] = static_cast<char>(0xE5);
    }
    return ext.empty() ? base : base + "." + ext;
}

// Empty components are dropped, so "/a//b/" gives a and b, and an empty path or a bare slash gives
// an empty list, which resolveParent refuses.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        if (slash > start) {
            parts.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return parts;
}

} // namespace

// Yields at most 11 upper-case characters. Inner spaces stay but dots turn into underscores: "My
// Card.1" becomes "MY CARD_1". A label of spaces alone comes out empty, which format treats as no
// label.
std::string normalizeLabel(const std::string& label) {
    std::string out;
    for (char c : upperAscii(label)) {
        if (out.size() == 11) {
            break;
        }
        out.push_back(c == ' ' || shortNameChar(static_cast<unsigned char>(c)) ? c : '_');
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Works on a local copy and assigns *g only after every check has passed, so a failed call leaves
// the caller's geometry as it was.
bool readGeometry(Storage& storage, Geometry* g, std::string* error) {
    uint8_t bs[SECTOR_SIZE];
    if (storage.size() < 64 * SECTOR_SIZE || !storage.read(0, bs, sizeof bs)) {
        return fail(error, "volume too small or unreadable");
    }
    if (bs[510] != 0x55 || bs[511] != 0xAA) {
        return fail(error, "no boot sector signature");
    }
    if (get16(bs + 11) != SECTOR_SIZE) {
        return fail(error, "sector size is not 512");
    }
    Geometry r;
    r.sectorsPerCluster = bs[13];
    r.reservedSectors = get16(bs + 14);
    r.fatCount = bs[16];
    uint32_t rootEntries = get16(bs + 17);
    uint32_t total16 = get16(bs + 19);
    uint32_t fat16 = get16(bs + 22);
    // The 16-bit sector count is used when set; zero there means that the 32-bit field holds the
    // count.
    r.totalSectors = total16 ? total16 : get32(bs + 32);
    r.fatSectors = get32(bs + 36);
    r.rootCluster = get32(bs + 44);
    r.fsInfoSector = get16(bs + 48);
    r.backupBootSector = get16(bs + 50);
    if (!isPowerOfTwo(r.sectorsPerCluster) || r.sectorsPerCluster > 128) {
        return fail(error, "bad cluster size");
    }
    // A fixed root directory size or a 16-bit FAT size belongs to FAT12 and FAT16. On FAT32 both
    // fields are zero, which tells the formats apart here.
    if (r.reservedSectors == 0 || r.fatCount == 0 || r.fatCount > 4 || rootEntries != 0 || fat16 != 0 ||
        r.fatSectors == 0) {
        return fail(error, "not a FAT32 boot sector");
    }
    if (static_cast<uint64_t>(r.totalSectors) * SECTOR_SIZE > storage.size()) {
        return fail(error, "file system larger than the volume");
    }
    // Summed in 64 bits, because a damaged header could make the product overflow 32 bits and slip
    // past the comparison.
    uint64_t meta = static_cast<uint64_t>(r.reservedSectors) + static_cast<uint64_t>(r.fatCount) * r.fatSectors;
    if (meta >= r.totalSectors) {
        return fail(error, "no data area");
    }
    r.firstDataSector = static_cast<uint32_t>(meta);
    r.clusterCount = (r.totalSectors - r.firstDataSector) / r.sectorsPerCluster;
    // Entries 0 and 1 are reserved, so the FAT must hold two more entries than there are clusters.
    // For 1000 clusters that is 1002 * 4 = 4008 bytes, which needs 8 sectors.
    if (r.clusterCount == 0 || static_cast<uint64_t>(r.clusterCount + 2) * 4 > uint64_t(r.fatSectors) * SECTOR_SIZE) {
        return fail(error, "FAT too small for the data area");
    }
    if (!r.validCluster(r.rootCluster)) {
        return fail(error, "bad root cluster");
    }
    // A sector number of 0 stands for absent from here on, and writeFsInfo skips it. A bad
    // location for these optional sectors does not make the mount fail.
    if (r.fsInfoSector == 0xFFFF || r.fsInfoSector >= r.reservedSectors) {
        r.fsInfoSector = 0;
    }
    if (r.backupBootSector == 0xFFFF || r.backupBootSector >= r.reservedSectors) {
        r.backupBootSector = 0;
    }
    // The low byte of the first FAT entry repeats the media byte of the boot sector, a cheap check
    // that the FAT really starts where the header says.
    uint8_t fat0[4];
    if (!storage.read(uint64_t(r.reservedSectors) * SECTOR_SIZE, fat0, 4) || fat0[0] != bs[21]) {
        return fail(error, "FAT does not match the media byte");
    }
    *g = r;
    return true;
}

bool format(Storage& storage, const std::string& label, uint32_t volumeId, std::string* error) {
    uint64_t sectors64 = storage.size() / SECTOR_SIZE;
    if (sectors64 < 2048) {
        return fail(error, "volume too small for FAT32");
    }
    // The sector count in the boot sector has 32 bits, so a larger volume is formatted only up to
    // that limit.
    auto total = static_cast<uint32_t>(std::min<uint64_t>(sectors64, 0xFFFFFFFFu));
    uint64_t bytes = uint64_t(total) * SECTOR_SIZE;
    // Sectors per cluster grow with the volume to keep the FAT small: a 1 GiB volume gets 8
    // sectors, making 4 KiB clusters.
    uint32_t spc = bytes <= (260ull << 20)  ? 1
                   : bytes <= (8ull << 30)  ? 8
                   : bytes <= (16ull << 30) ? 16
                   : bytes <= (32ull << 30) ? 32
                                            : 64;
    // One FAT sector holds 128 entries and so describes 128 * spc data sectors. The divisor adds
    // only half of FAT_COUNT to that, which makes it slightly small and the FAT slightly large
    // rather than too short. With spc 8 it is 1024 plus half of FAT_COUNT.
    uint32_t tmp2 = (256 * spc + FAT_COUNT) / 2;
    uint32_t fatSectors = (total - RESERVED_SECTORS + tmp2 - 1) / tmp2;

    const std::string name = normalizeLabel(label);
    uint8_t labelField[11];
    std::memset(labelField, ' ', 11);
    std::memcpy(labelField, name.empty() ? "NO NAME" : name.c_str(), name.empty() ? 7 : name.size());

    uint8_t bs[SECTOR_SIZE] = {};
    // A short jump of 0x58 bytes past its own two bytes, which lands on offset 90, where the halt
    // instruction is placed below.
    bs[0] = 0xEB;
    bs[1] = 0x58;
    bs[2] = 0x90;
    std::memcpy(bs + 3, "OXIVCARD", 8);
    put16(bs + 11, SECTOR_SIZE);
    bs[13] = static_cast<uint8_t>(spc);
    put16(bs + 14, RESERVED_SECTORS);
    bs[16] = FAT_COUNT;
    bs[21] = 0xF8;
    put16(bs + 24, 63);
    put16(bs + 26, 255);
    put32(bs + 32, total);
    put32(bs + 36, fatSectors);
    // The root folder starts at cluster 2, the first one of the data area. The FAT entry and root
    // contents written below depend on this choice.
    put32(bs + 44, 2);
    // Info sector 1 and backup boot sector 6 must agree with the writes at the end, which also put
    // an info copy in sector 7. writeFsInfo later finds that copy as backup plus one.
    put16(bs + 48, 1);
    put16(bs + 50, 6);
    bs[64] = 0x80;
    bs[66] = 0x29;
    put32(bs + 67, volumeId);
    std::memcpy(bs + 71, labelField, 11);
    std::memcpy(bs + 82, "FAT32   ", 8);
    bs[90] = 0xF4; // hlt: not bootable
    bs[510] = 0x55;
    bs[511] = 0xAA;

    uint32_t clusters = (total - RESERVED_SECTORS - FAT_COUNT * fatSectors) / spc;
    uint8_t info[SECTOR_SIZE] = {};
    put32(info, 0x41615252);
    put32(info + 484, 0x61417272);
    // The root folder already uses one cluster, so one fewer is free and the search for a free one
    // starts at cluster 3.
    put32(info + 488, clusters - 1);
    put32(info + 492, 3);
    put32(info + 508, 0xAA550000);

    // Reserved area and FATs start out zero; the data area is discarded.
    uint64_t metaBytes = uint64_t(RESERVED_SECTORS + FAT_COUNT * fatSectors) * SECTOR_SIZE;
    // The FAT area is cleared explicitly only when discard reports failure, so a successful
    // discard has to leave it reading as zero; nonzero leftovers would look like clusters in use.
    if (!storage.discard(0, storage.size())) {
        // Discarding is an optimisation only where the storage supports it; the metadata must be zero.
        std::vector<uint8_t> zeros(1 << 16, 0);
        for (uint64_t off = 0; off < metaBytes; off += zeros.size()) {
            if (!storage.write(off, zeros.data(),
                               static_cast<size_t>(std::min<uint64_t>(zeros.size(), metaBytes - off)))) {
                return fail(error, "cannot clear the file-system area");
            }
        }
    }
    uint8_t fatStart[12];
    // Entries 0 and 1 are reserved. The low byte of the first repeats the media byte 0xF8, which
    // readGeometry compares, and entry 2 ends the one-cluster chain of the root folder.
    put32(fatStart, 0x0FFFFF00 | 0xF8);
    put32(fatStart + 4, END_OF_CHAIN);
    put32(fatStart + 8, END_OF_CHAIN);
    uint8_t root[ENTRY_SIZE] = {};
    bool ok = true;
    for (uint32_t copy = 0; copy < FAT_COUNT; ++copy) {
        ok = ok && storage.write(uint64_t(RESERVED_SECTORS + copy * fatSectors) * SECTOR_SIZE, fatStart, 12);
    }
    if (!name.empty()) {
        std::memcpy(root, labelField, 11);
        root[11] = ATTR_VOLUME_ID;
        ok = ok && storage.write(metaBytes, root, ENTRY_SIZE);
    }
    // The rest of the root cluster is written out as zeros whatever discard did, since a zero
    // first byte is what ends a directory. The label record, if any, has already taken the first
    // 32 bytes.
    std::vector<uint8_t> rootRest(spc * SECTOR_SIZE - (name.empty() ? 0 : ENTRY_SIZE), 0);
    ok = ok && storage.write(metaBytes + (name.empty() ? 0 : ENTRY_SIZE), rootRest.data(), rootRest.size());
    ok = ok && storage.write(SECTOR_SIZE, info, SECTOR_SIZE) && storage.write(7 * SECTOR_SIZE, info, SECTOR_SIZE);
    // The boot sector last, so that an interrupted format never looks valid.
    ok = ok && storage.write(6 * SECTOR_SIZE, bs, SECTOR_SIZE) && storage.write(0, bs, SECTOR_SIZE);
    ok = ok && storage.flush();
    return ok || fail(error, "write failed while formatting");
}

// One decoded directory record as readDirectory delivers it. The raw short name is kept next to
// its text form because insertEntry compares all 11 padded bytes when it looks for an unused
// alias.
struct Volume::Found {
    std::string name;      // long name, or the short name as text
    std::string shortText; // short name as text
    uint8_t shortRaw[11];
    uint8_t attributes = 0;
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    std::time_t modified = 0;
    std::time_t created = 0;
};

// Returns null on failure with the reason in error. The free count comes from reading the whole
// FAT rather than from the info sector, so opening costs one read per FAT sector.
std::unique_ptr<Volume> Volume::open(Storage& storage, std::string* error) {
    std::unique_ptr<Volume> v(new Volume(storage));
    if (!readGeometry(storage, &v->geometry_, error)) {
        return nullptr;
    }
    // Count free clusters sector by sector.
    const Geometry& g = v->geometry_;
    uint8_t sector[SECTOR_SIZE];
    uint32_t free = 0;
    uint32_t firstFree = 0;
    uint64_t base = uint64_t(g.reservedSectors) * SECTOR_SIZE;
    uint32_t last = g.clusterCount + 2;
    // Each sector holds 128 entries. With 1000 clusters last is 1002, so sectors 0 to 7 are read
    // and the entries past 1001 in the final sector are ignored.
    for (uint32_t s = 0; s * 128u < last; ++s) {
        if (!storage.read(base + uint64_t(s) * SECTOR_SIZE, sector, SECTOR_SIZE)) {
            fail(error, "cannot read the FAT");
            return nullptr;
        }
        for (uint32_t i = 0; i < 128; ++i) {
            uint32_t c = s * 128 + i;
            if (c >= 2 && c < last && (get32(sector + 4 * i) & FAT_MASK) == 0) {
                ++free;
                if (!firstFree) {
                    firstFree = c;
                }
            }
        }
    }
    v->freeClusters_ = free;
    // With no free cluster the hint falls back to 2. That does no harm, as allocate compares the
    // request with the free count first.
    v->nextFree_ = firstFree ? firstFree : 2;
    return v;
}

bool Volume::readFat(uint32_t cluster, uint32_t* value) {
    uint8_t b[4];
    if (!storage_.read(uint64_t(geometry_.reservedSectors) * SECTOR_SIZE + uint64_t(cluster) * 4, b, 4)) {
        return false;
    }
    *value = get32(b) & FAT_MASK;
    return true;
}

// Takes the reserved top four bits from the first FAT and keeps them, then writes the merged entry
// to every copy so that the FATs stay alike.
bool Volume::writeFat(uint32_t cluster, uint32_t value) {
    uint8_t b[4];
    uint64_t off = uint64_t(geometry_.reservedSectors) * SECTOR_SIZE + uint64_t(cluster) * 4;
    if (!storage_.read(off, b, 4)) {
        return false;
    }
    put32(b, (get32(b) & ~FAT_MASK) | (value & FAT_MASK));
    for (uint32_t copy = 0; copy < geometry_.fatCount; ++copy) {
        if (!storage_.write(off + uint64_t(copy) * geometry_.fatSectors * SECTOR_SIZE, b, 4)) {
            return false;
        }
    }
    return true;
}

// Collects the clusters in order by following the FAT: 5 pointing to 6 and 6 to an end mark gives
// 5, 6. A start of 0 is valid and gives an empty list, because an empty file owns no cluster.
bool Volume::chain(uint32_t first, std::vector<uint32_t>* clusters, std::string* error) {
    clusters->clear();
    uint32_t c = first;
    while (geometry_.validCluster(c)) {
        // A chain without repeats cannot be longer than the number of clusters, so exceeding that
        // proves a loop.
        if (clusters->size() > geometry_.clusterCount) {
            return fail(error, "cluster chain loops");
        }
        clusters->push_back(c);
        if (!readFat(c, &c)) {
            return fail(error, "cannot read the FAT");
        }
    }
    // Values from 0x0FFFFFF8 up are end marks. Stopping on anything lower means the chain ran into
    // a free, bad or out-of-range entry, which is accepted only for the empty chain.
    if (c < 0x0FFFFFF8 || c == BAD_CLUSTER) {
        if (!(c == 0 && first == 0)) {
            return fail(error, "broken cluster chain");
        }
    }
    return true;
}

bool Volume::zeroCluster(uint32_t cluster) {
    std::vector<uint8_t> zeros(geometry_.clusterBytes(), 0);
    return storage_.write(geometry_.clusterOffset(cluster), zeros.data(), zeros.size());
}

// Searches from the hint, wraps round once and links what it found into a finished chain. The FAT
// is not touched until enough clusters have been collected. A count of 0 succeeds with an empty
// list.
bool Volume::allocate(uint32_t count, std::vector<uint32_t>* clusters, std::string* error) {
    clusters->clear();
    if (count > freeClusters_) {
        return fail(error, "no space left on the volume");
    }
    const uint32_t last = geometry_.clusterCount + 2;
    uint32_t c = geometry_.validCluster(nextFree_) ? nextFree_ : 2;
    for (uint32_t scanned = 0; clusters->size() < count && scanned < geometry_.clusterCount; ++scanned) {
        uint32_t value = 0;
        if (!readFat(c, &value)) {
            return fail(error, "cannot read the FAT");
        }
        if (value == 0) {
            clusters->push_back(c);
        }
        // Valid clusters run from 2 to last - 1. With 10 clusters last is 12, so 11 is followed by
        // 2. After such a wrap the chain is not in ascending order, and callers must go by the
        // list.
        c = c + 1 < last ? c + 1 : 2;
    }
    if (clusters->size() < count) {
        return fail(error, "no space left on the volume");
    }
    // Link the chain from its end so that a failed write leaves no chain pointing at free clusters.
    for (size_t i = clusters->size(); i-- > 0;) {
        uint32_t next = i + 1 < clusters->size() ? (*clusters)[i + 1] : END_OF_CHAIN;
        if (!writeFat((*clusters)[i], next)) {
            return fail(error, "cannot write the FAT");
        }
    }
    freeClusters_ -= count;
    nextFree_ = c;
    return true;
}

// Stores the free count and the hint in the info sector and in its copy behind the backup boot
// sector. Only these two fields change; the rest of the sector is read first and written back.
bool Volume::writeFsInfo() {
    for (uint32_t sector : {geometry_.fsInfoSector, geometry_.backupBootSector ? geometry_.backupBootSector + 1 : 0}) {
        if (sector == 0 || sector >= geometry_.reservedSectors) {
            continue;
        }
        uint8_t info[SECTOR_SIZE];
        if (!storage_.read(uint64_t(sector) * SECTOR_SIZE, info, SECTOR_SIZE)) {
            return false;
        }
        // A sector without the expected signatures is left alone and does not count as a failure,
        // as it may hold something else.
        if (get32(info) != 0x41615252 || get32(info + 484) != 0x61417272) {
            continue;
        }
        put32(info + 488, freeClusters_);
        put32(info + 492, nextFree_);
        if (!storage_.write(uint64_t(sector) * SECTOR_SIZE, info, SECTOR_SIZE)) {
            return false;
        }
    }
    return true;
}

// Decodes a folder into records, attaching long names to the short record they precede. Deleted
// records and volume labels are left out, but "." and ".." are returned, so callers have to skip
// them.
bool Volume::readDirectory(uint32_t cluster, std::vector<Found>* entries, std::string* error) {
    entries->clear();
    std::vector<uint32_t> clusters;
    if (!chain(cluster, &clusters, error)) {
        return false;
    }
    std::vector<uint8_t> data(geometry_.clusterBytes());
    std::u16string lfn;
    // The ordinal expected next: -1 means no long name is being collected, and 0 means that all
    // parts have arrived and the short record must follow.
    int lfnNext = -1;
    uint8_t lfnSum = 0;
    for (uint32_t c : clusters) {
        if (!storage_.read(geometry_.clusterOffset(c), data.data(), data.size())) {
            return fail(error, "cannot read a directory");
        }
        for (size_t off = 0; off < data.size(); off += ENTRY_SIZE) {
            const uint8_t* e = data.data() + off;
            // A zero first byte ends the whole folder, not just this cluster, so later clusters
            // are not looked at.
            if (e[0] == 0x00) {
                return true;
            }
            if (e[0] == 0xE5) {
                lfnNext = -1;
                continue;
            }
            if ((e[11] & 0x3F) == ATTR_LONG_NAME) {
                int ord = e[0] & 0x1F;
                // Long-name parts are stored last part first, and this flag marks the first one
                // met. Its ordinal gives the number of parts and so the buffer size, 13 characters
                // each.
                if (e[0] & 0x40) {
                    lfn.assign(size_t(ord) * 13, u'\0');
                    lfnSum = e[13];
                    lfnNext = ord;
                }
                // A gap, a wrong order or a different checksum abandons the long name, and the
                // file then appears under its short name. Rejecting ordinal 0 also keeps the index
                // below from going negative.
                if (ord != lfnNext || ord == 0 || e[13] != lfnSum) {
                    lfnNext = -1;
                    continue;
                }
                static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (int k = 0; k < 13; ++k) {
                    lfn[size_t(ord - 1) * 13 + k] = static_cast<char16_t>(get16(e + pos[k]));
                }
                --lfnNext;
                continue;
            }
            // The long name counts only if all its parts were seen and its checksum fits this
            // short record. Otherwise the parts were left behind by another file.
            bool haveLong = lfnNext == 0 && lfnChecksum(e) == lfnSum;
            lfnNext = -1;
            if (e[11] & ATTR_VOLUME_ID) {
                continue;
            }
            Found f;
            std::memcpy(f.shortRaw, e, 11);
            f.shortText = shortToText(e);
            if (haveLong) {
                // Cuts off the terminator and the filler after it. A name whose length is a
                // multiple of 13 has no terminator, and then the whole buffer is the name.
                std::u16string name = lfn.substr(0, lfn.find(u'\0'));
                f.name = toUtf8(name);
            } else {
                f.name = f.shortText;
            }
            f.attributes = e[11];
            f.firstCluster = (uint32_t(get16(e + 20)) << 16) | get16(e + 26);
            f.size = get32(e + 28);
            f.modified = fromDos(get16(e + 24), get16(e + 22), 0);
            f.created = fromDos(get16(e + 16), get16(e + 14), e[13]);
            entries->push_back(std::move(f));
        }
    }
    return true;
}

// The return value tells whether the folder could be read, while *exists tells whether the name
// was found; *found is set only in that case. Either the long name or the short alias matches, so
// a new name may not collide with an existing alias.
bool Volume::findIn(uint32_t dirCluster, const std::string& name, Found* found, bool* exists, std::string* error) {
    std::vector<Found> entries;
    if (!readDirectory(dirCluster, &entries, error)) {
        return false;
    }
    const std::string wanted = upperAscii(name);
    *exists = false;
    for (auto& e : entries) {
        if (e.shortText == "." || e.shortText == "..") {
            continue;
        }
        if (upperAscii(e.name) == wanted || e.shortText == wanted) {
            *found = e;
            *exists = true;
            return true;
        }
    }
    return true;
}

// Walks all components but the last and returns the cluster of the containing folder plus the last
// component. With create set, missing folders are made on the way, and those already made remain
// if a later step fails.
bool Volume::resolveParent(const std::string& path, bool create, std::time_t modified, std::time_t created,
                           uint32_t* dirCluster, std::string* leaf, std::string* error) {
    std::vector<std::string> parts = splitPath(path);
    if (parts.empty()) {
        return fail(error, "empty path");
    }
    uint32_t dir = geometry_.rootCluster;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Found f;
        bool exists = false;
        if (!findIn(dir, parts[i], &f, &exists, error)) {
            return false;
        }
        if (exists) {
            if (!(f.attributes & ATTR_DIRECTORY)) {
                return fail(error, "not a folder: " + parts[i]);
            }
            // A first cluster of 0 is how FAT32 refers to the root folder.
            dir = f.firstCluster ? f.firstCluster : geometry_.rootCluster;
        } else if (!create) {
            return fail(error, "no such folder: " + parts[i]);
        } else if (!makeDirectory(dir, parts[i], modified, created, &dir, error)) {
            return false;
        }
    }
    *dirCluster = dir;
    *leaf = parts.back();
    return true;
}

// Adds a record without checking whether the name is already taken; callers look it up with findIn
// first. The long-name parts and the short record must occupy consecutive slots, so a suitable run
// is found or created before anything is written.
bool Volume::insertEntry(uint32_t dirCluster, const std::string& name, uint8_t attributes, uint32_t firstCluster,
                         uint32_t size, std::time_t modified, std::time_t created, std::string* error) {
    std::u16string utf16;
    if (!validLongName(name, &utf16)) {
        return fail(error, "invalid file name: " + name);
    }
    std::vector<Found> entries;
    if (!readDirectory(dirCluster, &entries, error)) {
        return false;
    }
    uint8_t shortRaw[11];
    bool needLong = !exactShortName(name, shortRaw);
    if (needLong) {
        // The last dot separates the extension, and a leading dot does not count as one. "Long
        // file.text" gives base LONGFILE and extension TEX, hence LONGFI~1.TEX, while ".config"
        // becomes CONFIG~1.
        size_t dot = name.rfind('.');
        std::string base = sanitizeShort(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
        std::string ext = dot == std::string::npos || dot == 0 ? std::string() : sanitizeShort(name.substr(dot + 1));
        if (base.empty()) {
            base = "_";
        }
        ext = ext.substr(0, 3);
        bool unique = false;
        for (int n = 1; n < 1000000 && !unique; ++n) {
            std::string tail = "~" + std::to_string(n);
            // The base shrinks as the number grows. The longest tail, ~999999, has 7 characters
            // and still leaves one for the base, so the length never goes below zero.
            std::string b = base.substr(0, 8 - tail.size()) + tail;
            std::memset(shortRaw, ' ', 11);
            std::memcpy(shortRaw, b.data(), b.size());
            std::memcpy(shortRaw + 8, ext.data(), ext.size());
            unique = std::none_of(entries.begin(), entries.end(),
                                  [&](const Found& f) { return std::memcmp(f.shortRaw, shortRaw, 11) == 0; });
        }
        if (!unique) {
            return fail(error, "no free short name for " + name);
        }
    }
    // Thirteen characters fit in one part, rounded up: a name of 20 units needs 2 parts, and with
    // the short record 3 slots in a row.
    const uint32_t lfnCount = needLong ? static_cast<uint32_t>((utf16.size() + 12) / 13) : 0;
    const uint32_t needed = lfnCount + 1;

    // Find a run of free slots, growing the directory when there is none.
    std::vector<uint32_t> clusters;
    if (!chain(dirCluster, &clusters, error)) {
        return false;
    }
    const uint32_t perCluster = geometry_.clusterBytes() / ENTRY_SIZE;
    // Turns a slot number into a byte offset through the cluster list. It holds the list by
    // reference, so it also covers clusters appended further down.
    auto slotOffset = [&](uint32_t slot) {
        return geometry_.clusterOffset(clusters[slot / perCluster]) + uint64_t(slot % perCluster) * ENTRY_SIZE;
    };
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    bool atEnd = false;
    for (uint32_t slot = 0; slot < clusters.size() * perCluster && runLength < needed; ++slot) {
        uint8_t first = 0;
        if (!atEnd && !storage_.read(slotOffset(slot), &first, 1)) {
            return fail(error, "cannot read a directory");
        }
        // Deleted slots can be reused, and everything after the end mark is free without being
        // read. A used slot starts the count again.
        if (atEnd || first == 0x00 || first == 0xE5) {
            atEnd = atEnd || first == 0x00;
            if (runLength == 0) {
                runStart = slot;
            }
            ++runLength;
        } else {
            runLength = 0;
        }
    }
    // A run that reaches the end of the last cluster is kept and continued in the new one; only
    // when there is none does it start at the new cluster's first slot.
    while (runLength < needed) {
        // Limits a folder to 65536 slots of 32 bytes, which is 2 MiB.
        if (clusters.size() * perCluster >= 65536) {
            return fail(error, "folder full");
        }
        std::vector<uint32_t> extra;
        if (!allocate(1, &extra, error)) {
            return false;
        }
        // The new cluster is zeroed before it is linked, so old data in it never shows up as
        // folder contents.
        if (!zeroCluster(extra[0]) || !writeFat(clusters.back(), extra[0])) {
            return fail(error, "cannot grow a folder");
        }
        if (runLength == 0) {
            runStart = static_cast<uint32_t>(clusters.size() * perCluster);
        }
        clusters.push_back(extra[0]);
        runLength += perCluster;
    }

    uint8_t e[ENTRY_SIZE] = {};
    const uint8_t sum = lfnChecksum(shortRaw);
    static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (uint32_t i = 0; i < lfnCount; ++i) {
        // Writes the highest ordinal first and flags it, the order in which readDirectory expects
        // to count down.
        uint32_t ord = lfnCount - i;
        std::memset(e, 0, sizeof e);
        e[0] = static_cast<uint8_t>(ord | (i == 0 ? 0x40 : 0));
        e[11] = ATTR_LONG_NAME;
        e[13] = sum;
        for (int k = 0; k < 13; ++k) {
            size_t idx = size_t(ord - 1) * 13 + k;
            // The name is followed by one zero and then 0xFFFF up to the end of the part. With 20
            // units, index 20 is the zero and 21 to 25 are filler; a name that fills its last part
            // gets neither.
            uint16_t ch = idx < utf16.size() ? utf16[idx] : idx == utf16.size() ? 0x0000 : 0xFFFF;
            put16(e + pos[k], ch);
        }
        if (!storage_.write(slotOffset(runStart + i), e, ENTRY_SIZE)) {
            return fail(error, "cannot write a directory");
        }
    }
    std::memset(e, 0, sizeof e);
    std::memcpy(e, shortRaw, 11);
    if (static_cast<uint8_t>(e[0]) == 0xE5) {
        e[0] = 0x05;
    }
    e[11] = attributes;
    uint16_t d = 0;
    uint16_t t = 0;
    uint8_t tenths = 0;
    toDos(created, &d, &t, &tenths);
    e[13] = tenths;
    put16(e + 14, t);
    put16(e + 16, d);
    toDos(modified, &d, &t, nullptr);
    put16(e + 18, d);
    put16(e + 20, firstCluster >> 16);
    put16(e + 22, t);
    put16(e + 24, d);
    put16(e + 26, firstCluster & 0xFFFF);
    put32(e + 28, size);
    // The short record comes last. Long-name parts without it are ignored by readDirectory, so a
    // write that stops earlier does not produce a visible half-made file.
    if (!storage_.write(slotOffset(runStart + lfnCount), e, ENTRY_SIZE)) {
        return fail(error, "cannot write a directory");
    }
    return true;
}

// Fills the new cluster completely and only then enters it in the parent. *cluster is set on
// success only, which lets resolveParent pass the same variable as parent and result.
bool Volume::makeDirectory(uint32_t parent, const std::string& name, std::time_t modified, std::time_t created,
                           uint32_t* cluster, std::string* error) {
    std::u16string utf16;
    // insertEntry checks the name as well, but doing it here first means that a bad name costs no
    // cluster.
    if (!validLongName(name, &utf16)) {
        return fail(error, "invalid folder name: " + name);
    }
    std::vector<uint32_t> fresh;
    if (!allocate(1, &fresh, error)) {
        return false;
    }
    if (!zeroCluster(fresh[0])) {
        return fail(error, "cannot write a folder");
    }
    uint8_t dots[2 * ENTRY_SIZE] = {};
    // The ".." record uses 0 when the parent is the root folder, as FAT32 prescribes, and not the
    // root's real cluster number.
    uint32_t parentRef = parent == geometry_.rootCluster ? 0 : parent;
    uint16_t d = 0;
    uint16_t t = 0;
    uint8_t tenths = 0;
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = dots + i * ENTRY_SIZE;
        std::memset(e, ' ', 11);
        e[0] = '.';
        if (i == 1) {
            e[1] = '.';
        }
        e[11] = ATTR_DIRECTORY;
        uint32_t ref = i == 0 ? fresh[0] : parentRef;
        toDos(created, &d, &t, &tenths);
        e[13] = tenths;
        put16(e + 14, t);
        put16(e + 16, d);
        toDos(modified, &d, &t, nullptr);
        put16(e + 18, d);
        put16(e + 20, ref >> 16);
        put16(e + 22, t);
        put16(e + 24, d);
        put16(e + 26, ref & 0xFFFF);
    }
    if (!storage_.write(geometry_.clusterOffset(fresh[0]), dots, sizeof dots) ||
        !insertEntry(parent, name, ATTR_DIRECTORY, fresh[0], 0, modified, created, error)) {
        // insertEntry explains its own failures, whereas the plain write does not, so the general
        // text is used only when nothing has been reported.
        if (error && error->empty()) {
            *error = "cannot write a folder";
        }
        return false;
    }
    *cluster = fresh[0];
    return true;
}

// Creates missing parent folders too, and succeeds without change if the folder already exists.
// Only a file of the same name is an error.
bool Volume::addDirectory(const std::string& path, std::time_t modified, std::time_t created, std::string* error) {
    uint32_t dir = 0;
    std::string leaf;
    if (!resolveParent(path, true, modified, created, &dir, &leaf, error)) {
        // Folders made before the failure have used up clusters, so the stored free count is
        // updated even though the call fails.
        writeFsInfo();
        return false;
    }
    Found f;
    bool exists = false;
    bool ok = findIn(dir, leaf, &f, &exists, error);
    if (ok && exists && !(f.attributes & ATTR_DIRECTORY)) {
        ok = fail(error, "a file of that name exists: " + leaf);
    }
    uint32_t created_cluster = 0;
    if (ok && !exists) {
        ok = makeDirectory(dir, leaf, modified, created, &created_cluster, error);
    }
    // writeFsInfo stands first so that it also runs when an earlier step failed; the other way
    // round it would be skipped.
    ok = writeFsInfo() && ok;
    return ok && storage_.flush();
}

// Creates a new file and never replaces one. Missing parent folders are created first and stay
// even if a later step fails.
bool Volume::addFile(const std::string& path, const void* data, size_t size, std::time_t modified, std::time_t created,
                     std::vector<uint32_t>* dataClusters, std::string* error) {
    // The size field of a directory record has 32 bits, so 4 GiB minus one byte is the largest
    // file.
    if (size > 0xFFFFFFFFu) {
        return fail(error, "file too large for FAT32");
    }
    uint32_t dir = 0;
    std::string leaf;
    std::u16string utf16;
    bool ok = resolveParent(path, true, modified, created, &dir, &leaf, error);
    if (ok && !validLongName(leaf, &utf16)) {
        ok = fail(error, "invalid file name: " + leaf);
    }
    Found f;
    bool exists = false;
    ok = ok && findIn(dir, leaf, &f, &exists, error);
    if (ok && exists) {
        ok = fail(error, "already exists: " + path);
    }
    std::vector<uint32_t> clusters;
    const uint32_t cb = geometry_.clusterBytes();
    // Rounds up to whole clusters: 5000 bytes in clusters of 4096 need 2. An empty file needs
    // none, so data is not read and the record gets first cluster 0.
    const auto count = static_cast<uint32_t>((size + cb - 1) / cb);
    ok = ok && allocate(count, &clusters, error);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; ok && i < count; ++i) {
        size_t off = size_t(i) * cb;
        size_t n = std::min<size_t>(cb, size - off);
        // Whole clusters are written from a zeroed buffer, so the space after the end of the file
        // holds zeros instead of whatever was on the volume before.
        std::vector<uint8_t> buffer(cb, 0);
        std::memcpy(buffer.data(), bytes + off, n);
        if (!storage_.write(geometry_.clusterOffset(clusters[i]), buffer.data(), cb)) {
            ok = fail(error, "cannot write file data");
        }
    }
    ok = ok && insertEntry(dir, leaf, ATTR_ARCHIVE, count ? clusters[0] : 0, static_cast<uint32_t>(size), modified,
                           created, error);
    if (!ok && !clusters.empty()) {
        // Give the clusters back so that the FAT stays consistent.
        for (uint32_t c : clusters) {
            if (writeFat(c, 0)) {
                ++freeClusters_;
            }
        }
    }
    ok = writeFsInfo() && ok;
    if (ok && dataClusters) {
        *dataClusters = clusters;
    }
    return ok && storage_.flush();
}

// Lists each folder before its contents, with paths relative to the starting folder. When it
// fails, the entries collected so far remain in out.
bool Volume::walk(uint32_t dirCluster, const std::string& prefix, std::vector<Entry>* out, int depth,
                  std::string* error) {
    if (depth > MAX_DEPTH) {
        return fail(error, "folders nested too deeply");
    }
    std::vector<Found> entries;
    if (!readDirectory(dirCluster, &entries, error)) {
        return false;
    }
    for (const Found& f : entries) {
        if (f.shortText == "." || f.shortText == "..") {
            continue;
        }
        Entry e;
        e.path = prefix.empty() ? f.name : prefix + "/" + f.name;
        e.directory = (f.attributes & ATTR_DIRECTORY) != 0;
        e.size = f.size;
        e.firstCluster = f.firstCluster;
        e.modified = f.modified;
        e.created = f.created;
        if (f.firstCluster && !chain(f.firstCluster, &e.clusters, error)) {
            return false;
        }
        out->push_back(e);
        // Folders without a cluster or pointing back at the root are listed but not entered, which
        // would otherwise list the root again inside itself.
        if (e.directory && f.firstCluster && f.firstCluster != geometry_.rootCluster &&
            !walk(f.firstCluster, e.path, out, depth + 1, error)) {
            return false;
        }
    }
    return true;
}

bool Volume::list(std::vector<Entry>* entries, std::string* error) {
    entries->clear();
    return walk(geometry_.rootCluster, "", entries, 0, error);
}

bool Volume::readFile(const std::string& path, std::vector<uint8_t>* content, std::string* error) {
    uint32_t dir = 0;
    std::string leaf;
    // Nothing is created on this route, so the two times are never used and 0 will do.
    if (!resolveParent(path, false, 0, 0, &dir, &leaf, error)) {
        return false;
    }
    Found f;
    bool exists = false;
    if (!findIn(dir, leaf, &f, &exists, error)) {
        return false;
    }
    if (!exists || (f.attributes & ATTR_DIRECTORY)) {
        return fail(error, "no such file: " + path);
    }
    std::vector<uint32_t> clusters;
    if (!chain(f.firstCluster, &clusters, error)) {
        return false;
    }
    const uint32_t cb = geometry_.clusterBytes();
    // The chain must cover the recorded size; a shorter one is reported as an error instead of
    // returning zeros for the lost part.
    if (uint64_t(clusters.size()) * cb < f.size) {
        return fail(error, "file shorter than its size");
    }
    content->assign(f.size, 0);
    // Stops at the recorded size even if the chain is longer. A 5000-byte file in clusters of 4096
    // is read as 4096 and then 904 bytes, so the filler at the end never reaches the caller.
    for (size_t i = 0; i < clusters.size() && i * cb < f.size; ++i) {
        size_t n = std::min<size_t>(cb, f.size - i * cb);
        if (!storage_.read(geometry_.clusterOffset(clusters[i]), content->data() + i * cb, n)) {
            return fail(error, "cannot read file data");
        }
    }
    return true;
}

} // namespace fat32
} // namespace sim
