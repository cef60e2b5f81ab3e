#include "cli.h"

// Only 8 bits survive: negative codes wrap (-3 gives 253), status words keep
// their low byte, or SW1 when the low byte is 0, so that no failure reads as 0.
int exitStatusFor(int result) {
    if (result <= 1) {
        return result & 0xFF;
    }
    if (result <= 0xFF) {
        return result;
    }
    const int low = result & 0xFF;
    return low != 0 ? low : (result >> 8) & 0xFF;
}
