// Value records of the desktop program's view of cards. They travel through
// queued signals between threads, so they are plain copyable meta-types.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

enum ProductVariant : int {
    CameraCard = 0,
    ArchiveCard = 1,
};

// Display names keyed by ProductVariant; only the notice about unsupported
// cards looks them up, every other text names the camera card directly.
extern const QMap<int, QString> productNames;
extern const QMap<int, QString> toolNames;

struct Device {
    QString path;
    QString name;
    int formFactor = 1;
    bool securityActive = false;
    int variant = CameraCard;
    bool isSupported = true;
    int incompatibilityFlag = 0;

    Device() = default;
    Device(const QString& path, const QString& name, int formFactor, bool securityActive, int variant,
           int incompatibilityFlag);

    // Same card across rescans even if label, security state or incompatibility byte changed.
    bool isSameDevice(const Device& other) const;
    QString displayName() const;

    bool operator==(const Device& other) const;
    bool operator!=(const Device& other) const { return !(*this == other); }
};

using DeviceList = QList<Device>;

struct DeviceInfo {
    QByteArray serialNumber;
    int firmwareVersion = 0;
    int state = 0;
    int loginRetryCounter = 0;
    int deactivateRetryCounter = 0;
    int securityFlags = 0;
    int incompatibilityFlag = 0;

    // The serial number is deliberately not compared.
    bool operator==(const DeviceInfo& other) const;
    bool operator!=(const DeviceInfo& other) const { return !(*this == other); }
};

enum class MainView : int {
    Searching = 0,
    NoDevices = 1,
    DevicesList = 2,
    SelectedDevice = 3,
};

Q_DECLARE_METATYPE(Device)
Q_DECLARE_METATYPE(DeviceInfo)
Q_DECLARE_METATYPE(MainView)

// Registers "Device", "DeviceInfo", "DeviceList" (a sequential list type) and
// "MainView" (an enumeration). Safe to call more than once, from any thread.
void registerDeviceMetaTypes();
