// Comparisons of card-library results that name both sides when they differ.
#pragma once

#include "card.h"

#include <gtest/gtest.h>

namespace testsupport {

// Has the signature EXPECT_PRED_FORMAT2 calls: both argument texts first, then both values. If f()
// gives 2 where OK (0) is expected, the message starts with "f() gave", the result's name and
// "(2)".
inline ::testing::AssertionResult resultIs(const char* actualText, const char* expectedText, int actual, int expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actualText << " gave " << cardResultName(actual) << " (" << actual
                                         << "), expected " << expectedText << ": " << cardResultName(expected) << " ("
                                         << expected << ")";
}

} // namespace testsupport

#define EXPECT_RESULT(actual, expected) EXPECT_PRED_FORMAT2(::testsupport::resultIs, actual, expected)
// Leaves the calling function on a mismatch, so that function must return void.
#define ASSERT_RESULT(actual, expected) ASSERT_PRED_FORMAT2(::testsupport::resultIs, actual, expected)
