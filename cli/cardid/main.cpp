// oxiv-cardid DEVICE: prints OXIV_CARD=camera|archive for udev's IMPORT{program}.
// Opens the device read-only; exit 0 for a card, 1 for anything else, 2 on errors.
// oxiv-cardid --revoke DEVICE: takes the seat user's ACL off a volume that is no
// camera card any more (udev's RUN); exit 0 done, 2 on errors.
#include "cardid.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(FILE* out) {
    std::fputs("Usage: oxiv-cardid DEVICE\n"
               "       oxiv-cardid --revoke DEVICE\n"
               "Reads the boot sector and the identification sector of DEVICE (a block device\n"
               "or an image file) read-only and prints OXIV_CARD=camera or OXIV_CARD=archive\n"
               "for the FAT32 volume of a Lumidra Camera Card. Exit status: 0 a card, 1 not a\n"
               "card, 2 DEVICE unreadable.\n"
               "--revoke removes the named users from DEVICE's access ACL (what the uaccess tag\n"
               "granted). Exit status: 0 done or nothing to remove, 2 failure.\n",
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
    if (argc == 3 && std::strcmp(argv[1], "--revoke") == 0 && argv[2][0] != '\0' && argv[2][0] != '-') {
        std::string error;
        if (revokeUserAccess(argv[2], &error) != 0) {
            std::fprintf(stderr, "oxiv-cardid: %s: %s\n", argv[2], error.c_str());
            return 2;
        }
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
