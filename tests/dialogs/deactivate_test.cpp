/*
 * Brings a secured card back to its open state in two ways, with the PIN and by factory reset.
 * Before each test the fixture activates the simulated card with "1234" and empties its command
 * log, so the log shows only what the test itself sends. In the dialogs, success passes through a
 * message box that appears while the dialog is still visible; failure leaves the dialog open with
 * an error text and no box.
 */
#include "deactivatememory.h"
#include "deactivatememoryviewmodel.h"
#include "devicemodelimpl.h"
#include "dialogdriver.h"
#include "factoryresetdialog.h"
#include "simcard.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class SecuredCardTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a card
    // that was not secured.
    void SetUp() override {
        ASSERT_EQ(sim.activate("1234"), 0);
        sim.card.clearCommandLog();
    }

    SimCard sim;
    std::shared_ptr<DeviceModelImpl> model = std::make_shared<DeviceModelImpl>(QByteArray("e:"));
};

// Collects the first argument of every recorded signal in order. This shows the messages in
// between, where errorMessage() gives only the latest.
QStringList texts(const QSignalSpy& spy) {
    QStringList result;
    for (const QList<QVariant>& arguments : spy) {
        result << arguments.at(0).toString();
    }
    return result;
}

} // namespace

// The old message goes as soon as the new PIN passes the length check,
// before the card answers; a too short PIN still runs a busy phase.
TEST_F(SecuredCardTest, DeactivationMessagesInOrder) {
    DeactivateMemoryViewModel viewModel(model);
    // The view model is used without waiting: each result is checked as soon as deactivate()
    // returns.
    viewModel.deactivate("9999");
    EXPECT_EQ(viewModel.errorMessage(), "Wrong PIN, remaining retries: 9");

    // Created after the first attempt, so the recorded list starts with the clearing of the
    // "retries: 9" message. The second wrong PIN then brings the count to 8.
    QSignalSpy errors(&viewModel, &DeactivateMemoryViewModel::errorMessageChanged);
    viewModel.deactivate("5555");
    EXPECT_EQ(texts(errors), QStringList({"", "Wrong PIN, remaining retries: 8"}));

    // The log already holds the two wrong attempts, so the check below compares sizes instead of
    // expecting an empty log.
    const size_t sent = sim.card.commandLog().size();
    errors.clear();
    QSignalSpy updating(&viewModel, &DeactivateMemoryViewModel::isUpdatingChanged);
    viewModel.deactivate("");
    // Just one entry: an empty PIN fails the length check, so the old message is replaced
    // directly, with no blank step between.
    EXPECT_EQ(texts(errors), QStringList({"PIN must be 4-15 characters long"}));
    ASSERT_EQ(updating.count(), 2);
    EXPECT_TRUE(updating.at(0).at(0).toBool());
    EXPECT_FALSE(updating.at(1).at(0).toBool());
    // Nothing was sent, so the short PIN cannot have cost a retry on the card.
    EXPECT_EQ(sim.card.commandLog().size(), sent);
    EXPECT_EQ(sim.card.state(), CARD_STATE_LOCKED);
}

// Four characters: the card gets the admin PIN "12340000"; the dialog ends
// only after the success box is closed, and the card is writable again.
TEST_F(SecuredCardTest, DeactivationSucceedsThroughTheBox) {
    DeactivateMemory dialog(model);
    EXPECT_TRUE(child<QLabel>(&dialog, "lblTitle")->text().contains("Lumidra Camera Card [e:]"));
    MessageBoxes boxes;
    bool visibleWhileShown = false;
    // Visibility is sampled at the moment the box shows; by the time the test can check it, the
    // dialog has closed.
    boxes.onShown([&](QMessageBox&) { visibleWhileShown = dialog.isVisible(); });
    dialog.show();
    QTest::keyClicks(child<QLineEdit>(&dialog, "lineEditPin"), "1234");
    clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
    ASSERT_TRUE(waitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.shown[0].title, "Security Deactivated");
    EXPECT_EQ(boxes.shown[0].text, "Successfully deactivated Security for drive [e:]");
    EXPECT_EQ(boxes.shown[0].format, Qt::PlainText);
    // The box must belong to this dialog, not stand alone as a window of its own.
    EXPECT_EQ(boxes.shown[0].parent, &dialog);
    EXPECT_TRUE(visibleWhileShown);
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
    EXPECT_FALSE(sim.card.readOnly());
    // The PIN field is emptied on success as well as after a wrong PIN.
    EXPECT_EQ(child<QLineEdit>(&dialog, "lineEditPin")->text(), "");
}

TEST_F(SecuredCardTest, WrongDeactivationPinStaysOpen) {
    DeactivateMemory dialog(model);
    MessageBoxes boxes;
    dialog.show();
    QTest::keyClicks(child<QLineEdit>(&dialog, "lineEditPin"), "4321");
    clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
    auto* error = child<QLabel>(&dialog, "lblError");
    ASSERT_TRUE(waitFor([&] { return !error->text().isEmpty() && settled(&dialog); }));
    // Each test has its own card, so the first wrong PIN here leaves 9 retries, whatever other
    // tests used up.
    EXPECT_EQ(error->text(), "Wrong PIN, remaining retries: 9");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(sim.card.state(), CARD_STATE_LOCKED);
    EXPECT_EQ(child<QLineEdit>(&dialog, "lineEditPin")->text(), "");

    // A failed attempt must not block the way out: Cancel still closes the dialog, within the
    // click.
    clickButton(&dialog, "buttonBox", QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// No input needed: Ok resets the card at once.
TEST_F(SecuredCardTest, FactoryResetSucceedsThroughTheBox) {
    FactoryResetDialog dialog(model);
    EXPECT_TRUE(child<QLabel>(&dialog, "lblTitle")->text().contains("Lumidra Camera Card [e:]"));
    MessageBoxes boxes;
    bool visibleWhileShown = false;
    // Records whether the dialog is still there when the box appears, as it will be hidden when
    // the wait below ends.
    boxes.onShown([&](QMessageBox&) { visibleWhileShown = dialog.isVisible(); });
    dialog.show();
    clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
    ASSERT_TRUE(waitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.shown[0].title, "Factory Reset Success");
    EXPECT_EQ(boxes.shown[0].text, "Successfully reset Lumidra Camera Card.");
    EXPECT_EQ(boxes.shown[0].parent, &dialog);
    EXPECT_TRUE(visibleWhileShown);
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
    // The reset must lift the write protection too, not only change the state.
    EXPECT_FALSE(sim.card.readOnly());
}

// A card that cannot be reached: the error shows, no success box, the
// dialog stays.
TEST_F(SecuredCardTest, FactoryResetFailureStaysOpen) {
    FactoryResetDialog dialog(model);
    MessageBoxes boxes;
    dialog.show();
    ASSERT_EQ(sim.card.state(), CARD_STATE_LOCKED);
    // Pulled only after the dialog is open, so it is the reset that meets the missing card.
    sim.card.pull();
    clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
    auto* error = child<QLabel>(&dialog, "lblError");
    ASSERT_TRUE(waitFor([&] { return !error->text().isEmpty() && settled(&dialog); }));
    // Only the beginning is compared; the full text is printed if the check fails.
    EXPECT_TRUE(error->text().startsWith("Device Exception: ")) << error->text().toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(boxes.shown.isEmpty());
}
