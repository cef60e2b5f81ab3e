#include "card.h"
#include "cli.h"

#include <io.h>
#include <windows.h>

namespace {

// A line longer than this cannot be a PIN the card takes (at most 254 bytes).
constexpr DWORD PIN_INPUT_UNITS = 258;
HANDLE gConsole = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;

// Ctrl+C or Ctrl+Break during the prompt: echo back on, then the default handling ends the process.
BOOL WINAPI restoreConsole(DWORD) {
    SetConsoleMode(gConsole, gSavedMode);
    return FALSE;
}

// One whole line of wide characters without its line end; false when the
// reading failed or the line did not fit (its rest is read and dropped, so
// that it cannot reach the shell).
bool readConsoleLine(HANDLE console, wchar_t* line, DWORD capacity, DWORD* length) {
    DWORD total = 0;
    bool ended = false;
    while (total < capacity && !ended) {
        DWORD read = 0;
        if (!ReadConsoleW(console, line + total, capacity - total, &read, nullptr) || read == 0) {
            break;
        }
        total += read;
        ended = line[total - 1] == L'\n';
    }
    if (!ended) {
        if (total == capacity) {
            wchar_t rest[64];
            DWORD read = 0;
            while (ReadConsoleW(console, rest, 64, &read, nullptr) && read > 0 && rest[read - 1] != L'\n') {
            }
            cardWipeSecret(rest, sizeof rest);
        }
        return false;
    }
    while (total > 0 && (line[total - 1] == L'\n' || line[total - 1] == L'\r')) {
        --total;
    }
    *length = total;
    return true;
}

} // namespace

int readPinFromInput(std::FILE* in, std::FILE* prompt, char* buffer, int capacity) {
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    DWORD savedMode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &savedMode)) {
        // Not a console: the bytes are taken as UTF-8, as on Linux.
        return std::fgets(buffer, capacity, in) ? pinLineLength(buffer, capacity, std::feof(in) != 0) : -1;
    }
    gConsole = console;
    gSavedMode = savedMode;
    SetConsoleCtrlHandler(restoreConsole, TRUE);
    SetConsoleMode(console, (savedMode | ENABLE_LINE_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    std::fputs("PIN: ", prompt);
    std::fflush(prompt);
    // Read as wide characters whatever the console's code page, so that the
    // bytes sent are the PIN's UTF-8, as the desktop program sends them.
    wchar_t line[PIN_INPUT_UNITS];
    DWORD units = 0;
    const bool read = readConsoleLine(console, line, PIN_INPUT_UNITS, &units);
    SetConsoleMode(console, savedMode);
    SetConsoleCtrlHandler(restoreConsole, FALSE);
    std::fputs("\n", prompt);
    int length = -1;
    if (read && capacity > 0) {
        length = utf8FromUtf16(reinterpret_cast<const char16_t*>(line), units, buffer, uint32_t(capacity - 1));
        if (length >= 0) {
            buffer[length] = '\0';
        }
    }
    cardWipeSecret(line, sizeof line);
    return length;
}
