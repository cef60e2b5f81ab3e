#include "waitingspinnerwidget.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace {
constexpr int kLines = 12;
constexpr int kLineLength = 8;
constexpr int kLineWidth = 3;
constexpr int kInnerRadius = 8;
constexpr int kStepMs = 80;
constexpr int kSide = 2 * (kInnerRadius + kLineLength) + 2;
} // namespace

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent), m_timer(new QTimer(this)), m_centerOnParent(centerOnParent),
      m_disableParentWhenSpinning(disableParentWhenSpinning) {
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(kStepMs);
    connect(m_timer, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    // Stay centred when the window is resized.
    if (parent && centerOnParent) {
        parent->installEventFilter(this);
    }
    hide();
}

QSize WaitingSpinnerWidget::sizeHint() const {
    return {kSide, kSide};
}

void WaitingSpinnerWidget::start() {
    updatePosition();
    if (!m_isSpinning && parentWidget()) {
        m_focusBefore = parentWidget()->window()->focusWidget();
    }
    m_isSpinning = true;
    show();
    raise();
    if (parentWidget() && m_disableParentWhenSpinning) {
        parentWidget()->setEnabled(false);
        // A disabled parent would grey us out too.
        setEnabled(true);
    }
    if (!m_timer->isActive()) {
        m_timer->start();
        m_currentLine = 0;
    }
}

void WaitingSpinnerWidget::stop() {
    m_isSpinning = false;
    hide();
    if (parentWidget() && m_disableParentWhenSpinning) {
        parentWidget()->setEnabled(true);
        restoreFocus();
    }
    m_timer->stop();
    m_currentLine = 0;
}

// Disabling the parent took the keyboard focus away, and enabling it does not
// bring it back: without this, keys would reach no field after a card operation.
void WaitingSpinnerWidget::restoreFocus() {
    QWidget* window = parentWidget()->window();
    if (window->focusWidget()) {
        return;
    }
    if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled()) {
        m_focusBefore->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The page changed meanwhile: start at its first control.
    for (QWidget* next = window->nextInFocusChain(); next && next != window; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled() && !next->focusProxy()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void WaitingSpinnerWidget::rotate() {
    m_currentLine = (m_currentLine + 1) % kLines;
    update();
}

void WaitingSpinnerWidget::updatePosition() {
    if (parentWidget() && m_centerOnParent) {
        move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
    }
}

bool WaitingSpinnerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        updatePosition();
    }
    return QWidget::eventFilter(watched, event);
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kLines; ++i) {
        // The leading line is solid, the trail fades out behind it.
        const int distance = (m_currentLine - i + kLines) % kLines;
        QColor color = m_color;
        color.setAlphaF(std::max(0.15, 1.0 - distance / double(kLines - 1)));
        painter.save();
        painter.rotate(i * 360.0 / kLines);
        painter.translate(kInnerRadius, 0);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(0, -kLineWidth / 2.0, kLineLength, kLineWidth), kLineWidth / 2.0,
                                kLineWidth / 2.0);
        painter.restore();
    }
}
