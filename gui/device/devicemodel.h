// One card, identified by its mount point. Shared by shared pointer between
// the main view model and the dialogs; the last holder deletes it.
#pragma once

#include "device.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class DeviceModel : public QObject {
    Q_OBJECT

public:
    explicit DeviceModel(QObject* parent = nullptr);
    ~DeviceModel() override;

public slots:
    // Card-touching operations block and report every failure as DeviceException.
    virtual void login(const QByteArray& pin) = 0;
    virtual bool isUnlocked() = 0;
    virtual void activateSecurity(const QByteArray& pin, const QByteArray& adminPin) = 0;
    virtual void wipeContent() = 0;
    virtual void factoryReset() = 0;
    virtual void deactivateSecurity(const QByteArray& pin) = 0;
    virtual bool isSecurityActive() = 0;
    virtual void setReadOnly() = 0;
    virtual void setReadWrite() = 0;
    virtual void refreshFileSystem() = 0;
    virtual int loginRetryCounter() = 0;
    virtual int deactivateRetryCounter() = 0;
    virtual QByteArray mountPoint() const = 0;
    virtual QString mountPointText() const = 0;
    // Never throws.
    virtual bool isConnected() = 0;
    virtual DeviceInfo deviceInfo() = 0;
    virtual void setBusy(bool busy);
    // Returns when status is 0, else throws DeviceException with the user text.
    virtual void checkStatus(int status, bool useDeactivateCounter);

signals:
    void deviceIsBusyChanged(bool busy);
};
