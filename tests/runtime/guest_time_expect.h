// Checks that a call fails with one exception type and exactly the given message.
#pragma once

#include <string>

#include <gtest/gtest.h>

// The handler binds by const reference, so a type derived from the named one is accepted too,
// while an unrelated exception passes through to the caller. Both texts are compared as
// std::string, by content and not by pointer. The checks are EXPECTs, so the test goes on after a
// failure. The do-while makes the macro a single statement that needs its semicolon, also under an
// unbraced if.
#define EXPECT_THROW_MESSAGE(statement, type, message)                                                                 \
    do {                                                                                                               \
        bool caught_ = false;                                                                                          \
        try {                                                                                                          \
            statement;                                                                                                 \
        } catch (const type& error_) {                                                                                 \
            caught_ = true;                                                                                            \
            EXPECT_EQ(std::string(error_.what()), std::string(message));                                               \
        }                                                                                                              \
        EXPECT_TRUE(caught_) << #statement " did not throw " #type;                                                    \
    } while (false)
