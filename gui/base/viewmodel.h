// Base of every view model: its state lives in Qt properties, and a freshly
// connected view learns that state through initialize. Every view model has
// the two a dialog shows while it works: isUpdating and errorMessage.
#pragma once

#include <QObject>
#include <QString>
#include <utility>

class QThread;

class ViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)

public:
    explicit ViewModel(QObject* parent = nullptr);
    ~ViewModel() override;

    bool isUpdating() const { return isUpdating_; }
    QString errorMessage() const { return errorMessage_; }

    // Moves the view model (without a parent) onto thread and starts it; the
    // view model is deleted when the thread ends.
    void startOn(QThread& thread);

signals:
    void isUpdatingChanged(bool isUpdating);
    void errorMessageChanged(QString errorMessage);

public slots:
    // Announces every property; must run on the view model's own thread.
    virtual void initialize();
    void setIsUpdating(bool isUpdating);
    void setErrorMessage(QString errorMessage);

protected:
    // For a view model that is busy from the start, until its first result.
    ViewModel(bool isUpdating, QObject* parent);

    // isUpdating for the lifetime of the guard, however the work ends.
    class UpdatingGuard {
    public:
        explicit UpdatingGuard(ViewModel* viewModel) : viewModel_(viewModel) { viewModel_->setIsUpdating(true); }
        ~UpdatingGuard() { viewModel_->setIsUpdating(false); }
        UpdatingGuard(const UpdatingGuard&) = delete;
        UpdatingGuard& operator=(const UpdatingGuard&) = delete;

    private:
        ViewModel* viewModel_;
    };

    // The body of a property setter: stores value and announces it through
    // changed, unless the property holds an equal value already.
    template <typename Owner, typename T, typename Arg> void assign(T& member, T value, void (Owner::*changed)(Arg)) {
        if (member == value) {
            return;
        }
        member = std::move(value);
        (static_cast<Owner*>(this)->*changed)(member);
    }

    void announceProperties();

private:
    bool isUpdating_ = false;
    QString errorMessage_;
};
