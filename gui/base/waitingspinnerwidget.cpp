/*
 * Paints a ring of fading lines whose brightest one moves on with each timer tick: rotate advances
 * currentLine_ and asks for a repaint, and paintEvent derives each line's angle and opacity from
 * it. start and stop belong together, since start remembers the focused widget and may disable the
 * parent, and stop undoes both.
 */
#include "waitingspinnerwidget.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace {
constexpr int LINES = 12;
constexpr int LINE_LENGTH = 8;
constexpr int LINE_WIDTH = 3;
constexpr int INNER_RADIUS = 8;
// One full turn takes 12 * 80 = 960 ms.
constexpr int STEP_MS = 80;
// The ring's diameter is 2 * (8 + 8) = 32; the 2 added leave one pixel free on each side, giving
// 34.
constexpr int SIDE = 2 * (INNER_RADIUS + LINE_LENGTH) + 2;
} // namespace

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent), timer_(new QTimer(this)), centerOnParent_(centerOnParent),
      disableParentWhenSpinning_(disableParentWhenSpinning) {
    setFixedSize(SIDE, SIDE);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_->setInterval(STEP_MS);
    connect(timer_, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    // Stay centred when the window is resized.
    if (parent && centerOnParent) {
        parent->installEventFilter(this);
    }
    hide();
}

QSize WaitingSpinnerWidget::sizeHint() const {
    return {SIDE, SIDE};
}

void WaitingSpinnerWidget::start() {
    updatePosition();
    // Only the first start records the focus. On a repeated start the parent may already be
    // disabled, and the remembered widget would be overwritten with null.
    if (!isSpinning_ && parentWidget()) {
        focusBefore_ = parentWidget()->window()->focusWidget();
    }
    isSpinning_ = true;
    show();
    raise();
    if (parentWidget() && disableParentWhenSpinning_) {
        parentWidget()->setEnabled(false);
        // A disabled parent would grey us out too.
        setEnabled(true);
    }
    if (!timer_->isActive()) {
        timer_->start();
        currentLine_ = 0;
    }
}

void WaitingSpinnerWidget::stop() {
    isSpinning_ = false;
    hide();
    if (parentWidget() && disableParentWhenSpinning_) {
        // Enabling comes before restoreFocus, which accepts only enabled widgets.
        parentWidget()->setEnabled(true);
        restoreFocus();
    }
    timer_->stop();
    currentLine_ = 0;
}

// Disabling the parent took the keyboard focus away, and enabling it does not
// bring it back: without this, keys would reach no field after a card operation.
void WaitingSpinnerWidget::restoreFocus() {
    QWidget* window = parentWidget()->window();
    if (window->focusWidget()) {
        return;
    }
    // focusBefore_ is a QPointer, so it reads as null if the widget was deleted while the spinner
    // ran.
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled()) {
        focusBefore_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The page changed meanwhile: start at its first control.
    for (QWidget* next = window->nextInFocusChain(); next && next != window; next = next->nextInFocusChain()) {
        // The focus chain is a ring, so the loop ends on coming back to the window. A widget with
        // a focus proxy is passed over because it would hand the focus on to another one.
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled() && !next->focusProxy()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void WaitingSpinnerWidget::rotate() {
    currentLine_ = (currentLine_ + 1) % LINES;
    update();
}

void WaitingSpinnerWidget::updatePosition() {
    if (parentWidget() && centerOnParent_) {
        move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
    }
}

bool WaitingSpinnerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        updatePosition();
    }
    // The base class returns false, so the parent still handles its own resize event.
    return QWidget::eventFilter(watched, event);
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < LINES; ++i) {
        // The leading line is solid, the trail fades out behind it.
        const int distance = (currentLine_ - i + LINES) % LINES;
        QColor color = color_;
        color.setAlphaF(std::max(0.15, 1.0 - distance / double(LINES - 1)));
        // Saved and restored for each line, or the rotations and shifts would add up from one line
        // to the next.
        painter.save();
        painter.rotate(i * 360.0 / LINES);
        painter.translate(INNER_RADIUS, 0);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(0, -LINE_WIDTH / 2.0, LINE_LENGTH, LINE_WIDTH), LINE_WIDTH / 2.0,
                                LINE_WIDTH / 2.0);
        painter.restore();
    }
}
