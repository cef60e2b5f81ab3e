// Identification sectors as a card carries them, for tests that hand one to
// the recognition code or serve it from a fake or image: one builder, so that
// a change of the layout is made once.
#pragma once

#include "recognition.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct IdSector {
    std::string text = CARD_ID_TEXT_CAMERA;
    char formFactor = 'L';
    std::string model = "KOVL-32G-CC1    ";
    bool securityActive = false;
    bool readOnly = false;
    uint8_t incompatibility = 0;
    // Other than 512 to build a short or long read.
    size_t length = CARD_SECTOR_SIZE;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> sector(std::max<size_t>(length, CARD_SECTOR_SIZE), 0);
        std::memcpy(sector.data(), text.data(), std::min<size_t>(text.size(), CARD_SECTOR_SIZE));
        std::memcpy(sector.data() + CARD_ID_MODEL_OFFSET, model.data(),
                    std::min<size_t>(model.size(), CARD_ID_MODEL_LENGTH));
        sector[CARD_ID_FORM_FACTOR] = uint8_t(formFactor);
        sector[CARD_ID_SECURITY_STATE] = securityActive ? 1 : 0;
        sector[CARD_ID_READ_ONLY] = readOnly ? 1 : 0;
        sector[CARD_ID_INCOMPATIBILITY] = incompatibility;
        sector.resize(length);
        return sector;
    }
};

// The common case: a text and a form factor.
inline std::vector<uint8_t> idSector(const std::string& text, char formFactor = 'L', size_t length = CARD_SECTOR_SIZE) {
    IdSector s;
    s.text = text;
    s.formFactor = formFactor;
    s.length = length;
    return s.bytes();
}

} // namespace testsupport
