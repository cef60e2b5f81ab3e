#include "cli.h"

// The exit code keeps 32 bits: the result goes out whole.
int exitStatusFor(int result) {
    return result;
}
