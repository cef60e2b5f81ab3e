// `cardsim serve`: the card as a FUSE file, optionally behind a loop device.
#pragma once

#include <string>

namespace cardsim {

struct ServeOptions {
    std::string image; // absolute
    std::string at;    // absolute
    bool loop = false;
    bool foreground = false;
};

// Exit status of the command.
int serve(const ServeOptions& options);

} // namespace cardsim
