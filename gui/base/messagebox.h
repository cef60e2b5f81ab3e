// Message boxes go through here, so that tests can answer them without a user.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace messagebox {

// Gets the box as it would be shown and returns the button a user would have pressed.
using Answerer = std::function<QMessageBox::StandardButton(QMessageBox& box)>;

// Shows the box modally and returns the button pressed; with an answerer set, asks it instead.
QMessageBox::StandardButton exec(QMessageBox& box);

// As QMessageBox's static functions of the same names, with an Ok button.
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text);

// For tests: every box goes to answerer until it is unset with an empty one. Returns the previous one.
Answerer setAnswerer(Answerer answerer);

} // namespace messagebox
