#include "cardkind.h"
#include "devicemodelfactory.h"
#include "devicesystem.h"

#include <QStorageInfo>

// All 26 drive letters; scanDevices skips those without a card.
QList<VolumeEntry> DeviceModelFactory::listVolumes() {
    QList<VolumeEntry> volumes;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        VolumeEntry entry;
        entry.path = QByteArray(1, letter) + ":/";
        entry.label = QStorageInfo(QString::fromLatin1(entry.path)).name().toUtf8();
        volumes.append(entry);
    }
    return volumes;
}

// Windows opens every volume for reading; nothing is described elsewhere.
int recordedCardVariant(const QByteArray&) {
    return -1;
}

// Windows reports no refusal of its own apart from the result code.
bool refreshRefusedBySystem() {
    return false;
}

bool labelFromBootSector() {
    return false;
}
