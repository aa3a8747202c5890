/*
 * Turns the text of a workload file into a filled Gate3BoundWorkloadFileV1, or throws a
 * std::runtime_error at the first problem. Reading passes the raw bytes to the parser, which
 * splits them into lines of words, checks the header and footer, and then handles each line
 * between them by its first word. Small converters check single words and report the line number
 * they are given. Rules that span several lines are checked after the loop, so entries may come in
 * any order, and the last step installs a wait callback built from the parsed budget.
 */
#include "ps2_bound_workload.h"

#include "ps2_runtime.h"
#include "runtime/time/ps2_guest_time.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// The header failure message spells this key out again, so a change here must be made there too.
constexpr const char* kHeaderKey = "jxo-gate3-bound-workload";
constexpr const char* kFooterMessage = "expected 'end <line count>' (truncated file?)";
// Thrown without a line number, since something absent has no line to point at.
constexpr const char* kMissingBinding = "Gate3 bound workload is missing a required binding";

// Newline is not in the set because the parser cuts the text at newlines first; carriage return
// is, so CRLF files parse the same way.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of blanks count as one separator and blanks at either end vanish: " pad  7 " gives "pad"
// and "7". A line of blanks alone gives no words, which the parser rejects.
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        // After trailing blanks the second scan moves nothing, and without this test an empty word
        // would be added.
        if (i > start)
            words.emplace_back(line, start, i - start);
    }
    return words;
}

[[noreturn]] void failInteger(const std::string& word, std::size_t line)
{
    gate3BoundFail(line, "invalid integer '" + word + "'");
}

// Parses at the widest signed type and then narrows by range check, so 2147483648 fails for
// std::int32_t instead of wrapping. A minus sign is allowed, a plus sign is not.
template <typename T>
T signedInteger(const std::string& word, std::size_t line)
{
    if (word.empty() || word[0] == '+')
        failInteger(word, line);
    // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(word.c_str(), &end, 10);
    // Comparing end with the end of the word rejects trailing characters: "12x" stops at the x.
    if (errno != 0 || end != word.c_str() + word.size() || value < std::numeric_limits<T>::min()
        || value > std::numeric_limits<T>::max())
        failInteger(word, line);
    return static_cast<T>(value);
}

// Exactly one character is accepted, so "01" and "true" both fail.
std::uint8_t flag(const std::string& word, std::size_t line)
{
    if (word.size() != 1 || (word[0] != '0' && word[0] != '1'))
        gate3BoundFail(line, "expected 0 or 1");
    return static_cast<std::uint8_t>(word[0] - '0');
}

bool isManifestDigest(const std::string& word)
{
    if (word.size() != 64)
        return false;
    for (const char c : word) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The host's local offset from UTC now, in whole minutes truncated toward zero.
std::int32_t hostZoneMinutes(std::time_t now)
{
    std::tm local{};
    // When the local time can't be determined, the offset falls back to that of UTC.
    if (!localtime_r(&now, &local))
        return 0;
    // tm_gmtoff is in seconds east of UTC: 20700 gives 345, and -12600 gives -210.
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

// Once-only keys and the line that gave them.
class SeenKeys {
public:
    void mark(const std::string& key, std::size_t line)
    {
        if (!m_seen.insert(key).second)
            gate3BoundFail(line, "duplicate key");
    }
    bool has(const std::string& key) const { return m_seen.count(key) != 0; }

private:
    std::set<std::string> m_seen;
};

} // namespace

void gate3BoundFail(std::size_t line, const std::string& message)
{
    throw std::runtime_error("Gate3 bound workload line " + std::to_string(line) + ": " + message);
}

template <typename T>
T gate3BoundInteger(const std::string& word, std::size_t line, int base)
{
    // The minus sign must be refused here because strtoull accepts it and negates in the unsigned
    // type, turning "-1" into the largest value.
    if (word.empty() || word[0] == '+' || word[0] == '-')
        failInteger(word, line);
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, base);
    if (errno != 0 || end != word.c_str() + word.size() || value > std::numeric_limits<T>::max())
        failInteger(word, line);
    return static_cast<T>(value);
}

// The template's body is visible in this file alone and the header declares these two as extern,
// so using another type elsewhere needs a further instantiation here.
template unsigned int gate3BoundInteger<unsigned int>(const std::string&, std::size_t, int);
template unsigned long long gate3BoundInteger<unsigned long long>(const std::string&, std::size_t, int);

float gate3BoundFloat(const std::string& word, std::size_t line)
{
    errno = 0;
    char* end = nullptr;
    const float value = word.empty() ? 0.0f : std::strtof(word.c_str(), &end);
    // strtof accepts "inf" and "nan" as whole words without an error, so finiteness needs its own
    // test.
    if (word.empty() || errno != 0 || end != word.c_str() + word.size() || !std::isfinite(value))
        gate3BoundFail(line, "invalid number '" + word + "'");
    return value;
}

Gate3PadSampleV1 gate3BoundPad(const std::vector<std::string>& words, std::size_t first, std::size_t line)
{
    // Must come before the pointer below is used, as it is what keeps w[0] to w[12] in range. With
    // first = 2 the line needs 15 words, with first = 4 it needs 17.
    if (words.size() != first + 13)
        gate3BoundFail(line, "pad sample needs 13 fields");
    const std::string* w = words.data() + first;
    Gate3PadSampleV1 sample;
    sample.connected = flag(w[0], line);
    // The identity and the buttons are hexadecimal, unlike the other integers of the file.
    sample.deviceIdentity = gate3BoundInteger<unsigned long long>(w[1], line, 16);
    sample.buttons = gate3BoundInteger<unsigned int>(w[2], line, 16);
    sample.leftX = gate3BoundFloat(w[3], line);
    sample.leftY = gate3BoundFloat(w[4], line);
    sample.rightX = gate3BoundFloat(w[5], line);
    sample.rightY = gate3BoundFloat(w[6], line);
    sample.l2 = gate3BoundFloat(w[7], line);
    sample.r2 = gate3BoundFloat(w[8], line);
    sample.analogAvailable = flag(w[9], line);
    sample.pressureAvailable = flag(w[10], line);
    sample.actuatorsAvailable = flag(w[11], line);
    sample.deadZone = gate3BoundFloat(w[12], line);
    return sample;
}

std::function<void()> gate3HostCdWaitProviderV1(std::uint64_t budgetMs)
{
    // Shared so that copies of the workload keep counting against one budget.
    auto waitedMs = std::make_shared<std::uint64_t>(0);
    return [budgetMs, waitedMs] {
        // The check precedes the sleep and counts nominal milliseconds, not measured ones. With a
        // budget of 12, calls at 0, 5 and 10 sleep, and the fourth finds 15 and throws.
        if (*waitedMs >= budgetMs)
            throw std::runtime_error("Gate3 CD host data wait budget exhausted");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *waitedMs += 5;
    };
}

Gate3BoundWorkloadFileV1 gate3ParseBoundWorkloadV1(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::size_t start = 0;
    // A newline at the very end leaves start equal to the size, so it adds no blank line; a last
    // line without one is still taken.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(splitWords(text.substr(start, end - start)));
        // Rejecting empty lines here is what makes words[0] valid in the loop below.
        if (lines.back().empty())
            gate3BoundFail(lines.size(), "blank line");
        start = end + 1;
    }

    const std::size_t n = lines.size();
    if (n < 2 || lines[0].size() != 2 || lines[0][0] != kHeaderKey || lines[0][1] != "1")
        gate3BoundFail(1, "expected header 'jxo-gate3-bound-workload 1'");

    const std::vector<std::string>& footer = lines[n - 1];
    if (footer.size() != 2 || footer[0] != "end")
        gate3BoundFail(n, kFooterMessage);
    // The count covers the lines before the footer, header included: a file of 14 lines ends with
    // "end 13".
    if (gate3BoundInteger<unsigned long long>(footer[1], n, 10) != n - 1)
        gate3BoundFail(n, kFooterMessage);
    if (n < 3)
        throw std::runtime_error(kMissingBinding);

    Gate3BoundWorkloadFileV1 result;
    jxo::guest_time::TemporalProfile& profile = result.profile;
    Gate3GuestWorkloadV1& workload = result.workload;
    SeenKeys seen;
    bool padPorts[2] = {false, false};
    // Both clock values wait in locals until the loop is done, because rtc_source may replace
    // them.
    std::int64_t rtcEpoch = 0;
    std::int32_t rtcOffset = 0;

    for (std::size_t index = 1; index + 1 < n; ++index) {
        const std::vector<std::string>& words = lines[index];
        const std::size_t line = index + 1;
        const std::string& key = words[0];
        // The count includes the key itself.
        auto requireArity = [&](std::size_t count) {
            if (words.size() != count)
                gate3BoundFail(line, key + " arity");
        };
        // The value has one legal spelling, so nothing is stored; marking the key records that it
        // was given.
        auto fixedValue = [&](const char* allowed, const char* message) {
            requireArity(2);
            if (words[1] != allowed)
                gate3BoundFail(line, message);
            seen.mark(key, line);
        };

        if (key == "storage") {
            fixedValue("persistent_user_card",
                       "only storage persistent_user_card is loadable (fresh_zeroed is the default)");
        } else if (key == "cd_policy") {
            fixedValue("deterministic-next-start", "only cd_policy deterministic-next-start is loadable");
        } else if (key == "alarm_unit") {
            fixedValue("hsync", "only alarm_unit hsync is loadable");
        } else if (key == "rtc_source") {
            fixedValue("host_boot", "only rtc_source host_boot is loadable (the bound rtc_epoch is the default)");
        } else if (key == "intc_stat" || key == "intc_mask") {
            requireArity(2);
            const std::uint32_t value = gate3BoundInteger<unsigned int>(words[1], line, 10);
            seen.mark(key, line);
            (key == "intc_stat" ? profile.intcStat : profile.intcMask) = value;
        } else if (key == "rtc_epoch") {
            requireArity(2);
            const std::int64_t value = signedInteger<std::int64_t>(words[1], line);
            seen.mark(key, line);
            rtcEpoch = value;
        } else if (key == "rtc_offset_minutes") {
            requireArity(2);
            const std::int32_t value = signedInteger<std::int32_t>(words[1], line);
            seen.mark(key, line);
            rtcOffset = value;
        } else if (key == "manifest_sha256") {
            requireArity(2);
            if (!isManifestDigest(words[1]))
                gate3BoundFail(line, "manifest_sha256 must be 64 lowercase hex digits");
            seen.mark(key, line);
            result.manifestSha256 = words[1];
        } else if (key == "terminal_starts" || key == "cd_wait_budget_ms") {
            requireArity(2);
            const std::uint64_t value = gate3BoundInteger<unsigned long long>(words[1], line, 10);
            // All ones is how the profile says that the run has no cut, so it cannot be a count: a
            // file giving it would run unbounded without the storage that an unbounded run needs.
            if (key == "terminal_starts" && value == jxo::guest_time::VideoSchedule::kNoTerminal)
                failInteger(words[1], line);
            if (value == 0)
                gate3BoundFail(line, key + " must be positive");
            seen.mark(key, line);
            (key == "terminal_starts" ? profile.terminalStarts : result.cdWaitBudgetMs) = value;
        } else if (key == "hle") {
            requireArity(3);
            const std::uint64_t cost = gate3BoundInteger<unsigned long long>(words[2], line, 10);
            // This key may repeat with different names, so the map, not SeenKeys, detects
            // duplicates. A cost of 0 is accepted.
            if (!workload.hleCosts.emplace(words[1], cost).second)
                gate3BoundFail(line, "duplicate hle cost " + words[1]);
        } else if (key == "pad_initial") {
            // The size test keeps a line holding just the key from reading past its words.
            const std::uint32_t port = gate3BoundInteger<unsigned int>(words.size() > 1 ? words[1] : "", line, 10);
            // The range test must stay first, since it guards the index into padPorts.
            if (port > 1 || padPorts[port])
                gate3BoundFail(line, "pad_initial port invalid or duplicate");
            padPorts[port] = true;
            workload.initialPads[port] = gate3BoundPad(words, 2, line);
        } else if (key == "pad") {
            // Covers just the three numbers read here; gate3BoundPad then checks the exact length.
            if (words.size() < 4)
                gate3BoundFail(line, "pad arity");
            Gate3PadAdmissionV1 admission;
            admission.cycle = gate3BoundInteger<unsigned long long>(words[1], line, 10);
            admission.sequence = gate3BoundInteger<unsigned long long>(words[2], line, 10);
            admission.port = gate3BoundInteger<unsigned int>(words[3], line, 10);
            admission.sample = gate3BoundPad(words, 4, line);
            workload.padAdmissions.push_back(admission);
        } else {
            gate3BoundFail(line, "unknown key " + key);
        }
    }

    for (const char* required : {"manifest_sha256", "intc_stat", "intc_mask", "alarm_unit", "rtc_epoch",
                                 "rtc_offset_minutes", "cd_policy", "cd_wait_budget_ms"}) {
        if (!seen.has(required))
            throw std::runtime_error(kMissingBinding);
    }
    // Pads and hle costs never enter SeenKeys, so they are checked separately: both ports and at
    // least one cost.
    if (!padPorts[0] || !padPorts[1] || workload.hleCosts.empty())
        throw std::runtime_error(kMissingBinding);

    const bool persistent = seen.has("storage");
    // With terminal_starts, storage is optional and the host clock is refused. Without it, storage
    // is required and the host clock may be chosen.
    if (seen.has("terminal_starts")) {
        if (seen.has("rtc_source"))
            throw std::runtime_error(
                "Gate3 rtc_source host_boot requires storage persistent_user_card and no terminal_starts");
    } else {
        if (!persistent)
            throw std::runtime_error(
                "Gate3 bound workload without terminal_starts requires storage persistent_user_card");
        if (seen.has("rtc_source")) {
            // One reading feeds both values, so the offset is the one in force at that epoch. The
            // file's own rtc_epoch and rtc_offset_minutes are still required, but are overwritten.
            const std::time_t now = std::time(nullptr);
            rtcEpoch = static_cast<std::int64_t>(now);
            rtcOffset = hostZoneMinutes(now);
        }
    }

    profile.rtcEpochSeconds = rtcEpoch;
    profile.rtcZoneMinutes = rtcOffset;
    // This and cdPolicy can be constants because alarm_unit and cd_policy are required and each
    // has a single accepted value.
    profile.alarmsCountHblank = true;
    workload.cdPolicy = Gate3GuestWorkloadV1::kCdDeterministicNextStart;
    workload.persistentStorage = persistent;
    // The budget is known to be present and positive by now, so the first wait always sleeps.
    workload.hostCdWait = gate3HostCdWaitProviderV1(result.cdWaitBudgetMs);
    return result;
}

Gate3BoundWorkloadFileV1 gate3ReadBoundWorkloadV1(const std::string& path)
{
    // Binary mode hands the bytes to the parser unchanged.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("Gate3 bound workload unreadable: " + path);
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    // fread returns 0 both at the end and on an error, so the stream must be asked which it was
    // before it is closed. Otherwise a partial read would be parsed as the whole file.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw std::runtime_error("Gate3 bound workload unreadable: " + path);
    return gate3ParseBoundWorkloadV1(text);
}
