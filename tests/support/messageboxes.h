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
        m_previous = messagebox::setAnswerer([this](QMessageBox& box) { return answer(box); });
    }
    ~MessageBoxes() { messagebox::setAnswerer(std::move(m_previous)); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    // The answers to the coming boxes, in turn; Ok once they are used up.
    void answerNext(QMessageBox::StandardButton button) { m_answers.append(button); }
    // Called with each box before it is answered, while the program waits for it.
    void onShown(std::function<void(QMessageBox&)> call) { m_onShown = std::move(call); }

    QList<Shown> shown;

private:
    QMessageBox::StandardButton answer(QMessageBox& box) {
        shown.append({box.icon(), box.windowTitle(), box.text(), box.textFormat(), box.parentWidget()});
        if (m_onShown) {
            m_onShown(box);
        }
        return m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
    }

    messagebox::Answerer m_previous;
    QList<QMessageBox::StandardButton> m_answers;
    std::function<void(QMessageBox&)> m_onShown;
};

} // namespace testsupport
