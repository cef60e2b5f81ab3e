/*
 * Helpers for deriving file paths, running other programs, parsing numbers and times, and locking
 * an image. The functions keep no state between calls and signal failure through an empty string,
 * an empty optional, false or -1. runProgram finds its program through findProgram, and parseSize
 * leaves the conversion and range check to parseUnsigned. ImageLock alone holds a resource, a
 * descriptor that stays open as long as the lock is wanted.
 */
#include "util.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cardsim {

// The suffix follows the whole name, so card.img gets card.img.pid. The values must stay in the
// order of the struct's fields.
ImagePaths ImagePaths::of(const std::string& image) {
    return {image, image + ".state.json", image + ".pid", image + ".ctl", image + ".log"};
}

// Resolves only the parent folder, so the last part need not exist yet and is kept as written,
// even if it is a symbolic link. A bare name is taken relative to the current folder.
std::string absolutePath(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved)) {
        return {};
    }
    // These are not names that can be appended to a folder, so the whole path is resolved and has
    // to exist.
    if (name.empty() || name == "." || name == "..") {
        char full[PATH_MAX];
        return realpath(trimmed.c_str(), full) ? std::string(full) : std::string();
    }
    const std::string base(resolved);
    // The root already ends in a slash; adding another would give //name.
    return (base == "/" ? base : base + "/") + name;
}

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    std::string search = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // Appended after PATH, so a program found there by the caller's own settings wins.
    search += ":/usr/sbin:/sbin:/usr/local/sbin";
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) {
            end = search.size();
        }
        const std::string dir = search.substr(start, end - start);
        // Empty entries are skipped, so unlike in a shell they do not mean the current folder.
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        // After the last entry end equals the size, so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return {};
}

int runProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    const std::string program = argv.empty() ? std::string() : findProgram(argv[0]);
    if (program.empty()) {
        if (err) {
            *err = (argv.empty() ? std::string("nothing") : argv[0]) + ": program not found";
        }
        return -1;
    }
    // Built before the fork, because allocating memory is not allowed in the child. The pointers
    // refer to argv's strings, and execv needs the closing null.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return -1;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        if (err) {
            *err = std::string("fork: ") + std::strerror(e);
        }
        return -1;
    }
    if (child == 0) {
        // Only async-signal-safe calls here: the parent may have threads.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
        }
        // dup2 clears close-on-exec on the copies, so the program keeps these two while the
        // original pipe ends close at execv.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execv(program.c_str(), args.data());
        // Reached only if execv failed; the parent then returns 127. _exit leaves the stdio
        // buffers copied from the parent unprinted.
        _exit(127);
    }
    // As long as the parent held the write ends, its reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    std::string collected[2];
    // Both pipes are watched together: reading one to its end first could leave the child stuck on
    // the other once that is full.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                collected[i].append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    // Reaps the child, retrying when a signal interrupts the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) {
        *out = collected[0];
    }
    if (err) {
        *err = collected[1];
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<uint64_t> parseUnsigned(const std::string& text, uint64_t max) {
    // 20 characters hold the largest 64-bit value, 18446744073709551615.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    int base = 10;
    std::string digits = text;
    // A lone 0x stays decimal and fails on the x below. 010 means ten, as the base is never
    // guessed from a leading zero.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    // strtoull alone would accept blanks and signs and turn -1 into a huge number.
    for (char c : digits) {
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                         : std::isdigit(static_cast<unsigned char>(c)))) {
            return std::nullopt;
        }
    }
    // strtoull reports overflow only through errno and does not reset it, so an older error would
    // be mistaken for one.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
    if (errno != 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> parseSize(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t factor = 1;
    std::string number = text;
    switch (number.back()) {
    case 'K':
    case 'k':
        factor = 1ull << 10;
        break;
    case 'M':
    case 'm':
        factor = 1ull << 20;
        break;
    case 'G':
    case 'g':
        factor = 1ull << 30;
        break;
    default:
        break;
    }
    if (factor != 1) {
        number.pop_back();
    }
    // Keeps out the hexadecimal form parseUnsigned would take, and a suffix without a number.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // Dividing the limit keeps the product in range: 64M allows up to 17592186044415, and 64 *
    // 1048576 gives 67108864.
    auto value = parseUnsigned(number, UINT64_MAX / factor);
    if (!value) {
        return std::nullopt;
    }
    return *value * factor;
}

std::optional<std::time_t> parseTime(const std::string& text) {
    std::tm tm{};
    char rest = 0;
    // The final %c catches trailing text: it raises the count to 7, which is refused like a count
    // below 6.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &rest) != 6) {
        return std::nullopt;
    }
    // FAT can hold 1980 to 2107.
    if (tm.tm_year < 1980 || tm.tm_year > 2107 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 ||
        tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
        return std::nullopt;
    }
    // mktime normalises tm in place, so the day as typed is kept for comparison: 2023-02-31 comes
    // back as day 3, not 31.
    const std::tm wanted = tm;
    // struct tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. With
    // tm_isdst at -1 mktime works out daylight saving itself.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime moves 31 February to March; such a date is a typing error.
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != wanted.tm_mday) {
        return std::nullopt;
    }
    return t;
}

// Closing the descriptor releases the flock.
ImageLock::~ImageLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool ImageLock::acquire(const std::string& image, bool* busy, std::string* error) {
    *busy = false;
    // Reading rights are enough for flock. Close-on-exec keeps programs started later from holding
    // the lock through an inherited descriptor.
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + image + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        const int e = errno;
        close(fd);
        *busy = e == EWOULDBLOCK;
        *error = *busy ? image + " is in use by another cardsim" : "cannot lock " + image + ": " + std::strerror(e);
        return false;
    }
    fd_ = fd;
    return true;
}

} // namespace cardsim
