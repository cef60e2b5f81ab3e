// Recognition of a card's volume by its identification sector, for udev: the card
// library's recognition, as the desktop program's discovery uses it, on FAT32
// volumes only.
#pragma once

#include "recognition.h"

#include <cstdint>
#include <string>

// What one identification sector (512 bytes) says; None unless the text and the
// form factor both match.
CardKind classifyIdentification(const uint8_t* sector);

// Whether a volume's first sector (512 bytes) is a FAT32 boot sector whose
// reserved area holds the command block and both identification sectors, so
// that none of them can be file data or a FAT.
bool isCardBootSector(const uint8_t* sector);

// Reads the boot sector and then sector 26, else 13, of the volume read-only.
// Returns 0 and sets *kind (None for anything but a card's FAT32 volume), or a
// card-library code with a readable reason in *error.
int readCardKind(const char* device, CardKind* kind, std::string* error);

// Takes back what the uaccess tag granted: removes every named user from the
// node's access ACL and sets its mask again. 0 when done or there was none; -1
// with a readable reason in *error.
int revokeUserAccess(const char* node, std::string* error);
