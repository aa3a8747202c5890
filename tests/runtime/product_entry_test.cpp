/*
 * Checks how a present limit is read from the environment and the exact text of two report lines
 * on stderr. The limit cases share one parameterized test, which sets or clears the variable,
 * calls the parser and expects either a number or one fixed error message. The report tests fill a
 * struct, capture stderr around the print call and compare the result, so a change in wording or
 * field order fails here.
 */
#include "runtime/ps2_product_entry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <stdexcept>

namespace {

// A null value means the variable is unset, which differs from an empty string. The expected
// number is read only when valid is true.
struct LimitCase {
    const char* value;
    bool valid;
    std::uint64_t expected;
};

// GoogleTest finds this overload by argument type and uses it to show a parameter. The null check
// matters because streaming a null char pointer is undefined.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << '"' << (c.value ? c.value : "(unset)") << '"'; }

class PresentLimit : public ::testing::TestWithParam<LimitCase> {
protected:
    // The environment belongs to the whole process, so the variable is removed lest later tests
    // inherit it.
    void TearDown() override { ::unsetenv("JXO_TEST_PRESENT_LIMIT"); }
};

TEST_P(PresentLimit, Parses)
{
    const LimitCase c = GetParam();
    if (c.value)
        ::setenv("JXO_TEST_PRESENT_LIMIT", c.value, 1);
    else
        ::unsetenv("JXO_TEST_PRESENT_LIMIT");
    if (c.valid) {
        EXPECT_EQ(jxo::product::testPresentLimit(), c.expected);
    } else {
        // The null row is marked valid, so c.value is never null in this branch and can be
        // streamed.
        try {
            jxo::product::testPresentLimit();
            FAIL() << "accepted " << c.value;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "JXO_TEST_PRESENT_LIMIT must be a positive integer");
        }
    }
}

// Unset and empty both mean 0, but a written "0" is an error. The largest 64-bit value passes and
// one more is rejected. Leading blanks, either sign and trailing letters are refused too.
INSTANTIATE_TEST_SUITE_P(Values, PresentLimit,
                         ::testing::Values(LimitCase{nullptr, true, 0}, LimitCase{"", true, 0},
                                           LimitCase{"12", true, 12},
                                           LimitCase{"18446744073709551615", true, 18446744073709551615ull},
                                           LimitCase{"0", false, 0}, LimitCase{"-3", false, 0},
                                           LimitCase{"3x", false, 0}, LimitCase{"18446744073709551616", false, 0},
                                           LimitCase{" 3", false, 0}, LimitCase{"+3", false, 0}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique. "-3", " 3" and "+3" all turn into "_3", so the index
                             // keeps them apart: case5__3, case8__3 and case9__3.
                             std::string name = info.param.value ? info.param.value : "unset";
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return "case" + std::to_string(info.index) + "_" + (name.empty() ? "empty" : name);
                         });

TEST(VerdictLines, TerminalOutcome)
{
    jxo::guestoutcome::TerminalOutcome o;
    o.kind = jxo::guestoutcome::TerminalKind::PrematureMainReturn;
    o.pc = 0;
    o.ra = 0x1000A0;
    o.sp = 0x1FFFFF0;
    std::snprintf(o.detail, sizeof o.detail, "main dispatch completed without a controlled stop");
    testing::internal::CaptureStderr();
    jxo::product::printTerminalOutcome(o);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[jxo-product] guest-terminal-outcome=premature-main-return pc=0x0 ra=0x1000a0 sp=0x1fffff0 detail=main "
              "dispatch completed without a controlled stop\n");
    // A value without a name of its own must print as "unknown" instead of failing.
    o.kind = static_cast<jxo::guestoutcome::TerminalKind>(12);
    testing::internal::CaptureStderr();
    jxo::product::printTerminalOutcome(o);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[jxo-product] guest-terminal-outcome=unknown pc=", 0), 0u);
}

TEST(VerdictLines, PresentationStats)
{
    // Seven different numbers, so two swapped counters would show in the text.
    jxo::gsbackend::PresentationStats s{1, 2, 3, 4, 5, 6, 7};
    testing::internal::CaptureStderr();
    jxo::product::printStats(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[jxo-product] presentation-stats presented=1 direct-gpu=2 captures-requested=3 captures-completed=4 "
              "sync-readbacks=5 unexpected-readbacks=6 cpu-waits=7\n");
}

} // namespace
