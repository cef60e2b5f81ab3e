// The texts a picture of the program shows, read from the widget tree and kept
// next to the picture (NAME.png -> NAME.txt): a text change without new
// pictures shows as a difference in these files, whatever the fonts draw.
#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace testsupport {

// One line per visible widget that carries a text, in the tree's order, with
// what differs from run to run (temporary folders, dates, times, sizes and
// speeds) replaced by placeholders.
QString shownTexts(const QList<const QWidget*>& windows);

// Writes shownTexts next to pngPath; false where it cannot be written.
bool writeShownTexts(const QString& pngPath, const QList<const QWidget*>& windows);
bool writeShownTexts(const QString& pngPath, const QWidget* window);

} // namespace testsupport
