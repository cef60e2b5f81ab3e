// Turns a card's security on, then holds the card busy until it is unplugged.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class QTimer;

// PIN rules shared by activation and deactivation: lengths in UTF-16 units.
bool isValidPin(const QString& pin);
// The PIN padded with '0' to 8 characters; longer PINs are their own admin PIN.
QString adminPinFromPin(const QString& pin);

class ActivateMemoryViewModel : public ViewModel {
    Q_OBJECT

public:
    explicit ActivateMemoryViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);
    ~ActivateMemoryViewModel() override;

    // Worker thread only.
    void activate(const QString& pin, const QString& reEnteredPin);

signals:
    void activateSucceeded();
    void deviceWasUnplugged();

public slots:

private:
    void pollUnplug();

    std::shared_ptr<DeviceModel> deviceModel_;
    int unplugPollIntervalMs_ = 200;
    QTimer* unplugTimer_ = nullptr;
    // True after a successful activation: the busy mark goes back when this view model goes.
    bool holdsBusy_ = false;
};
