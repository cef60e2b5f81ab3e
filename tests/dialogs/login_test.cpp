/*
 * Drives the login dialog against a simulated card that each test finds activated with PIN 2468
 * and three tries. Tests either run exec, with a zero timer that notes whether the window is
 * visible and then rejects so that exec cannot hang, or show the dialog and log in through the
 * fixture. The fixture's login returns right after the click, so a test must wait for the answer
 * and a settled dialog before it types again. Results are read from the labels, the current page,
 * the card's state and its command log.
 */
#include "devicemodelimpl.h"
#include "dialogdriver.h"
#include "login.h"
#include "simcard.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.activate("2468", 3), 0);
        // Drops the activation's own commands from the log.
        sim.card.clearCommandLog();
    }

    void login(Login& dialog, const QString& pin) {
        auto* edit = child<QLineEdit>(&dialog, "lineEditPin");
        edit->clear();
        QTest::keyClicks(edit, pin);
        clickButton(&dialog, "loginButtonBox", QDialogButtonBox::Ok);
    }

    SimCard sim;
    std::shared_ptr<DeviceModelImpl> model = std::make_shared<DeviceModelImpl>(QByteArray("e:"));
};

QString page(Login& dialog) {
    return child<QStackedWidget>(&dialog, "stackedWidget")->currentWidget()->objectName();
}

} // namespace

// Unlocked, or unreadable: exec accepts without showing a window.
TEST_F(LoginTest, NoWindowWhenNoLoginIsNeeded) {
    const std::string pin = "2468";
    ASSERT_EQ(cardLogin(sim.mp(), SimCard::bytes(pin), uint32_t(pin.size())), 0);
    // The unlocked card comes first and the pulled one last, as the card is not plugged in again.
    for (bool pulled : {false, true}) {
        if (pulled) {
            sim.card.pull();
        }
        Login dialog(model);
        bool shown = false;
        QTimer::singleShot(0, &dialog, [&] {
            shown = dialog.isVisible();
            dialog.reject();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted) << "pulled " << pulled;
        // If exec returned without running an event loop, the timer is still waiting; it gets its
        // turn here, before shown is checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown);
    }
}

TEST_F(LoginTest, LockedCardShowsTheWindow) {
    Login dialog(model);
    bool shown = false;
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(shown);
    // No PIN was sent, so closing the window leaves the card as it was.
    EXPECT_EQ(sim.card.state(), CARD_STATE_LOCKED);
}

// Two wrong PINs show the second count; the right one leads to the success
// page, whose Ok accepts.
TEST_F(LoginTest, WrongTwiceThenRight) {
    Login dialog(model);
    dialog.show();
    auto* error = child<QLabel>(&dialog, "lblError");
    auto* edit = child<QLineEdit>(&dialog, "lineEditPin");
    login(dialog, "1111");
    // Three tries less one leave 2, and the next wrong PIN leaves 1. Waiting for the exact count
    // keeps the first answer from passing for the second.
    ASSERT_TRUE(waitFor([&] { return error->text() == "Wrong PIN, remaining retries: 2" && settled(&dialog); }));
    EXPECT_EQ(edit->text(), "");
    login(dialog, "2222");
    ASSERT_TRUE(waitFor([&] { return error->text() == "Wrong PIN, remaining retries: 1" && settled(&dialog); }));
    EXPECT_EQ(page(dialog), "LoginWidget");

    login(dialog, "2468");
    ASSERT_TRUE(waitFor([&] { return page(dialog) == "LoginSuccess" && settled(&dialog); }));
    EXPECT_EQ(sim.card.state(), CARD_STATE_UNLOCKED);
    EXPECT_EQ(edit->text(), "");
    const QString success = child<QLabel>(&dialog, "lblSuccess")->text();
    EXPECT_EQ(success.count("Lumidra Camera Card"), 2);
    // A remaining %1 would mean that the product name was not filled in.
    EXPECT_FALSE(success.contains("%1"));
    clickButton(&dialog, "successButtonBox", QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The dialog enforces no length: empty and overlong PINs reach the card
// unchanged, and the card's answer is shown.
TEST_F(LoginTest, AnyPinIsSentUnchanged) {
    // Lengths 0 and 16 lie just outside the 4 to 15 that the card accepts.
    for (const QString& pin : {QString(), QString("1234567890123456")}) {
        sim.card.clearCommandLog();
        Login dialog(model);
        dialog.show();
        login(dialog, pin);
        auto* error = child<QLabel>(&dialog, "lblError");
        ASSERT_TRUE(waitFor([&] { return !error->text().isEmpty() && settled(&dialog); }));
        EXPECT_EQ(error->text(), "PIN must be 4-15 characters long");
        bool sent = false;
        for (const auto& command : sim.card.commandLog()) {
            // The size check comes first because byte 5 is read next; it is compared with the
            // PIN's length, 0 or 16.
            if (command.bytes.size() > 5 && command.bytes[1] == CARD_INS_LOGIN) {
                sent = command.bytes[5] == uint8_t(pin.size());
            }
        }
        EXPECT_TRUE(sent) << pin.size();
    }
    EXPECT_EQ(sim.card.state(), CARD_STATE_LOCKED);
}
