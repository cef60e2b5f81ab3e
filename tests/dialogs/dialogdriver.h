// Helpers for driving the card dialogs from tests and the screenshot tool.
#pragma once

#include "deviceexception.h"
#include "devicemodel.h"
#include "waitingspinnerwidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace testsupport {

// Generous: the card operations run on a worker thread.
constexpr int kWaitMs = 20000;

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

template <typename T> T* child(QObject* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

inline void clickButton(QObject* dialog, const char* boxName, QDialogButtonBox::StandardButton which) {
    child<QDialogButtonBox>(dialog, boxName)->button(which)->click();
}

inline bool spinnerSpinning(QObject* dialog) {
    const auto* spinner = dialog->findChild<WaitingSpinnerWidget*>();
    return spinner && spinner->isSpinning();
}

// Sees the spinner come and go, however quickly: the dialog's first read has
// ended once the spinner was shown and is hidden again.
class SpinnerWatch : public QObject {
public:
    explicit SpinnerWatch(QObject* dialog) : m_spinner(dialog->findChild<WaitingSpinnerWidget*>()) {
        m_spinner->installEventFilter(this);
    }
    bool cameAndWent() const { return shows > 0 && hides >= shows && !m_spinner->isSpinning(); }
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
    WaitingSpinnerWidget* m_spinner;
};

// A success box runs its own event loop inside the dialog's slot, so it is
// answered from a timer: records what it showed, then presses Ok.
class MessageBoxCloser : public QObject {
public:
    explicit MessageBoxCloser(QDialog* owner = nullptr) : m_owner(owner) {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(20);
    }
    // Leaves the box open (for a screenshot) and calls shoot once instead.
    void setShoot(std::function<void(QMessageBox*)> shoot) { m_shoot = std::move(shoot); }

    int count = 0;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    // The owning dialog's result while the box was up.
    int ownerResultWhileShown = -1;
    bool ownerVisibleWhileShown = false;

private:
    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) {
                continue;
            }
            ++count;
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            if (m_owner) {
                ownerResultWhileShown = m_owner->result();
                ownerVisibleWhileShown = m_owner->isVisible();
            }
            if (m_shoot) {
                m_shoot(box);
            }
            box->button(QMessageBox::Ok)->click();
        }
    }

    QDialog* m_owner;
    QTimer m_timer;
    std::function<void(QMessageBox*)> m_shoot;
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
