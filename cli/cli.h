// The command-line tool without its process: testable in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Runs one command line; returns the result (0, 1 for a line that matches no
// form, a card status word, a negative card-library code, or INVALID_INPUT).
int runCli(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* in);

// A command line that matched a form but whose values cannot be sent.
constexpr int INVALID_INPUT = 64;

// The process exit status for a result: the result itself where the system
// keeps it whole, else an 8-bit mapping that never turns a failure into 0.
int exitStatusFor(int result);

// Reads a PIN from standard input, without echo when it is a terminal.
// Returns the number of bytes read (line end removed), or -1.
int readPinFromInput(std::FILE* in, std::FILE* prompt, char* buffer, int capacity);

// The PIN's length in a line read into buffer, line end removed; -1 (buffer
// wiped) when the line did not fit, since a truncated PIN must never be sent.
int pinLineLength(char* buffer, int capacity, bool atEndOfInput);

// UTF-16 text in UTF-8, converted as the desktop program converts its PIN
// fields (QString::toUtf8: an unpaired surrogate becomes '?'), so that a PIN
// typed on Windows sends the same bytes from both programs. Returns the number
// of bytes written, or -1 when they do not fit in capacity.
int utf8FromUtf16(const char16_t* text, size_t length, char* out, uint32_t capacity);
