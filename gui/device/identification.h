// Raw reads of a card's identification sectors, shared by discovery and the
// device model. The card library's platform seam does the OS-specific part.
#pragma once

#include <QByteArray>
#include <cstdint>

constexpr int kSectorSize = 512;
constexpr uint32_t kIdentificationSectorPrimary = 26;
constexpr uint32_t kIdentificationSectorFallback = 13;

// Byte positions inside the identification sector.
constexpr int kIdModelOffset = 32;
constexpr int kIdModelLength = 16;
constexpr int kIdSecurityState = 48;
constexpr int kIdReadOnly = 50;
constexpr int kIdIncompatibility = 51;

// One sector read raw; throws DeviceException(-1) (carrying the OS error) on failure.
QByteArray readRawSector(const QByteArray& mountPoint, uint32_t sector);

// The identification sector (26, else 13), or 512 zero bytes when neither
// carries one. Throws DeviceException when the volume cannot be read.
QByteArray readIdentificationSector(const QByteArray& mountPoint);

// The bytes up to the first zero byte (the whole sector when there is none).
QByteArray identificationText(const QByteArray& sector);
