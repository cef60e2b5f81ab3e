/*
 * Finds a card's identification sector and turns its bytes into a card kind and a form factor. The
 * reader picks a sector by the vendor prefix alone, while the classifier then demands the exact
 * text and a known form factor character. A sector with the prefix but an unknown text therefore
 * still ends the search, and the caller gets None from it rather than a second try.
 */
#include "recognition.h"

#include "card.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr char CARD_ID_VENDOR[] = "Quorvane";
constexpr uint32_t CARD_ID_VENDOR_LENGTH = sizeof CARD_ID_VENDOR - 1;
constexpr uint32_t CARD_ID_TEXT_LENGTH = sizeof CARD_ID_TEXT_CAMERA - 1;
static_assert(sizeof CARD_ID_TEXT_CAMERA == sizeof CARD_ID_TEXT_ARCHIVE, "both variants' texts have one length");
// One length serves both comparisons below; it is 20 for either text.
static_assert(CARD_ID_TEXT_LENGTH < CARD_ID_MODEL_OFFSET, "the text ends before the model field");

} // namespace

uint32_t cardIdentificationTextLength(const uint8_t* sector, uint32_t length) {
    // An empty read may come without a buffer, which memchr must not see.
    if (length == 0) {
        return 0;
    }
    const void* end = std::memchr(sector, 0, length);
    // A sector without a zero byte counts as text to its end, so a full one gives 512 and matches
    // neither variant.
    return end ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) - sector) : length;
}

// The length is tested first, so that memcmp cannot run past the end of a short buffer.
bool cardCarriesIdentification(const uint8_t* sector, uint32_t length) {
    return cardIdentificationTextLength(sector, length) >= CARD_ID_VENDOR_LENGTH &&
           std::memcmp(sector, CARD_ID_VENDOR, CARD_ID_VENDOR_LENGTH) == 0;
}

CardKind cardClassifyIdentification(const uint8_t* sector, uint32_t length, int* formFactor) {
    if (formFactor) {
        *formFactor = CARD_FORM_FACTOR_NONE;
    }
    // The text must end exactly at byte 20; a longer one that merely starts with a variant's text
    // is refused here.
    if (length != CARD_SECTOR_SIZE || cardIdentificationTextLength(sector, length) != CARD_ID_TEXT_LENGTH) {
        return CardKind::None;
    }
    CardKind kind;
    if (std::memcmp(sector, CARD_ID_TEXT_CAMERA, CARD_ID_TEXT_LENGTH) == 0) {
        kind = CardKind::Camera;
    } else if (std::memcmp(sector, CARD_ID_TEXT_ARCHIVE, CARD_ID_TEXT_LENGTH) == 0) {
        kind = CardKind::Archive;
    } else {
        return CardKind::None;
    }
    int form;
    // This is byte 32 + 3 = 35. Any character but the two below turns a matching text into None.
    switch (sector[CARD_ID_FORM_FACTOR]) {
    case 'L':
        form = CARD_FORM_FACTOR_FULL;
        break;
    case 'N':
        form = CARD_FORM_FACTOR_MICRO;
        break;
    default:
        return CardKind::None;
    }
    if (formFactor) {
        *formFactor = form;
    }
    return kind;
}

int cardReadIdentificationSector(const char* mountPoint, uint8_t* buffer512, uint32_t* failedSector) {
    for (uint32_t sector : {CARD_ID_SECTOR_PRIMARY, CARD_ID_SECTOR_FALLBACK}) {
        const int result = cardReadRawSector(mountPoint, sector, buffer512);
        if (result != 0) {
            if (failedSector) {
                *failedSector = sector;
            }
            return result;
        }
        if (cardCarriesIdentification(buffer512, CARD_SECTOR_SIZE)) {
            return 0;
        }
    }
    // The buffer still holds the fallback sector's bytes. Zeroed, it has a text length of 0 and
    // classifies as None.
    std::memset(buffer512, 0, CARD_SECTOR_SIZE);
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

CardKind cardKindFromName(const char* name) {
    // None is left out of the list, so an empty name cannot match its empty text by comparison.
    for (CardKind kind : {CardKind::Camera, CardKind::Archive}) {
        if (name && std::strcmp(name, cardKindName(kind)) == 0) {
            return kind;
        }
    }
    return CardKind::None;
}
