// The desktop program (view models over DeviceModelImpl) and oxivcli send the
// same PIN and admin PIN bytes for the same PIN.
#include "activatememoryviewmodel.h"
#include "clirun.h"
#include "deactivatememoryviewmodel.h"
#include "devicemodelimpl.h"
#include "simcard.h"

#include <QCoreApplication>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using testsupport::SimCard;

namespace {

// Whole command blocks as the card received them, headers and length bytes included, so a
// difference in padding or in a count shows as well as one in the PIN itself.
struct Sent {
    std::vector<uint8_t> activation, deactivation;
};

// Searches from the newest entry back and compares the second byte, which is the instruction.
// Entries of fewer than two bytes are passed over, and an empty result means that no such command
// was sent.
std::vector<uint8_t> lastCommand(const SimCard& sim, uint8_t ins) {
    const std::vector<sim::LoggedCommand> log = sim.card.commandLog();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->bytes.size() > 1 && it->bytes[1] == ins) {
            return it->bytes;
        }
    }
    return {};
}

Sent fromDesktop(const std::u16string& pin) {
    SimCard sim;
    // QChar and char16_t are both 16 bits wide, so the text is taken over unit by unit without
    // conversion. The length counts UTF-16 units: an emoji counts as two.
    const QString typed(reinterpret_cast<const QChar*>(pin.data()), int(pin.size()));
    auto model = std::make_shared<DeviceModelImpl>(QByteArray("e:"));
    {
        // The block ends the activating view model before the deactivating one is made; the device
        // model and the simulated card live on through both steps.
        ActivateMemoryViewModel activate(model);
        activate.activate(typed, typed);
        EXPECT_EQ(activate.errorMessage().toStdString(), "");
    }
    DeactivateMemoryViewModel deactivate(model);
    deactivate.deactivate(typed);
    EXPECT_EQ(deactivate.errorMessage().toStdString(), "");
    // Reaching the transparent state shows that the card accepted the admin PIN derived from the
    // same text, not merely that a command was sent.
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
    return {lastCommand(sim, CARD_INS_ACTIVATE), lastCommand(sim, CARD_INS_DEACTIVATE)};
}

// Both runs must work on the one card made here, because the second undoes the activation of the
// first.
Sent fromCli(const std::string& pin) {
    SimCard sim;
    // The desktop program activates with 10 attempts.
    EXPECT_EQ(clitest::cli({"e:", "activate", "--pin", pin, "--retryCounter", "10"}).result, 0);
    EXPECT_EQ(clitest::cli({"e:", "deactivate", "--pin", pin}).result, 0);
    EXPECT_EQ(sim.card.state(), CARD_STATE_TRANSPARENT);
    return {lastCommand(sim, CARD_INS_ACTIVATE), lastCommand(sim, CARD_INS_DEACTIVATE)};
}

} // namespace

// Each PIN as the desktop program's field holds it; oxivcli gets its UTF-8.
TEST(PinAgreement, BothProgramsSendTheSameBytes) {
    const std::u16string pins[] = {
        u"1234",
        u"123456789",
        u"\u00E4bcd",
        u"\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4",
        u"\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4"
        u"1",
        u"\u20ACuro",
        u"\u6F22\u5B57\u304B\u306A",
        u"\U0001F60012",
        u"\U0001F600\U0001F600\U0001F600"
        u"1",
        u"\u00E4\U0001F600\U0001F600\U0001F600",
        u"\uFEFF123", // a leading byte-order mark is a character like any other
    };
    for (const std::u16string& pin : pins) {
        const QByteArray utf8 = QString(reinterpret_cast<const QChar*>(pin.data()), int(pin.size())).toUtf8();
        SCOPED_TRACE(utf8.toStdString());
        const Sent desktop = fromDesktop(pin);
        const Sent tool = fromCli(utf8.toStdString());
        // Two missing commands would compare equal, so both must be there before the comparison
        // means something.
        ASSERT_FALSE(desktop.activation.empty());
        ASSERT_FALSE(desktop.deactivation.empty());
        EXPECT_EQ(tool.activation, desktop.activation);
        EXPECT_EQ(tool.deactivation, desktop.deactivation);
    }
}

// What oxivcli on Windows makes of its UTF-16 arguments and console input is
// what the desktop program makes of the same text.
TEST(PinAgreement, Utf16IsConvertedAsQtConvertsIt) {
    // The later texts hold surrogates without a partner: a high one at the end or before a digit,
    // a low one in front. In D83D D83D DE00 the first stands alone and the other two form one
    // character.
    const std::u16string texts[] = {
        u"1234",
        u"\u00E4bcd",
        u"\u20AC\u6F22",
        u"\U0001F600\U0001F600",
        std::u16string{u'1', char16_t(0xD83D)},
        std::u16string{char16_t(0xD83D), u'1'},
        std::u16string{char16_t(0xDE00), u'1'},
        std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
        std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
    };
    for (const std::u16string& text : texts) {
        const QByteArray qt = QString::fromUtf16(text.data(), int(text.size())).toUtf8();
        char out[64];
        // The texts have at most four units and a unit needs at most three bytes, so 64 bytes are
        // ample. A result of zero or less becomes an empty string, which matches none of the texts
        // and also keeps a negative length out of size_t.
        const int length = utf8FromUtf16(text.data(), text.size(), out, sizeof out);
        EXPECT_EQ(std::string(out, size_t(length > 0 ? length : 0)), qt.toStdString());
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
