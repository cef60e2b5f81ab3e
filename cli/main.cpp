#include "cli.h"

#ifdef _WIN32
#include "card.h"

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

std::string utf8FromWide(const wchar_t* text) {
    const size_t units = wcslen(text);
    // At most three bytes per UTF-16 unit; no reallocation leaves a copy behind.
    std::string out(units * 3 + 1, '\0');
    const int length = utf8FromUtf16(reinterpret_cast<const char16_t*>(text), units, &out[0], uint32_t(out.size()));
    out.resize(length > 0 ? size_t(length) : 0);
    return out;
}

} // namespace

// The arguments as UTF-16, whatever the console's and the system's code pages,
// so that a PIN goes to the card as its UTF-8, as the desktop program sends it.
// The program name stays in the ANSI code page the narrow runtime gives, since
// the usage text prints it unchanged.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    args.reserve(size_t(argc));
    for (int i = 0; i < argc; ++i) {
        args.push_back(i == 0 ? ansiFromWide(wargv[i]) : utf8FromWide(wargv[i]));
        if (i > 0) {
            cardWipeSecret(wargv[i], uint32_t(wcslen(wargv[i]) * sizeof(wchar_t)));
        }
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    const int result = runCli(argc, argv.data(), stdout, stderr, stdin);
    for (std::string& arg : args) {
        cardWipeSecret(&arg[0], uint32_t(arg.size()));
    }
    return exitStatusFor(result);
}
#else
int main(int argc, char** argv) {
    return exitStatusFor(runCli(argc, argv, stdout, stderr, stdin));
}
#endif
