/*
 * Turns widget trees into plain text lines of the form "name: text". shownTexts runs collect on
 * each window; collect picks the text that suits each widget's type and hands it to add, which
 * strips markup, drops blank texts and puts placeholders in for what changes between runs.
 * writeShownTexts stores the result beside the picture. Lines are only ever appended, so their
 * order is the order in which the widgets are visited.
 */
#include "shottext.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTabWidget>
// Left out of the Qt built for Windows, whose program has no table.
#if QT_CONFIG(tablewidget)
#include <QTableWidget>
#endif
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>

namespace testsupport {

namespace {

QString normalised(QString text) {
    // Built once and applied in this order, each rule to the result of the one before. Times come
    // before amounts: "1:30 min" becomes "<time> min", while the amount rule alone would leave
    // "1:<n> min", which the time rule no longer matches. The unit stays, as it is only looked
    // ahead at: "3.5 MB/s" gives "<n> MB/s".
    static const struct {
        QRegularExpression pattern;
        QString placeholder;
    } rules[] = {
        // Folders made for one run: QTemporaryDir, mktemp, the served cards.
        {QRegularExpression(QStringLiteral("(/tmp|/var/tmp|/run/user/\\d+)(/[^/\\s\"'<>()\\[\\]]+)+")),
         QStringLiteral("<temporary>")},
        {QRegularExpression(QStringLiteral("/dev/loop\\d+")), QStringLiteral("/dev/loopN")},
        {QRegularExpression(QStringLiteral("\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}(_\\d+)?")),
         QStringLiteral("<date>_<time>")},
        {QRegularExpression(QStringLiteral("\\b\\d{1,2}:\\d{2}(:\\d{2})?\\b")), QStringLiteral("<time>")},
        {QRegularExpression(
             QStringLiteral("\\d[\\d.,]*(?=\\s?(%|[kmg]i?b(/s)?\\b|min\\b|s\\b|sekunden|seconds|minuten|minutes))"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("<n>")},
    };
    for (const auto& rule : rules) {
        text.replace(rule.pattern, rule.placeholder);
    }
    // A line break inside a text is written as a backslash and an n, so that one entry stays one
    // line of the file.
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// Widgets without an object name go by their class name, such as "QLabel".
QString name(const QObject* object) {
    const QString objectName = object->objectName();
    return objectName.isEmpty() ? QString::fromLatin1(object->metaObject()->className()) : objectName;
}

// What a reader sees of rich text, not its markup.
QString readable(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText().trimmed();
}

// Blank texts add no line, so callers may pass an empty string for "nothing to show".
void add(QStringList& lines, const QObject* object, const QString& text) {
    const QString shown = readable(text);
    if (!shown.trimmed().isEmpty()) {
        lines << name(object) + QStringLiteral(": ") + normalised(shown);
    }
}

// Actions are not widgets and findChildren<QWidget*> does not return them, so a menu bar's entries
// are read from its action list, under the name of the bar.
void addActions(QStringList& lines, const QWidget* owner, const QList<QAction*>& actions) {
    for (const QAction* action : actions) {
        if (action->isVisible() && !action->isSeparator()) {
            add(lines, owner, action->text());
        }
    }
}

void collect(QStringList& lines, const QWidget* top) {
    add(lines, top, top->windowTitle());
    QList<const QWidget*> widgets{top};
    for (const QWidget* w : top->findChildren<QWidget*>()) {
        widgets << w;
    }
    for (const QWidget* w : widgets) {
        // Asks whether the widget would be visible if top were, so a window that was never shown
        // can be read too, while hidden parts such as the other pages of a stack are left out.
        if (w != top && !w->isVisibleTo(top)) {
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            add(lines, w, label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            add(lines, w, button->text());
        } else if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
            // What a password field holds is never written down.
            add(lines, w, line->echoMode() == QLineEdit::Normal ? line->text() : QString());
            // At most one of the two calls adds a line: the placeholder is passed only where the
            // field is empty. A filled password field gives none.
            add(lines, w, line->text().isEmpty() ? line->placeholderText() : QString());
        } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
            add(lines, w, box->title());
        } else if (const auto* bar = qobject_cast<const QProgressBar*>(w)) {
            add(lines, w, bar->isTextVisible() ? bar->text() : QString());
        } else if (const auto* edit = qobject_cast<const QTextEdit*>(w)) {
            add(lines, w, edit->toPlainText());
        } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
            add(lines, w, plain->toPlainText());
        } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            // Only the chosen entry, as a closed box shows it.
            add(lines, w, combo->currentText());
        } else if (const auto* tabs = qobject_cast<const QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                add(lines, w, tabs->tabText(i));
            }
#if QT_CONFIG(tablewidget)
        } else if (const auto* table = qobject_cast<const QTableWidget*>(w)) {
            for (int r = 0; r < table->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < table->columnCount(); ++c) {
                    const QTableWidgetItem* item = table->item(r, c);
                    // A cell that was never set has no item; an empty string keeps the later
                    // columns in place, so "a", unset, "c" gives "a |  | c".
                    cells << (item ? item->text() : QString());
                }
                add(lines, w, cells.join(QStringLiteral(" | ")));
            }
#endif
        } else if (const auto* list = qobject_cast<const QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                add(lines, w, list->item(i)->text());
            }
        } else if (const auto* menuBar = qobject_cast<const QMenuBar*>(w)) {
            addActions(lines, w, menuBar->actions());
        }
    }
}

} // namespace

QString shownTexts(const QList<const QWidget*>& windows) {
    QStringList lines;
    for (const QWidget* window : windows) {
        if (window) {
            collect(lines, window);
        }
    }
    // Ends with one line break, also where no window had any text.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool writeShownTexts(const QString& pngPath, const QList<const QWidget*>& windows) {
    QString path = pngPath;
    // "shots/main.png" becomes "shots/main.txt"; a path without that ending keeps its whole name
    // and gets ".txt" added.
    if (path.endsWith(QStringLiteral(".png"))) {
        path.chop(4);
    }
    // Writes to a temporary file that commit puts in place, so a failure leaves an earlier text
    // file as it was. commit also fails after a failed write, which is why the result of write is
    // not looked at.
    QSaveFile file(path + QStringLiteral(".txt"));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(shownTexts(windows).toUtf8());
    return file.commit();
}

bool writeShownTexts(const QString& pngPath, const QWidget* window) {
    return writeShownTexts(pngPath, QList<const QWidget*>{window});
}

} // namespace testsupport
