// oxiv-cardid DEVICE: prints OXIV_CARD=camera|archive for udev's IMPORT{program}.
// Opens the device read-only; exit 0 for a card, 1 for anything else, 2 on errors.
#include "cardid.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(FILE* out) {
    std::fputs("Usage: oxiv-cardid DEVICE\n"
               "Reads the identification sector of DEVICE (a block device or an image file)\n"
               "read-only and prints OXIV_CARD=camera or OXIV_CARD=archive for a Lumidra\n"
               "Camera Card. Exit status: 0 a card, 1 not a card, 2 DEVICE unreadable.\n",
               out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::puts(OXIV_VERSION_STRING);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        usage(stderr);
        return 2;
    }
    CardKind kind = CardKind::None;
    std::string error;
    if (readCardKind(argv[1], &kind, &error) != 0) {
        std::fprintf(stderr, "oxiv-cardid: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    if (kind == CardKind::None) {
        return 1;
    }
    std::printf("OXIV_CARD=%s\n", cardKindName(kind));
    return 0;
}
