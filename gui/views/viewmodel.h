// Base of every view model: its state lives in Qt properties, and a freshly
// connected view learns that state through initialize.
#pragma once

#include <QObject>

class ViewModel : public QObject {
    Q_OBJECT

public:
    explicit ViewModel(QObject* parent = nullptr);
    ~ViewModel() override;

public slots:
    // Announces every property; must run on the view model's own thread.
    virtual void initialize();

protected:
    void announceProperties();
};
