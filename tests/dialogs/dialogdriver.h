// Helpers for driving the card dialogs from tests and the screenshot tool.
#pragma once

#include "deviceexception.h"
#include "devicemodel.h"
#include "messageboxes.h"
#include "qttest.h"
#include "waitingspinnerwidget.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QEvent>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <memory>

namespace testsupport {

inline void clickButton(QObject* dialog, const char* boxName, QDialogButtonBox::StandardButton which) {
    child<QDialogButtonBox>(dialog, boxName)->button(which)->click();
}

inline bool spinnerSpinning(QObject* dialog) {
    const auto* spinner = dialog->findChild<WaitingSpinnerWidget*>();
    return spinner && spinner->isSpinning();
}

// The card has answered and the dialog takes input again: the spinner's end
// comes as a signal of its own, after the answer, and a disabled dialog
// ignores clicks and keys.
inline bool settled(QWidget* dialog) {
    return dialog->isEnabled() && !spinnerSpinning(dialog);
}

// Sees the spinner come and go, however quickly: the dialog's first read has
// ended once the spinner was shown and is hidden again.
class SpinnerWatch : public QObject {
public:
    explicit SpinnerWatch(QObject* dialog) : spinner_(dialog->findChild<WaitingSpinnerWidget*>()) {
        spinner_->installEventFilter(this);
    }
    bool cameAndWent() const { return shows > 0 && hides >= shows && !spinner_->isSpinning(); }
    bool waitCameAndWent() {
        return waitFor([this] { return cameAndWent(); });
    }

    int shows = 0;
    int hides = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            ++shows;
        } else if (event->type() == QEvent::Hide) {
            ++hides;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    WaitingSpinnerWidget* spinner_;
};

// A card whose answers the test sets; for records the simulated card cannot give.
class FakeDeviceModel : public DeviceModel {
public:
    DeviceInfo info;
    bool failDeviceInfo = false;

    void login(const QByteArray&) override {}
    bool isUnlocked() override { return true; }
    void activateSecurity(const QByteArray&, const QByteArray&) override {}
    void wipeContent() override {}
    void factoryReset() override {}
    void deactivateSecurity(const QByteArray&) override {}
    bool isSecurityActive() override { return false; }
    void setReadOnly() override {}
    void setReadWrite() override {}
    void refreshFileSystem() override {}
    int loginRetryCounter() override { return 0; }
    int deactivateRetryCounter() override { return 0; }
    QByteArray mountPoint() const override { return "F:"; }
    QString mountPointText() const override { return QStringLiteral("F:"); }
    bool isConnected() override { return true; }
    DeviceInfo deviceInfo() override {
        if (failDeviceInfo) {
            throw DeviceException(-1, "Fake read failure");
        }
        return info;
    }
};

// Records the busy signal on the GUI thread, wherever it is emitted.
class BusyRecorder : public QObject {
public:
    explicit BusyRecorder(DeviceModel* model) {
        connect(model, &DeviceModel::deviceIsBusyChanged, this, [this](bool busy) { values.append(busy); });
    }
    QList<bool> values;
};

} // namespace testsupport
