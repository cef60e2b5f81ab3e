#include "cardid.h"

#include "card.h"
#include "fsi.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <vector>

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kBootSector = 0;
constexpr uint32_t kPrimarySector = 26;
constexpr uint32_t kFallbackSector = 13;
constexpr size_t kFormFactorByte = 35;
static_assert(FSI_COMMAND_BLOCK_OFFSET / kSectorSize < kFallbackSector && kFallbackSector < kPrimarySector,
              "a reserved area that holds sector 26 also holds sector 13 and the command block");

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

size_t textLength(const uint8_t* sector) {
    const void* end = std::memchr(sector, 0, kSectorSize);
    return end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - sector) : kSectorSize;
}

bool carriesIdentification(const uint8_t* sector) {
    return textLength(sector) >= 8 && std::memcmp(sector, "Quorvane", 8) == 0;
}

std::string reason(int result, uint32_t sector) {
    const int code = FSI_GetPlatform()->lastError(FSI_GetPlatform()->context);
    std::string text = result == FSI_RET_OPEN_ERR ? "cannot open it" : "cannot read sector " + std::to_string(sector);
    if (code != 0) {
        text += std::string(": ") + std::strerror(code);
    } else if (result == FSI_RET_READ_ERR) {
        text += ": the medium is too small";
    }
    return text;
}

} // namespace

CardKind classifyIdentification(const uint8_t* sector) {
    if (textLength(sector) != 20) {
        return CardKind::None;
    }
    CardKind kind;
    if (std::memcmp(sector, "Quorvane-KOV-SD-ccv1", 20) == 0) {
        kind = CardKind::Camera;
    } else if (std::memcmp(sector, "Quorvane-KOV-SD-ccv2", 20) == 0) {
        kind = CardKind::Archive;
    } else {
        return CardKind::None;
    }
    const uint8_t formFactor = sector[kFormFactorByte];
    return formFactor == 'L' || formFactor == 'N' ? kind : CardKind::None;
}

bool isCardBootSector(const uint8_t* sector) {
    if (sector[510] != 0x55 || sector[511] != 0xAA || get16(sector + 11) != kSectorSize) {
        return false;
    }
    // FAT32 has no fixed root directory and keeps its FAT size in 32 bits only.
    const uint16_t rootEntries = get16(sector + 17);
    const uint16_t fatSize16 = get16(sector + 22);
    const uint32_t fatSize32 = get32(sector + 36);
    if (rootEntries != 0 || fatSize16 != 0 || fatSize32 == 0 || std::memcmp(sector + 82, "FAT32   ", 8) != 0) {
        return false;
    }
    return get16(sector + 14) > kPrimarySector;
}

int readCardKind(const char* device, CardKind* kind, std::string* error) {
    uint8_t buffer[kSectorSize];
    const int boot = cardReadRawSector(device, kBootSector, buffer);
    if (boot != 0) {
        if (error) {
            *error = reason(boot, kBootSector);
        }
        return boot;
    }
    if (!isCardBootSector(buffer)) {
        *kind = CardKind::None;
        return 0;
    }
    for (uint32_t sector : {kPrimarySector, kFallbackSector}) {
        const int result = cardReadRawSector(device, sector, buffer);
        if (result != 0) {
            if (error) {
                *error = reason(result, sector);
            }
            return result;
        }
        // The first sector that looks like an identification decides, valid or not.
        if (carriesIdentification(buffer)) {
            *kind = classifyIdentification(buffer);
            return 0;
        }
    }
    *kind = CardKind::None;
    return 0;
}

const char* cardKindName(CardKind kind) {
    switch (kind) {
    case CardKind::Camera:
        return "camera";
    case CardKind::Archive:
        return "archive";
    case CardKind::None:
        break;
    }
    return "";
}

int revokeUserAccess(const char* node, std::string* error) {
    // The kernel's access ACL: a 4-byte version, then entries of tag (16 bits),
    // permissions (16 bits) and id (32 bits), little-endian, sorted by tag.
    constexpr const char* kName = "system.posix_acl_access";
    constexpr uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
    constexpr size_t kHeader = 4, kEntry = 8;
    auto failed = [&](const char* what) {
        if (error) {
            *error = std::string(what) + ": " + std::strerror(errno);
        }
        return -1;
    };
    const ssize_t size = getxattr(node, kName, nullptr, 0);
    if (size < 0) {
        // No ACL, or a file system without ACLs: nothing was granted.
        return errno == ENODATA || errno == ENOTSUP ? 0 : failed("cannot read its ACL");
    }
    std::vector<uint8_t> acl(static_cast<size_t>(size));
    const ssize_t got = getxattr(node, kName, acl.data(), acl.size());
    if (got < 0) {
        return failed("cannot read its ACL");
    }
    acl.resize(static_cast<size_t>(got));
    if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0 || get32(acl.data()) != 2) {
        errno = EINVAL;
        return failed("cannot read its ACL");
    }
    std::vector<uint8_t> kept(acl.begin(), acl.begin() + kHeader);
    bool named = false, revoked = false;
    uint16_t groupClass = 0;
    for (size_t at = kHeader; at < acl.size(); at += kEntry) {
        const uint16_t tag = get16(&acl[at]);
        if (tag == kUser) {
            revoked = true;
            continue;
        }
        if (tag == kGroup) {
            named = true;
        }
        if (tag == kGroupObj || tag == kGroup) {
            groupClass = static_cast<uint16_t>(groupClass | get16(&acl[at + 2]));
        }
        if (tag == kMask) {
            // Without named entries the ACL needs no mask; the kernel then folds it into the mode.
            if (!named) {
                continue;
            }
            acl[at + 2] = static_cast<uint8_t>(groupClass);
            acl[at + 3] = 0;
        }
        kept.insert(kept.end(), acl.begin() + static_cast<long>(at), acl.begin() + static_cast<long>(at + kEntry));
    }
    if (!revoked) {
        return 0;
    }
    if (setxattr(node, kName, kept.data(), kept.size(), 0) != 0) {
        return failed("cannot change its ACL");
    }
    return 0;
}
