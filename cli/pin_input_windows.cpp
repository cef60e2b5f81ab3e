#include "cli.h"

#include "card.h"

#include <cstring>
#include <io.h>
#include <windows.h>

int readPinFromInput(std::FILE* in, std::FILE* prompt, char* buffer, int capacity) {
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    DWORD savedMode = 0;
    const bool terminal = console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &savedMode);
    if (terminal) {
        SetConsoleMode(console, savedMode & ~DWORD(ENABLE_ECHO_INPUT));
        std::fputs("PIN: ", prompt);
        std::fflush(prompt);
    }
    const bool read = std::fgets(buffer, capacity, in) != nullptr;
    if (terminal) {
        SetConsoleMode(console, savedMode);
        std::fputs("\n", prompt);
    }
    if (!read) {
        return -1;
    }
    int length = static_cast<int>(std::strlen(buffer));
    const bool wholeLine = length > 0 && buffer[length - 1] == '\n';
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) {
        buffer[--length] = '\0';
    }
    if (!wholeLine && !std::feof(in)) {
        cardWipeSecret(buffer, static_cast<uint32_t>(capacity));
        return -1;
    }
    return length;
}
