// Runs the console program's entry point in-process on a command line and keeps what it printed.
#pragma once

#include "cli.h"

#include <cstdio>
#include <string>
#include <vector>

namespace clitest {

struct CliRun {
    int result;
    std::string out, err;
};

inline std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(file);
    return text;
}

// The arguments after the program's name; input is what the program reads as its standard input.
inline CliRun cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "oxivcli");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    const int result = runCli(int(args.size()), argv.data(), out, err, in);
    std::fclose(in);
    return {result, contents(out), contents(err)};
}

} // namespace clitest
