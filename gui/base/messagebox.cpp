/*
 * Both message functions build their box in show and hand it to exec, the single point where an
 * installed answerer takes the place of the modal loop. The answerer is one static object for the
 * whole process.
 */
#include "messagebox.h"

#include <utility>

namespace messagebox {
namespace {

Answerer& answerer() {
    static Answerer instance;
    return instance;
}

// Built as QMessageBox's static functions build theirs: the Ok button is the default one.
QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
    return exec(box);
}

} // namespace

QMessageBox::StandardButton exec(QMessageBox& box) {
    if (answerer()) {
        return answerer()(box);
    }
    // A result of -1 becomes Cancel, so a caller can receive Cancel even from a box that has only
    // an Ok button.
    if (box.exec() == -1) {
        return QMessageBox::Cancel;
    }
    return box.standardButton(box.clickedButton());
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text) {
    return show(parent, QMessageBox::Information, title, text);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text) {
    return show(parent, QMessageBox::Warning, title, text);
}

Answerer setAnswerer(Answerer next) {
    // The old answerer is moved out to the caller, who can pass it back later to restore it.
    return std::exchange(answerer(), std::move(next));
}

} // namespace messagebox
