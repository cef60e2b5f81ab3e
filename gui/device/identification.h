// Raw reads of a card's identification sectors, shared by discovery and the
// device model. The card library recognises the sector; the platform seam does
// the OS-specific part.
#pragma once

#include "recognition.h"

#include <QByteArray>
#include <cstdint>

// QByteArray positions of the card library's identification layout.
constexpr int SECTOR_SIZE = int(CARD_SECTOR_SIZE);
constexpr int ID_MODEL_OFFSET = int(CARD_ID_MODEL_OFFSET);
constexpr int ID_MODEL_LENGTH = int(CARD_ID_MODEL_LENGTH);
constexpr int ID_SECURITY_STATE = int(CARD_ID_SECURITY_STATE);
constexpr int ID_READ_ONLY = int(CARD_ID_READ_ONLY);
constexpr int ID_INCOMPATIBILITY = int(CARD_ID_INCOMPATIBILITY);

// One sector read raw; throws DeviceException(-1) (carrying the OS error) on failure.
QByteArray readRawSector(const QByteArray& mountPoint, uint32_t sector);

// The identification sector (26, else 13), or 512 zero bytes when neither
// carries one. Throws DeviceException when the volume cannot be read.
QByteArray readIdentificationSector(const QByteArray& mountPoint);

// The bytes up to the first zero byte (the whole sector when there is none).
QByteArray identificationText(const QByteArray& sector);

// The volume label of a FAT boot sector (FAT12, FAT16 or FAT32) as its
// extended boot record carries it, trailing spaces removed; empty where the
// sector is no FAT boot sector, carries no label or "NO NAME", or holds other
// than printable ASCII there.
QByteArray fatVolumeLabel(const QByteArray& bootSector);

// The label in the volume's boot sector (sector 0) read raw; empty where it
// carries none or cannot be read. Never throws.
QByteArray readFatVolumeLabel(const QByteArray& mountPoint);
