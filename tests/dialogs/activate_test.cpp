/*
 * Takes card activation through three layers: the PIN rules as plain functions, the view model,
 * and the whole dialog clicked through as a user would. The fixture pairs a simulated card with a
 * device model for "e:"; the tests work the widgets or the view model and then compare what the
 * user sees with the card's own state and command log. Rejected or cancelled input must leave that
 * log empty, and a successful activation must leave the card locked. Card work ends some time
 * after the click, so the dialog tests wait for a condition before they check its results.
 */
#include "activatememory.h"
#include "activatememoryviewmodel.h"
#include "devicemodelimpl.h"
#include "dialogdriver.h"
#include "qttest.h"
#include "simcard.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;

namespace {

// Both messages are compared in full, so a change of wording in the product has to be made here
// too.
const QString LENGTH_MESSAGE = QStringLiteral("PIN must be 4-15 characters long");
const QString MISMATCH_MESSAGE = QStringLiteral("PIN & re-entered PIN do not match");

// Identifies the page by object name rather than index, so pages may be reordered in the form but
// not renamed.
QString page(QDialog& dialog) {
    return child<QStackedWidget>(&dialog, "stackedWidget")->currentWidget()->objectName();
}

// Counts the dialog's checks whether the card is still there.
class PollCountingModel : public DeviceModelImpl {
public:
    using DeviceModelImpl::DeviceModelImpl;
    // Counts before asking the base class, so a poll counts whatever the answer is.
    bool isConnected() override {
        ++polls;
        return DeviceModelImpl::isConnected();
    }
    // Atomic, so the test may read it even while a poll runs on another thread.
    std::atomic<int> polls{0};
};

class ActivateTest : public ::testing::Test {
protected:
    // Declared before the model and so destroyed after the fixture's reference to it is dropped.
    SimCard sim;
    std::shared_ptr<PollCountingModel> model = std::make_shared<PollCountingModel>(QByteArray("e:"));

    // Continue, enter both PINs, Activate.
    void enterPins(ActivateMemory& dialog, const QString& pin, const QString& reEntered) {
        // A failed ASSERT in this helper leaves only the helper, not the calling test; it also
        // requires the return type void.
        clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
        ASSERT_EQ(page(dialog), "setPinAndAdminPin");
        QTest::keyClicks(child<QLineEdit>(&dialog, "lineEditPin"), pin);
        QTest::keyClicks(child<QLineEdit>(&dialog, "lineEditReEnterPin"), reEntered);
        clickButton(&dialog, "buttonBoxActivate", QDialogButtonBox::Ok);
    }
};

} // namespace

// Covers both ends of the valid range (3 and 4, 15 and 16 characters) and the padding: zeros fill
// the admin PIN up to eight characters, so "1234567" gets one zero and "12345678" none. Padding
// does not depend on validity: the too short "123" still becomes "12300000".
TEST(PinRules, LengthAndAdminPin) {
    struct Case {
        QString pin;
        bool valid;
        QString adminPin;
    } cases[] = {
        {"", false, "00000000"},
        {"123", false, "12300000"},
        {"1234", true, "12340000"},
        {"1234567", true, "12345670"},
        {"12345678", true, "12345678"},
        {"123456789012345", true, "123456789012345"},
        {"1234567890123456", false, "1234567890123456"},
        // Counted in characters, not in UTF-8 bytes.
        {QString::fromUtf8("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"), true,
         QString::fromUtf8("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f") + "0000"},
    };
    for (const Case& c : cases) {
        // The PIN is added to the output because all cases share this line; without it a failure
        // would not tell which case broke.
        EXPECT_EQ(isValidPin(c.pin), c.valid) << c.pin.toStdString();
        EXPECT_EQ(adminPinFromPin(c.pin), c.adminPin) << c.pin.toStdString();
    }
}

// Rejected input: the message, nothing sent to the card, no busy phase.
TEST_F(ActivateTest, InvalidInputIsRejectedBeforeTheCard) {
    // In the last pair "12345678" is the beginning of "123456789", so a comparison of only the
    // common part would wrongly accept it.
    struct Case {
        QString pin, reEntered, message;
    } cases[] = {
        {"123", "123", LENGTH_MESSAGE},     {"1234567890123456", "1234567890123456", LENGTH_MESSAGE},
        {"", "", LENGTH_MESSAGE},           {"123", "456", LENGTH_MESSAGE}, // length first
        {"1234", "1235", MISMATCH_MESSAGE}, {"123456789", "12345678", MISMATCH_MESSAGE},
    };
    for (const Case& c : cases) {
        // A new view model for each case, so a message left from the case before cannot satisfy
        // the check.
        ActivateMemoryViewModel viewModel(model);
        QSignalSpy updating(&viewModel, &ActivateMemoryViewModel::isUpdatingChanged);
        BusyRecorder busy(model.get());
        // No wait follows: the message must be set by the time activate() returns.
        viewModel.activate(c.pin, c.reEntered);
        EXPECT_EQ(viewModel.errorMessage(), c.message) << c.pin.toStdString();
        EXPECT_EQ(updating.count(), 0);
        EXPECT_TRUE(busy.values.isEmpty());
    }
    // Checked once after the loop, as the log would still hold a command sent by any of the cases.
    EXPECT_TRUE(sim.card.commandLog().empty());
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
}

// The same rejection seen from the dialog: the text reaches the label and the PIN page stays open
// for another try.
TEST_F(ActivateTest, ValidationMessageShowsInTheDialog) {
    ActivateMemory dialog(model);
    dialog.show();
    enterPins(dialog, "123", "123");
    auto* error = child<QLabel>(&dialog, "lblError");
    ASSERT_TRUE(waitFor([&] { return error->text() == LENGTH_MESSAGE; }));
    EXPECT_EQ(page(dialog), "setPinAndAdminPin");
    EXPECT_FALSE(spinnerSpinning(&dialog));
    EXPECT_TRUE(sim.card.commandLog().empty());
}

// Four characters: the admin PIN is the PIN and "0000"; the success page
// stays while the card is in and the dialog is accepted once it is pulled.
TEST_F(ActivateTest, ActivatesWaitsForUnplugAndReleasesBusy) {
    BusyRecorder busy(model.get());
    // Held by pointer so that the test can destroy the dialog at a chosen moment, apart from
    // closing it.
    auto owned = std::make_unique<ActivateMemory>(model);
    ActivateMemory& dialog = *owned;
    dialog.show();
    EXPECT_TRUE(child<QLabel>(&dialog, "lblConfirmation")->text().contains("Quorvane Lumidra Camera Card e:?"));
    enterPins(dialog, "1234", "1234");
    ASSERT_TRUE(waitFor([&] { return page(dialog) == "activateSuccess"; }));
    EXPECT_EQ(sim.card.state(), CARD_STATE_LOCKED);
    // The PINs must not stay in the fields once they have been used.
    EXPECT_EQ(child<QLineEdit>(&dialog, "lineEditPin")->text(), "");
    EXPECT_EQ(child<QLineEdit>(&dialog, "lineEditReEnterPin")->text(), "");
    // The busy report may arrive after the page has changed, hence a wait of its own. The list is
    // tested for being empty first, since last() needs an element.
    ASSERT_TRUE(waitFor([&] { return !busy.values.isEmpty() && busy.values.last(); }));

    // Several polls with the card present change nothing.
    const int polled = model->polls;
    // A dialog that takes the card for gone ends the polls: then it fails at once.
    ASSERT_TRUE(waitFor([&] { return model->polls >= polled + 3 || !dialog.isVisible(); }));
    // The wait above also ends when the dialog closes, so this check tells the two outcomes apart.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(page(dialog), "activateSuccess");
    EXPECT_TRUE(busy.values.last());

    // Busy until the dialog is gone: a scan in between would find the selected card pulled and report it removed.
    sim.card.pull();
    // The next poll after the pull finds the card gone, and the dialog closes itself without a
    // click.
    ASSERT_TRUE(waitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Delivers what is already queued, so that a busy release sent too early, on closing, would
    // show in the next check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(busy.values.last());
    owned.reset();
    ASSERT_TRUE(waitFor([&] { return !busy.values.last(); }));

    sim.card.plug();
    const std::string adminPin = "12340000";
    // Deactivating with "12340000" proves which admin PIN the activation really stored: four typed
    // characters and four zeros. Zero means success.
    EXPECT_EQ(cardDeactivate(sim.mp(), SimCard::bytes(adminPin), uint32_t(adminPin.size())), 0);
}

TEST_F(ActivateTest, DeviceErrorKeepsThePage) {
    // No file system: the card refuses to activate.
    std::memset(sim.storage.bytes().data(), 0, 512);
    ActivateMemory dialog(model);
    dialog.show();
    // Eight characters pass the length check and need no padding, so the failure can only come
    // from the card.
    enterPins(dialog, "12345678", "12345678");
    auto* error = child<QLabel>(&dialog, "lblError");
    // The text alone is not enough: the checks below want the dialog at rest as well.
    ASSERT_TRUE(waitFor([&] { return !error->text().isEmpty() && settled(&dialog); }));
    EXPECT_EQ(error->text(),
              "Invalid File System. Please format the Lumidra Camera Card with a valid FAT32 file system.");
    EXPECT_EQ(error->styleSheet(), "color: rgb(170, 0, 0);");
    // As plain text, any markup in a message would be shown literally and not rendered.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(page(dialog), "setPinAndAdminPin");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
    // The fields are emptied after a failure too, so another try means typing both PINs again.
    EXPECT_EQ(child<QLineEdit>(&dialog, "lineEditPin")->text(), "");
    EXPECT_EQ(child<QLineEdit>(&dialog, "lineEditReEnterPin")->text(), "");
}

TEST_F(ActivateTest, CancelOnEitherPageLeavesTheCardAlone) {
    // The first round cancels on the confirmation page, the second with a PIN already typed; each
    // page has its own button box.
    for (bool onPinPage : {false, true}) {
        ActivateMemory dialog(model);
        dialog.show();
        if (onPinPage) {
            clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
            QTest::keyClicks(child<QLineEdit>(&dialog, "lineEditPin"), "1234");
            clickButton(&dialog, "buttonBoxActivate", QDialogButtonBox::Cancel);
        } else {
            clickButton(&dialog, "buttonBox", QDialogButtonBox::Cancel);
        }
        // No wait: the click itself must close the dialog.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_TRUE(sim.card.commandLog().empty());
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
}

// Escape on the success page ends the dialog; the card must not stay busy.
TEST_F(ActivateTest, EscapeOnSuccessPageReleasesBusy) {
    BusyRecorder busy(model.get());
    {
        // The inner block destroys the dialog before the final wait, which needs the release to
        // have happened by then or soon after.
        ActivateMemory dialog(model);
        dialog.show();
        enterPins(dialog, "123456", "123456");
        // Busy must have been reported as true before Escape; otherwise the wait after the block
        // could be met by an older false, or read an empty list.
        ASSERT_TRUE(waitFor([&] {
            return page(dialog) == "activateSuccess" && !busy.values.isEmpty() && busy.values.last() &&
                   settled(&dialog);
        }));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        // Escape normally rejects a QDialog, but here the card is already activated, so the result
        // has to be Accepted.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    ASSERT_TRUE(waitFor([&] { return !busy.values.last(); }));
    EXPECT_EQ(sim.card.state(), CARD_STATE_LOCKED);
}

OXIV_QT_TEST_MAIN
