#include "identification.h"

#include "card.h"
#include "deviceexception.h"

QByteArray readRawSector(const QByteArray& mountPoint, uint32_t sector) {
    QByteArray buffer(SECTOR_SIZE, '\0');
    const int result = cardReadRawSector(mountPoint.constData(), sector, reinterpret_cast<uint8_t*>(buffer.data()));
    if (result != 0) {
        throw DeviceException(-1);
    }
    return buffer;
}

QByteArray identificationText(const QByteArray& sector) {
    const int end = sector.indexOf('\0');
    return end < 0 ? sector : sector.left(end);
}

QByteArray readIdentificationSector(const QByteArray& mountPoint) {
    QByteArray buffer(SECTOR_SIZE, '\0');
    if (cardReadIdentificationSector(mountPoint.constData(), reinterpret_cast<uint8_t*>(buffer.data()), nullptr) != 0) {
        throw DeviceException(-1);
    }
    return buffer;
}

QByteArray fatVolumeLabel(const QByteArray& bootSector) {
    if (bootSector.size() < SECTOR_SIZE || uint8_t(bootSector[510]) != 0x55 || uint8_t(bootSector[511]) != 0xAA) {
        return {};
    }
    const auto u16 = [&](int at) { return uint8_t(bootSector[at]) | uint8_t(bootSector[at + 1]) << 8; };
    // exFAT and NTFS leave the bytes-per-sector field zero or put no FAT type name there.
    if (u16(11) == 0) {
        return {};
    }
    // FAT32 has no 16-bit FAT size; its extended boot record follows its longer parameter block.
    const bool fat32 = u16(22) == 0;
    const int signature = fat32 ? 0x42 : 0x26;
    const int label = fat32 ? 0x47 : 0x2B;
    const int type = fat32 ? 0x52 : 0x36;
    if (uint8_t(bootSector[signature]) != 0x29 || !bootSector.mid(type, 8).startsWith("FAT")) {
        return {};
    }
    QByteArray text = bootSector.mid(label, 11);
    while (text.endsWith(' ')) {
        text.chop(1);
    }
    for (const char c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) {
            return {};
        }
    }
    // What formatting tools write where the user gave no label.
    return text == "NO NAME" ? QByteArray() : text;
}

QByteArray readFatVolumeLabel(const QByteArray& mountPoint) {
    try {
        return fatVolumeLabel(readRawSector(mountPoint, 0));
    } catch (const DeviceException&) {
        return {};
    }
}
