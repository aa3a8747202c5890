/*
 * Pins down how each switch-reading function of jxo::env turns an environment variable's text into
 * an answer. The tests set a real process variable, call the readers, and compare them with tables
 * that hold one expected answer per rule. The number parsers are given their text directly, so
 * those tests leave the environment alone. Cached lookups outlive a change of the variable, which
 * is why the test for them uses a name of its own.
 */
#include "runtime/switches/ps2_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr const char* kName = "JXO_ENV_READING_UNDER_TEST";

// An empty optional removes the variable, while an empty string sets it to no text. The last
// argument of setenv allows overwriting, without which a row would still see its predecessor's
// value.
void setOrUnset(const std::optional<std::string>& value)
{
    if (value)
        ::setenv(kName, value->c_str(), 1);
    else
        ::unsetenv(kName);
}

struct Row {
    std::optional<std::string> value;
    bool exactlyOne;
    bool firstNotZero;
    bool notExactlyZero;
    bool unlessStartsWithZero;
    bool unlessExactlyZero;
    bool nonEmpty;
};

TEST(EnvironmentSwitch, EachReadingTreatsTheValuesAsItsRuleSays)
{
    // "00" tells the rules apart: it starts with a zero but is not exactly "0", so the two
    // first-character rules say off and the two whole-text rules say on. Unset and "" differ in no
    // column.
    const Row rows[] = {
        // value         =="1"  first!0 set!="0" !^0    !="0"  nonEmpty
        {std::nullopt, false, false, false, true, true, false},
        {"", false, false, false, true, true, false},
        {"0", false, false, false, false, false, true},
        {"00", false, false, true, false, true, true},
        {"0x", false, false, true, false, true, true},
        {"1", true, true, true, true, true, true},
        {"10", false, true, true, true, true, true},
        {"yes", false, true, true, true, true, true},
        {" 1", false, true, true, true, true, true},
    };
    for (const Row& row : rows) {
        setOrUnset(row.value);
        SCOPED_TRACE(row.value ? "\"" + *row.value + "\"" : std::string("unset"));
        EXPECT_EQ(jxo::env::onWhenExactlyOne(kName), row.exactlyOne);
        EXPECT_EQ(jxo::env::onWhenFirstNotZero(kName), row.firstNotZero);
        EXPECT_EQ(jxo::env::onWhenNotExactlyZero(kName), row.notExactlyZero);
        EXPECT_EQ(jxo::env::onUnlessStartsWithZero(kName), row.unlessStartsWithZero);
        EXPECT_EQ(jxo::env::onUnlessExactlyZero(kName), row.unlessExactlyZero);
        // Null stands for both unset and empty, so the text is compared only when there is one.
        const char* text = jxo::env::nonEmptyOrNull(kName);
        EXPECT_EQ(text != nullptr, row.nonEmpty);
        if (text) {
            EXPECT_STREQ(text, row.value->c_str());
        }
        EXPECT_STREQ(jxo::env::valueOrEmpty(kName), row.value.value_or("").c_str());
    }
    ::unsetenv(kName);
}

TEST(EnvironmentSwitch, WholeDecimalIsDigitsOnlyAndFits64Bits)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits; the next row is one more and
    // must be refused, not wrapped to 0.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"0", 0},
        {"007", 7},
        {"4294967296", 4294967296ull},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        std::uint64_t value = 12345;
        EXPECT_EQ(jxo::env::wholeDecimal(c.text, value), c.value.has_value());
        // A text that is no number leaves the value as it was.
        EXPECT_EQ(value, c.value.value_or(12345));
    }
    // Within a longer text only the given characters count.
    const std::string list = "12,34";
    std::uint64_t value = 0;
    // The end pointer is exclusive: data() + 2 covers "12", data() + 3 takes in the comma and
    // fails, and an empty range is no number.
    EXPECT_TRUE(jxo::env::wholeDecimal(list.data(), list.data() + 2, value));
    EXPECT_EQ(value, 12u);
    EXPECT_FALSE(jxo::env::wholeDecimal(list.data(), list.data() + 3, value));
    EXPECT_FALSE(jxo::env::wholeDecimal(list.data() + 3, list.data() + 3, value));
}

TEST(EnvironmentSwitch, OffOrWholeDecimalTellsOffFromAKeptDefault)
{
    struct Case {
        const char* text;
        bool on;
        std::uint64_t value;
    };
    // Only the exact text "0" turns the switch off. Numbers below the minimum of 2 keep the
    // default, so "1" and "00" are on with 256, while "2" replaces it.
    const Case cases[] = {
        {nullptr, true, 256}, {"", true, 256},  {"0", false, 256},  {"00", true, 256},  {"1", true, 256},
        {"2", true, 2},       {"64", true, 64}, {" 64", true, 256}, {"64x", true, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        std::uint64_t value = 256;
        EXPECT_EQ(jxo::env::offOrWholeDecimal(c.text, 2, value), c.on);
        EXPECT_EQ(value, c.value);
    }
}

TEST(EnvironmentSwitch, CachedLookupKeepsTheFirstValueWhileFreshLookupFollowsTheEnvironment)
{
    constexpr const char* name = "JXO_ENV_CACHED_READING_UNDER_TEST";
    ::setenv(name, "1", 1);
    EXPECT_TRUE(jxo::env::onWhenExactlyOne(name, jxo::env::Lookup::Cached));
    ::setenv(name, "0", 1);
    EXPECT_TRUE(jxo::env::onWhenExactlyOne(name, jxo::env::Lookup::Cached));
    EXPECT_FALSE(jxo::env::onWhenExactlyOne(name, jxo::env::Lookup::Fresh));
    ::unsetenv(name);
    // This reader had made no cached lookup of the name before, yet it sees "1" after the variable
    // is gone: the cache holds the text and is shared between readers.
    EXPECT_STREQ(jxo::env::valueOrEmpty(name, jxo::env::Lookup::Cached), "1");
    EXPECT_STREQ(jxo::env::valueOrEmpty(name), "");
}

} // namespace
