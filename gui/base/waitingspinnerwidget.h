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
    bool isSpinning() const { return m_isSpinning; }

    void setColor(const QColor& color) { m_color = color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rotate();
    void updatePosition();
    void restoreFocus();

    QTimer* m_timer;
    QPointer<QWidget> m_focusBefore;
    QColor m_color{Qt::black};
    bool m_centerOnParent;
    bool m_disableParentWhenSpinning;
    bool m_isSpinning = false;
    int m_currentLine = 0;
};
