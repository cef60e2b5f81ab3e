// Small helpers of the cardsim program: paths beside an image, running
// programs without a shell, parsing numbers.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace cardsim {

// Exit statuses: 1 a failure, 2 a bad command line.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The files that belong to one card image.
struct ImagePaths {
    std::string image;
    std::string state;   // IMAGE.state.json
    std::string pid;     // IMAGE.pid
    std::string control; // IMAGE.ctl
    std::string log;     // IMAGE.log (a daemon's diagnostics)
    static ImagePaths of(const std::string& image);
};

// Absolute form of a path whose parent folder exists; empty on failure.
std::string absolutePath(const std::string& path);

// The program's path, also where only root's PATH would find it; empty if none.
std::string findProgram(const std::string& name);

// Runs a program without a shell and collects what it prints. Result: its exit
// status, or -1 when it could not be started or was killed (*error says why).
int runProgram(const std::vector<std::string>& argv, std::string* out, std::string* err);

std::optional<uint64_t> parseUnsigned(const std::string& text, uint64_t max);
// "64M", "1G", "512K", "1048576".
std::optional<uint64_t> parseSize(const std::string& text);
// "YYYY-MM-DD HH:MM:SS" in local time, as a camera's clock.
std::optional<std::time_t> parseTime(const std::string& text);

// Holds an exclusive advisory lock on the image while this process works on it.
class ImageLock {
public:
    ImageLock() = default;
    ~ImageLock();
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;
    // False with *busy = true when another process holds it.
    bool acquire(const std::string& image, bool* busy, std::string* error);

private:
    int fd_ = -1;
};

} // namespace cardsim
