/*
 * Checks the plain records, the exception type and the mapping from status codes to messages, all
 * without a card or simulator. The records are compared in two ways: equality notices changed
 * details, while isSameDevice asks only whether it is still the same card. A status enters
 * checkStatus, which returns for 0 and otherwise throws a DeviceException holding either a
 * specific message or a generic one built from the code and the system error. The metatype checks
 * need the registration call to run before types are looked up by name.
 */
#include "device.h"
#include "deviceexception.h"
#include "devicemodelimpl.h"
#include "fsi.h"

#include <QVariant>
#include <gtest/gtest.h>

TEST(DeviceRecord, DefaultStandsForNoDevice) {
    const Device none;
    EXPECT_TRUE(none.path.isEmpty());
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_EQ(none.formFactor, 1);
    EXPECT_FALSE(none.securityActive);
    EXPECT_EQ(none.variant, CameraCard);
    // Support follows from the default variant, so an empty record also counts as supported. The
    // empty path is what tells it apart from a real device.
    EXPECT_TRUE(none.isSupported);
    EXPECT_EQ(none.incompatibilityFlag, 0);
}

TEST(DeviceRecord, SupportFollowsVariant) {
    // The constructor takes no support argument; it derives the flag from the variant.
    EXPECT_TRUE(Device("E:", "", 1, false, CameraCard, 0).isSupported);
    EXPECT_FALSE(Device("E:", "", 1, false, ArchiveCard, 0).isSupported);
}

TEST(DeviceRecord, ActivationChangesEqualityButNotIdentity) {
    const Device before("E:", "CAM01", 1, false, CameraCard, 0);
    const Device after("E:", "CAM01", 1, true, CameraCard, 0);
    EXPECT_NE(before, after);
    // Identity rests on path, form factor and variant. Code that follows a card through an
    // activation needs this comparison, because equality already fails when only the security flag
    // changes.
    EXPECT_TRUE(before.isSameDevice(after));

    const Device relabelled("E:", "OTHER", 1, false, CameraCard, 7);
    EXPECT_NE(before, relabelled);
    EXPECT_TRUE(before.isSameDevice(relabelled));

    // Each of these three differs from before in exactly one identity field: the path, the form
    // factor, then the variant.
    EXPECT_FALSE(before.isSameDevice(Device("F:", "CAM01", 1, false, CameraCard, 0)));
    EXPECT_FALSE(before.isSameDevice(Device("E:", "CAM01", 0, false, CameraCard, 0)));
    EXPECT_FALSE(before.isSameDevice(Device("E:", "CAM01", 1, false, ArchiveCard, 0)));
}

TEST(DeviceRecord, ListsCompareElementwise) {
    const DeviceList a{Device("E:", "A", 1, false, CameraCard, 0), Device("F:", "", 0, true, ArchiveCard, 1)};
    DeviceList b = a;
    EXPECT_EQ(a, b);
    // One field in the last element is enough to make the lists unequal.
    b[1].incompatibilityFlag = 2;
    EXPECT_NE(a, b);
    // Restored first, so that the next difference is the length alone.
    b = a;
    b.removeLast();
    EXPECT_NE(a, b);
}

TEST(DeviceRecord, DisplayName) {
    EXPECT_EQ(Device("E:", "", 1, false, CameraCard, 0).displayName(), "E:");
    EXPECT_EQ(Device("E:", "CAM01", 1, false, CameraCard, 0).displayName(), "CAM01 (E:)");
    // A label is plain text: its own place markers are not filled in.
    EXPECT_EQ(Device("E:", "%2 %1", 1, false, CameraCard, 0).displayName(), "%2 %1 (E:)");
}

TEST(DeviceRecord, ProductTables) {
    EXPECT_EQ(productNames.value(CameraCard), "Lumidra Camera Card");
    EXPECT_EQ(productNames.value(ArchiveCard), "Lumidra Archive Card");
    EXPECT_EQ(toolNames.value(CameraCard), "Quorvane Lumidra Camera Card Tool");
    EXPECT_EQ(toolNames.value(ArchiveCard), "Quorvane Lumidra Archive Tool");
}

TEST(DeviceInfoRecord, SerialNumberIsNotCompared) {
    DeviceInfo a;
    a.serialNumber = "00112233";
    a.firmwareVersion = 0x01020304;
    a.state = 2;
    a.loginRetryCounter = 3;
    DeviceInfo b = a;
    // Only the serial number differs at this point, so two different cards with otherwise equal
    // details compare equal. This equality cannot tell cards apart.
    b.serialNumber = "ffeeddcc";
    EXPECT_EQ(a, b);
    b.incompatibilityFlag = 1;
    EXPECT_NE(a, b);
}

TEST(MetaTypes, RegisteredUnderTheirNames) {
    // Must come first: looking up a name that is not registered yields UnknownType.
    registerDeviceMetaTypes();
    for (const char* name : {"Device", "DeviceInfo", "DeviceList", "MainView"}) {
        EXPECT_NE(QMetaType::type(name), static_cast<int>(QMetaType::UnknownType)) << name;
    }
    EXPECT_TRUE(QMetaType::typeFlags(QMetaType::type("MainView")) & QMetaType::IsEnumeration);

    // The list iterates generically through QVariant.
    const DeviceList list{Device("E:", "A", 1, false, CameraCard, 0), Device("F:", "B", 0, true, CameraCard, 0)};
    const QVariant variant = QVariant::fromValue(list);
    // The conversion check comes before the iteration, and the size is asserted before at(1) is
    // read.
    ASSERT_TRUE(variant.canConvert<QVariantList>());
    const QSequentialIterable iterable = variant.value<QSequentialIterable>();
    ASSERT_EQ(iterable.size(), 2);
    EXPECT_EQ(iterable.at(1).value<Device>().path, "F:");
}

TEST(DeviceExceptionTest, FromMessageKeepsItUnchanged) {
    // A caller's message is used as it is, without the code or a system error added to it; the
    // code remains available as a field.
    const DeviceException e(0x6F03, "Failed to login, PIN retry counter exceeded!");
    EXPECT_STREQ(e.what(), "Failed to login, PIN retry counter exceeded!");
    EXPECT_EQ(e.code, 0x6F03);
    EXPECT_EQ(e.systemError, 0);
}

TEST(DeviceExceptionTest, FromCodeCarriesTheSystemError) {
    const DeviceException e(-13);
    // The system error is picked up while the exception is built and depends on the environment,
    // so the expected text takes it from the exception itself.
    const std::string expected = "Device Exception: -13, system error: " + std::to_string(e.systemError);
    EXPECT_EQ(e.what(), expected);
    EXPECT_EQ(e.code, -13);
}

// checkStatus for statuses that need no card: the table and the generic text.
TEST(CheckStatus, MessageTable) {
    // The path need not exist, since none of these statuses makes checkStatus open the card.
    // 0x6F02 is not in the table because its text depends on a counter read.
    DeviceModelImpl model("/nonexistent/oxiv-card");
    const struct {
        int status;
        const char* message;
    } cases[] = {
        {0x6F03, "Failed to login, PIN retry counter exceeded!"},
        {0x6F04, "PIN was entered incorrectly too many times. Retry counter exceeded!"},
        {0x6F05, "PIN must be 4-15 characters long"},
        {0x6F0B, "Invalid File System. Please format the Lumidra Camera Card with a valid FAT32 file system."},
        {-24, "Failed to refresh the card content. This can happen if other applications are using the card at the "
              "same time. Please remove the Lumidra Camera Card from your system and plug it back in so that the "
              "Operating System can refresh it."},
    };
    EXPECT_NO_THROW(model.checkStatus(0, false));
    for (const auto& c : cases) {
        try {
            model.checkStatus(c.status, false);
            // Without this line a status that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no exception for " << c.status;
        } catch (const DeviceException& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.code, c.status);
            // Specific messages carry no system error, even for the negative code -24.
            EXPECT_EQ(e.systemError, 0);
        }
    }
}

TEST(CheckStatus, OtherCodesTakeTheGenericMessage) {
    DeviceModelImpl model("/nonexistent/oxiv-card");
    // 0x6F0A lies right next to 0x6F0B, which has its own message, so a neighbouring code must not
    // pick that up. The casts give the braced list a single element type, which the loop needs.
    for (int status : {0x6F06, 0x6F0A, 0x6A82, int(FSI_RET_OPEN_ERR), int(FSI_RET_BUFFER_SIZE_ERR)}) {
        try {
            model.checkStatus(status, false);
            ADD_FAILURE() << "no exception for " << status;
        } catch (const DeviceException& e) {
            EXPECT_EQ(e.code, status);
            EXPECT_EQ(std::string(e.what()), "Device Exception: " + std::to_string(status) +
                                                 ", system error: " + std::to_string(e.systemError));
        }
    }
}

TEST(DeviceModelImplTest, MountPointNeedsNoCard) {
    // The non-ASCII letters take two bytes each in UTF-8, so decoding the path as Latin-1 would
    // yield a different text.
    DeviceModelImpl model("/media/Ünïcode card");
    EXPECT_EQ(model.mountPoint(), QByteArray("/media/Ünïcode card"));
    EXPECT_EQ(model.mountPointText(), QString::fromUtf8("/media/Ünïcode card"));
}
