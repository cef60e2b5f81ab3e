#include "activatememoryviewmodel.h"

#include "card.h"
#include "deviceexception.h"
#include "pinbytes.h"

#include <QTimer>

namespace {

constexpr int MIN_PIN_LENGTH = 4;
constexpr int MAX_PIN_LENGTH = 15;
constexpr int ADMIN_PIN_LENGTH = 8;

} // namespace

bool isValidPin(const QString& pin) {
    return pin.size() >= MIN_PIN_LENGTH && pin.size() <= MAX_PIN_LENGTH;
}

// The card library derives it from the UTF-8 bytes, as oxivcli does; the '0's
// it appends are appended here, so that toUtf8() gives exactly its bytes.
QString adminPinFromPin(const QString& pin) {
    QByteArray utf8 = pin.toUtf8();
    QByteArray admin(utf8.size() + ADMIN_PIN_LENGTH, '\0');
    uint32_t length = uint32_t(admin.size());
    const int result = adminPinFromPin(reinterpret_cast<const uint8_t*>(utf8.constData()), uint32_t(utf8.size()),
                                       reinterpret_cast<uint8_t*>(admin.data()), &length);
    const int padding = result == 0 ? int(length) - utf8.size() : 0;
    cardWipeSecret(utf8.data(), uint32_t(utf8.size()));
    cardWipeSecret(admin.data(), uint32_t(admin.size()));
    return pin + QString(padding, QLatin1Char('0'));
}

ActivateMemoryViewModel::ActivateMemoryViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), deviceModel_(std::move(deviceModel)) {}

ActivateMemoryViewModel::~ActivateMemoryViewModel() {
    // The main window's scans must not stay paused, whether the card was pulled
    // or the dialog ended before (Escape on the success page).
    if (holdsBusy_) {
        deviceModel_->setBusy(false);
    }
}

void ActivateMemoryViewModel::activate(const QString& pin, const QString& reEnteredPin) {
    // Rejected input never touches isUpdating, so no spinner flashes.
    if (!isValidPin(pin)) {
        setErrorMessage(tr("PIN must be 4-15 characters long"));
        return;
    }
    if (pin != reEnteredPin) {
        setErrorMessage(tr("PIN & re-entered PIN do not match"));
        return;
    }
    const QString adminPin = adminPinFromPin(pin);

    const UpdatingGuard updating(this);

    try {
        const PinBytes pinBytes(pin);
        const PinBytes adminPinBytes(adminPin);
        deviceModel_->activateSecurity(pinBytes.bytes(), adminPinBytes.bytes());
        deviceModel_->setBusy(true);
        holdsBusy_ = true;
        emit activateSucceeded();
        if (!unplugTimer_) {
            unplugTimer_ = new QTimer(this);
            connect(unplugTimer_, &QTimer::timeout, this, &ActivateMemoryViewModel::pollUnplug);
        }
        unplugTimer_->start(unplugPollIntervalMs_);
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}

void ActivateMemoryViewModel::pollUnplug() {
    if (deviceModel_->isConnected()) {
        return;
    }
    // The card stays busy until this view model goes with its dialog: by then
    // the main window has left the card's page, so the scan that finds the card
    // pulled does not report the selected card as removed.
    unplugTimer_->stop();
    emit deviceWasUnplugged();
}
