/*
 * Builds the About dialog and checks the texts, sizes and flags of the child widgets it finds by
 * object name. The fixture sends user-scope settings to a temporary folder before the test body
 * runs, so a stored homepage host reaches that test's dialog and no later one. Order matters:
 * settings are written and a translator installed before the dialog is built, and the texts are
 * read from the finished widgets.
 */
#include "about.h"
#include "qttest.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// Matches a percent sign and a digit, such as "%1", which is what QString::arg leaves in a text
// when no value was supplied for that place.
const QRegularExpression PLACEHOLDER(QStringLiteral("%\\d"));

class AboutTest : public testing::Test {
protected:
    void SetUp() override {
        // setPath does not affect QSettings objects that already exist, so it has to run before a
        // test builds a dialog or a QSettings of its own.
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    }

    static QString title(const About& about) { return about.findChild<QLabel*>("lblTitle")->text(); }
    static QString licence(const About& about) { return about.findChild<QTextEdit*>("licenseText")->toPlainText(); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(AboutTest, FormAsBuilt) {
    About about;
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.size(), QSize(400, 300));
    EXPECT_FALSE(about.windowIcon().isNull());
    // Qt 5 gives a dialog this title bar button by default, so the flag is absent only if it has
    // been taken away.
    EXPECT_FALSE(about.windowFlags() & Qt::WindowContextHelpButtonHint);

    auto* image = about.findChild<QLabel*>("lblImage");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixmap(Qt::ReturnByValue).size(), QSize(48, 48));

    auto* text = about.findChild<QTextEdit*>("licenseText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());

    auto* buttons = about.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_TRUE(buttons->centerButtons());
    about.show();
    buttons->button(QDialogButtonBox::Ok)->click();
    // A dialog's result starts as 0, which is Rejected, so Accepted proves that the click on OK
    // reached the dialog.
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST_F(AboutTest, TitleShowsNameVersionAndHomepageAsLinkAndText) {
    About about;
    const QString text = title(about);
    EXPECT_TRUE(text.contains("Quorvane Lumidra Camera Card Tool"));
    EXPECT_TRUE(text.contains("Version: v1.2.0-z6udi2va"));
    EXPECT_TRUE(text.contains("<a href=\"www.quorvane.com\">"));
    // Once inside the href and once as the visible link text.
    EXPECT_EQ(text.count("www.quorvane.com"), 2);
    EXPECT_TRUE(text.contains("#007af4"));
    EXPECT_FALSE(text.contains(PLACEHOLDER));
    EXPECT_FALSE(about.findChild<QLabel*>("lblTitle")->openExternalLinks());
}

TEST_F(AboutTest, HomepageComesFromSettingAndIsEscaped) {
    // The quote and the bracket would end the href attribute and "<b>" would open a tag. Escaped,
    // the tail reads &quot;&gt;&lt;b&gt;x, and it must do so both in the link target and in the
    // visible text.
    QSettings("Quorvane", "Shutterkeep").setValue("HomepageHost", "home.example.org\"><b>x");
    About about;
    const QString text = title(about);
    EXPECT_EQ(text.count("home.example.org&quot;&gt;&lt;b&gt;x"), 2);
    EXPECT_FALSE(text.contains("<b>"));
}

TEST_F(AboutTest, LicenceHasEveryPlaceholderFilled) {
    About about;
    const QString text = licence(about);
    EXPECT_FALSE(text.contains(PLACEHOLDER)) << text.toStdString();
    // An empty or cut-off text would pass the placeholder check above, so a minimum length is
    // needed too.
    EXPECT_GT(text.size(), 5000);
    for (const char* value : {"Quorvane Lumidra Camera Card Tool", "Oxiv", "Quorvane Lumidra Camera Card",
                              "Lumidra Camera Card", "Quorvane AG", "(“Quorvane”)"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(value))) << value;
    }
}

// A translation that drops or mistypes a placeholder would show "%" and a digit.
TEST_F(AboutTest, GermanTranslationFillsEveryPlaceholder) {
    QTranslator translator;
    if (!translator.load(QStringLiteral(OXIV_TEST_BIN_DIR "/lang.de.qm"))) {
        GTEST_SKIP() << "lang.de.qm not built";
    }
    QCoreApplication::installTranslator(&translator);
    {
        // The inner scope ends the dialog before the translator is removed. The checks in it are
        // EXPECTs, so the removal runs even when one of them fails.
        About about;
        EXPECT_EQ(about.windowTitle(), QString::fromUtf8("Über"));
        EXPECT_TRUE(title(about).contains("Version: v1.2.0-z6udi2va"));
        EXPECT_EQ(title(about).count("www.quorvane.com"), 2);
        EXPECT_FALSE(title(about).contains(PLACEHOLDER));
        const QString text = licence(about);
        EXPECT_TRUE(text.contains("Lizenzvertrag"));
        EXPECT_FALSE(text.contains(PLACEHOLDER)) << text.toStdString();
        EXPECT_TRUE(text.contains("Quorvane AG"));
    }
    QCoreApplication::removeTranslator(&translator);
}

OXIV_QT_TEST_MAIN
