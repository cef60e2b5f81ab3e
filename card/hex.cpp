/*
 * Converts between bytes and hexadecimal text, high digit first, with both digit cases accepted
 * when decoding.
 */
#include "hex.h"

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void hexEncode(const uint8_t* data, uint32_t length, char* text, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    for (uint32_t i = 0; i < length; ++i) {
        *text++ = digits[data[i] >> 4];
        *text++ = digits[data[i] & 15];
    }
    *text = '\0';
}

long hexDecode(const char* text, uint32_t textLength, uint8_t* data, uint32_t capacity) {
    // Checked before the loop, so the output is never overrun.
    if (textLength % 2 != 0 || textLength / 2 > capacity) {
        return -1;
    }
    for (uint32_t i = 0; i < textLength; i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return -1;
        }
        // "4f" gives 4 * 16 + 15 = 79. Bytes decoded before a bad digit stay written although the
        // result is -1.
        data[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    return static_cast<long>(textLength / 2);
}
