/*
 * Checks the loader of a line-based text format, from parsed values to the wording of each error.
 * Most tests start from the same 13 valid lines, replace, remove or append some, let withFooter
 * write a matching line count, and parse the result. The expected messages show the order of the
 * loader's checks: blank lines, header, footer, then the keyed lines from the top, and last the
 * rules for the whole file, such as missing bindings and storage. Expected line numbers rest on
 * the 13-line base, so a change to minimalLines() shifts them. The remaining tests cover reading
 * from disk and the wait budget shared by copies of a provider.
 */
#include "runtime/ps2_bound_workload.h"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_time_expect.h"
#include "tests/support/temp_dir.h"

namespace {

// The loader wants exactly 64 lowercase hex digits, and this is the simplest text that passes.
const std::string kDigest(64, 'a');
// The 13 fields of a pad sample. The first is the connected flag, the second the device identity
// in hexadecimal (7b is 123), the tenth the analog flag and the last the dead zone. The failure
// cases vary one field of this text at a time.
const std::string kPad = "1 7b 0 0 0 0 0 0 0 1 0 0 0.25";

// The smallest loadable workload, without its footer: 13 lines.
std::vector<std::string> minimalLines()
{
    return {
        "jxo-gate3-bound-workload 1",
        "manifest_sha256 " + kDigest,
        "intc_stat 4",
        "intc_mask 12",
        "alarm_unit hsync",
        "rtc_epoch -5",
        "rtc_offset_minutes -60",
        "cd_policy deterministic-next-start",
        "cd_wait_budget_ms 40",
        "storage persistent_user_card",
        "pad_initial 0 " + kPad,
        "pad_initial 1 " + kPad,
        "hle syscall:64 0",
    };
}

// Joins the lines and adds a footer that counts them.
std::string withFooter(std::vector<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text + "end " + std::to_string(lines.size()) + "\n";
}

// The minimal workload with line `index` (1-based) replaced, or removed when `replacement` is empty.
std::string replaced(std::size_t index, const std::string& replacement)
{
    // Removal moves the later lines up by one and the footer then says 12. As an empty replacement
    // means removal, this helper cannot produce an empty line; the white-space case passes blanks
    // and a carriage return instead.
    std::vector<std::string> lines = minimalLines();
    if (replacement.empty())
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index - 1));
    else
        lines[index - 1] = replacement;
    return withFooter(lines);
}

std::string added(const std::vector<std::string>& extra)
{
    std::vector<std::string> lines = minimalLines();
    lines.insert(lines.end(), extra.begin(), extra.end());
    return withFooter(lines);
}

// Prefix for faults tied to one line. Faults of the workload as a whole, such as a missing
// binding, carry no line number and are written out in the cases.
std::string lineError(std::size_t line, const std::string& message)
{
    return "Gate3 bound workload line " + std::to_string(line) + ": " + message;
}

// `name` only labels a failing case in the test output; `text` is the complete input, footer
// included, and `message` the complete expected error.
struct FailureCase {
    const char* name;
    std::string text;
    std::string message;
};

TEST(BoundWorkload, MinimalWorkloadLoadsItsValues)
{
    const Gate3BoundWorkloadFileV1 parsed = gate3ParseBoundWorkloadV1(withFooter(minimalLines()));
    EXPECT_EQ(parsed.manifestSha256, kDigest);
    EXPECT_EQ(parsed.profile.intcStat, 4u);
    EXPECT_EQ(parsed.profile.intcMask, 12u);
    // The epoch and the zone offset are signed, unlike the interrupt values above, which refuse a
    // minus sign.
    EXPECT_EQ(parsed.profile.rtcEpochSeconds, -5);
    EXPECT_EQ(parsed.profile.rtcZoneMinutes, -60);
    EXPECT_TRUE(parsed.profile.alarmsCountHblank);
    // Without a terminal_starts line the schedule has no cut, which is allowed here because the
    // persistent storage line is present.
    EXPECT_EQ(parsed.profile.terminalStarts, jxo::guest_time::VideoSchedule::kNoTerminal);
    EXPECT_EQ(parsed.cdWaitBudgetMs, 40u);
    EXPECT_EQ(parsed.workload.cdPolicy, 1u);
    EXPECT_TRUE(parsed.workload.cdSchedule.empty());
    EXPECT_TRUE(parsed.workload.persistentStorage);
    EXPECT_TRUE(parsed.workload.padAdmissions.empty());
    ASSERT_EQ(parsed.workload.hleCosts.size(), 1u);
    // Zero is a valid cost and must be stored, not treated as a missing entry.
    EXPECT_EQ(parsed.workload.hleCosts.at("syscall:64"), 0u);
    for (const Gate3PadSampleV1& pad : parsed.workload.initialPads) {
        EXPECT_EQ(pad.connected, 1);
        EXPECT_EQ(pad.deviceIdentity, 0x7Bu);
        EXPECT_EQ(pad.analogAvailable, 1);
        EXPECT_FLOAT_EQ(pad.deadZone, 0.25f);
    }
    // The loader also supplies the wait function, so a caller needs no setup of its own for it.
    EXPECT_TRUE(static_cast<bool>(parsed.workload.hostCdWait));
}

TEST(BoundWorkload, AcceptedVariants)
{
    // Extra blanks, carriage returns, no final newline, keys in another order, hexadecimal floats.
    std::string text = withFooter(minimalLines());
    // Drops only the newline after the footer; the footer then still ends at the end of the text.
    text.pop_back();
    std::string crlf;
    for (const char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(gate3ParseBoundWorkloadV1("  " + crlf + " \t").manifestSha256, kDigest);

    std::vector<std::string> reordered = minimalLines();
    std::swap(reordered[1], reordered[12]);
    EXPECT_NO_THROW(gate3ParseBoundWorkloadV1(withFooter(reordered)));

    // A pad line holds cycle, sequence and port, here 1000, 7 and 5, followed by the 13 sample
    // fields. Identity and buttons are hexadecimal with an optional prefix in either case, so 0X1F
    // is 31 and FFFFFFFF fills all 32 bits. 0x1p-1 is a hexadecimal float, 1 times 2 to the power
    // -1, or 0.5.
    const Gate3BoundWorkloadFileV1 parsed = gate3ParseBoundWorkloadV1(added({
        "pad 1000 7 5 0 0X1F FFFFFFFF 0x1p-1 -1 1 -0.5 1 0 1 1 1 0",
        "terminal_starts 3",
        "hle ps2_stubs::sceGsSyncV 120",
    }));
    ASSERT_EQ(parsed.workload.padAdmissions.size(), 1u);
    const Gate3PadAdmissionV1& admission = parsed.workload.padAdmissions[0];
    EXPECT_EQ(admission.cycle, 1000u);
    EXPECT_EQ(admission.sequence, 7u);
    EXPECT_EQ(admission.port, 5u); // checked when bound, not here
    EXPECT_EQ(admission.sample.deviceIdentity, 0x1Fu);
    EXPECT_EQ(admission.sample.buttons, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(admission.sample.leftX, 0.5f);
    EXPECT_FLOAT_EQ(admission.sample.rightY, -0.5f);
    EXPECT_EQ(parsed.profile.terminalStarts, 3u);
    EXPECT_EQ(parsed.workload.hleCosts.at("ps2_stubs::sceGsSyncV"), 120u);

    // A bounded run needs no storage line; 1440 minutes passes here and is refused at binding.
    std::vector<std::string> bounded = minimalLines();
    bounded[9] = "terminal_starts 1";
    bounded[6] = "rtc_offset_minutes 1440";
    const Gate3BoundWorkloadFileV1 fresh = gate3ParseBoundWorkloadV1(withFooter(bounded));
    EXPECT_FALSE(fresh.workload.persistentStorage);
    EXPECT_EQ(fresh.profile.rtcZoneMinutes, 1440);
    // This is 2^64 - 2. One more would be all ones, which the failure cases expect to be refused.
    bounded[9] = "terminal_starts 18446744073709551614"; // the largest count
    EXPECT_EQ(gate3ParseBoundWorkloadV1(withFooter(bounded)).profile.terminalStarts, 18446744073709551614u);
}

TEST(BoundWorkload, HostBootClockReplacesTheBoundEpoch)
{
    // Read before parsing so that the loaded epoch must lie between two clock readings. The bounds
    // are inclusive because all three values are whole seconds and often equal.
    const std::time_t before = std::time(nullptr);
    const Gate3BoundWorkloadFileV1 parsed = gate3ParseBoundWorkloadV1(added({"rtc_source host_boot"}));
    EXPECT_GE(parsed.profile.rtcEpochSeconds, before);
    EXPECT_LE(parsed.profile.rtcEpochSeconds, std::time(nullptr));
    std::tm local{};
    localtime_r(&before, &local);
    // tm_gmtoff is in seconds east of UTC, so 3600 becomes 60 minutes. This replaces the -60 bound
    // by the minimal workload, just as the boot time replaces its epoch of -5.
    EXPECT_EQ(parsed.profile.rtcZoneMinutes, static_cast<std::int32_t>(local.tm_gmtoff / 60));
}

TEST(BoundWorkload, EveryFailureHasItsMessage)
{
    std::string truncated = withFooter(minimalLines());
    truncated = truncated.substr(0, truncated.find("hle syscall"));
    std::string twoNewlines = withFooter(minimalLines()) + "\n";

    const std::vector<FailureCase> cases = {
        {"empty file", "", lineError(1, "expected header 'jxo-gate3-bound-workload 1'")},
        {"blank line first", "\njxo-gate3-bound-workload 1\n", lineError(1, "blank line")},
        {"white-space line", replaced(3, " \t\r"), lineError(3, "blank line")},
        {"empty line after the footer", twoNewlines, lineError(15, "blank line")},
        // The blank line is found before the broken header.
        {"blank beats header", "bogus\n\nend 1\n", lineError(2, "blank line")},
        {"header only", "jxo-gate3-bound-workload 1\n", lineError(1, "expected header 'jxo-gate3-bound-workload 1'")},
        {"version 01", replaced(1, "jxo-gate3-bound-workload 01"),
         lineError(1, "expected header 'jxo-gate3-bound-workload 1'")},
        {"header extra word", replaced(1, "jxo-gate3-bound-workload 1 x"),
         lineError(1, "expected header 'jxo-gate3-bound-workload 1'")},
        {"truncated", truncated, lineError(12, "expected 'end <line count>' (truncated file?)")},
        {"footer word", withFooter(minimalLines()).replace(withFooter(minimalLines()).rfind("end"), 3, "END"),
         lineError(14, "expected 'end <line count>' (truncated file?)")},
        {"footer +13", withFooter(minimalLines()).replace(withFooter(minimalLines()).rfind("13"), 2, "+13"),
         lineError(14, "invalid integer '+13'")},
        {"footer count wrong", withFooter(minimalLines()).replace(withFooter(minimalLines()).rfind("13"), 2, "12"),
         lineError(14, "expected 'end <line count>' (truncated file?)")},
        // The footer is checked before any binding line.
        {"footer beats keys", withFooter(minimalLines()).replace(0, 26, "jxo-gate3-bound-workload 1\nnonsense"),
         lineError(15, "expected 'end <line count>' (truncated file?)")},
        {"no binding line", "jxo-gate3-bound-workload 1\nend 1\n",
         "Gate3 bound workload is missing a required binding"},
        {"unknown key", replaced(3, "INTC_STAT 4"), lineError(3, "unknown key INTC_STAT")},
        {"intc_stat 2^32", replaced(3, "intc_stat 4294967296"), lineError(3, "invalid integer '4294967296'")},
        {"intc_stat hex", replaced(3, "intc_stat 0x10"), lineError(3, "invalid integer '0x10'")},
        {"intc_mask arity", replaced(4, "intc_mask 1 2"), lineError(4, "intc_mask arity")},
        {"rtc_offset +60", replaced(7, "rtc_offset_minutes +60"), lineError(7, "invalid integer '+60'")},
        {"rtc_offset 2^31", replaced(7, "rtc_offset_minutes 2147483648"), lineError(7, "invalid integer '2147483648'")},
        {"rtc_epoch 2^63", replaced(6, "rtc_epoch 9223372036854775808"),
         lineError(6, "invalid integer '9223372036854775808'")},
        {"digest upper case", replaced(2, "manifest_sha256 " + std::string(64, 'A')),
         lineError(2, "manifest_sha256 must be 64 lowercase hex digits")},
        {"digest short", replaced(2, "manifest_sha256 " + std::string(63, 'a')),
         lineError(2, "manifest_sha256 must be 64 lowercase hex digits")},
        {"storage value", replaced(10, "storage fresh_zeroed"),
         lineError(10, "only storage persistent_user_card is loadable (fresh_zeroed is the default)")},
        {"storage arity", replaced(10, "storage"), lineError(10, "storage arity")},
        {"cd_policy value", replaced(8, "cd_policy immediate"),
         lineError(8, "only cd_policy deterministic-next-start is loadable")},
        {"alarm_unit value", replaced(5, "alarm_unit cycles"), lineError(5, "only alarm_unit hsync is loadable")},
        {"rtc_source value", added({"rtc_source host"}),
         lineError(14, "only rtc_source host_boot is loadable (the bound rtc_epoch is the default)")},
        {"duplicate fixed key", added({"alarm_unit hsync"}), lineError(14, "duplicate key")},
        // A repeated key with a bad value reports the value.
        {"duplicate bad value", added({"intc_stat x"}), lineError(14, "invalid integer 'x'")},
        {"duplicate digest", added({"manifest_sha256 " + kDigest}), lineError(14, "duplicate key")},
        {"terminal_starts 0", added({"terminal_starts 0"}), lineError(14, "terminal_starts must be positive")},
        // All ones would read as "no cut", an unbounded run with fresh cards.
        {"terminal_starts all ones", replaced(10, "terminal_starts 18446744073709551615"),
         lineError(10, "invalid integer '18446744073709551615'")},
        {"budget 0", replaced(9, "cd_wait_budget_ms 0"), lineError(9, "cd_wait_budget_ms must be positive")},
        {"duplicate budget", added({"cd_wait_budget_ms 1"}), lineError(14, "duplicate key")},
        {"hle arity", added({"hle syscall:1"}), lineError(14, "hle arity")},
        {"duplicate hle", added({"hle syscall:64 9"}), lineError(14, "duplicate hle cost syscall:64")},
        {"pad_initial port 2", added({"pad_initial 2 " + kPad}),
         lineError(14, "pad_initial port invalid or duplicate")},
        {"pad_initial port twice", added({"pad_initial 0 " + kPad}),
         lineError(14, "pad_initial port invalid or duplicate")},
        {"pad_initial alone", added({"pad_initial"}), lineError(14, "invalid integer ''")},
        {"pad_initial short", replaced(11, "pad_initial 0 1 0"), lineError(11, "pad sample needs 13 fields")},
        {"pad arity", added({"pad 1 2"}), lineError(14, "pad arity")},
        {"pad fields", added({"pad 1 2 0 " + kPad + " 0"}), lineError(14, "pad sample needs 13 fields")},
        {"pad cycle", added({"pad -1 2 0 " + kPad}), lineError(14, "invalid integer '-1'")},
        {"flag 2", replaced(11, "pad_initial 0 2 7b 0 0 0 0 0 0 0 1 0 0 0.25"), lineError(11, "expected 0 or 1")},
        {"flag 01", replaced(11, "pad_initial 0 1 7b 0 0 0 0 0 0 0 01 0 0 0.25"), lineError(11, "expected 0 or 1")},
        {"hex field", replaced(11, "pad_initial 0 1 7g 0 0 0 0 0 0 0 1 0 0 0.25"),
         lineError(11, "invalid integer '7g'")},
        {"buttons 33 bits", replaced(11, "pad_initial 0 1 7b 100000000 0 0 0 0 0 0 1 0 0 0.25"),
         lineError(11, "invalid integer '100000000'")},
        {"float nan", replaced(11, "pad_initial 0 1 7b 0 nan 0 0 0 0 0 1 0 0 0.25"),
         lineError(11, "invalid number 'nan'")},
        {"float inf", replaced(11, "pad_initial 0 1 7b 0 0 -inf 0 0 0 0 1 0 0 0.25"),
         lineError(11, "invalid number '-inf'")},
        {"float 1e39", replaced(11, "pad_initial 0 1 7b 0 0 0 0 0 1e39 0 1 0 0 0.25"),
         lineError(11, "invalid number '1e39'")},
        {"float 1e-50", replaced(11, "pad_initial 0 1 7b 0 0 0 0 0 0 0 1 0 0 1e-50"),
         lineError(11, "invalid number '1e-50'")},
        {"float junk", replaced(11, "pad_initial 0 1 7b 0 0.5x 0 0 0 0 0 1 0 0 0.25"),
         lineError(11, "invalid number '0.5x'")},
        // The first bad line wins, from the top.
        {"first error wins", withFooter([] {
             std::vector<std::string> lines = minimalLines();
             lines[2] = "intc_stat x";
             lines[3] = "bogus";
             return lines;
         }()),
         lineError(3, "invalid integer 'x'")},
        {"missing digest", replaced(2, ""), "Gate3 bound workload is missing a required binding"},
        {"missing budget", replaced(9, ""), "Gate3 bound workload is missing a required binding"},
        {"missing pad port", replaced(12, ""), "Gate3 bound workload is missing a required binding"},
        {"missing hle", replaced(13, ""), "Gate3 bound workload is missing a required binding"},
        {"no storage, no terminal", replaced(10, ""),
         "Gate3 bound workload without terminal_starts requires storage persistent_user_card"},
        {"host clock in bounded run", added({"terminal_starts 2", "rtc_source host_boot"}),
         "Gate3 rtc_source host_boot requires storage persistent_user_card and no terminal_starts"},
        // Completeness is checked before the storage rule.
        {"incomplete beats storage", withFooter({"jxo-gate3-bound-workload 1", "intc_stat 1"}),
         "Gate3 bound workload is missing a required binding"},
    };
    for (const FailureCase& c : cases) {
        // Adds the case name to any failure below; without it every failure would point at the
        // same source line. The checks do not abort the test, so one run reports all broken cases.
        SCOPED_TRACE(c.name);
        EXPECT_THROW_MESSAGE(gate3ParseBoundWorkloadV1(c.text), std::runtime_error, c.message);
    }
}

TEST(BoundWorkload, RepeatedKeysAreCheckedBeforeTheyCountAsDuplicates)
{
    // The line's own faults come first, so a repeated key with a broken value reports the value.
    const std::vector<FailureCase> cases = {
        {"fixed-value arity", added({"alarm_unit"}), lineError(14, "alarm_unit arity")},
        {"storage", added({"storage fresh_zeroed"}),
         lineError(14, "only storage persistent_user_card is loadable (fresh_zeroed is the default)")},
        {"cd_policy", added({"cd_policy immediate"}),
         lineError(14, "only cd_policy deterministic-next-start is loadable")},
        {"alarm_unit", added({"alarm_unit cycles"}), lineError(14, "only alarm_unit hsync is loadable")},
        {"rtc_source", added({"rtc_source host_boot", "rtc_source host"}),
         lineError(15, "only rtc_source host_boot is loadable (the bound rtc_epoch is the default)")},
        {"intc_mask", added({"intc_mask -1"}), lineError(14, "invalid integer '-1'")},
        {"rtc_epoch", added({"rtc_epoch +1"}), lineError(14, "invalid integer '+1'")},
        {"rtc_offset_minutes", added({"rtc_offset_minutes 2147483648"}), lineError(14, "invalid integer '2147483648'")},
        {"manifest_sha256", added({"manifest_sha256 " + std::string(64, 'A')}),
         lineError(14, "manifest_sha256 must be 64 lowercase hex digits")},
        {"terminal_starts 0", added({"terminal_starts 1", "terminal_starts 0"}),
         lineError(15, "terminal_starts must be positive")},
        {"terminal_starts word", added({"terminal_starts 1", "terminal_starts x"}),
         lineError(15, "invalid integer 'x'")},
        {"cd_wait_budget_ms 0", added({"cd_wait_budget_ms 0"}), lineError(14, "cd_wait_budget_ms must be positive")},
        {"hle cost", added({"hle syscall:64 x"}), lineError(14, "invalid integer 'x'")},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_MESSAGE(gate3ParseBoundWorkloadV1(c.text), std::runtime_error, c.message);
    }
}

// Supplies `tmp`, the directory in which the test below creates its file.
class BoundWorkloadFile : public quorel::testing::TempDirTest {};

TEST_F(BoundWorkloadFile, ReadsFilesAndNamesUnreadableOnes)
{
    const std::string path = (tmp / "workload.txt").string();
    quorel::testing::writeFile(tmp / "workload.txt", withFooter(minimalLines()));
    EXPECT_EQ(gate3ReadBoundWorkloadV1(path).manifestSha256, kDigest);

    const std::string missing = (tmp / "missing.txt").string();
    EXPECT_THROW_MESSAGE(gate3ReadBoundWorkloadV1(missing), std::runtime_error,
                         "Gate3 bound workload unreadable: " + missing);
    // A directory exists but has no readable content. On some platforms opening one as a file
    // stream succeeds and only the read fails, so checking the open alone would not be enough for
    // this case.
    EXPECT_THROW_MESSAGE(gate3ReadBoundWorkloadV1(tmp.path().string()), std::runtime_error,
                         "Gate3 bound workload unreadable: " + tmp.path().string());
}

TEST(BoundWorkload, HostCdWaitProviderStopsAtItsBudget)
{
    // Three waits fit in a budget of 12 and the fourth must throw. The calls alternate between the
    // two objects: `copy` has waited only once before its last call, so with a budget of its own
    // it would not throw there. As copying a std::function copies its target, the amount used has
    // to live outside the target and be shared by both.
    const std::function<void()> wait = gate3HostCdWaitProviderV1(12);
    const std::function<void()> copy = wait; // copies share the budget
    wait();
    copy();
    wait();
    EXPECT_THROW_MESSAGE(copy(), std::runtime_error, "Gate3 CD host data wait budget exhausted");
}

} // namespace
