// Serves a simulated card as one regular file through FUSE and, on request, puts a loop device
// over it. serve runs serveHere in place or in a forked child that reports its start through a
// pipe. A single Server object carries the state: start fills it step by step, run waits on the
// control socket and a wake pipe, and teardown undoes what the object records as done. Host reads
// and writes arrive on a FUSE thread, control requests on the main thread, both for the same card.
// Stop signals and the end of the FUSE loop reach run as bytes in the wake pipe.
#define FUSE_USE_VERSION 35

#include "serve.h"

#include "cardimage.h"
#include "control.h"
#include "fsi.h"
#include "util.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace cardsim {

namespace {

// Global because a signal handler gets no context pointer. Stays -1, which makes the handler do
// nothing, until start has created the pipe.
int wakeWriteFd = -1;

// A handler may call only async-signal-safe functions, so it just queues a byte. The pipe is
// non-blocking: when it is full the byte is dropped, and those already queued still wake run.
void onStopSignal(int) {
    const char byte = 's';
    if (wakeWriteFd >= 0) {
        [[maybe_unused]] ssize_t n = write(wakeWriteFd, &byte, 1);
    }
}

// Only there to break the FUSE thread's blocking read.
void onInterrupt(int) {}

void logLine(const std::string& text) {
    std::fprintf(stderr, "cardsim: %s\n", text.c_str());
    std::fflush(stderr);
}

// Must outlive the session, which holds a bare pointer to it. The flags, together with session and
// loopDevice, record which steps of start succeeded, so that teardown can follow a start that
// stopped halfway.
struct Server {
    ServeOptions options;
    CardImage image;
    ControlServer control;
    fuse_session* session = nullptr;
    bool mounted = false;
    pthread_t fuseThread{};
    bool fuseRunning = false;
    // Atomic because the FUSE thread sets it while stopFuse polls it from the main thread.
    std::atomic<bool> fuseDone{false};
    // True only if this process made the file at options.at; one that was already there is left in
    // place.
    bool createdAt = false;
    bool imageOpen = false;
    bool pidWritten = false;
    std::string loopDevice;
    // Read end first. The byte 's' stands for a stop signal, 'f' for the end of the FUSE loop.
    int wake[2] = {-1, -1};
    std::time_t started = std::time(nullptr);
    // Reused between reads without a lock, since fuse_session_loop handles one request at a time
    // on one thread.
    std::vector<uint8_t> readBuffer;
};

Server* serverOf(fuse_req_t req) {
    return static_cast<Server*>(fuse_req_userdata(req));
}

// The root inode is the card itself, so it gets the type of a regular file instead of a folder.
void fillStat(Server* s, struct stat* st) {
    const uint64_t size = s->image.storage().size();
    st->st_ino = FUSE_ROOT_ID;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_uid = geteuid();
    st->st_gid = getegid();
    st->st_size = static_cast<off_t>(size);
    st->st_blksize = FSI_BLOCK_SIZE;
    // st_blocks counts units of 512 bytes whatever st_blksize says: 64 MiB gives 67108864 / 512 =
    // 131072.
    st->st_blocks = static_cast<blkcnt_t>(size / 512);
    st->st_atime = st->st_mtime = st->st_ctime = s->started;
}

// The root is a file without entries, so no name can be found below it.
void opLookup(fuse_req_t req, fuse_ino_t, const char*) {
    fuse_reply_err(req, ENOTDIR);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st {};
    fillStat(serverOf(req), &st);
    fuse_reply_attr(req, &st, 1.0);
}

void opSetattr(fuse_req_t req, fuse_ino_t, struct stat* attr, int toSet, fuse_file_info*) {
    Server* s = serverOf(req);
    // A card's capacity is fixed; other attribute changes are accepted and forgotten.
    if ((toSet & FUSE_SET_ATTR_SIZE) && static_cast<uint64_t>(attr->st_size) != s->image.storage().size()) {
        fuse_reply_err(req, EPERM);
        return;
    }
    // FUSE expects the resulting attributes in the reply. The fixed ones go back, so a chmod
    // reports success while the mode stays 0600; truncating to the present size passes the same
    // way.
    struct stat st {};
    fillStat(s, &st);
    fuse_reply_attr(req, &st, 1.0);
}

void opOpen(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Server* s = serverOf(req);
    if (!s->image.card().present()) {
        fuse_reply_err(req, ENOMEDIUM);
        return;
    }
    if (fi->flags & O_TRUNC) {
        fuse_reply_err(req, EPERM);
        return;
    }
    // The host must see each reply block as the card wrote it, never a cached copy.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fuse_reply_open(req, fi);
}

void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info*) {
    Server* s = serverOf(req);
    // hostRead takes a 32-bit length, so a larger size is refused before the cast could cut it.
    if (offset < 0 || size > UINT32_MAX) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    s->readBuffer.resize(size);
    const long n =
        s->image.card().hostRead(static_cast<uint64_t>(offset), s->readBuffer.data(), static_cast<uint32_t>(size));
    if (n < 0) {
        fuse_reply_err(req, EIO);
        return;
    }
    // n may be less than size; a reply of 0 bytes is what the reader sees as end of file.
    fuse_reply_buf(req, reinterpret_cast<const char*>(s->readBuffer.data()), static_cast<size_t>(n));
}

// True for the last block of a command other than a pure query (FF 70 ..), after
// which the card's persistent state may differ.
bool mayChangeState(const sim::Card& card, const char* data, size_t size, off_t offset) {
    const auto* b = reinterpret_cast<const uint8_t*>(data);
    const auto& signature = card.config().signature;
    // The size test precedes every look at the data, so the fixed offsets are read only in a full
    // block. Byte 33 is nonzero while more blocks of the command follow.
    if (offset != FSI_COMMAND_BLOCK_OFFSET || size != FSI_BLOCK_SIZE || signature.size() != FSI_SIGNATURE_SIZE ||
        std::memcmp(b, signature.data(), FSI_SIGNATURE_SIZE) != 0 || b[33] != 0) {
        return false;
    }
    // Big-endian: bytes 01 02 give 0x100 | 0x02 = 258.
    const uint32_t length = (uint32_t(b[34]) << 8) | b[35];
    // With the command payload type at byte 32, 00 05 FF 70 from byte 34 is a query and returns
    // false, while 00 05 FF 40 returns true. Anything not recognised as a query counts as a
    // change, which costs at most a needless save.
    const bool query = b[32] == FSI_PAYLOAD_COMMAND && length == 5 && b[36] == 0xFF && b[37] == 0x70;
    return !query;
}

void opWrite(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info*) {
    Server* s = serverOf(req);
    sim::Card& card = s->image.card();
    if (offset < 0 || size > UINT32_MAX) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    // A write starting at or past the end gets ENOSPC. One that starts inside and runs over the
    // end goes on to hostWrite, whose count is what the host is told.
    if (size > 0 && static_cast<uint64_t>(offset) >= s->image.storage().size()) {
        fuse_reply_err(req, ENOSPC);
        return;
    }
    // Decided before hostWrite, so the block is compared with the signature in force when it
    // arrived. The save itself comes before the reply: once the host's write returns, it has been
    // attempted.
    const bool save = mayChangeState(card, data, size, offset);
    const long n = card.hostWrite(static_cast<uint64_t>(offset), data, static_cast<uint32_t>(size));
    if (n < 0) {
        fuse_reply_err(req, EIO);
        return;
    }
    std::string error;
    if (save && !s->image.save(&error)) {
        logLine(error);
    }
    fuse_reply_write(req, static_cast<size_t>(n));
}

// Nothing is buffered per handle, but each request needs a reply or its caller would keep waiting;
// error 0 means success.
void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    fuse_reply_err(req, 0);
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    fuse_reply_err(req, 0);
}

void opFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) {
    fuse_reply_err(req, serverOf(req)->image.storage().flush() ? 0 : EIO);
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st {};
    st.f_bsize = FSI_BLOCK_SIZE;
    st.f_frsize = FSI_BLOCK_SIZE;
    // Free counts stay zero, as the one file takes up the whole card.
    st.f_blocks = serverOf(req)->image.storage().size() / FSI_BLOCK_SIZE;
    st.f_files = 1;
    st.f_namemax = 255;
    fuse_reply_statfs(req, &st);
}

void* fuseMain(void* arg) {
    auto* s = static_cast<Server*>(arg);
    sigset_t unblock;
    sigemptyset(&unblock);
    // A thread inherits its creator's mask, and the main thread blocks SIGUSR1. Without this,
    // stopFuse could not interrupt the read.
    sigaddset(&unblock, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    fuse_session_loop(s->session);
    // Tells stopFuse to end its signalling. The byte that follows wakes run when the loop ended by
    // itself; during teardown nobody reads it.
    s->fuseDone = true;
    const char byte = 'f';
    [[maybe_unused]] ssize_t n = write(s->wake[1], &byte, 1);
    return nullptr;
}

// Mounts, starts the thread, then checks the result from outside. mounted and fuseRunning are set
// as soon as their step works, so after a later failure stopFuse still knows what to undo.
bool startFuse(Server& s, std::string* error) {
    static fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.lookup = opLookup;
        o.getattr = opGetattr;
        o.setattr = opSetattr;
        o.open = opOpen;
        o.read = opRead;
        o.write = opWrite;
        o.flush = opFlush;
        o.release = opRelease;
        o.fsync = opFsync;
        o.statfs = opStatfs;
        return o;
    }();
    // Served by root, the file may be seen by everyone (its mode keeps them from
    // opening it), so that a user given the loop device over it can tell what backs it.
    const char* argv[] = {"cardsim", "-o",
                          geteuid() == 0 ? "fsname=cardsim,subtype=cardsim,allow_other,default_permissions"
                                         : "fsname=cardsim,subtype=cardsim"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    s.session = fuse_session_new(&args, &ops, sizeof ops, &s);
    // The session keeps its own copies of the options.
    fuse_opt_free_args(&args);
    if (!s.session) {
        *error = "cannot set up the FUSE session";
        return false;
    }
    if (fuse_session_mount(s.session, s.options.at.c_str()) != 0) {
        *error = "cannot mount the card on " + s.options.at +
                 " (FUSE needs /dev/fuse and, for other users than root, fusermount3)";
        return false;
    }
    s.mounted = true;
    if (pthread_create(&s.fuseThread, nullptr, fuseMain, &s) != 0) {
        *error = "cannot start the FUSE thread";
        return false;
    }
    s.fuseRunning = true;
    // The first access waits for the kernel's handshake with the thread.
    struct stat st {};
    // Has to come after the thread is started, as this stat would otherwise wait for an answer
    // nobody gives. The size tells the card from an empty placeholder file still showing at the
    // path.
    if (stat(s.options.at.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != s.image.storage().size()) {
        *error = "the FUSE file at " + s.options.at + " does not answer as the card";
        return false;
    }
    return true;
}

bool attachLoop(Server& s, std::string* error) {
    std::string out, err;
    // losetup opens the file through the mount, so the FUSE thread must be running while this
    // thread waits. -f picks a free device and --show prints its name, such as /dev/loop0 and a
    // newline, which is trimmed below.
    const int status = runProgram({"losetup", "-f", "--show", "--direct-io=on", s.options.at}, &out, &err);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    // Nine characters is the length of /dev/loop; a zero status with any other output counts as a
    // failure too.
    if (status != 0 || out.compare(0, 9, "/dev/loop") != 0) {
        while (!err.empty() && err.back() == '\n') {
            err.pop_back();
        }
        *error = "losetup failed (loop devices need root)" + (err.empty() ? std::string() : ": " + err);
        return false;
    }
    s.loopDevice = out;
    return true;
}

void detachLoop(Server& s) {
    if (s.loopDevice.empty()) {
        return;
    }
    std::string out, err;
    if (runProgram({"losetup", "-d", s.loopDevice}, &out, &err) != 0) {
        logLine("losetup -d " + s.loopDevice + " failed: " + err);
    }
    // The detach completes once the loop driver lets go of the file; give it a moment.
    const std::string backing = "/sys/block/" + s.loopDevice.substr(5) + "/loop/backing_file";
    // substr(5) drops /dev/, so /dev/loop0 becomes loop0 under /sys/block. 200 rounds of 10 ms
    // make about 2 seconds, after which teardown goes on regardless.
    for (int i = 0; i < 200 && access(backing.c_str(), F_OK) == 0; ++i) {
        usleep(10000);
    }
    s.loopDevice.clear();
}

// The thread works on the session, so it is joined before the session is unmounted and destroyed.
// Steps that never happened are skipped.
void stopFuse(Server& s) {
    if (s.fuseRunning) {
        fuse_session_exit(s.session);
        // The loop notices the exit only when its read returns; a signal breaks the read.
        while (!s.fuseDone) {
            // Repeated every 5 ms because a signal that lands just before the read begins does not
            // break it; a later one does.
            pthread_kill(s.fuseThread, SIGUSR1);
            usleep(5000);
        }
        pthread_join(s.fuseThread, nullptr);
        s.fuseRunning = false;
    }
    if (s.session) {
        if (s.mounted) {
            fuse_session_unmount(s.session);
            s.mounted = false;
        }
        fuse_session_destroy(s.session);
        s.session = nullptr;
    }
}

// Undoes whatever was set up, in reverse order.
void teardown(Server& s) {
    // The loop device goes first: it holds the mounted file open, and its last writes need the
    // FUSE thread to answer them.
    detachLoop(s);
    stopFuse(s);
    // Has to wait for the unmount, since a path that is still a mount point cannot be unlinked.
    if (s.createdAt) {
        unlink(s.options.at.c_str());
        s.createdAt = false;
    }
    if (s.imageOpen) {
        std::string error;
        // The FUSE thread has been joined by now, so no host write can alter the card during this
        // save.
        if (!s.image.save(&error)) {
            logLine(error);
        }
        s.image.storage().flush();
    }
    s.control.close();
    if (s.pidWritten) {
        unlink(s.image.paths().pid.c_str());
        s.pidWritten = false;
    }
}

// Linux mounts a non-folder only over a non-folder, so a regular file must exist at the path. An
// existing one is reused, otherwise an empty one is created.
bool prepareMountPoint(Server& s, std::string* error) {
    struct stat st {};
    // lstat does not follow symbolic links, so a link is refused as not regular.
    if (lstat(s.options.at.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *error = s.options.at + " exists and is not a regular file";
            return false;
        }
        struct stat parent {};
        // /mnt/card gives /mnt. For /card rfind returns 0, and the max keeps one character, the
        // root folder.
        const std::string dir = s.options.at.substr(0, std::max<size_t>(1, s.options.at.rfind('/')));
        // A file on a different device than its folder has something mounted over it.
        if (stat(dir.c_str(), &parent) == 0 && parent.st_dev != st.st_dev) {
            *error = s.options.at + " is already a mount point";
            return false;
        }
        return true;
    }
    // O_EXCL fails if the file appeared since the lstat, so createdAt is never set for somebody
    // else's file.
    const int fd = open(s.options.at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + s.options.at + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    s.createdAt = true;
    return true;
}

bool writePidFile(const std::string& path, std::string* error) {
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "we");
    if (!f) {
        *error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
    // fclose is checked because buffered text may reach the disk only there. rename swaps the file
    // in one step, so a reader never meets a half-written number.
    const bool ok = std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
    }
    return ok;
}

void installSignals() {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &stop, nullptr);
    }
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt; // no SA_RESTART: the read must return EINTR
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGUSR1, &interrupt, nullptr);
    // A peer that hangs up then makes a write fail with EPIPE instead of ending the server.
    signal(SIGPIPE, SIG_IGN);
    // Stop signals go to the main thread, the interrupt only to the FUSE thread.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// Everything up to the moment the card answers; *error tells what failed.
bool start(Server& s, std::string* error) {
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    wakeWriteFd = s.wake[1];
    // Needs wakeWriteFd set. From here a stop signal only queues a byte: start runs to its end and
    // the first poll in run sees the request.
    installSignals();
    bool busy = false;
    if (!s.image.open(ImagePaths::of(s.options.image), &busy, error)) {
        if (busy) {
            *error = s.options.image + " is already served (or used by another cardsim)";
        }
        return false;
    }
    s.imageOpen = true;
    if (!s.control.listen(s.image.paths().control, error) || !prepareMountPoint(s, error)) {
        return false;
    }
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stops, sig);
    }
    // The FUSE thread inherits this mask and keeps the stops blocked, while the main thread opens
    // them again below. A stop sent in between stays pending until then.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const bool fuseUp = startFuse(s, error);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    if (!fuseUp) {
        return false;
    }
    if (s.options.loop && !attachLoop(s, error)) {
        return false;
    }
    // Written last, when the file and any loop device already work.
    s.pidWritten = writePidFile(s.image.paths().pid, error);
    return s.pidWritten;
}

void drainWake(Server& s, bool* stop) {
    char bytes[64];
    ssize_t n;
    // The read end is non-blocking, so this ends once the pipe is empty and the next poll does not
    // wake for old bytes.
    while ((n = read(s.wake[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == 's') {
                *stop = true;
            }
            if (bytes[i] == 'f') {
                logLine("the FUSE file was unmounted from outside; stopping");
                *stop = true;
            }
        }
    }
}

// Serves control requests until a stop; returns the connection of a stop request to answer, or -1.
int run(Server& s) {
    bool stop = false;
    while (!stop) {
        pollfd fds[2] = {{s.wake[0], POLLIN, 0}, {s.control.fd(), POLLIN, 0}};
        // A signal interrupts poll, but its handler has already queued the byte, so the next round
        // finds it.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            logLine(std::string("poll: ") + std::strerror(errno));
            return -1;
        }
        if (fds[0].revents) {
            drainWake(s, &stop);
        }
        if (stop || !(fds[1].revents & POLLIN)) {
            continue;
        }
        int connection = -1;
        Json request;
        std::string error;
        if (!s.control.accept(&connection, &request, &error)) {
            logLine(error);
            continue;
        }
        // The connection goes back unanswered, so that serveHere can reply after teardown.
        if (request.is_object() && request.value("command", std::string()) == "stop") {
            return connection;
        }
        bool changed = false;
        const Json answer = handleRequest(s.image.card(), request, &changed);
        if (changed && !s.image.save(&error)) {
            logLine(error);
        }
        ControlServer::answer(connection, answer);
    }
    return -1;
}

// Called only after a successful start, so earlier messages still reach the caller's terminal. The
// log is appended to; if it cannot be opened, stderr stays as it was.
void redirectForDaemon(const std::string& logPath) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
        dup2(log, STDERR_FILENO);
        close(log);
    }
}

int serveHere(const ServeOptions& options, int readyFd) {
    Server s;
    s.options = options;
    std::string error;
    // In the background one message goes to the waiting parent: R and the loop device, possibly
    // empty, or E and the error text. Closing the pipe marks its end.
    auto report = [&](bool ok, const std::string& text) {
        if (readyFd < 0) {
            if (ok) {
                if (!text.empty()) {
                    std::printf("%s\n", text.c_str());
                }
                std::fflush(stdout);
            } else {
                std::fprintf(stderr, "cardsim serve: %s\n", text.c_str());
            }
            return;
        }
        const std::string message = (ok ? "R" : "E") + text;
        [[maybe_unused]] ssize_t n = write(readyFd, message.data(), message.size());
        close(readyFd);
    };
    if (!start(s, &error)) {
        // Runs before the report, so the cleanup is over when the caller learns of the failure.
        teardown(s);
        report(false, error);
        return EXIT_FAILED;
    }
    report(true, s.loopDevice);
    if (readyFd >= 0) {
        redirectForDaemon(s.image.paths().log);
    }
    const int stopConnection = run(s);
    teardown(s);
    if (stopConnection >= 0) {
        // The reply to a stop request thus tells the client that teardown has run to its end.
        ControlServer::answer(stopConnection, okAnswer());
    }
    return 0;
}

} // namespace

int serve(const ServeOptions& options) {
    if (options.foreground) {
        return serveHere(options, -1);
    }
    int ready[2];
    // Close-on-exec keeps the write end out of losetup, which could otherwise hold back the end of
    // file the parent waits for.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "cardsim serve: pipe: %s\n", std::strerror(errno));
        return EXIT_FAILED;
    }
    // Empties the stdio buffers so that pending text is not carried into the child as well.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "cardsim serve: fork: %s\n", std::strerror(errno));
        return EXIT_FAILED;
    }
    if (child == 0) {
        close(ready[0]);
        // A session of its own detaches the server from the terminal, whose Ctrl-C and hangup then
        // do not reach it.
        setsid();
        _exit(serveHere(options, ready[1]));
    }
    // While the parent kept its own copy of the write end, the read below could never return 0.
    close(ready[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    while ((n = read(ready[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        message.append(buffer, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (message.empty()) {
        std::fprintf(stderr, "cardsim serve: the server ended during start-up\n");
        return EXIT_FAILED;
    }
    if (message[0] != 'R') {
        std::fprintf(stderr, "cardsim serve: %s\n", message.substr(1).c_str());
        return EXIT_FAILED;
    }
    // R/dev/loop0 prints /dev/loop0; a bare R, from a start without a loop device, prints nothing.
    if (message.size() > 1) {
        std::printf("%s\n", message.substr(1).c_str());
    }
    return 0;
}

} // namespace cardsim
