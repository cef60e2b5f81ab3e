/*
 * Decides whether a volume is a card and, separately, strips named users from a device node's
 * access ACL. Recognition goes from the boot sector to the identification sector and stops early
 * when the volume is not FAT32 with a large enough reserved area. Both jobs report failure as a
 * nonzero result plus an optional text, which is built from the error state of the call that has
 * just failed.
 */
#include "cardid.h"

#include "card.h"
#include "fsi.h"
#include "platform.h"
#include "recognition.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <vector>

namespace {

constexpr uint32_t BOOT_SECTOR = 0;
static_assert(FSI_COMMAND_BLOCK_OFFSET / CARD_SECTOR_SIZE < CARD_ID_SECTOR_FALLBACK &&
                  CARD_ID_SECTOR_FALLBACK < CARD_ID_SECTOR_PRIMARY,
              "a reserved area that holds sector 26 also holds sector 13 and the command block");

// Both readers put bytes together in little-endian order whatever the host's own order: 00 02
// gives 0x0200, which is 512.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Must be called right after the failed read, since it asks the platform for its last error and a
// later call could replace that.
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
    return cardClassifyIdentification(sector, CARD_SECTOR_SIZE, nullptr);
}

bool isCardBootSector(const uint8_t* sector) {
    // The signature alone also ends other boot sectors, so the sector size and the FAT32 fields
    // have to agree as well.
    if (sector[510] != 0x55 || sector[511] != 0xAA || get16(sector + 11) != CARD_SECTOR_SIZE) {
        return false;
    }
    // FAT32 has no fixed root directory and keeps its FAT size in 32 bits only.
    const uint16_t rootEntries = get16(sector + 17);
    const uint16_t fatSize16 = get16(sector + 22);
    const uint32_t fatSize32 = get32(sector + 36);
    if (rootEntries != 0 || fatSize16 != 0 || fatSize32 == 0 || std::memcmp(sector + 82, "FAT32   ", 8) != 0) {
        return false;
    }
    // The reserved sectors are counted from 0, so sector 26 lies among them only from a count of
    // 27 up; a count of 32 passes, 26 does not.
    return get16(sector + 14) > CARD_ID_SECTOR_PRIMARY;
}

// On failure *kind is left as it was, so the caller must look at the result first.
int readCardKind(const char* device, CardKind* kind, std::string* error) {
    uint8_t buffer[CARD_SECTOR_SIZE];
    const int boot = cardReadRawSector(device, BOOT_SECTOR, buffer);
    if (boot != 0) {
        if (error) {
            *error = reason(boot, BOOT_SECTOR);
        }
        return boot;
    }
    // This is a successful answer, not an error. The identification sectors are not read, because
    // on such a volume they could be file data.
    if (!isCardBootSector(buffer)) {
        *kind = CardKind::None;
        return 0;
    }
    uint32_t failedSector = 0;
    const int result = cardReadIdentificationSector(device, buffer, &failedSector);
    if (result != 0) {
        if (error) {
            *error = reason(result, failedSector);
        }
        return result;
    }
    *kind = classifyIdentification(buffer);
    return 0;
}

// Copies the ACL without its named users and writes it back only if there was one to drop. The
// mask is worked out anew from the group entries that stay.
int revokeUserAccess(const char* node, std::string* error) {
    // The kernel's access ACL: a 4-byte version, then entries of tag (16 bits),
    // permissions (16 bits) and id (32 bits), little-endian, sorted by tag.
    constexpr const char* ACL_NAME = "system.posix_acl_access";
    constexpr uint16_t ACL_USER = 0x02, ACL_GROUP_OBJ = 0x04, ACL_GROUP = 0x08, ACL_MASK = 0x10;
    constexpr size_t ACL_HEADER = 4, ACL_ENTRY = 8;
    // Reads errno, so nothing that may change it can come between the failed call and this one;
    // the format check below sets errno itself for that reason.
    auto failed = [&](const char* what) {
        if (error) {
            *error = std::string(what) + ": " + std::strerror(errno);
        }
        return -1;
    };
    const ssize_t size = getxattr(node, ACL_NAME, nullptr, 0);
    if (size < 0) {
        // No ACL, or a file system without ACLs: nothing was granted.
        return errno == ENODATA || errno == ENOTSUP ? 0 : failed("cannot read its ACL");
    }
    std::vector<uint8_t> acl(static_cast<size_t>(size));
    // The ACL may change between the two calls: if it shrank, the resize below cuts the buffer,
    // and if it grew, this call fails with ERANGE.
    const ssize_t got = getxattr(node, ACL_NAME, acl.data(), acl.size());
    if (got < 0) {
        return failed("cannot read its ACL");
    }
    acl.resize(static_cast<size_t>(got));
    // A valid size is 4 + 8n bytes; 44 bytes, for example, hold five entries.
    if (acl.size() < ACL_HEADER || (acl.size() - ACL_HEADER) % ACL_ENTRY != 0 || get32(acl.data()) != 2) {
        errno = EINVAL;
        return failed("cannot read its ACL");
    }
    std::vector<uint8_t> kept(acl.begin(), acl.begin() + ACL_HEADER);
    bool named = false, revoked = false;
    uint16_t groupClass = 0;
    for (size_t at = ACL_HEADER; at < acl.size(); at += ACL_ENTRY) {
        const uint16_t tag = get16(&acl[at]);
        if (tag == ACL_USER) {
            revoked = true;
            continue;
        }
        if (tag == ACL_GROUP) {
            named = true;
        }
        // The sorting puts both group tags before the mask, so the union is complete when the mask
        // is reached. A group object with 4 and a named group with 6 give a mask of 6.
        if (tag == ACL_GROUP_OBJ || tag == ACL_GROUP) {
            groupClass = static_cast<uint16_t>(groupClass | get16(&acl[at + 2]));
        }
        if (tag == ACL_MASK) {
            // Without named entries the ACL needs no mask; the kernel then folds it into the mode.
            if (!named) {
                continue;
            }
            acl[at + 2] = static_cast<uint8_t>(groupClass);
            acl[at + 3] = 0;
        }
        kept.insert(kept.end(), acl.begin() + static_cast<long>(at), acl.begin() + static_cast<long>(at + ACL_ENTRY));
    }
    // Without a named user the node is not written to, and the mask worked out above is dropped.
    if (!revoked) {
        return 0;
    }
    if (setxattr(node, ACL_NAME, kept.data(), kept.size(), 0) != 0) {
        return failed("cannot change its ACL");
    }
    return 0;
}
