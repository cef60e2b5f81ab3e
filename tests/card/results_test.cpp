/*
 * Checks the text that cardResultName gives for a result code: the listed codes must have
 * non-empty names that differ from one another and from the fallback, and values outside the list
 * must get the fallback.
 */
#include "card.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(ResultNames, EveryCodeHasItsOwnName) {
    const int codes[] = {
        FSI_RET_OK,
        FSI_RET_TIMEOUT,
        FSI_RET_MEM_ALLOC_ERR,
        FSI_RET_OPEN_ERR,
        FSI_RET_WRONG_COMM_DIR,
        FSI_RET_MEM_FREE_ERR,
        FSI_RET_CLOSE_ERR,
        FSI_RET_APDU_SIZE_ERR,
        FSI_RET_FLUSH_ERR,
        FSI_RET_WRITE_ERR,
        FSI_RET_FCNTL_ERR,
        FSI_RET_READ_ERR,
        FSI_RET_READ_BYTE_ERR,
        FSI_RET_PARAM_APDU_SIZE_ERR,
        FSI_RET_PAYLOAD_TYPE_ERR,
        FSI_RET_INVALID_PARAMETER,
        FSI_FSI_NOT_SUPPORTED,
        FSI_INTERNAL_ERROR,
        FSI_RET_VOLUME_REFRESH_ERR,
        FSI_RET_BUFFER_SIZE_ERR,
        SW_SUCCESS,
        SW_READ_ONLY_SET,
        SW_WRONG_PIN,
        SW_RETRY_EXCEEDED,
        SW_RETRY_NOW_EXCEEDED,
        SW_PIN_LENGTH,
        SW_NO_FAT32,
        SW_NO_ANSWER,
    };
    // Taken from a value outside the list and held as a std::string, so the comparison in the loop
    // goes by text and not by pointer.
    const std::string unknown = cardResultName(0x7FFF);
    std::set<std::string> names;
    for (int code : codes) {
        const char* name = cardResultName(code);
        ASSERT_NE(name, nullptr) << code;
        EXPECT_NE(std::strlen(name), 0u) << code;
        EXPECT_NE(name, unknown) << code;
        // insert reports false when the set already holds the text, which catches two codes that
        // return the same name.
        EXPECT_TRUE(names.insert(name).second) << code << " shares the name " << name;
    }
    EXPECT_STREQ(cardResultName(FSI_RET_OPEN_ERR), "FSI_RET_OPEN_ERR");
    EXPECT_STREQ(cardResultName(SW_WRONG_PIN), "SW_WRONG_PIN");
    // Small numbers, status-word-like values and both ends of the int range must all reach the
    // fallback.
    for (int other : {1, -18, -25, -27, 0x6985, 0x9001, 0x6F00, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(cardResultName(other), "unknown result") << other;
    }
}
