// MainWindow over fake volumes, driven and read by object name.
#include "fakecards.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "qttest.h"
#include "verifybackup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

using testsupport::FakeCard;
using testsupport::FakeCards;
using testsupport::FakeFactory;
using testsupport::waitFor;

namespace {

FakeCard camera(const QByteArray& path, bool securityActive = false, int incompatibility = 0) {
    FakeCard card;
    card.path = path;
    card.label = "CAM01";
    card.securityActive = securityActive;
    card.incompatibility = incompatibility;
    return card;
}

// What a label puts on screen, however it reads markup.
QString shownText(const QLabel* label) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// What a button puts on screen: "&&" is an ampersand, a single '&' marks the shortcut and is not drawn.
QString shownText(const QAbstractButton* button) {
    const QString text = button->text();
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

// Puts the unsupported notice on one line, the card first.
class OneLineNotice : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "MainWindow") == 0 && QByteArray(source).startsWith("The following devices")) {
            return QStringLiteral("%2: %1");
        }
        return QString();
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    // modelGate, where given, is passed whenever the selected card's model is made.
    void open(const QList<FakeCard>& initial = {}, std::shared_ptr<testsupport::Gate> modelGate = {}) {
        cards->set(initial);
        window = std::make_unique<MainWindow>(new FakeFactory(cards), new FakeFactory(cards, std::move(modelGate)), 10);
    }

    template <typename T> T* child(const char* name) { return testsupport::child<T>(window.get(), name); }
    QString page() { return testsupport::page(window.get()); }
    bool waitForPage(const QString& name) {
        return waitFor([&] { return page() == name; });
    }
    QList<QToolButton*> cardButtons() { return child<QWidget>("devicesList")->findChildren<QToolButton*>(); }
    void selectCard(int index) {
        ASSERT_TRUE(waitFor([&] { return cardButtons().size() > index; }));
        const QString name = shownText(cardButtons().at(index));
        cardButtons().at(index)->click();
        // The page and the record on it come from the view model's thread.
        ASSERT_TRUE(waitFor([&] {
            return page() == "SelectedDevice" && shownText(child<QLabel>("labelSelectedDevPath")) == name;
        })) << page();
    }
    QAction* action(const char* name) { return child<QAction>(name); }

    std::shared_ptr<FakeCards> cards = std::make_shared<FakeCards>();
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowTest, FormTextsAndStartPage) {
    cards->closeGate();
    open();
    EXPECT_EQ(window->windowTitle(), "Quorvane Lumidra Camera Card Tool");
    EXPECT_EQ(window->size(), QSize(460, 281));
    EXPECT_EQ(child<QLabel>("labelSearching")->text(), "Searching for Quorvane Lumidra Camera Card");
    EXPECT_EQ(child<QLabel>("lblNoDevicesFound")->text(),
              "No device detected. Please plug in a Quorvane Lumidra Camera Card.");
    EXPECT_EQ(child<QLabel>("lblReadOnlyNotice")->text(),
              "All connected Lumidra Camera Card devices are READ ONLY. Even though they may appear writable, all "
              "changes will be reverted after power-cycling the Lumidra Camera Card.");
    EXPECT_EQ(action("actionReset_secure_memory")->text(), "Reset Lumidra Camera Card");
    EXPECT_FALSE(action("actionChangePin")->isVisible());
    EXPECT_TRUE(child<QPushButton>("btnWipeDevice")->isHidden());
    EXPECT_EQ(page(), "searching");

    cards->openGate();
    ASSERT_TRUE(waitForPage("noDevices"));
    // Nothing about a card is reachable.
    EXPECT_FALSE(action("actionDevice_Information")->isEnabled());
    EXPECT_FALSE(child<QMenu>("menuConfigure")->menuAction()->isVisible());
}

// A backup lies on this computer: its verification needs no card.
TEST_F(MainWindowTest, VerifyBackupOpensOnTheStoredBackupFolderWithoutACard) {
    QTemporaryDir settings;
    QTemporaryDir backups;
    ASSERT_TRUE(settings.isValid() && backups.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings("Quorvane", "Shutterkeep").setValue("BackupFolderPath", backups.path());
    open();
    ASSERT_TRUE(waitForPage("noDevices"));
    QAction* verifyBackup = action("actionVerifyBackup");
    ASSERT_TRUE(verifyBackup);
    EXPECT_EQ(verifyBackup->text(), "Verify Backup...");
    EXPECT_TRUE(verifyBackup->isEnabled());
    EXPECT_TRUE(child<QMenu>("menuHelp")->actions().contains(verifyBackup));

    QString shownFolder;
    // The dialog runs modally inside the trigger.
    QTimer::singleShot(0, [&] {
        VerifyBackup* dialog = nullptr;
        if (!waitFor([&] { return (dialog = qobject_cast<VerifyBackup*>(QApplication::activeModalWidget())); })) {
            ADD_FAILURE() << "no Verify Backup dialog";
            return;
        }
        auto* line = testsupport::child<QLineEdit>(dialog, "lineEditFolder");
        waitFor([&] { return !line->text().isEmpty(); });
        shownFolder = line->text();
        dialog->reject();
    });
    verifyBackup->trigger();
    EXPECT_EQ(shownFolder, QDir::toNativeSeparators(backups.path()));
}

TEST_F(MainWindowTest, UnsupportedNoticeNamesTheOtherTool) {
    open({testsupport::archiveCard("F:")});
    ASSERT_TRUE(waitForPage("noDevices"));
    auto* notice = child<QLabel>("lblUnsupportedDevices");
    ASSERT_TRUE(waitFor([&] { return !notice->text().isEmpty(); }));
    const QString expected = "The following devices were detected but are not supported by this application.\n"
                             "Please use the Quorvane Lumidra Archive Tool for your Lumidra Archive Card [F:].";
    EXPECT_EQ(notice->text(), expected);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(child<QLabel>("lblUnsupportedDevices_2")->text(), expected);

    // Gone again: hidden, the old text stays.
    cards->set({camera("E:")});
    ASSERT_TRUE(waitForPage("devicesList"));
    ASSERT_TRUE(waitFor([&] { return notice->isHidden(); }));
    EXPECT_TRUE(child<QLabel>("lblUnsupportedDevices_2")->isHidden());
}

TEST_F(MainWindowTest, SelectedCardPagePerSecurityState) {
    struct Case {
        bool securityActive;
        const char* buttonPage;
        const char* state;
    } cases[] = {{false, "inactiveSecurity", "Security inactive"}, {true, "activeSecurity", "Security active"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        open({camera("E:", c.securityActive)});
        selectCard(0);
        ASSERT_TRUE(waitFor([&] { return action("actionDevice_Information")->isEnabled(); }));
        EXPECT_EQ(child<QStackedWidget>("actionButtonRow")->currentWidget()->objectName(), c.buttonPage);
        EXPECT_EQ(child<QLabel>("labelSecureMemoryState")->text(), c.state);
        EXPECT_EQ(child<QLabel>("labelSelectedDevPath")->text(), "CAM01 (E:)");
        EXPECT_EQ(child<QMenu>("menuConfigure")->menuAction()->isVisible(), c.securityActive);
        EXPECT_FALSE(action("actionUnblockPin")->isVisible());
        EXPECT_FALSE(action("actionChangeAdminPin")->isVisible());
        EXPECT_EQ(action("actionFactoryReset")->isEnabled(), c.securityActive);
        EXPECT_TRUE(action("actionDevice_Information")->isEnabled());
        EXPECT_TRUE(child<QLabel>("labelAttackDetected")->isHidden());
        EXPECT_TRUE(child<QPushButton>("btnDownloadFiles")->isEnabled());

        child<QPushButton>("btnBack")->click();
        EXPECT_TRUE(waitFor([&] {
            return page() == "devicesList" && !action("actionDevice_Information")->isEnabled() &&
                   !child<QMenu>("menuConfigure")->menuAction()->isVisible();
        })) << page();
        window.reset();
    }
}

// The card's picture follows its form factor; before any card is chosen the
// label already has the size the pictures are shown at, so the hidden page
// weighs on the window as it will once shown.
TEST_F(MainWindowTest, SelectedCardShowsThePictureOfItsFormFactor) {
    struct Case {
        char formFactor;
        QSize picture;
    } cases[] = {{'L', {261, 332}}, {'N', {800, 1018}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formFactor);
        FakeCard card = camera("E:");
        card.formFactor = c.formFactor;
        open({card});
        auto* picture = child<QLabel>("labelSelectedDevImg");
        ASSERT_TRUE(waitForPage("devicesList"));
        EXPECT_EQ(picture->minimumSize(), QSize(78, 100));
        EXPECT_EQ(picture->maximumSize(), QSize(78, 100));

        selectCard(0);
        EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).size(), c.picture);
        EXPECT_EQ(picture->size(), QSize(78, 100));
        window.reset();
    }
}

TEST_F(MainWindowTest, IncompatibilityWarningDisablesDownload) {
    open({camera("E:", true, 0x2A)});
    selectCard(0);
    auto* warning = child<QLabel>("labelAttackDetected");
    EXPECT_FALSE(warning->isHidden());
    EXPECT_TRUE(warning->text().startsWith("Warning: an incompatibility (0x2a) with your recording system"));
    EXPECT_TRUE(warning->text().contains("security on your Lumidra Camera Card and use"));
    EXPECT_FALSE(child<QPushButton>("btnDownloadFiles")->isEnabled());
}

// A click on a button of the list shown before the last rescan hands the view
// model an older record of the card, which it replaces by the newer one; the
// page shows the newer one.
TEST_F(MainWindowTest, ChoiceFromAnOlderListShowsTheNewerRecord) {
    auto modelGate = std::make_shared<testsupport::Gate>();
    open({camera("E:", true), camera("G:", true)}, modelGate);
    ASSERT_TRUE(waitFor([&] { return cardButtons().size() == 2; }));
    // The view model's thread is held in making G:'s model, so the rescan's
    // list reaches it before the click on the list still shown.
    modelGate->close();
    cardButtons().at(1)->click();
    ASSERT_TRUE(waitFor([&] { return modelGate->someoneWaiting(); }));
    cards->set({camera("E:", true, 0x2A), camera("G:", true)});
    const int from = cards->scans();
    // The scan that began after the change has ended and sent its list.
    ASSERT_TRUE(waitFor([&] { return cards->scans() >= from + 2; }));
    ASSERT_EQ(cardButtons().size(), 2);
    cardButtons().at(0)->click();
    modelGate->open();

    auto* warning = child<QLabel>("labelAttackDetected");
    EXPECT_TRUE(waitFor([&] {
        return page() == "SelectedDevice" && child<QLabel>("labelSelectedDevPath")->text() == "CAM01 (E:)" &&
               !warning->isHidden();
    })) << page()
        << " " << child<QLabel>("labelSelectedDevPath")->text();
    EXPECT_TRUE(warning->text().startsWith("Warning: an incompatibility (0x2a)"));
    EXPECT_FALSE(child<QPushButton>("btnDownloadFiles")->isEnabled());
}

TEST_F(MainWindowTest, UnplugOfTheSelectedCardIsReported) {
    open({camera("E:"), camera("G:")});
    selectCard(1);

    testsupport::MessageBoxes boxes;
    cards->set({camera("E:")});
    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.shown[0].title, "Selected device status");
    EXPECT_EQ(boxes.shown[0].text, "The currently selected device has been removed!");
    EXPECT_EQ(boxes.shown[0].parent, window.get());
    ASSERT_TRUE(waitFor([&] { return page() == "devicesList" && cardButtons().size() == 1; })) << page();
}

TEST_F(MainWindowTest, NewCardBringsTheHiddenWindowUpAndRemovalDoesNot) {
    open();
    ASSERT_TRUE(waitForPage("noDevices"));
    window->close();
    EXPECT_TRUE(window->isHidden());

    cards->set({camera("E:")});
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && page() == "devicesList"; })) << page();

    window->close();
    cards->set({});
    ASSERT_TRUE(waitForPage("noDevices"));
    EXPECT_TRUE(window->isHidden());
}

// Started with "--background" while a card is already in.
TEST_F(MainWindowTest, FirstScanWithACardShowsTheNeverShownWindow) {
    open({camera("E:")});
    EXPECT_TRUE(window->isHidden());
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && page() == "devicesList"; })) << page();
}

TEST_F(MainWindowTest, BringToFrontRestoresFromMinimised) {
    open();
    window->showMinimized();
    window->bringToFront();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
}

// Labels and mount paths come from whoever formatted the card.
TEST_F(MainWindowTest, LabelsAndPathsAreShownAsTyped) {
    for (const char* label : {"<i>CAM", "R&D"}) {
        SCOPED_TRACE(label);
        FakeCard card = camera("E:");
        card.label = label;
        open({card});
        ASSERT_TRUE(waitFor([&] { return cardButtons().size() == 1; }));
        const QString expected = QString::fromUtf8(label) + " (E:)";
        EXPECT_EQ(shownText(cardButtons().at(0)), expected);
        EXPECT_TRUE(QKeySequence::mnemonic(cardButtons().at(0)->text()).isEmpty());
        selectCard(0);
        EXPECT_EQ(shownText(child<QLabel>("labelSelectedDevPath")), expected);
        window.reset();
    }

    // A translation may put the path first, where a label looks for markup.
    OneLineNotice translation;
    for (bool translated : {false, true}) {
        SCOPED_TRACE(translated ? "path first" : "English");
        if (translated) {
            QCoreApplication::installTranslator(&translation);
        }
        open({testsupport::archiveCard("/media/<b>R&D")});
        auto* notice = child<QLabel>("lblUnsupportedDevices");
        ASSERT_TRUE(waitFor([&] { return !notice->text().isEmpty(); }));
        const QString path = "Lumidra Archive Card [/media/<b>R&D]";
        for (const char* name : {"lblUnsupportedDevices", "lblUnsupportedDevices_2"}) {
            const QString shown = shownText(child<QLabel>(name));
            EXPECT_TRUE(translated ? shown.startsWith(path) : shown.endsWith(path + "."))
                << name << " " << shown.toStdString();
        }
        window.reset();
        QCoreApplication::removeTranslator(&translation);
    }
}

// On Linux a card's path is its mount folder; the label from its boot sector
// goes with it. However wide the names make the window, the notice keeps its
// distance from the buttons.
TEST_F(MainWindowTest, BootSectorLabelNamesTheCardAboveTheNotice) {
    QList<FakeCard> list;
    for (const char* label : {"LUMIDRA", "HOLIDAY2026"}) {
        FakeCard card = camera(QByteArray("/media/u/") + label);
        card.label.clear();
        card.bootLabel = label;
        list << card;
    }
    // With the notice about it below the read-only one, the page is at its fullest.
    list << testsupport::archiveCard("/media/u/ARCHIVE");
    open(list);
    window->show();
    ASSERT_TRUE(waitFor([&] { return cardButtons().size() == 2 && page() == "devicesList"; })) << page();
    EXPECT_EQ(shownText(cardButtons().at(0)), "LUMIDRA (/media/u/LUMIDRA)");
    EXPECT_EQ(shownText(cardButtons().at(1)), "HOLIDAY2026 (/media/u/HOLIDAY2026)");

    const auto* notice = child<QLabel>("lblReadOnlyNotice");
    // From the buttons' lower edge to the notice's first line, which is centred in the label.
    const auto gap = [&] {
        const QWidget* button = cardButtons().at(0);
        const int textTop = notice->mapTo(window.get(), QPoint(0, 0)).y() +
                            (notice->height() - notice->heightForWidth(notice->width())) / 2;
        return textTop - button->mapTo(window.get(), QPoint(0, button->height())).y();
    };
    // The layout follows a turn of the event loop later.
    EXPECT_TRUE(waitFor([&] { return gap() >= 18; })) << gap() << " at " << window->height();
}

TEST_F(MainWindowTest, FailedOpenNamesThePathAsTyped) {
    // No card answers at this path, so the login lets the folder be opened; the handler refuses it.
    open({camera("/media/<i>R&D", true)});
    selectCard(0);
    ASSERT_TRUE(waitFor([&] { return child<QPushButton>("btnViewFiles")->isEnabled(); }));
    QObject refuser;
    QDesktopServices::setUrlHandler("file", &refuser, "noSuchSlot");
    testsupport::MessageBoxes boxes;
    child<QPushButton>("btnViewFiles")->click();
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.shown[0].title, "Error Opening the Device");
    ASSERT_EQ(boxes.shown[0].text, "Failed to open /media/<i>R&D");
    EXPECT_EQ(boxes.shown[0].format, Qt::PlainText);
}

// Without a model of its own, the selected card offers no action at all.
TEST_F(MainWindowTest, CardWithoutModelHasItsActionsDisabled) {
    FakeCard broken = camera("F:", true);
    broken.modelFails = true;
    open({camera("E:", true), broken});
    const auto actionsEnabled = [&] {
        QList<bool> enabled;
        for (const char* name : {"btnViewFiles", "btnDownloadFiles"}) {
            enabled << child<QPushButton>(name)->isEnabled();
        }
        for (const char* name : {"actionDeactivateSecureMemory", "actionFactoryReset", "actionDevice_Information"}) {
            enabled << action(name)->isEnabled();
        }
        return enabled;
    };
    const QList<bool> none = {false, false, false, false, false};
    const QList<bool> all = {true, true, true, true, true};

    selectCard(0);
    EXPECT_TRUE(waitFor([&] { return actionsEnabled() == all; })) << ::testing::PrintToString(actionsEnabled());
    child<QPushButton>("btnBack")->click();
    ASSERT_TRUE(waitForPage("devicesList"));
    selectCard(1);
    // The page shows the record once both the record and the missing model have arrived.
    ASSERT_TRUE(waitFor([&] {
        return child<QLabel>("labelSelectedDevPath")->text() == "CAM01 (F:)" && actionsEnabled() == none;
    })) << ::testing::PrintToString(actionsEnabled());
}

OXIV_QT_TEST_MAIN
