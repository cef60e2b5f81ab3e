#include "cardid.h"

#include "card.h"
#include "fsi.h"
#include "platform.h"

#include <cstring>

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kPrimarySector = 26;
constexpr uint32_t kFallbackSector = 13;
constexpr size_t kFormFactorByte = 35;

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

int readCardKind(const char* device, CardKind* kind, std::string* error) {
    uint8_t buffer[kSectorSize];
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
