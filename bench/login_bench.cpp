// From the login to the first recording readable in the card's mounted view,
// against the card exchange alone (a status command, which refreshes nothing),
// on cardsim's loop device with the card's FAT mounted by fusefat, and on a
// kernel mount of a disk whose card answers in-process.
//   login_bench [ITERATIONS] [FILES]
// FILES recordings lie on the card (the first is the one waited for), so that
// the cost of what the refresh does per file shows.
#include "benchprocess.h"
#include "card.h"
#include "fsi.h"
#include "platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The array has 16 characters and a terminating zero, hence the sizeof MARKER - 1 where it is
// compared with file content.
const char MARKER[] = "*PROTECTED DATA*";
const uint8_t PIN[] = {'1', '2', '3', '4'};

using bench::binDir;
using bench::runLine;

// Fills the file from a generator that depends only on the seed, so the files differ from one
// another but are the same in every run. The multiplication wraps at 32 bits by design.
bool writeFile(const std::string& path, size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bits 16 to 23. Seed 1 gives 0x41C67EA6 and so the first byte 0xC6.
        c = static_cast<char>(x >> 16);
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose is called first, so the file is closed even after a short write, and an error that
    // shows only when the buffer is flushed still counts.
    return std::fclose(file) == 0 && written;
}

// Whether the file's first bytes are the recording's, not the locked card's marker.
bool readable(const std::string& path) {
    // The file is opened anew on each call, so a poll does not hold on to a descriptor from before
    // the refresh. A failed open only means not readable yet, and the caller goes on polling.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char head[sizeof MARKER - 1];
    // Fewer than 16 bytes count as not readable, since they could not be told from the marker.
    const bool got = read(fd, head, sizeof head) == ssize_t(sizeof head);
    close(fd);
    return got && std::memcmp(head, MARKER, sizeof head) != 0;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sums up the samples of one measured step. Samples of 4 and 10 ms give a mean of 7 and a worst of
// 10; with no sample the mean is -1.
struct Figures {
    double total = 0, worst = 0;
    int count = 0;
    void add(double ms) {
        total += ms;
        worst = ms > worst ? ms : worst;
        ++count;
    }
    double mean() const { return count > 0 ? total / count : -1; }
};

// A card in front of the system backend that answers every command with 90 00,
// over an ext2 disk that the kernel mounts: a login then unmounts the disk's
// file system, and mounts it again, through the mount tools.
struct AnsweringCard {
    // A copy of the system's table, so that the functions not replaced in the constructor stay the
    // system's own.
    FSI_Platform table = *FSI_SystemPlatform();
    bool answerPending = false;

    static AnsweringCard& of(void* context) { return *static_cast<AnsweringCard*>(context); }
    static long writeAt(void* context, void* volume, uint64_t offset, const void* buffer, uint32_t length) {
        // Only a write to the command block that begins with the request signature is a command.
        // It is reported as fully written but does not reach the disk, so the ext2 file system
        // keeps its content.
        if (offset == FSI_COMMAND_BLOCK_OFFSET && std::memcmp(buffer, FSI_requestSignature, FSI_SIGNATURE_SIZE) == 0) {
            of(context).answerPending = true;
            return long(length);
        }
        // The system's function gets a null context, because the context here is an AnsweringCard,
        // which is of no use to it.
        return FSI_SystemPlatform()->writeAt(nullptr, volume, offset, buffer, length);
    }
    static long readAt(void* context, void* volume, uint64_t offset, void* buffer, uint32_t length) {
        // A reply is given only to the first read of the command block after a command. Other
        // reads, including one of that block with no command pending, show what is on the disk.
        if (offset != FSI_COMMAND_BLOCK_OFFSET || !of(context).answerPending) {
            return FSI_SystemPlatform()->readAt(nullptr, volume, offset, buffer, length);
        }
        of(context).answerPending = false;
        auto* reply = static_cast<uint8_t*>(buffer);
        std::memset(reply, 0, length);
        // The buffer was zeroed, so setting byte 4 to 0x90 leaves byte 5 as the 00 of the answer
        // 90 00. The caller's length must cover these bytes.
        reply[0] = FSI_PAYLOAD_REPLY;
        reply[3] = 2;
        reply[4] = 0x90;
        return long(length);
    }
    AnsweringCard() {
        // The table points back to this object, so the object must not be copied or moved, and
        // must live as long as the table is in use.
        table.context = this;
        table.readAt = readAt;
        table.writeAt = writeAt;
    }
};

// The same figures for a kernel mount of the card's device: ext2 here, as the
// kernel of the test machines has no FAT driver.
bool measureKernelMount(const std::string& dir, int iterations) {
    const std::string image = dir + "/disk.img", mountDir = dir + "/disk", content = dir + "/content";
    std::string device;
    // mke2fs fills the file system from the content folder while it creates it, so no mount is
    // needed to put the file there. losetup picks a free loop device and prints its name, which is
    // caught in device.
    if (!runLine("mkdir '" + content + "' '" + mountDir + "' && head -c 204800 /dev/urandom > '" + content +
                     "/IMG_0001.JPG' && truncate -s 64M '" + image + "' && mke2fs -q -t ext2 -d '" + content + "' '" +
                     image + "'",
                 nullptr) ||
        !runLine("losetup -f --show '" + image + "'", &device)) {
        return false;
    }
    bool ok = runLine("mount -t ext2 " + device + " '" + mountDir + "'", nullptr);
    // A kernel without ext2 is a skip, so the result is true and does not fail the whole run. The
    // loop device is detached first, as the cleanup at the end is not reached.
    if (!ok) {
        std::printf("\nkernel mount: skipped (this kernel cannot mount ext2)\n");
        runLine("losetup -d " + device, nullptr);
        return true;
    }
    // Pending mounts are recorded here rather than in the user's own folder.
    const std::string runtime = dir + "/runtime";
    // If this fails, the loop below does not run, but the platform reset, the unmount and the
    // detach still do.
    ok = mkdir(runtime.c_str(), 0700) == 0 && setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) == 0;
    AnsweringCard card;
    FSI_SetPlatform(&card.table);
    Figures status, login, shown;
    const std::string first = mountDir + "/IMG_0001.JPG";
    int state, readOnly, loginCounter, deactivateCounter, flags;
    for (int i = 0; ok && i < iterations; ++i) {
        // The calls get the mounted folder, not the device, so that the login has a mount to take
        // down and put back.
        auto start = std::chrono::steady_clock::now();
        // Answered 90 00 with no data: the status record is short, which does not matter here.
        cardStatus(mountDir.c_str(), &state, &readOnly, &loginCounter, &deactivateCounter, &flags);
        status.add(millisecondsSince(start));
        // The login and the wait for the file share this start, so the third figure contains the
        // second.
        start = std::chrono::steady_clock::now();
        ok = cardLogin(mountDir.c_str(), PIN, sizeof PIN) == 0;
        login.add(millisecondsSince(start));
        bool seen = false;
        // The mount folder itself is empty, so the file can be accessed only once the disk is
        // mounted again. The limit on the polls ends the run if that does not happen.
        for (int poll = 0; ok && !seen && poll < 100000; ++poll) {
            seen = access(first.c_str(), R_OK) == 0;
        }
        shown.add(millisecondsSince(start));
        ok = ok && seen;
    }
    // Takes the table out of use before card, which holds it, goes out of scope.
    FSI_SetPlatform(nullptr);
    if (ok) {
        std::printf("\nLogin to the first file readable in a kernel mount (ext2 on a loop device, the card answered\n"
                    "in-process; unmounted and mounted again by the mount tools), %d iterations\n",
                    iterations);
        std::printf("  status (card exchange alone)          mean %8.2f ms   worst %8.2f ms\n", status.mean(),
                    status.worst);
        std::printf("  login call (unmount, exchange, mount) mean %8.2f ms   worst %8.2f ms\n", login.mean(),
                    login.worst);
        std::printf("  login to the first file readable      mean %8.2f ms   worst %8.2f ms\n", shown.mean(),
                    shown.worst);
        std::printf("  ratio to the status exchange: login %.2f, readable %.2f\n", login.mean() / status.mean(),
                    shown.mean() / status.mean());
    } else {
        std::fprintf(stderr, "login_bench: a kernel-mount step failed (system error %d)\n", FSI_LastSystemError());
    }
    // The file system has to go before the loop device below it can be released. Both steps run
    // after a failure too.
    runLine("umount '" + mountDir + "'", nullptr);
    runLine("losetup -d " + device, nullptr);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::string cardsim = binDir() + "/cardsim";
    if (access(cardsim.c_str(), X_OK) != 0) {
        std::printf("login_bench: skipped, %s is missing\n", cardsim.c_str());
        return 0;
    }
    // These are conditions of the machine, so a missing one is a skip with exit code 0.
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 ||
        access("/usr/bin/fusefat", X_OK) != 0) {
        std::printf("login_bench: skipped, needs root, FUSE, loop devices and fusefat\n");
        return 0;
    }
    char pattern[] = "/tmp/oxiv-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
        return 1;
    }
    const std::string dir = made, image = dir + "/card.img", file = dir + "/card", view = dir + "/view",
                      sources = dir + "/photos";
    std::string device;
    // The card calls and fusefat all work on the path that serve prints, so anything but a loop
    // device ends the setup here.
    bool ok = runLine(cardsim + " create '" + image + "' --size 256M", nullptr) &&
              runLine(cardsim + " serve '" + image + "' --at '" + file + "' --loop", &device) &&
              device.compare(0, 9, "/dev/loop") == 0;
    uint8_t adminPin[16];
    uint32_t adminPinLength = sizeof adminPin;
    // The buffer's size goes in as the length, and the length that comes back is passed to the
    // activation. Each step needs the one before it, and the chain stops at the first that fails.
    ok = ok && adminPinFromPin(PIN, sizeof PIN, adminPin, &adminPinLength) == 0 &&
         cardActivate(device.c_str(), PIN, sizeof PIN, adminPin, adminPinLength, 10) == 0 &&
         cardSetReadWrite(device.c_str()) == 0 && mkdir(sources.c_str(), 0700) == 0;
    std::string recordings;
    // Each path is added with a leading space and in quotes, so the string can be appended to the
    // record command as it is. The number is also the seed, so no two recordings are made from the
    // same one.
    for (int i = 1; ok && i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i);
        ok = writeFile(sources + name, 200 * 1024, unsigned(i));
        recordings += " '" + sources + name + "'";
    }
    // The recordings are put on the card before fusefat mounts it, so the view has them from the
    // start.
    ok = ok && runLine(cardsim + " record '" + image + "' --to /DCIM/100KOV" + recordings, nullptr) &&
         mkdir(view.c_str(), 0700) == 0 &&
         runLine("/usr/bin/fusefat -o ro,fsname=" + device + " " + device + " '" + view + "'", nullptr);
    const std::string first = view + "/DCIM/100KOV/IMG_0001.JPG";
    if (ok) {
        Figures status, login, shown;
        int state, readOnly, loginCounter, deactivateCounter, flags;
        for (int i = 0; ok && i < iterations; ++i) {
            // Each round starts from a locked card, and the view must have stopped showing the
            // recording. Without this check, content left over from the last round would pass as
            // an instant success.
            ok = cardLogout(device.c_str()) == 0 && !readable(first);
            auto start = std::chrono::steady_clock::now();
            // After a failed step the call is left out and a time near zero is added, which does
            // no harm because the figures are printed only when all rounds succeeded.
            ok = ok && cardStatus(device.c_str(), &state, &readOnly, &loginCounter, &deactivateCounter, &flags) == 0;
            status.add(millisecondsSince(start));
            start = std::chrono::steady_clock::now();
            ok = ok && cardLogin(device.c_str(), PIN, sizeof PIN) == 0;
            login.add(millisecondsSince(start));
            // Bounded: a view that never shows the recording ends the run.
            bool seen = false;
            // Polls without a pause, so that no sleep interval is added to the measured time.
            for (int poll = 0; ok && !seen && poll < 100000; ++poll) {
                seen = readable(first);
            }
            shown.add(millisecondsSince(start));
            ok = ok && seen;
        }
        if (ok) {
            std::printf("Login to the first recording readable in a fusefat view of the card's loop device\n"
                        "(%d recordings of 200 KiB on the card, %d iterations)\n",
                        files, iterations);
            std::printf("  status (card exchange alone)          mean %8.2f ms   worst %8.2f ms\n", status.mean(),
                        status.worst);
            std::printf("  login call (exchange and refresh)     mean %8.2f ms   worst %8.2f ms\n", login.mean(),
                        login.worst);
            std::printf("  login to the first recording readable mean %8.2f ms   worst %8.2f ms\n", shown.mean(),
                        shown.worst);
            std::printf("  ratio to the status exchange: login %.2f, readable %.2f\n", login.mean() / status.mean(),
                        shown.mean() / status.mean());
        } else {
            std::fprintf(stderr, "login_bench: a step failed (system error %d)\n", FSI_LastSystemError());
        }
    }
    // The view is unmounted before the card is stopped, because its device is served by that card.
    runLine("umount '" + view + "'", nullptr);
    runLine(cardsim + " stop '" + image + "'", nullptr);
    // The call stands on the left of the &&, so the kernel mount is measured even when the first
    // part failed.
    ok = measureKernelMount(dir, iterations) && ok;
    runLine("rm -rf --one-file-system '" + dir + "'", nullptr);
    return ok ? 0 : 1;
}
