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
