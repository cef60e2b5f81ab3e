// Hexadecimal text of byte strings, for identifiers in files, logs and options.
#pragma once

#include <cstdint>

// 0-15 for a hex digit of either case, -1 for anything else.
int hexDigitValue(char c);

// Two digits a byte into text, which takes 2 * length + 1 characters (the last a zero).
void hexEncode(const uint8_t* data, uint32_t length, char* text, bool upperCase);

// An even number of digits of either case into bytes. Result: the number of
// bytes, or -1 when the text is odd, holds a non-digit or does not fit capacity.
long hexDecode(const char* text, uint32_t textLength, uint8_t* data, uint32_t capacity);
