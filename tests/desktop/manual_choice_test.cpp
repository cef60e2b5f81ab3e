// Which manual the Help menu opens: the program's language where it has one.
#include "mainwindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(Manual, TheLocalesLanguageWhereThereIsOneElseEnglish) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The files stay empty, because the choice depends on their names and on their being there,
    // not on their content.
    for (const char* name : {"Oxiv_manual.pdf", "Oxiv_manual.de.pdf"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* locale;
        const char* manual;
    } cases[] = {
        {"de_DE", "Oxiv_manual.de.pdf"}, {"de_CH", "Oxiv_manual.de.pdf"}, {"en_US", "Oxiv_manual.pdf"},
        {"fr_FR", "Oxiv_manual.pdf"},    {"C", "Oxiv_manual.pdf"},
    };
    // The country plays no part: de_DE and de_CH both lead to the "de" file, while fr_FR and C
    // have none and fall back to the plain name.
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindow::manualFile(folder.path(), QLocale(c.locale)), folder.filePath(c.manual)) << c.locale;
    }
    // With the German file gone, even a German locale must get the English manual, so the choice
    // has to look at the folder.
    ASSERT_TRUE(QFile::remove(folder.filePath("Oxiv_manual.de.pdf")));
    EXPECT_EQ(MainWindow::manualFile(folder.path(), QLocale("de_DE")), folder.filePath("Oxiv_manual.pdf"));
}

} // namespace
