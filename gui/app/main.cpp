// Oxiv: the desktop program. One instance per user; it lives on in the tray
// until the tray menu's "Exit".
#include "shell.h"

int main(int argc, char* argv[]) {
    return runOxiv(argc, argv);
}
