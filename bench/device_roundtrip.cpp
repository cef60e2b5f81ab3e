// One command's round trip through cardsim's device, on the FUSE file and on the
// loop device over it, against the floor of a bare write-then-read of one block
// on the same device, and the block operations one command costs there.
//   device_roundtrip [ITERATIONS]
#include "benchprocess.h"
#include "card.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_DIRECT
// Where the headers lack this flag, zero keeps the open call valid, but the floor may then be
// served from the page cache.
#define O_DIRECT 0
#endif

namespace {

using bench::binDir;
using bench::runLine;

// A counter of cardsim state's JSON.
long long counter(const std::string& cardsim, const std::string& image, const char* name) {
    // The number is looked for in the first output line alone, since runLine hands back no more
    // than that. A failed command and a name that is not in the line both give -1.
    std::string json;
    if (!runLine(cardsim + " state '" + image + "'", &json)) {
        return -1;
    }
    // The quotes and the colon belong to the key, so that a name cannot match inside a longer one.
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = json.find(key);
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size());
}

// Mean time of one call, taken over the whole loop: 2000 calls in 50 ms give 25 us. The first call
// that returns false ends it with -1, so a mean over a broken run is not reported. The iteration
// count must be above zero.
double microsecondsPer(int iterations, const std::function<bool()>& body) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        if (!body()) {
            return -1;
        }
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// A bare write-then-read of one unused reserved sector (5) of the volume.
double floorMicroseconds(const std::string& path, int iterations) {
    // Direct I/O asks the kernel to bypass its page cache; otherwise the read could be answered
    // from memory without reaching the device.
    const int fd = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    void* block = nullptr;
    // Direct I/O needs an aligned buffer, which a plain array would not guarantee.
    if (posix_memalign(&block, 4096, 4096) != 0) {
        close(fd);
        return -1;
    }
    const off_t offset = 5 * 512;
    double result = -1;
    // This first read fills the block with what the sector holds now, so the timed writes put the
    // same bytes back and leave the volume unchanged. If it fails, the result stays -1.
    if (pread(fd, block, 512, offset) == 512) {
        result = microsecondsPer(
            iterations, [&] { return pwrite(fd, block, 512, offset) == 512 && pread(fd, block, 512, offset) == 512; });
    }
    std::free(block);
    close(fd);
    return result;
}

// One command on a handle that is already open. The reply overwrites the command in the same
// buffer, so both the buffer and the length are set up anew for each call. Only the transmit
// result is checked, not the content of the reply.
bool statusExchange(KOV_FSI* handle) {
    uint8_t buffer[FSI_BLOCK_SIZE] = {CARD_CLA, CARD_INS_GET, 0, 0, 0};
    uint32_t length = FSI_MAX_REPLY;
    return FSI_Transmit(handle, buffer, 5, buffer, &length, 1000) == FSI_RET_OK;
}

// Measures one path in three steps: the bare block floor, the exchange on an open handle, and the
// whole cardStatus call. A step that cannot be measured keeps -1 and the others still run.
void measure(const char* name, const std::string& path, const std::string& cardsim, const std::string& image,
             int iterations) {
    std::printf("\n%s (%s)\n", name, path.c_str());
    const double floor = floorMicroseconds(path, iterations);

    KOV_FSI* handle = nullptr;
    double exchange = -1;
    long long exchangeReads = -1, exchangeWrites = -1;
    const int opened = FSI_Open(path.c_str(), &handle);
    if (opened == FSI_RET_OK) {
        exchange = microsecondsPer(iterations, [&] { return statusExchange(handle); });
        // The counters are read by starting a cardsim process, so this stays outside the timed
        // loop. One more exchange between two readings gives the cost of a single command: 8004
        // before and 8007 after mean 3 blocks.
        const long long reads = counter(cardsim, image, "blockReads");
        const long long writes = counter(cardsim, image, "blockWrites");
        statusExchange(handle);
        exchangeReads = counter(cardsim, image, "blockReads") - reads;
        exchangeWrites = counter(cardsim, image, "blockWrites") - writes;
        FSI_Close(handle);
    } else {
        std::printf("  FSI_Open failed: %d (system error %d)\n", opened, FSI_LastSystemError());
    }

    int state, readOnly, login, deactivate, flags;
    // Each operation also opens and closes the device, so a tenth of the iterations is used, 200
    // for the default 2000, and at least one.
    const int operations = iterations / 10 > 0 ? iterations / 10 : 1;
    const double operation = microsecondsPer(
        operations, [&] { return cardStatus(path.c_str(), &state, &readOnly, &login, &deactivate, &flags) == 0; });
    const long long reads = counter(cardsim, image, "blockReads");
    const long long writes = counter(cardsim, image, "blockWrites");
    cardStatus(path.c_str(), &state, &readOnly, &login, &deactivate, &flags);
    const long long operationReads = counter(cardsim, image, "blockReads") - reads;
    const long long operationWrites = counter(cardsim, image, "blockWrites") - writes;

    std::printf("  floor: write + read of one block     %9.1f us\n", floor);
    // A floor of -1 or 0 prints a ratio of 0.00 instead of a division by it.
    std::printf("  status command exchange (transmit)    %9.1f us   ratio to floor %6.2f   blocks: %lld read, %lld "
                "written\n",
                exchange, floor > 0 ? exchange / floor : 0.0, exchangeReads, exchangeWrites);
    std::printf("  cardStatus (open, command, close)     %9.1f us   ratio to floor %6.2f   blocks: %lld read, %lld "
                "written\n",
                operation, floor > 0 ? operation / floor : 0.0, operationReads, operationWrites);
}

} // namespace

int main(int argc, char** argv) {
    // An argument that is not a number reads as 0 and is raised to 10.
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const std::string cardsim = binDir() + "/cardsim";
    // A missing program or missing FUSE ends the run with exit code 0, so that it counts as
    // skipped and not as failed.
    if (access(cardsim.c_str(), X_OK) != 0) {
        std::printf("device_roundtrip: skipped, %s is missing\n", cardsim.c_str());
        return 0;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("device_roundtrip: skipped, FUSE is not available here\n");
        return 0;
    }
    // mkdtemp writes the final name into this array and returns a pointer to it, so the array must
    // be writable and outlive dir.
    char pattern[] = "/tmp/oxiv-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) {
        return 1;
    }
    const std::string image = std::string(dir) + "/card.img";
    const std::string file = std::string(dir) + "/card";
    const bool loop = geteuid() == 0 && access("/dev/loop-control", R_OK | W_OK) == 0;
    std::string loopDevice;
    // The image must exist before it is served. With --loop, the first line that serve prints is
    // taken as the device's path.
    bool ok = runLine(cardsim + " create '" + image + "' --size 64M", nullptr) &&
              runLine(cardsim + " serve '" + image + "' --at '" + file + "'" + (loop ? " --loop" : ""), &loopDevice);
    if (ok) {
        std::printf("One command's round trip through the simulated card device, %d iterations\n", iterations);
        measure("FUSE file", file, cardsim, image, iterations);
        // Output that does not begin with the nine characters of /dev/loop is not used as a path.
        if (loop && loopDevice.compare(0, 9, "/dev/loop") == 0) {
            measure("loop device over the FUSE file", loopDevice, cardsim, image, iterations);
        } else {
            std::printf("\nloop device: skipped (needs root and /dev/loop-control)\n");
        }
        runLine(cardsim + " stop '" + image + "'", nullptr);
    }
    // The card is stopped before its folder is removed, and the option keeps rm from descending
    // into a file system still mounted there.
    runLine("rm -rf --one-file-system '" + std::string(dir) + "'", nullptr);
    return ok ? 0 : 1;
}
