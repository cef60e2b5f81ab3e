#include "devicemodelfactory.h"

#include "cardkind.h"
#include "deviceexception.h"
#include "devicemodelimpl.h"
#include "devicesystem.h"
#include "identification.h"

#include <cerrno>
#include <memory>

namespace {

// "E:/" gives "E:". The root directory "/" of a Linux system stays "/" so that
// it never becomes the empty path that stands for no device.
QByteArray mountPointOf(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/')) {
        path.chop(1);
    }
    return path;
}

} // namespace

DeviceModelFactory::~DeviceModelFactory() = default;

DeviceModel* DeviceModelFactory::createDeviceModel(const QByteArray& mountPoint) {
    return new DeviceModelImpl(mountPoint);
}

QByteArray DeviceModelFactory::readIdentification(const QByteArray& mountPoint) {
    return readIdentificationSector(mountPoint);
}

QByteArray DeviceModelFactory::readVolumeLabel(const QByteArray& mountPoint) {
    return readFatVolumeLabel(mountPoint);
}

DeviceList DeviceModelFactory::scanDevices() {
    DeviceList result;
    const QList<VolumeEntry> volumes = listVolumes();
    for (const VolumeEntry& volume : volumes) {
        try {
            const QByteArray mountPoint = mountPointOf(volume.path);
            if (mountPoint.isEmpty()) {
                continue;
            }
            const QByteArray sector = readIdentification(mountPoint);
            int formFactor = CARD_FORM_FACTOR_NONE;
            const CardKind kind = cardClassifyIdentification(reinterpret_cast<const uint8_t*>(sector.constData()),
                                                             static_cast<uint32_t>(sector.size()), &formFactor);
            if (kind == CardKind::None) {
                continue;
            }
            const int variant = kind == CardKind::Camera ? CameraCard : ArchiveCard;

            const bool securityActive = sector.at(ID_SECURITY_STATE) == 1;
            const bool alreadyReadOnly = sector.at(ID_READ_ONLY) == 1;
            QByteArray label = volume.label;
            // A mount folder alone says little where the system names no label.
            if (label.isEmpty() && labelFromBootSector()) {
                label = readVolumeLabel(mountPoint);
            }
            const Device device(QString::fromUtf8(mountPoint), QString::fromUtf8(label), formFactor, securityActive,
                                variant, static_cast<uint8_t>(sector.at(ID_INCOMPATIBILITY)));
            result.append(device);

            if (device.isSupported && securityActive && !alreadyReadOnly) {
                // A failure leaves the card listed; the exception skips only the rest of this entry.
                std::unique_ptr<DeviceModel> model(createDeviceModel(mountPoint));
                model->setReadOnly();
            }
        } catch (const DeviceException& e) {
            // Empty drives, failed read-only step: skipped silently. An archive
            // card, which the udev rule gives nobody, is listed as not supported
            // as udev recorded it. A camera card this user may not open is not
            // this user's (the rule gives it to the seat's user), and its state
            // is unknown: skipped.
            if (e.code == -1 && (e.systemError == EACCES || e.systemError == EPERM)) {
                const QByteArray mountPoint = mountPointOf(volume.path);
                if (recordedCardVariant(mountPoint) == ArchiveCard) {
                    result.append(Device(QString::fromUtf8(mountPoint), QString::fromUtf8(volume.label), 1, false,
                                         ArchiveCard, 0));
                }
            }
        }
    }
    return result;
}
