#include "cli.h"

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
    return read ? pinLineLength(buffer, capacity, std::feof(in) != 0) : -1;
}
