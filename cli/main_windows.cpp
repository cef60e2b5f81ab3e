#include "card.h"
#include "cli.h"

#include <string>
#include <vector>
#include <windows.h>

namespace {

std::string ansiFromWide(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size_t(size) : 1, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    }
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// Into the caller's string, sized once, so that no move or reallocation leaves
// a copy of a PIN behind (at most three bytes per UTF-16 unit).
void utf8FromWide(const wchar_t* text, std::string* out) {
    const size_t units = wcslen(text);
    out->assign(units * 3 + 1, '\0');
    const int length = utf8FromUtf16(reinterpret_cast<const char16_t*>(text), units, &(*out)[0], uint32_t(out->size()));
    out->resize(length > 0 ? size_t(length) : 0);
}

} // namespace

// The arguments as UTF-16, whatever the console's and the system's code pages,
// so that a PIN goes to the card as its UTF-8, as the desktop program sends it.
// The program name stays in the ANSI code page the narrow runtime gives, since
// the usage text prints it unchanged.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args(argc > 0 ? size_t(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        if (i == 0) {
            args[0] = ansiFromWide(wargv[0]);
        } else {
            utf8FromWide(wargv[i], &args[i]);
            cardWipeSecret(wargv[i], uint32_t(wcslen(wargv[i]) * sizeof(wchar_t)));
        }
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    return exitStatusFor(runCli(argc, argv.data(), stdout, stderr, stdin));
}
