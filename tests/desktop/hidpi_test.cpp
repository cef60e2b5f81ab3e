// The main window on a screen scaled by 2, as the program sets Qt up: sharp
// pictures, notices shown whole, and buttons as wide as their German texts.
#include "../views/fakecards.h"
#include "mainwindow.h"
#include "qttest.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

namespace {

// The incompatibility value is not zero, which is what the warning test needs; security is active
// as well, as on a card in use.
testsupport::FakeCard incompatibleCard() {
    testsupport::FakeCard card;
    card.path = "E:";
    card.label = "CAM01";
    card.securityActive = true;
    card.incompatibility = 0x2A;
    return card;
}

TEST(HiDpi, PicturesComeFromTheirDoubleSizeVariants) {
    // Without the scale that main sets, the size checks below would compare against the wrong
    // factor, so the test stops here.
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    for (const char* name : {":/app_icon", ":/icons/arrow_left_black_64x96.png", ":/icons/check_circle_60x60.png",
                             ":/icons/attention_circle_60x60.png"}) {
        const QIcon icon(QString::fromLatin1(name));
        // An icon that failed to load has no sizes, and value(0) then gives an empty size instead
        // of reading past the list.
        const QSize logical = icon.availableSizes().value(0);
        ASSERT_FALSE(logical.isEmpty()) << name;
        const QPixmap pixmap = icon.pixmap(logical);
        // A 60x60 picture must come back as 120x120 pixels with a ratio of 2, which still draws as
        // 60x60. The plain variant alone would give 60x60 pixels, since QIcon does not enlarge
        // pictures.
        EXPECT_EQ(pixmap.size(), logical * 2) << name;
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0) << name;
    }
}

TEST(HiDpi, IncompatibilityWarningIsShownWhole) {
    auto cards = std::make_shared<testsupport::FakeCards>();
    cards->set({incompatibleCard()});
    MainWindow window(new testsupport::FakeFactory(cards), new testsupport::FakeFactory(cards), 10);
    window.show();
    // The buttons are looked up anew on each call, because the list is filled some time after the
    // window is shown.
    auto buttons = [&] { return window.findChild<QWidget*>("devicesList")->findChildren<QToolButton*>(); };
    ASSERT_TRUE(testsupport::waitFor([&] { return !buttons().isEmpty(); }));
    buttons().at(0)->click();
    auto* warning = window.findChild<QLabel*>("labelAttackDetected");
    ASSERT_NE(warning, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return warning->isVisible(); }));
    // Becoming visible can leave layout work queued; it has to run before the label is measured.
    QCoreApplication::processEvents();
    // heightForWidth gives the height the wrapped text needs at the label's present width. A
    // smaller label would cut off lines.
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()))
        << warning->width() << "x" << warning->height() << " in a window of " << window.width() << "x"
        << window.height();
}

TEST(HiDpi, ButtonsFitTheirGermanTexts) {
    QTranslator german;
    ASSERT_TRUE(german.load(qEnvironmentVariable("OXIV_BIN_DIR") + "/lang.de.qm"));
    // The translator goes in before the window is built, so that the texts are German from the
    // start. The inner block destroys the window before the translator is removed again, and the
    // translator itself outlives both.
    QCoreApplication::installTranslator(&german);
    {
        auto cards = std::make_shared<testsupport::FakeCards>();
        MainWindow window(new testsupport::FakeFactory(cards), new testsupport::FakeFactory(cards), -1);
        const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        for (const QPushButton* button : buttons) {
            // A maximum width below the size hint would clip the text however wide the window is.
            EXPECT_GE(button->maximumWidth(), button->sizeHint().width())
                << button->objectName().toStdString() << ": " << button->text().toStdString();
        }
    }
    QCoreApplication::removeTranslator(&german);
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::runQtTests(argc, argv, [] {
        // Qt takes in the scale factor and the scaling attribute while the application object is
        // created; set later, they would have no effect on it.
        qputenv("QT_SCALE_FACTOR", "2");
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    });
}
