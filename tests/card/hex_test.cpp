/*
 * Checks hex encoding and decoding against fixed tables, and the single-digit lookup against all
 * 256 char values. Encoding must end its text with a zero byte, while decoding returns the byte
 * count, or -1 for malformed or oversized input.
 */
#include "hex.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(Hex, EncodeBothCases) {
    const uint8_t bytes[] = {0x00, 0x09, 0x0A, 0x7F, 0x80, 0xAB, 0xFF};
    char text[2 * sizeof bytes + 1];
    hexEncode(bytes, sizeof bytes, text, true);
    EXPECT_STREQ(text, "00090A7F80ABFF");
    hexEncode(bytes, sizeof bytes, text, false);
    EXPECT_STREQ(text, "00090a7f80abff");
    // Encoding nothing must still write the terminator, or text would keep the string from the
    // call before.
    hexEncode(bytes, 0, text, false);
    EXPECT_STREQ(text, "");
}

TEST(Hex, DecodeTable) {
    struct Case {
        const char* text;
        uint32_t capacity;
        long expected;
        std::vector<uint8_t> bytes;
    };
    // The characters @, backtick, / and : sit directly beside the ranges A-F, a-f and 0-9, so they
    // catch a bound that is off by one.
    const Case cases[] = {
        {"", 4, 0, {}},
        {"00ff7F80", 4, 4, {0x00, 0xFF, 0x7F, 0x80}},
        {"aBcD", 2, 2, {0xAB, 0xCD}},
        {"09af", 2, 2, {0x09, 0xAF}},
        {"abc", 4, -1, {}},
        {"0g", 4, -1, {}},
        {"g0", 4, -1, {}},
        {"0x12", 4, -1, {}},
        {"1 ", 4, -1, {}},
        {"@`", 4, -1, {}},
        {"/:", 4, -1, {}},
        {"aabbcc", 2, -1, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.capacity, 0xEE);
        const uint32_t length = uint32_t(std::string(c.text).size());
        EXPECT_EQ(hexDecode(c.text, length, out.data(), c.capacity), c.expected) << c.text;
        if (c.expected >= 0) {
            out.resize(size_t(c.expected));
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
    for (int c = 0; c < 256; ++c) {
        const char ch = char(c);
        const int expected = ch >= '0' && ch <= '9'   ? ch - '0'
                             : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                             : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                      : -1;
        EXPECT_EQ(hexDigitValue(ch), expected) << c;
    }
}
