// Recognition of a card by its identification sector: the raw sector 26 of its
// volume, else sector 13, holds the variant's text and its form factor.
#pragma once

#include <cstdint>

enum class CardKind { None, Camera, Archive };

enum CardFormFactor : int {
    CARD_FORM_FACTOR_NONE = -1,
    CARD_FORM_FACTOR_MICRO = 0, // 'N'
    CARD_FORM_FACTOR_FULL = 1,  // 'L'
};

constexpr uint32_t CARD_SECTOR_SIZE = 512;
constexpr uint32_t CARD_ID_SECTOR_PRIMARY = 26;
constexpr uint32_t CARD_ID_SECTOR_FALLBACK = 13;

// The texts of the two variants, each ended by a zero byte in the sector.
constexpr char CARD_ID_TEXT_CAMERA[] = "Quorvane-KOV-SD-ccv1";
constexpr char CARD_ID_TEXT_ARCHIVE[] = "Quorvane-KOV-SD-ccv2";

// Byte positions inside the identification sector; the form factor is a
// character of the model text.
constexpr uint32_t CARD_ID_MODEL_OFFSET = 32;
constexpr uint32_t CARD_ID_MODEL_LENGTH = 16;
constexpr uint32_t CARD_ID_MODEL_FORM_FACTOR = 3;
constexpr uint32_t CARD_ID_FORM_FACTOR = CARD_ID_MODEL_OFFSET + CARD_ID_MODEL_FORM_FACTOR;
constexpr uint32_t CARD_ID_SECURITY_STATE = 48;
constexpr uint32_t CARD_ID_READ_ONLY = 50;
constexpr uint32_t CARD_ID_INCOMPATIBILITY = 51;

// The length of the sector's text: the bytes before its first zero byte.
uint32_t cardIdentificationTextLength(const uint8_t* sector, uint32_t length);

// Whether a sector looks like an identification at all; the first of the two
// sectors that does decides, valid or not.
bool cardCarriesIdentification(const uint8_t* sector, uint32_t length);

// What one identification sector says: None unless it is a whole sector whose
// text and form factor both match. *formFactor (may be nullptr) is set to a
// CardFormFactor, CARD_FORM_FACTOR_NONE with None.
CardKind cardClassifyIdentification(const uint8_t* sector, uint32_t length, int* formFactor);

// Reads sector 26, else 13, raw and shared. Result 0 with the identification in
// buffer512 (512 zero bytes when neither carries one), or cardReadRawSector's
// code with the sector that failed in *failedSector (may be nullptr).
int cardReadIdentificationSector(const char* mountPoint, uint8_t* buffer512, uint32_t* failedSector);

// "camera", "archive", or "" for None; cardKindFromName is its inverse (None for
// anything else).
const char* cardKindName(CardKind kind);
CardKind cardKindFromName(const char* name);
