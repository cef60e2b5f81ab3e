// Finds the cards among the computer's volumes and creates their models.
#pragma once

#include "device.h"

#include <QByteArray>
#include <QList>

class DeviceModel;

struct VolumeEntry {
    // Windows: drive root such as "E:/". Linux: the mount directory.
    QByteArray path;
    // Volume label as UTF-8; empty when the system reports none.
    QByteArray label;
};

class DeviceModelFactory {
public:
    virtual ~DeviceModelFactory();

    // A new DeviceModelImpl, owned by the caller.
    virtual DeviceModel* createDeviceModel(const QByteArray& mountPoint);
    // The recognised cards; makes every security-active camera card read-only.
    virtual DeviceList scanDevices();
    virtual QList<VolumeEntry> listVolumes();
    // The identification sector, or 512 zero bytes. Throws DeviceException
    // when the volume cannot be read raw.
    virtual QByteArray readIdentification(const QByteArray& mountPoint);
    // The label in the card's own boot sector, for a volume whose label the
    // system does not report (Linux without udev's label links, a FUSE
    // mount); empty where it carries none or cannot be read.
    virtual QByteArray readVolumeLabel(const QByteArray& mountPoint);
};
