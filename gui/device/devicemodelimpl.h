// DeviceModel on top of the card library's operations. Stateless apart from
// the mount point: every query goes to the card again.
#pragma once

#include "devicemodel.h"

// The mount point is set at construction and never changes, so a card mounted elsewhere needs a
// new model.
class DeviceModelImpl : public DeviceModel {
    Q_OBJECT

public:
    explicit DeviceModelImpl(const QByteArray& mountPoint, QObject* parent = nullptr);
    ~DeviceModelImpl() override;

    void login(const QByteArray& pin) override;
    bool isUnlocked() override;
    void activateSecurity(const QByteArray& pin, const QByteArray& adminPin) override;
    void wipeContent() override;
    void factoryReset() override;
    void deactivateSecurity(const QByteArray& pin) override;
    bool isSecurityActive() override;
    void setReadOnly() override;
    void setReadWrite() override;
    void refreshFileSystem() override;
    int loginRetryCounter() override;
    int deactivateRetryCounter() override;
    QByteArray mountPoint() const override;
    QString mountPointText() const override;
    bool isConnected() override;
    DeviceInfo deviceInfo() override;

private:
    // The zeros are only starting values: readStatus returns the struct after a successful read
    // and throws otherwise, so they never stand in for an answer.
    struct Status {
        int state = 0;
        int readOnly = 0;
        int loginRetryCounter = 0;
        int deactivateRetryCounter = 0;
        int securityFlags = 0;
    };
    // Sends no busy signal itself; call it with a BusyScope open.
    Status readStatus();

    // UTF-8 bytes, passed to the card library as a C string.
    QByteArray mountPoint_;
};
