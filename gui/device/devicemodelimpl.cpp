/*
 * Carries out each model operation as a blocking card library call on the stored mount point. An
 * operation opens a BusyScope, makes its call and passes the result to checkStatus, which throws
 * on failure, so later steps run only after success. State and counter queries share readStatus,
 * which reads the card afresh each time.
 */
#include "devicemodelimpl.h"

#include "card.h"
#include "deviceexception.h"
#include "identification.h"

namespace {

// Emits the busy pair around a card access, the closing false also when the
// access ends by an exception.
class BusyScope {
public:
    // Scopes may nest and are not counted: a wrong PIN in login reads the counter inside the outer
    // scope, so listeners get true, true, false, false.
    explicit BusyScope(DeviceModel* model) : model_(model) { model_->setBusy(true); }
    ~BusyScope() { model_->setBusy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    DeviceModel* model_;
};

// The pointer is borrowed from the array and is valid only while that array lives unchanged.
const uint8_t* bytes(const QByteArray& data) {
    return reinterpret_cast<const uint8_t*>(data.constData());
}

uint32_t length(const QByteArray& data) {
    return static_cast<uint32_t>(data.size());
}

} // namespace

DeviceModelImpl::DeviceModelImpl(const QByteArray& mountPoint, QObject* parent)
    : DeviceModel(parent), mountPoint_(mountPoint) {}

DeviceModelImpl::~DeviceModelImpl() = default;

// The PINs are handed over as the caller's bytes; no copy is made, so none is left behind.
void DeviceModelImpl::login(const QByteArray& pin) {
    BusyScope busy(this);
    checkStatus(cardLogin(mountPoint_.constData(), bytes(pin), length(pin)), false);
}

bool DeviceModelImpl::isUnlocked() {
    BusyScope busy(this);
    return readStatus().state == CARD_STATE_UNLOCKED;
}

void DeviceModelImpl::activateSecurity(const QByteArray& pin, const QByteArray& adminPin) {
    BusyScope busy(this);
    checkStatus(cardActivate(mountPoint_.constData(), bytes(pin), length(pin), bytes(adminPin), length(adminPin), 10),
                false);
    // Reached only when activation succeeded. The call is virtual and does nothing in this class.
    refreshFileSystem();
}

void DeviceModelImpl::wipeContent() {
    BusyScope busy(this);
    checkStatus(cardWipeContent(mountPoint_.constData()), false);
}

void DeviceModelImpl::factoryReset() {
    BusyScope busy(this);
    checkStatus(cardFactoryReset(mountPoint_.constData()), false);
}

void DeviceModelImpl::deactivateSecurity(const QByteArray& pin) {
    BusyScope busy(this);
    // True makes a wrong PIN report the deactivation counter, which the card keeps apart from the
    // login counter.
    checkStatus(cardDeactivate(mountPoint_.constData(), bytes(pin), length(pin)), true);
}

bool DeviceModelImpl::isSecurityActive() {
    BusyScope busy(this);
    // Every state but transparent counts as active, so an unlocked card does too.
    return readStatus().state != CARD_STATE_TRANSPARENT;
}

void DeviceModelImpl::setReadOnly() {
    BusyScope busy(this);
    checkStatus(cardSetReadOnly(mountPoint_.constData()), false);
}

void DeviceModelImpl::setReadWrite() {
    BusyScope busy(this);
    checkStatus(cardSetReadWrite(mountPoint_.constData()), false);
}

// The card library already refreshes the volume after activation.
void DeviceModelImpl::refreshFileSystem() {}

int DeviceModelImpl::loginRetryCounter() {
    BusyScope busy(this);
    return readStatus().loginRetryCounter;
}

int DeviceModelImpl::deactivateRetryCounter() {
    BusyScope busy(this);
    return readStatus().deactivateRetryCounter;
}

QByteArray DeviceModelImpl::mountPoint() const {
    return mountPoint_;
}

QString DeviceModelImpl::mountPointText() const {
    return QString::fromUtf8(mountPoint_);
}

bool DeviceModelImpl::isConnected() {
    try {
        // Only the success of the raw read counts. A readable volume without an identification
        // gives zero bytes and is still connected. No busy signal is sent here.
        readIdentificationSector(mountPoint_);
        return true;
    } catch (...) {
        return false;
    }
}

DeviceInfo DeviceModelImpl::deviceInfo() {
    BusyScope busy(this);
    DeviceInfo info;

    uint32_t version = 0;
    // Any failing step throws, so the caller gets a complete DeviceInfo or none.
    checkStatus(cardFirmwareVersion(mountPoint_.constData(), &version), false);
    info.firmwareVersion = static_cast<int>(version);

    const Status status = readStatus();
    info.state = status.state;
    info.loginRetryCounter = status.loginRetryCounter;
    info.deactivateRetryCounter = status.deactivateRetryCounter;
    info.securityFlags = status.securityFlags;

    uint8_t id[CARD_CONTROLLER_ID_CAPACITY] = {};
    // Holds the buffer's capacity going in and the identifier's length coming out. The clamp below
    // keeps the copy inside the buffer whatever length is reported. Bytes 0A 1B 2C become the text
    // "0a1b2c".
    uint32_t idLength = CARD_CONTROLLER_ID_CAPACITY;
    checkStatus(cardControllerId(mountPoint_.constData(), id, &idLength), false);
    idLength = qMin(idLength, CARD_CONTROLLER_ID_CAPACITY);
    info.serialNumber = QByteArray(reinterpret_cast<const char*>(id), static_cast<int>(idLength)).toHex();

    const QByteArray sector = readIdentificationSector(mountPoint_);
    // The cast keeps a high byte positive where char is signed: 0xFF gives 255, not -1.
    info.incompatibilityFlag = static_cast<uint8_t>(sector.at(ID_INCOMPATIBILITY));
    return info;
}

// One status read, checked; the caller holds the busy scope.
DeviceModelImpl::Status DeviceModelImpl::readStatus() {
    Status s;
    const int result = cardStatus(mountPoint_.constData(), &s.state, &s.readOnly, &s.loginRetryCounter,
                                  &s.deactivateRetryCounter, &s.securityFlags);
    // "Wrong PIN" makes checkStatus read the counters, which is this very read:
    // a card answering the status command with it would recurse without end.
    if (result == SW_WRONG_PIN) {
        // When this read was started by checkStatus for a failed login, that call catches the
        // exception and reports "Wrong PIN" without a count.
        throw DeviceException(result);
    }
    // The flag has no effect here, since the one status that uses it was handled above.
    checkStatus(result, false);
    return s;
}
