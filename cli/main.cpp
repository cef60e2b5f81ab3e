#include "card.h"
#include "cli.h"

int main(int argc, char** argv) {
    cardFinishPendingMounts();
    return exitStatusFor(runCli(argc, argv, stdout, stderr, stdin));
}
