/*
 * Carries one JSON request and one JSON answer over a UNIX stream socket, each ended by the end of
 * the stream and not by a length field. askServer() is the client end: connect, send, shut down
 * writing, read to the end, parse. On the server end listen() binds the socket file, accept()
 * checks the peer and reads its request, and answer() replies and closes the connection. Both ends
 * share the helpers for addresses, timeouts and whole-message transfers.
 */
#include "control.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace cardsim {

namespace {

constexpr size_t MAX_MESSAGE = 1 << 20;

// The path must be shorter than sun_path so that its terminating zero fits too: with the 108 bytes
// of Linux, 107 characters pass and 108 are refused.
bool makeAddress(const std::string& path, sockaddr_un* address, std::string* error) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        *error = "socket path too long (keep the image path under " + std::to_string(sizeof address->sun_path - 5) +
                 " characters): " + path;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The limit holds for each recv() and send() alone, not for the exchange as a whole.
void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // send() may take just a part of the text, so the loop goes on from done. MSG_NOSIGNAL
        // turns a vanished peer into an error return; SIGPIPE would by default end the process.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer shuts down its side.
bool receiveAll(int fd, std::string* text, std::string* error) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = errno == EAGAIN || errno == EWOULDBLOCK ? "no answer in time" : std::strerror(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        text->append(buffer, static_cast<size_t>(n));
        // Checked after each piece, so the text can pass the limit by at most one buffer before
        // reading stops.
        if (text->size() > MAX_MESSAGE) {
            *error = "message too long";
            return false;
        }
    }
}

} // namespace

Reach askServer(const std::string& socketPath, const Json& request, Json* answer, std::string* error) {
    sockaddr_un address;
    if (!makeAddress(socketPath, &address, error)) {
        return Reach::Failed;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return Reach::Failed;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int e = errno;
        ::close(fd);
        // No socket file, or one with nobody listening, tells the caller that it may work on the
        // image itself. Other errors must not look like that, as a server may be there.
        if (e == ENOENT || e == ECONNREFUSED) {
            return Reach::NotServed;
        }
        *error = "cannot reach the server at " + socketPath + ": " + std::strerror(e);
        return Reach::Failed;
    }
    // Recording large files and stopping (loop detach, unmount) take a while.
    setTimeouts(fd, 300);
    std::string text;
    // The shutdown gives the server its end of input; without it receiveAll() there would wait for
    // more until its timeout. A failed sendAll() or shutdown() sets no *error, so a general text
    // is filled in below.
    const bool ok = sendAll(fd, request.dump()) && shutdown(fd, SHUT_WR) == 0 && receiveAll(fd, &text, error);
    ::close(fd);
    if (!ok) {
        if (error->empty()) {
            *error = "the server closed the connection";
        }
        *error = "control channel: " + *error;
        return Reach::Failed;
    }
    try {
        *answer = Json::parse(text);
    } catch (const Json::exception&) {
        *error = text.empty() ? "the server gave no answer" : "the server's answer is not JSON";
        return Reach::Failed;
    }
    return Reach::Answered;
}

ControlServer::~ControlServer() {
    close();
}

bool ControlServer::listen(const std::string& socketPath, std::string* error) {
    sockaddr_un address;
    if (!makeAddress(socketPath, &address, error)) {
        return false;
    }
    struct stat info {};
    if (lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = socketPath + " exists and is no socket";
            return false;
        }
        unlink(socketPath.c_str());
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // The mode is set at bind time through the umask, so there is no moment of wider access.
    const mode_t old = umask(0177);
    // The umask belongs to the whole process, so it is put back right after bind(). 0177 leaves
    // the socket file at mode 0600.
    const int bound = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int e = errno;
    umask(old);
    if (bound != 0 || ::listen(fd_, 8) != 0) {
        *error = "cannot listen on " + socketPath + ": " + std::strerror(bound != 0 ? e : errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = socketPath;
    return true;
}

bool ControlServer::accept(int* connection, Json* request, std::string* error) {
    *connection = -1;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        *error = std::string("accept: ") + std::strerror(errno);
        return false;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies the peer's user. The match is exact: root is refused too when the server
    // runs as another user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        *error = "refused a control connection of another user";
        ::close(fd);
        return false;
    }
    // A client that sends nothing must not hold the card's server for ever.
    setTimeouts(fd, 10);
    std::string text;
    if (!receiveAll(fd, &text, error)) {
        ::close(fd);
        return false;
    }
    try {
        *request = Json::parse(text);
    } catch (const Json::exception&) {
        answer(fd, {{"ok", false}, {"error", "the request is not JSON"}});
        ::close(fd);
        *error = "a request that is not JSON";
        return false;
    }
    *connection = fd;
    return true;
}

void ControlServer::answer(int connection, const Json& answer) {
    sendAll(connection, answer.dump());
    ::close(connection);
}

// A second call, such as the destructor's after an explicit close(), finds fd_ at -1 and does
// nothing.
void ControlServer::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }
}

} // namespace cardsim
