// A small busy indicator: rotating fading lines, painted on a timer.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QTimer;

class WaitingSpinnerWidget : public QWidget {
    Q_OBJECT

public:
    // Over a window: centred on the parent and, while spinning, disabling it.
    explicit WaitingSpinnerWidget(QWidget* parent = nullptr, bool centerOnParent = true,
                                  bool disableParentWhenSpinning = true);

    void start();
    void stop();
    bool isSpinning() const { return isSpinning_; }

    void setColor(const QColor& color) { color_ = color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rotate();
    void updatePosition();
    void restoreFocus();

    QTimer* timer_;
    QPointer<QWidget> focusBefore_;
    QColor color_{Qt::black};
    bool centerOnParent_;
    bool disableParentWhenSpinning_;
    bool isSpinning_ = false;
    int currentLine_ = 0;
};
