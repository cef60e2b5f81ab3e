// Answers the program's message boxes in place of a user (the program's
// messagebox seam): records each box and gives the next answer, Ok by default.
#pragma once

#include "messagebox.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <utility>

namespace testsupport {

class MessageBoxes {
public:
    struct Shown {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        Qt::TextFormat format;
        QWidget* parent;
    };

    MessageBoxes() {
        previous_ = messagebox::setAnswerer([this](QMessageBox& box) { return answer(box); });
    }
    ~MessageBoxes() { messagebox::setAnswerer(std::move(previous_)); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    // The answers to the coming boxes, in turn; Ok once they are used up.
    void answerNext(QMessageBox::StandardButton button) { answers_.append(button); }
    // Called with each box before it is answered, while the program waits for it.
    void onShown(std::function<void(QMessageBox&)> call) { onShown_ = std::move(call); }

    QList<Shown> shown;

private:
    QMessageBox::StandardButton answer(QMessageBox& box) {
        shown.append({box.icon(), box.windowTitle(), box.text(), box.textFormat(), box.parentWidget()});
        if (onShown_) {
            onShown_(box);
        }
        return answers_.isEmpty() ? QMessageBox::Ok : answers_.takeFirst();
    }

    messagebox::Answerer previous_;
    QList<QMessageBox::StandardButton> answers_;
    std::function<void(QMessageBox&)> onShown_;
};

} // namespace testsupport
