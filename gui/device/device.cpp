/*
 * Compares cards at two levels: isSameDevice asks whether two records mean the same card,
 * operator== whether anything recorded about it differs. The types must be registered through
 * registerDeviceMetaTypes before a queued signal can carry them.
 */
#include "device.h"

#include <QCoreApplication>

const QMap<int, QString> productNames = {
    {CameraCard, QStringLiteral("Lumidra Camera Card")},
    {ArchiveCard, QStringLiteral("Lumidra Archive Card")},
};

const QMap<int, QString> toolNames = {
    {CameraCard, QStringLiteral("Quorvane Lumidra Camera Card Tool")},
    {ArchiveCard, QStringLiteral("Quorvane Lumidra Archive Tool")},
};

// Support follows from the variant alone: CameraCard (0) gives true, while ArchiveCard (1) or an
// unknown value such as -1 gives false.
Device::Device(const QString& path, const QString& name, int formFactor, bool securityActive, int variant,
               int incompatibilityFlag)
    : path(path), name(name), formFactor(formFactor), securityActive(securityActive), variant(variant),
      isSupported(variant == CameraCard), incompatibilityFlag(incompatibilityFlag) {}

bool Device::isSameDevice(const Device& other) const {
    return path == other.path && formFactor == other.formFactor && variant == other.variant &&
           isSupported == other.isSupported;
}

QString Device::displayName() const {
    if (name.isEmpty()) {
        return path;
    }
    // The label is outside input: it is only ever substituted as plain text.
    return QCoreApplication::translate("QCoreApplication", "%1 (%2)").arg(name, path);
}

// A new field has to be added here as well, or a change in it goes unnoticed by this comparison.
bool Device::operator==(const Device& other) const {
    return path == other.path && name == other.name && formFactor == other.formFactor &&
           securityActive == other.securityActive && variant == other.variant && isSupported == other.isSupported &&
           incompatibilityFlag == other.incompatibilityFlag;
}

bool DeviceInfo::operator==(const DeviceInfo& other) const {
    return firmwareVersion == other.firmwareVersion && state == other.state &&
           loginRetryCounter == other.loginRetryCounter && deactivateRetryCounter == other.deactivateRetryCounter &&
           securityFlags == other.securityFlags && incompatibilityFlag == other.incompatibilityFlag;
}

void registerDeviceMetaTypes() {
    // The names must match the spelling in signal signatures, since queued delivery looks types up
    // by name.
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    // QList<Device> brings its sequential-iterable converter with it.
    qRegisterMetaType<DeviceList>("DeviceList");
    qRegisterMetaType<MainView>("MainView");
}
