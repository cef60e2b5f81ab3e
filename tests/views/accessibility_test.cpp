// Every window as a screen reader and a keyboard meet it: the names and
// descriptions its accessibility interfaces give, the tab order of each page,
// and what Enter and Escape do. Dialogs work on the simulated card.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "about.h"
#include "activatememory.h"
#include "deactivatememory.h"
#include "deviceinfodialog.h"
#include "devicemodelimpl.h"
#include "dialogdriver.h"
#include "download.h"
#include "factoryresetdialog.h"
#include "fakecards.h"
#include "login.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "qttest.h"
#include "verifybackup.h"

#include <QAccessible>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>
#include <vector>

using testsupport::FakeCard;
using testsupport::FakeCards;
using testsupport::FakeFactory;
using testsupport::SimCard;
using testsupport::waitFor;

namespace {

// The values double as indexes into the array in windowName(). A new window also needs a case in
// Fixture::open() and an entry in the list of the first test.
enum class Window { Login, Activate, Deactivate, FactoryReset, DeviceInfo, About, Download, VerifyBackup };

const char* windowName(Window which) {
    // Kept in the order of the enumerators: DeviceInfo is 4 and so gives "DeviceInfoDialog". A
    // name out of place would label failures with the wrong window.
    static const char* const names[] = {
        "Login", "ActivateMemory", "DeactivateMemory", "FactoryResetDialog", "DeviceInfoDialog",
        "About", "Download",       "VerifyBackup"};
    return names[static_cast<int>(which)];
}

// A card in the state each window expects, and a folder to back it up into.
class Fixture {
public:
    explicit Fixture(Window which) {
        // Activation needs a card that has no PIN yet; the other windows get one already activated
        // with "1234", the PIN the steps below type.
        if (which != Window::Activate) {
            EXPECT_EQ(sim.activate("1234"), 0);
        }
        // The activation above has sent commands of its own. Without this, the cases that expect
        // no command at all would find those in the log.
        sim.card.clearCommandLog();
        // Points the user's settings at a temporary folder, so that a test neither reads nor
        // changes the real ones. It has to come before a QSettings object is made, since setPath()
        // does not affect existing ones.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        QSettings("Quorvane", "Shutterkeep").setValue("BackupFolderPath", backup.path());
        // One small unprotected recording gives the download something to copy.
        QFile file(source.filePath("clip.mp4"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("frames") == 6);
    }

    // The caller owns the dialog and must destroy it before the fixture, whose model and folders
    // it works on. The tests get this by declaring the dialog after the fixture.
    std::unique_ptr<QDialog> open(Window which) {
        switch (which) {
        case Window::Login:
            return std::make_unique<Login>(model);
        case Window::Activate:
            return std::make_unique<ActivateMemory>(model);
        case Window::Deactivate:
            return std::make_unique<DeactivateMemory>(model);
        case Window::FactoryReset:
            return std::make_unique<FactoryResetDialog>(model);
        case Window::DeviceInfo:
            return std::make_unique<DeviceInfoDialog>(model);
        case Window::About:
            return std::make_unique<About>();
        case Window::Download:
            return std::make_unique<Download>(source.path(), model);
        case Window::VerifyBackup:
            return std::make_unique<VerifyBackup>(backup.path());
        }
        // Reached only for a value outside the enumeration, as each enumerator returns above.
        return nullptr;
    }

    // Makes the next copy meet data the card still protects.
    void protectSource() {
        QFile file(source.filePath("locked.mp4"));
        // The text is the 16 byte marker that stands in place of file data while the card is
        // locked. The file must be written before the download starts.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("*PROTECTED DATA*") == 16);
    }

    // Members are built in this order and destroyed in reverse, so the simulated card is there
    // before the model and outlives it.
    SimCard sim;
    std::shared_ptr<DeviceModelImpl> model = std::make_shared<DeviceModelImpl>(QByteArray("e:"));
    QTemporaryDir settings;
    QTemporaryDir source;
    QTemporaryDir backup;
};

void showActive(QWidget* window) {
    window->show();
    // Key events and focus depend on the window being active, so the tests wait for that before
    // they press anything. The wait gives up after a timeout, which is recorded as a failure
    // without stopping the test.
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

// Switches every stacked widget above the page to it.
void showPage(QWidget* page) {
    // Climbs from the page towards the window. Wherever the parent is a stack, the widget reached
    // so far is one of its pages and becomes the current one, so a page in a nested stack gets its
    // outer page shown too. A null page changes nothing.
    for (QWidget* widget = page; widget && widget->parentWidget(); widget = widget->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget())) {
            stack->setCurrentWidget(widget);
        }
    }
}

QString pageOf(QWidget* window) {
    return testsupport::page(window);
}

// "name" is a widget, "box.Ok" and "box.Cancel" the buttons of a button box.
QWidget* resolve(QWidget* window, const QString& id) {
    // "loginButtonBox.Ok" splits into the box's name and "Ok"; any other word after the dot
    // selects Cancel. The result is null when the widget, the box or that button does not exist,
    // so callers have to check it or compare it through describe().
    const QStringList parts = id.split('.');
    if (parts.size() == 1) {
        return window->findChild<QWidget*>(id);
    }
    auto* box = window->findChild<QDialogButtonBox*>(parts[0]);
    if (!box) {
        return nullptr;
    }
    return box->button(parts[1] == "Ok" ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
}

QString describe(QWidget* widget) {
    if (!widget) {
        return "no widget";
    }
    // This text also serves as a control's identity when focus is compared: class, object name
    // and, for buttons, the caption. The caption tells Ok from Cancel in a box whose buttons have
    // no object names. Two controls that agree in all three count as the same.
    QString text = QString::fromLatin1(widget->metaObject()->className()) + ' ' + widget->objectName();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text += " \"" + button->text() + '"';
    }
    return text;
}

// Everything a screen reader reaches from the window; a focusable control
// without a name or a description is a failure.
void walk(QAccessibleInterface* node, QSet<QObject*>* seen, QStringList* failures) {
    // An invisible node ends the descent, so whatever lies below a hidden page is left out. That
    // is why unnamedControls() shows each page before it walks.
    if (!node || node->state().invisible) {
        return;
    }
    if (node->state().focusable) {
        // Recorded whether or not the texts are there, so that a control lacking a name is not
        // reported as unreached as well.
        seen->insert(node->object());
        // Null when the node stands for something other than a widget; describe() then answers "no
        // widget".
        auto* widget = qobject_cast<QWidget*>(node->object());
        if (node->text(QAccessible::Name).trimmed().isEmpty()) {
            failures->append("no name: " + describe(widget));
        }
        if (node->text(QAccessible::Description).trimmed().isEmpty()) {
            failures->append("no description: " + describe(widget));
        }
    }
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), seen, failures);
    }
}

// Every page of every stacked widget in turn; every control the keyboard can
// reach must also be met by the walk, so a gap in the tree cannot hide one.
QStringList unnamedControls(QWidget* window) {
    QStringList failures;
    QList<QWidget*> pages;
    // Finds nested stacks as well, so an inner page is visited in its own right and showPage()
    // brings up the pages around it.
    for (auto* stack : window->findChildren<QStackedWidget*>()) {
        for (int i = 0; i < stack->count(); ++i) {
            pages << stack->widget(i);
        }
    }
    // A dialog without stacked widgets is checked as a single page, the window itself.
    if (pages.isEmpty()) {
        pages << window;
    }
    for (QWidget* page : pages) {
        showPage(page);
        QSet<QObject*> seen;
        QStringList found;
        // Starts at the window and not at the page, so controls outside the stack are checked
        // together with each page. The set is new for each page and holds only what was reachable
        // while that page was shown.
        walk(QAccessible::queryAccessibleInterface(window), &seen, &found);
        for (auto* widget : window->findChildren<QWidget*>()) {
            // Tests the Tab bit alone: StrongFocus contains it and passes, ClickFocus does not.
            // Widgets on hidden pages are left out, since the walk rightly skips them.
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && !seen.contains(widget)) {
                found << "not reached: " + describe(widget);
            }
        }
        for (const QString& failure : found) {
            failures << page->objectName() + ": " + failure;
        }
    }
    // Controls that describe() cannot tell apart give the same line for a page, which is kept
    // once.
    failures.removeDuplicates();
    return failures;
}

// The keyboard's way from the focused control, once round.
QStringList tabCycle(QWidget* window, int steps) {
    QStringList visited;
    for (int i = 0; i < steps; ++i) {
        // The focus is noted before Tab is pressed, so the first entry is the starting control:
        // four steps over three controls give first, second, third, first. With no focus the entry
        // is "no widget" and the key goes to the window.
        QWidget* focus = window->focusWidget();
        visited << describe(focus);
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
    }
    return visited;
}

// Reading order: rows from top to bottom, in a row from left to right.
bool readsBefore(QWidget* a, QWidget* b) {
    // Both rectangles are taken in window coordinates, because controls in different containers
    // have positions relative to different parents.
    const QRect ra(a->mapTo(a->window(), QPoint()), a->size());
    const QRect rb(b->mapTo(b->window(), QPoint()), b->size());
    // A row ends before the next begins: a control at y 10 to 29 comes before one at y 40 to 59,
    // wherever they stand horizontally.
    if (ra.bottom() < rb.top()) {
        return true;
    }
    // Here the first control is not wholly above the second. If it is wholly below, the answer is
    // false; otherwise they overlap vertically and count as one row, as with y 10 to 29 and y 15
    // to 34, and the smaller left edge comes first.
    return !(rb.bottom() < ra.top()) && ra.left() < rb.left();
}

// Tab must visit exactly these controls, in the order the layout shows them,
// and come back round.
void expectTabCycle(QWidget* window, const QStringList& ids) {
    QList<QWidget*> controls;
    QStringList expected;
    for (const QString& id : ids) {
        QWidget* widget = resolve(window, id);
        // A failed ASSERT leaves only this helper, so the calling test goes on to its next
        // statement. It also guards the uses of the widget below.
        ASSERT_TRUE(widget && widget->isVisible()) << id.toStdString();
        controls << widget;
        expected << describe(widget);
    }
    // Checks the list itself against the layout, neighbour by neighbour. A Tab order that matches
    // the list but jumps about on the screen still fails.
    for (int i = 1; i < controls.size(); ++i) {
        EXPECT_TRUE(readsBefore(controls[i - 1], controls[i]))
            << expected[i - 1].toStdString() << " is not laid out before " << expected[i].toStdString();
    }
    controls.first()->setFocus(Qt::TabFocusReason);
    // The first control is expected again at the end, so three ids make four steps. An extra
    // control in the cycle shifts the sequence and shows up as a difference.
    expected << expected.first();
    EXPECT_EQ(tabCycle(window, expected.size()), expected);
}

// Keys as the keyboard sends them: to the focused control, else the window.
void press(QWidget* window, Qt::Key key) {
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, key);
}

void type(QWidget* window, const QString& text) {
    QWidget* focus = window->focusWidget();
    // Typing has no fallback to the window as press() has: text without a focused field would be
    // lost, so it is a failure. The ASSERT ends only this helper.
    ASSERT_TRUE(focus) << "nothing has the focus";
    QTest::keyClicks(focus, text);
}

} // namespace

TEST(AccessibilityTest, EveryFocusableControlOfEveryDialogHasANameAndADescription) {
    for (Window which : {Window::Login, Window::Activate, Window::Deactivate, Window::FactoryReset, Window::DeviceInfo,
                         Window::About, Window::Download, Window::VerifyBackup}) {
        SCOPED_TRACE(windowName(which));
        // A new card and new folders for each window, so that nothing one dialog did can change
        // what the next one shows.
        Fixture fixture(which);
        std::unique_ptr<QDialog> dialog = fixture.open(which);
        showActive(dialog.get());
        EXPECT_EQ(unnamedControls(dialog.get()), QStringList());
    }
}

TEST(AccessibilityTest, EveryPageOfTheMainWindowNamesItsControls) {
    auto cards = std::make_shared<FakeCards>();
    FakeCard secured;
    secured.path = "F:";
    secured.label = "CAM01";
    secured.securityActive = true;
    FakeCard plain = secured;
    plain.path = "G:";
    plain.securityActive = false;
    // Three cards are set, yet the test waits for exactly two buttons: the archive card must not
    // add a button to the list.
    cards->set({secured, plain, testsupport::archiveCard("H:")});
    MainWindow window(new FakeFactory(cards), new FakeFactory(cards), 10);
    showActive(&window);
    // Searches anew at each call, so the wait below sees buttons that are added after the window
    // is shown.
    auto cardButtons = [&] { return window.findChild<QWidget*>("devicesList")->findChildren<QToolButton*>(); };
    ASSERT_TRUE(waitFor([&] { return cardButtons().size() == 2; }));
    // Selects a card first, so the window's pages are checked after a device has been chosen.
    cardButtons().first()->click();
    ASSERT_TRUE(waitFor([&] { return pageOf(&window) == "SelectedDevice"; }));
    EXPECT_EQ(unnamedControls(&window), QStringList());
}

TEST(AccessibilityTest, TabFollowsTheLayoutOfTheMainWindow) {
    auto cards = std::make_shared<FakeCards>();
    FakeCard first;
    first.path = "F:";
    first.label = "CAM01";
    first.securityActive = true;
    FakeCard second = first;
    second.path = "G:";
    cards->set({first, second});
    MainWindow window(new FakeFactory(cards), new FakeFactory(cards), 10);
    showActive(&window);
    auto cardButtons = [&] { return window.findChild<QWidget*>("devicesList")->findChildren<QToolButton*>(); };
    // A button added to the list is shown a turn of the event loop later.
    ASSERT_TRUE(waitFor([&] {
        const QList<QToolButton*> buttons = cardButtons();
        return buttons.size() == 2 && buttons[0]->isVisible() && buttons[1]->isVisible();
    }));
    // The ids below are looked up by object name, and describe() needs the names to tell apart two
    // buttons of the same class that share a label.
    cardButtons()[0]->setObjectName("firstCard");
    cardButtons()[1]->setObjectName("secondCard");
    expectTabCycle(&window, {"firstCard", "secondCard"});
    cardButtons()[0]->click();
    // Waits for the button as well as for the page, because Tab passes over a disabled control and
    // the cycle would come out shorter.
    ASSERT_TRUE(waitFor([&] {
        return pageOf(&window) == "SelectedDevice" && window.findChild<QWidget*>("btnViewFiles")->isEnabled();
    }));
    expectTabCycle(&window, {"btnBack", "btnViewFiles", "btnDownloadFiles"});
}

// The table lists each page's controls.
TEST(AccessibilityTest, TabFollowsTheLayoutOnEveryPage) {
    struct Case {
        Window window;
        // Object name of the page to show; empty leaves the dialog as it opens.
        const char* page;
        QStringList controls;
    };
    // Pages are brought up directly, without the steps that lead to them, so each row stands
    // alone. A control that is disabled in that state must not be listed, since Tab skips it.
    const std::vector<Case> cases = {
        {Window::Login, "LoginWidget", {"lineEditPin", "loginButtonBox.Ok", "loginButtonBox.Cancel"}},
        {Window::Login, "LoginSuccess", {"successButtonBox.Ok"}},
        {Window::Activate, "activateDialog", {"buttonBox.Ok", "buttonBox.Cancel"}},
        {Window::Activate,
         "setPinAndAdminPin",
         {"lineEditPin", "lineEditReEnterPin", "buttonBoxActivate.Ok", "buttonBoxActivate.Cancel"}},
        {Window::Deactivate, "", {"lineEditPin", "buttonBox.Ok", "buttonBox.Cancel"}},
        {Window::FactoryReset, "", {"buttonBox.Ok", "buttonBox.Cancel"}},
        {Window::DeviceInfo, "", {"lblDeviceInfo", "buttonBox.Ok"}},
        {Window::About, "", {"licenseText", "buttonBox.Ok"}},
        {Window::Download,
         "pickFolder",
         // The second folder's Clear is disabled while there is none.
         {"lineEditDownloadFolder", "btnFolderPicker", "lineEditSecondFolder", "btnSecondFolderPicker",
          "buttonBoxDownloadFolder.Ok", "buttonBoxDownloadFolder.Cancel"}},
        {Window::Download, "login", {"lineEditPin", "loginButtonBox.Ok", "loginButtonBox.Cancel"}},
        {Window::Download, "downloadInProgress", {"btnBoxCancelDownload.Cancel"}},
        {Window::Download, "finishedWithErrors", {"plainTextEditErrors", "btnBoxError.Ok"}},
        {Window::Download, "canceled", {"btnBoxCanceled.Ok"}},
        {Window::Download, "finishedSuccessfully", {"btnOpenDownloadFolder", "btnVerifyBackup", "btnBoxSuccess.Ok"}},
        {Window::VerifyBackup,
         "pickFolder",
         {"lineEditFolder", "btnFolderPicker", "buttonBoxPickFolder.Ok", "buttonBoxPickFolder.Cancel"}},
        {Window::VerifyBackup, "checking", {"btnBoxCancelCheck.Cancel"}},
        {Window::VerifyBackup, "result", {"btnBoxResult.Ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(windowName(c.window)) + " " + c.page);
        Fixture fixture(c.window);
        std::unique_ptr<QDialog> dialog = fixture.open(c.window);
        // The information dialog reads the card as it opens, disabled until it has its answer.
        std::unique_ptr<testsupport::SpinnerWatch> firstRead;
        // The watch is set up before the dialog is shown; made later, it could miss a spinner that
        // has already come and gone.
        if (c.window == Window::DeviceInfo) {
            firstRead = std::make_unique<testsupport::SpinnerWatch>(dialog.get());
        }
        showActive(dialog.get());
        if (firstRead) {
            ASSERT_TRUE(firstRead->waitCameAndWent());
        }
        if (*c.page) {
            showPage(dialog->findChild<QWidget*>(c.page));
        }
        // Ok on the folder page may still be disabled just after opening, and Tab would skip it.
        // The wait is made for every page of these two dialogs, whichever one is shown.
        if (c.window == Window::Download || c.window == Window::VerifyBackup) {
            auto* ok = resolve(dialog.get(),
                               c.window == Window::Download ? "buttonBoxDownloadFolder.Ok" : "buttonBoxPickFolder.Ok");
            ASSERT_TRUE(waitFor([&] { return ok->isEnabled(); }));
        }
        expectTabCycle(dialog.get(), c.controls);
    }
}

// Keys typed into each dialog as a user would, from the control that has the
// focus: Enter presses the page's Ok, Escape cancels.
TEST(AccessibilityTest, EnterAndEscapeDoWhatTheButtonsSay) {
    // Steps of a case run in order on the same dialog, each from the page and focus the last one
    // left.
    struct Step {
        QString text;  // typed first, into the focused control
        Qt::Key key;   // then pressed
        QString after; // page reached (waited for), or the result: "Accepted" or "Rejected"
        QString focus; // control that has the focus there; empty: not checked
    };
    struct Case {
        const char* name;
        Window window;
        std::vector<Step> steps;
        // Only 0 is told apart; any other value means that at least one command must have been
        // sent.
        int commandsSent; // -1: some
    };
    // In "activation", Enter leaves the opening page for the PIN page, "123456" and Tab lead to
    // the second field, and the same digits with Enter reach the success page. Cases cancelled
    // after typing a PIN expect 0 commands, so Escape must not pass the PIN on. The device
    // information cases expect some even when cancelled, as that dialog reads the card on opening.
    const std::vector<Case> cases = {
        {"login",
         Window::Login,
         {{"1234", Qt::Key_Return, "LoginSuccess", "successButtonBox.Ok"}, {"", Qt::Key_Return, "Accepted", ""}},
         -1},
        {"wrong PIN keeps the field", Window::Login, {{"9999", Qt::Key_Enter, "LoginWidget", "lineEditPin"}}, -1},
        {"login cancelled", Window::Login, {{"12", Qt::Key_Escape, "Rejected", ""}}, 0},
        {"activation",
         Window::Activate,
         {{"", Qt::Key_Return, "setPinAndAdminPin", "lineEditPin"},
          {"123456", Qt::Key_Tab, "setPinAndAdminPin", "lineEditReEnterPin"},
          {"123456", Qt::Key_Return, "activateSuccess", ""}},
         -1},
        {"activation cancelled at once", Window::Activate, {{"", Qt::Key_Escape, "Rejected", ""}}, 0},
        {"activation cancelled at the PIN",
         Window::Activate,
         {{"", Qt::Key_Return, "setPinAndAdminPin", "lineEditPin"}, {"1234", Qt::Key_Escape, "Rejected", ""}},
         0},
        {"deactivation", Window::Deactivate, {{"1234", Qt::Key_Return, "Accepted", ""}}, -1},
        {"deactivation cancelled", Window::Deactivate, {{"1234", Qt::Key_Escape, "Rejected", ""}}, 0},
        {"factory reset", Window::FactoryReset, {{"", Qt::Key_Return, "Accepted", ""}}, -1},
        {"factory reset cancelled", Window::FactoryReset, {{"", Qt::Key_Escape, "Rejected", ""}}, 0},
        {"device information closed", Window::DeviceInfo, {{"", Qt::Key_Return, "Accepted", ""}}, -1},
        {"device information cancelled", Window::DeviceInfo, {{"", Qt::Key_Escape, "Rejected", ""}}, -1},
        {"about closed", Window::About, {{"", Qt::Key_Return, "Accepted", ""}}, 0},
        {"about cancelled", Window::About, {{"", Qt::Key_Escape, "Rejected", ""}}, 0},
        {"download",
         Window::Download,
         {{"", Qt::Key_Return, "login", "lineEditPin"},
          {"1234", Qt::Key_Return, "finishedSuccessfully", "btnBoxSuccess.Ok"},
          {"", Qt::Key_Return, "Accepted", ""}},
         -1},
        {"download cancelled at the folder", Window::Download, {{"", Qt::Key_Escape, "Rejected", ""}}, 0},
        {"download cancelled at the PIN",
         Window::Download,
         {{"", Qt::Key_Return, "login", "lineEditPin"}, {"1234", Qt::Key_Escape, "Rejected", ""}},
         0},
        {"download with errors",
         Window::Download,
         {{"", Qt::Key_Return, "login", "lineEditPin"},
          {"1234", Qt::Key_Return, "finishedWithErrors", "btnBoxError.Ok"},
          {"", Qt::Key_Return, "Accepted", ""}},
         -1},
        {"backup verified",
         Window::VerifyBackup,
         {{"", Qt::Key_Return, "result", "btnBoxResult.Ok"}, {"", Qt::Key_Return, "Accepted", ""}},
         0},
        {"backup verification cancelled", Window::VerifyBackup, {{"", Qt::Key_Escape, "Rejected", ""}}, 0},
    };
    // One case's failure stops that case only.
    const auto run = [](const Case& c) {
        // The dialog is declared after the fixture and the message box handler, so both are still
        // there while it is destroyed, even when an ASSERT returns early.
        Fixture fixture(c.window);
        // Chosen by the case's name, so renaming the row in the table has to be matched here.
        // Without the protected file the copy would end on the success page.
        if (QByteArray(c.name) == "download with errors") {
            fixture.protectSource();
        }
        // A success box goes as the user ends it, with Enter.
        testsupport::MessageBoxes boxes;
        // The handler shows the box itself, presses Enter on it and expects it to be hidden at
        // once, so a box that Enter does not close is reported here.
        boxes.onShown([](QMessageBox& box) {
            box.show();
            QTest::keyClick(&box, Qt::Key_Return);
            EXPECT_TRUE(box.isHidden()) << "Enter left the box " << box.windowTitle().toStdString() << " open";
        });
        std::unique_ptr<QDialog> dialog = fixture.open(c.window);
        showActive(dialog.get());
        // Enter does nothing while the default button is disabled, so the first step has to wait
        // until the folder page offers its Ok.
        if (c.window == Window::Download || c.window == Window::VerifyBackup) {
            auto* ok = resolve(dialog.get(),
                               c.window == Window::Download ? "buttonBoxDownloadFolder.Ok" : "buttonBoxPickFolder.Ok");
            ASSERT_TRUE(waitFor([&] { return ok->isEnabled(); }));
        }
        for (const Step& step : c.steps) {
            SCOPED_TRACE(QString("%1 then key %2").arg(step.text).arg(step.key).toStdString());
            if (!step.text.isEmpty()) {
                type(dialog.get(), step.text);
            }
            // Noted before the key is pressed, to recognise a step that is meant to stay on its
            // page.
            const QString before = pageOf(dialog.get());
            std::unique_ptr<testsupport::SpinnerWatch> busy;
            // A new watch for each step, made before the key so that even a short spell of work is
            // seen. Dialogs without a spinner get none.
            if (dialog->findChild<WaitingSpinnerWidget*>()) {
                busy = std::make_unique<testsupport::SpinnerWatch>(dialog.get());
            }
            // A dialog still reading the card ignores the key.
            ASSERT_TRUE(waitFor([&] { return testsupport::settled(dialog.get()); }));
            press(dialog.get(), step.key);
            if (step.after == "Accepted" || step.after == "Rejected") {
                // The dialog stays allocated after it closes, so its result can still be read once
                // it is hidden.
                ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
                EXPECT_EQ(dialog->result(), step.after == "Accepted" ? QDialog::Accepted : QDialog::Rejected);
                continue;
            }
            // With the wrong PIN "9999" the page is LoginWidget before and after, so the page
            // check below would pass before the card had replied. Waiting for the spinner to come
            // and go proves that the attempt was made. Tab only moves the focus and starts no such
            // work.
            if (step.after == before && step.key != Qt::Key_Tab) {
                // The same page again: once the card has answered.
                ASSERT_TRUE(busy && busy->waitCameAndWent());
            }
            // The page alone is not enough: the dialog must be enabled again too, or the focus
            // checked next and the keys of the next step could come too early.
            ASSERT_TRUE(waitFor([&] { return pageOf(dialog.get()) == step.after && dialog->isEnabled(); }))
                << pageOf(dialog.get()).toStdString();
            if (!step.focus.isEmpty()) {
                EXPECT_EQ(describe(dialog->focusWidget()), describe(resolve(dialog.get(), step.focus)));
            }
        }
        // The fixture emptied the log before the dialog was made, so what it holds now was sent
        // during this case.
        if (c.commandsSent == 0) {
            EXPECT_TRUE(fixture.sim.card.commandLog().empty());
        } else {
            EXPECT_FALSE(fixture.sim.card.commandLog().empty());
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own call, since a failed ASSERT returns from the lambda and the
        // loop then goes on with the next row.
        run(c);
    }
}

OXIV_QT_TEST_MAIN
