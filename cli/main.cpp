#include "cli.h"

int main(int argc, char** argv) {
    return exitStatusFor(runCli(argc, argv, stdout, stderr, stdin));
}
