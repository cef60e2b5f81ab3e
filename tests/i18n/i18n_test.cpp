// The German translation must cover every window text: lupdate is run over the
// sources into a copy of lang.de.ts, and any entry it leaves unfinished is a
// text that would show in English.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

// One message of a .ts file as readTs() collects it. An entry counts as done when type is empty
// and translation is not; any type value makes untranslated() report it. numerus marks a message
// with plural forms, whose translation holds the texts of those forms run together.
struct Entry {
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", ... or empty when done
    bool numerus = false;
};

// The source is cut to its first 80 characters to keep failure lists readable. The second test
// compares these strings literally, so a result such as Known: "Fresh" fixes this format.
QString describe(const Entry& e) {
    return e.context + QStringLiteral(": \"") + e.source.left(80) + QLatin1Char('"');
}

// Appends the messages in file order. A context's name element comes before its messages, so the
// last name read applies to the messages that follow. On false, *error is set and *entries may
// already hold what was read before the failure.
bool readTs(const QString& path, QVector<Entry>* entries, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return false;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            // A fresh Entry for each message, so that no text or type carries over from the one
            // before.
            entry = Entry{context, {}, {}, {}, xml.attributes().value("numerus") == QLatin1String("yes")};
        } else if (name == QLatin1String("source")) {
            entry.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // The attribute has to be taken first: reading the text moves the reader on to the end
            // tag. Plural messages hold numerusform children, which readElementText() would treat
            // as an error without IncludeChildElements.
            entry.type = xml.attributes().value("type").toString();
            entry.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            entries->append(entry);
        }
    }
    // atEnd() is also true after a parse error, so this check tells a malformed or cut-off file
    // from one read to its end.
    if (xml.hasError()) {
        *error = path + QStringLiteral(": ") + xml.errorString();
        return false;
    }
    return true;
}

// Updates ts from the sources below dir the way the update_translations target does.
bool runLupdate(const QString& dir, const QString& ts, QString* error) {
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // With -no-obsolete, entries whose text has left the sources are dropped; kept, they would
    // carry a type and be reported by untranslated().
    lupdate.start(QStringLiteral(OXIV_LUPDATE), {"-no-obsolete", "-locations", "none", "-silent", dir, "-ts", ts});
    if (!lupdate.waitForFinished(-1) || lupdate.exitStatus() != QProcess::NormalExit || lupdate.exitCode() != 0) {
        *error = QStringLiteral("lupdate failed: ") + lupdate.errorString() + QLatin1Char('\n') +
                 QString::fromLocal8Bit(lupdate.readAll());
        return false;
    }
    return true;
}

// Entries the program would show untranslated.
QStringList untranslated(const QVector<Entry>& entries) {
    QStringList found;
    for (const Entry& e : entries) {
        // Both halves are needed: a text lupdate guessed is filled in but still has a type, and a
        // finished entry can have an empty translation.
        if (!e.type.isEmpty() || e.translation.isEmpty()) {
            found << describe(e);
        }
    }
    return found;
}

// Placeholders, markup and line breaks are filled or rendered by the program,
// so a translation must carry exactly those of its source.
QStringList brokenMarkup(const QVector<Entry>& entries) {
    static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/!][^<>]*>"));
    // Collects the matches of re in text. Placeholders are compared sorted, because a translation
    // may reorder them: "%1 of %2" matches "%2 von %1". Tags keep their order, because swapping an
    // opening and a closing tag changes the markup.
    const auto all = [](const QRegularExpression& re, const QString& text, bool sorted) {
        QStringList parts;
        for (auto it = re.globalMatch(text); it.hasNext();) {
            parts << it.next().captured();
        }
        if (sorted) {
            parts.sort();
        }
        return parts;
    };
    QStringList found;
    for (const Entry& e : entries) {
        // Plural entries hold several forms in one string, so their placeholders would be counted
        // once per form. Entries with a type are left to untranslated().
        if (e.numerus || !e.type.isEmpty()) {
            continue;
        }
        if (all(placeholder, e.source, true) != all(placeholder, e.translation, true)) {
            found << QStringLiteral("placeholders differ in ") + describe(e);
        }
        if (all(tag, e.source, false) != all(tag, e.translation, false)) {
            found << QStringLiteral("markup differs in ") + describe(e);
        }
        if (e.source.count(QLatin1Char('\n')) != e.translation.count(QLatin1Char('\n'))) {
            found << QStringLiteral("line breaks differ in ") + describe(e);
        }
    }
    return found;
}

class TranslationTest : public testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running.
    void SetUp() override {
        if (QStringLiteral(OXIV_LUPDATE).isEmpty()) {
            GTEST_SKIP() << "lupdate not found";
        }
        ASSERT_TRUE(dir.isValid());
    }

    // Copies ts into the temporary folder, updates it from sources and reads it back.
    QVector<Entry> updated(const QString& sources, const QString& ts) {
        const QString copy = dir.filePath(QStringLiteral("copy.ts"));
        // QFile::copy() does not overwrite, so a copy left by an earlier call has to go first.
        QFile::remove(copy);
        QVector<Entry> entries;
        QString error;
        if (!QFile::copy(ts, copy)) {
            ADD_FAILURE() << "cannot copy " << ts.toStdString();
        } else if (!runLupdate(sources, copy, &error) || !readTs(copy, &entries, &error)) {
            // ADD_FAILURE() is used because the ASSERT macros need a function returning void. The
            // test goes on with whatever entries were read, perhaps none.
            ADD_FAILURE() << error.toStdString();
        }
        return entries;
    }

    // A failed ASSERT leaves this helper, not the test that called it.
    void write(const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }

    QTemporaryDir dir;
};

TEST_F(TranslationTest, GermanCoversEveryWindowText) {
    const QString source = QStringLiteral(OXIV_TEST_SOURCE_DIR);
    const QVector<Entry> entries =
        updated(source + QStringLiteral("/gui"), source + QStringLiteral("/translations/lang.de.ts"));
    // An empty list would pass both checks below without having compared anything.
    ASSERT_FALSE(entries.isEmpty());
    const QStringList missing = untranslated(entries);
    EXPECT_TRUE(missing.isEmpty()) << "untranslated in lang.de.ts (run the update_translations target):\n"
                                   << missing.join('\n').toStdString();
    const QStringList broken = brokenMarkup(entries);
    EXPECT_TRUE(broken.isEmpty()) << broken.join('\n').toStdString();
}

// The check above relies on lupdate flagging new texts, and texts it guessed from
// another context, as unfinished; and on the markup comparison seeing a dropped
// placeholder or tag.
TEST_F(TranslationTest, FlagsNewGuessedAndBrokenEntries) {
    // Opening a file for writing does not create its folder, so src must exist before write() is
    // called.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("src")));
    write(QStringLiteral("src/texts.cpp"), "#include <QCoreApplication>\n"
                                           "void texts() {\n"
                                           "    QCoreApplication::translate(\"Known\", \"Kept\");\n"
                                           "    QCoreApplication::translate(\"Known\", \"Dropped %1\");\n"
                                           "    QCoreApplication::translate(\"Known\", \"<b>Bold</b>\");\n"
                                           "    QCoreApplication::translate(\"Known\", \"Fresh\");\n"
                                           "    QCoreApplication::translate(\"Other\", \"Kept\");\n"
                                           "}\n");
    write(QStringLiteral("lang.ts"),
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de_DE\">\n"
          "<context><name>Known</name>\n"
          "<message><source>Kept</source><translation>Behalten</translation></message>\n"
          "<message><source>Dropped %1</source><translation>Verloren</translation></message>\n"
          "<message><source>&lt;b&gt;Bold&lt;/b&gt;</source><translation>Fett</translation></message>\n"
          "</context>\n</TS>\n");

    const QVector<Entry> entries =
        updated(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("lang.ts")));
    EXPECT_EQ(untranslated(entries), QStringList({R"(Known: "Fresh")", R"(Other: "Kept")"}));
    // "Dropped %1" has the placeholder %1 where "Verloren" has none, and "<b>Bold</b>" has two
    // tags where "Fett" has none. The two unfinished entries are skipped here.
    EXPECT_EQ(brokenMarkup(entries), QStringList({R"(placeholders differ in Known: "Dropped %1")",
                                                  R"(markup differs in Known: "<b>Bold</b>")"}));
}

} // namespace
