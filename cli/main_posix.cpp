#include "card.h"
#include "cli.h"

int main(int argc, char** argv) {
    // What a card command of an earlier run left unmounted comes back first.
    cardFinishPendingMounts();
    return exitStatusFor(runCli(argc, argv, stdout, stderr, stdin));
}
