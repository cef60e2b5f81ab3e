// Recognition of a card's volume by its identification sector, for udev: the same
// rules as the desktop program's discovery, without Qt.
#pragma once

#include <cstdint>
#include <string>

enum class CardKind { None, Camera, Archive };

// What one identification sector (512 bytes) says; None unless the text and the
// form factor both match.
CardKind classifyIdentification(const uint8_t* sector);

// Reads sector 26, else 13, of the volume read-only. Returns 0 and sets *kind, or
// a card-library code with a readable reason in *error.
int readCardKind(const char* device, CardKind* kind, std::string* error);

// "camera", "archive" or "" for None.
const char* cardKindName(CardKind kind);
