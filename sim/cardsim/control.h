// The control channel between the one-shot commands and a running server: a
// UNIX socket beside the image, one JSON request and one JSON answer per
// connection, only for the user who runs the server.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace cardsim {

using Json = nlohmann::json;

enum class Reach {
    Answered,  // *answer holds the server's answer
    NotServed, // nobody listens on the socket
    Failed,    // a server is there but the exchange failed (*error)
};

Reach askServer(const std::string& socketPath, const Json& request, Json* answer, std::string* error);

class ControlServer {
public:
    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Replaces a stale socket file; the caller holds the image lock, so no live server owns it.
    bool listen(const std::string& socketPath, std::string* error);
    int fd() const { return fd_; }
    // Takes one connection; false when it was not acceptable (wrong user, bad request).
    bool accept(int* connection, Json* request, std::string* error);
    static void answer(int connection, const Json& answer);
    void close();

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace cardsim
