/*
 * Follows a card's record from the device model through the view model into the dialog's table,
 * and a failed read into the error text. Some tests read a simulated card through the real model,
 * others use a fake model whose record or failure they set directly. In the dialog tests the
 * spinner marks the read: its watch is created before show(), so that even a short spin is
 * noticed, and the contents are checked once it has come and gone.
 */
#include "deviceinfodialog.h"
#include "deviceinfoviewmodel.h"
#include "devicemodelimpl.h"
#include "dialogdriver.h"
#include "simcard.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// In plain text each table cell is a line of its own, so a row reads as label, newline, value,
// newline.
QString table(DeviceInfoDialog& dialog) {
    return child<QTextEdit>(&dialog, "lblDeviceInfo")->toPlainText();
}

} // namespace

TEST(DeviceInfoDialogTest, ShowsTheCardsRecord) {
    sim::CardConfig config;
    // Chosen for its leading zero: 0x0102 must appear as "0x102", without padding to four digits.
    config.firmwareVersion = 0x0102;
    SimCard sim(config);
    DeviceInfoDialog dialog(std::make_shared<DeviceModelImpl>(QByteArray("e:")));
    SpinnerWatch spinner(&dialog);
    dialog.show();
    ASSERT_TRUE(spinner.waitCameAndWent());
    const QString text = table(dialog);
    EXPECT_TRUE(text.contains("Firmware Version:\n0x102\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("0x0102"));
    EXPECT_TRUE(text.contains("System State:")) << text.toStdString();
    EXPECT_TRUE(text.contains("Login Retry Counter:"));
    EXPECT_TRUE(text.contains("Deactivate Retry Counter:"));
    EXPECT_TRUE(child<QLabel>(&dialog, "lblError")->text().isEmpty());
    EXPECT_TRUE(child<QLabel>(&dialog, "lblTitle")->text().contains("Lumidra Camera Card [e:]"));
}

TEST(DeviceInfoDialogTest, ReadFailureShowsOnlyTheError) {
    SimCard sim;
    // The card is gone before the dialog exists, so the very first read fails.
    sim.card.pull();
    DeviceInfoDialog dialog(std::make_shared<DeviceModelImpl>(QByteArray("e:")));
    SpinnerWatch spinner(&dialog);
    dialog.show();
    ASSERT_TRUE(spinner.waitCameAndWent());
    auto* error = child<QLabel>(&dialog, "lblError");
    EXPECT_TRUE(error->text().startsWith("Device Exception: ")) << error->text().toStdString();
    EXPECT_TRUE(table(dialog).isEmpty());
}

// A record without serial number clears the table, whatever its numbers.
TEST(DeviceInfoDialogTest, EmptySerialClearsTheTable) {
    auto model = std::make_shared<FakeDeviceModel>();
    model->info.firmwareVersion = 0x0102;
    model->info.state = 2;
    DeviceInfoDialog dialog(model);
    // Old text makes the clearing visible; a table that was empty from the start would pass even
    // if nothing cleared it.
    child<QTextEdit>(&dialog, "lblDeviceInfo")->setPlainText("stale");
    SpinnerWatch spinner(&dialog);
    dialog.show();
    ASSERT_TRUE(spinner.waitCameAndWent());
    EXPECT_TRUE(table(dialog).isEmpty());
}

// A platform font larger than the form was drawn with (Windows) still shows
// all seven rows without scrolling, and the serial number on one line.
TEST(DeviceInfoDialogTest, WholeTableShowsInALargeFont) {
    auto model = std::make_shared<FakeDeviceModel>();
    // 32 characters without a space, the value most likely to need a second line.
    model->info.serialNumber = "0123456789abcdef0123456789abcdef";
    model->info.firmwareVersion = 0x0102;
    DeviceInfoDialog dialog(model);
    QFont font = dialog.font();
    font.setPointSize(18);
    // Set before show(), so the first layout already uses the large font.
    dialog.setFont(font);
    SpinnerWatch spinner(&dialog);
    dialog.show();
    ASSERT_TRUE(spinner.waitCameAndWent());
    EXPECT_EQ(dialog.windowTitle(), "Device Information");
    auto* edit = child<QTextEdit>(&dialog, "lblDeviceInfo");
    // Layout may still change after the spinner stops, hence the wait. A viewport at least as
    // large as the document in both directions leaves nothing to scroll to.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return edit->viewport()->height() >= edit->document()->size().height() &&
               edit->viewport()->width() >= edit->document()->size().width();
    })) << "viewport "
        << edit->viewport()->width() << "x" << edit->viewport()->height() << ", table "
        << edit->document()->size().width() << "x" << edit->document()->size().height();
    const QTextBlock serial = edit->document()->find("0123456789abcdef0123456789abcdef").block();
    // A search without a hit gives an invalid block; the test must stop here, before the block's
    // layout is used.
    ASSERT_TRUE(serial.isValid());
    EXPECT_EQ(serial.layout()->lineCount(), 1);
}

// Only the six numbers count: an all-zero record equals the initial one and
// is not announced, a changed serial number alone neither.
TEST(DeviceInfoViewModelTest, EqualityIgnoresTheSerialNumber) {
    auto model = std::make_shared<FakeDeviceModel>();
    model->info.serialNumber = "0011aabb";
    DeviceInfoViewModel viewModel(model);
    QSignalSpy changes(&viewModel, &DeviceInfoViewModel::deviceInfoChanged);
    viewModel.initialize();
    EXPECT_EQ(changes.count(), 1); // the announcement of the initial record
    // The record read counts as equal to the initial one, so it is not stored either: the model's
    // "0011aabb" never arrives.
    EXPECT_TRUE(viewModel.deviceInfo().serialNumber.isEmpty());
    EXPECT_FALSE(viewModel.isUpdating());

    DeviceInfo other = model->info;
    other.serialNumber = "ffff";
    viewModel.setDeviceInfo(other);
    EXPECT_EQ(changes.count(), 1);
    // One differing number is enough: the count goes from 1 to 2, while "ffff" alone left it at 1.
    other.incompatibilityFlag = 0x80;
    viewModel.setDeviceInfo(other);
    EXPECT_EQ(changes.count(), 2);
}

// The error has to be in place and the update over when initialize() returns, as nothing here
// waits.
TEST(DeviceInfoViewModelTest, FailureSetsTheErrorAndStops) {
    auto model = std::make_shared<FakeDeviceModel>();
    model->failDeviceInfo = true;
    DeviceInfoViewModel viewModel(model);
    QSignalSpy updating(&viewModel, &DeviceInfoViewModel::isUpdatingChanged);
    viewModel.initialize();
    EXPECT_EQ(viewModel.errorMessage(), "Fake read failure");
    EXPECT_FALSE(viewModel.isUpdating());
    // Further signals in between are allowed; what matters is that the first says true and the
    // last false.
    ASSERT_GE(updating.count(), 2);
    EXPECT_TRUE(updating.first().at(0).toBool()); // announced: the spinner starts
    EXPECT_FALSE(updating.last().at(0).toBool());
}
