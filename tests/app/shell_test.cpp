// Start-up rules: "--background", the translation lookup and its warnings,
// and what a click on the tray icon does.
#include "../views/fakecards.h"
#include "mainwindow.h"
#include "qttest.h"
#include "shell.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

struct BackgroundCase {
    QStringList arguments;
    bool hidden;
};

// The first entry is the program name, so the option has to be the second of exactly two. Another
// letter case, a single dash, or a further argument before or after it leaves the window shown.
TEST(Shell, BackgroundOnlyAsTheSoleExactArgument) {
    const BackgroundCase cases[] = {
        {{"Oxiv", "--background"}, true},       {{"Oxiv"}, false},
        {{"Oxiv", "--Background"}, false},      {{"Oxiv", "--background", "x"}, false},
        {{"Oxiv", "x", "--background"}, false}, {{"Oxiv", "-background"}, false},
    };
    for (const BackgroundCase& c : cases) {
        EXPECT_EQ(startsInBackground(c.arguments), c.hidden) << c.arguments.join(' ').toStdString();
    }
}

// Global because a Qt message handler is a plain function that cannot carry an object with it.
// SetUp empties it for the next test.
QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Other message types are dropped here and not passed to the previous handler, so nothing is
    // printed while this one is installed.
    if (type == QtWarningMsg) {
        g_warnings << message;
    }
}

// Runs the lookup in a working directory of its own, collecting the warnings.
class TranslationsTest : public ::testing::Test {
protected:
    // The lookup finds program translations in the current directory, so an empty folder of its
    // own means that a test sees just the files it put there. The old directory is noted before
    // the change, for TearDown.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        g_warnings.clear();
    }
    // Runs before the members are destroyed: the application lets go of the translators while they
    // still exist, and the process leaves the temporary folder before that is deleted.
    void TearDown() override {
        QCoreApplication::removeTranslator(&qtTranslator);
        QCoreApplication::removeTranslator(&appTranslator);
        QDir::setCurrent(previous);
    }
    // Any valid message file does; Qt's own German one is at hand.
    void provideAppTranslation(const QString& fileName) {
        const QString source = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm";
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // without the file.
        ASSERT_TRUE(QFile::copy(source, dir.filePath(fileName))) << source.toStdString();
    }
    void load(const char* locale) {
        // The handler is swapped just around the lookup, so warnings from elsewhere in a test do
        // not change the count.
        QtMessageHandler old = qInstallMessageHandler(collect);
        loadTranslations(QLocale(locale), qtTranslator, appTranslator);
        qInstallMessageHandler(old);
    }

    QTemporaryDir dir;
    QString previous;
    QTranslator qtTranslator;
    QTranslator appTranslator;
};

TEST_F(TranslationsTest, NoAppTranslationMeansNoTranslatorAtAll) {
    provideAppTranslation("lang.fr.qm");
    load("de_DE");
    // Exactly one warning: the French file does not serve a German locale, and the lookup ends
    // there. Qt's own German catalogue exists, since the French file is a copy of it, yet it is
    // not loaded either, so German buttons never appear in an English program.
    ASSERT_EQ(g_warnings.size(), 1);
    EXPECT_EQ(g_warnings[0], "No app translation available for current locale ( \"de_DE\" ), using default (English).");
    EXPECT_TRUE(appTranslator.isEmpty());
    EXPECT_TRUE(qtTranslator.isEmpty());
}

TEST_F(TranslationsTest, LanguageFileServesARegionalLocale) {
    // The file carries only the language. For "de_CH" the name "lang.de.qm" is enough, without a
    // warning about the missing region.
    provideAppTranslation("lang.de.qm");
    load("de_CH");
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
    EXPECT_FALSE(appTranslator.isEmpty());
    EXPECT_FALSE(qtTranslator.isEmpty());
}

TEST_F(TranslationsTest, MissingQtTranslationKeepsTheAppTranslation) {
    // The file name decides the language, not the content, which is still Qt's German catalogue.
    // The test relies on the Qt installation having no Swahili catalogue.
    provideAppTranslation("lang.sw.qm");
    load("sw_KE");
    const QString directory = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    ASSERT_EQ(g_warnings.size(), 1);
    // Compared as a whole, doubled spaces and quotes included, so a change of wording in the
    // program has to be repeated here.
    EXPECT_EQ(g_warnings[0], "No QT translation available in  \"" + directory +
                                 "\"  for current locale ( \"sw_KE\" ), using default (English).");
    EXPECT_FALSE(appTranslator.isEmpty());
    EXPECT_TRUE(qtTranslator.isEmpty());
}

// Owned by the application object and consulted as the program does: Qt's
// catalogue answers Qt's own texts, the program's file its own.
TEST_F(TranslationsTest, InstalledTranslationsBelongToTheApplication) {
    provideAppTranslation("lang.de.qm");
    QtMessageHandler old = qInstallMessageHandler(collect);
    const InstalledTranslations installed = installTranslations(*QCoreApplication::instance(), QLocale("de_DE"));
    qInstallMessageHandler(old);
    ASSERT_TRUE(installed.app && installed.qt);
    EXPECT_EQ(installed.app->parent(), QCoreApplication::instance());
    EXPECT_EQ(installed.qt->parent(), QCoreApplication::instance());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    // Deleting a QTranslator also takes it out of the application, so the lookup below falls back
    // to the source text "Cancel". It also clears the way for the check at the end that no
    // translator is left.
    delete installed.app;
    delete installed.qt;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");

    // With the file gone the same call must give two null pointers, and must not leave an unused
    // translator behind as a child of the application.
    QDir(dir.path()).remove("lang.de.qm");
    const InstalledTranslations none = installTranslations(*QCoreApplication::instance(), QLocale("de_DE"));
    EXPECT_FALSE(none.app || none.qt);
    EXPECT_TRUE(QCoreApplication::instance()->findChildren<QTranslator*>().isEmpty());
}

TEST(Shell, TrayActivationRaisesTheWindowExceptForTheMenu) {
    auto cards = std::make_shared<testsupport::FakeCards>();
    MainWindow window(new testsupport::FakeFactory(cards), new testsupport::FakeFactory(cards), -1);
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        bool shown;
    } cases[] = {
        {QSystemTrayIcon::Context, false},    {QSystemTrayIcon::Trigger, true}, {QSystemTrayIcon::DoubleClick, true},
        {QSystemTrayIcon::MiddleClick, true}, {QSystemTrayIcon::Unknown, true},
    };
    for (const auto& c : cases) {
        // Hidden again for each case, as the case before may have shown the window. Context is the
        // click that asks for the icon's menu, so that one must leave it hidden.
        window.hide();
        onTrayActivated(window, c.reason);
        EXPECT_EQ(window.isVisible(), c.shown) << int(c.reason);
    }
}

struct TrayRecord {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon icon;
};

// No download runs here: the test emits the window's signal itself and records what would be
// handed to the tray. The same two signals are sent with the window in front and again after it is
// closed, so the window's state is the one difference.
TEST(Shell, DownloadEndIsToldInTheTrayOnlyWhileNoWindowIsInFront) {
    auto cards = std::make_shared<testsupport::FakeCards>();
    MainWindow window(new testsupport::FakeFactory(cards), new testsupport::FakeFactory(cards), -1);
    QList<TrayRecord> shown;
    connectDownloadMessages(window,
                            [&shown](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon) {
                                shown.append({title, text, icon});
                            });

    window.bringToFront();
    // Activation comes through the event loop. Without the wait the signals could be sent while no
    // window is active, and messages would rightly be recorded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    emit window.downloadEnded(true);
    emit window.downloadEnded(false);
    EXPECT_TRUE(shown.isEmpty());

    // In the tray, as after the window's close button.
    window.close();
    // Losing the active state takes events as well, so the second half waits until no window of
    // the program is active.
    ASSERT_TRUE(testsupport::waitFor([] { return QApplication::activeWindow() == nullptr; }));
    emit window.downloadEnded(true);
    emit window.downloadEnded(false);
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].title, "Download Complete");
    EXPECT_EQ(shown[0].text, "The files have been copied and verified, and the card has been wiped.");
    EXPECT_EQ(shown[0].icon, QSystemTrayIcon::Information);
    EXPECT_EQ(shown[1].title, "Download Failed");
    EXPECT_TRUE(shown[1].text.contains("nothing has been wiped")) << shown[1].text.toStdString();
    EXPECT_EQ(shown[1].icon, QSystemTrayIcon::Warning);
}

} // namespace

OXIV_QT_TEST_MAIN
