// The environment-switch lookups and the process-wide cache behind jxoCachedEnv.
#include "ps2_env.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

// The first lookup of a name settles its answer for the process, an unset variable included, as
// null is cached too. `name` must not be null, because the key is built from its text.
const char* jxoCachedEnv(const char* name)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, const char*> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = cache.find(name);
    if (found != cache.end())
        return found->second;
    const char* value = std::getenv(name);
    cache.emplace(name, value);
    return value;
}

namespace jxo::env {

const char* text(const char* name, Lookup lookup)
{
    return lookup == Lookup::Cached ? jxoCachedEnv(name) : std::getenv(name);
}

// Accepts digits only, with no sign or space, and writes `value` only on success, so a caller's
// default survives a failure.
bool wholeDecimal(const char* begin, const char* end, std::uint64_t& value)
{
    if (begin == nullptr || begin == end)
        return false;
    std::uint64_t v = 0;
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
        // Checked before multiplying, which would wrap: after 1844674407370955161 a final 5 still
        // fits, a 6 is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool wholeDecimal(const char* text, std::uint64_t& value)
{
    return text != nullptr && wholeDecimal(text, text + std::strlen(text), value);
}

// True does not mean that a number was read: past the first test, "5" with `least` 10 returns true
// and leaves `value` as it was.
bool offOrWholeDecimal(const char* text, std::uint64_t least, std::uint64_t& value)
{
    if (!isNotExactlyZero(text))
        return false;
    std::uint64_t number = 0;
    if (wholeDecimal(text, number) && number >= least)
        value = number;
    return true;
}

// A variable that is set but empty counts as unset here.
const char* nonEmptyOrNull(const char* name, Lookup lookup)
{
    const char* value = text(name, lookup);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Never returns null, so callers can't tell unset from empty.
const char* valueOrEmpty(const char* name, Lookup lookup)
{
    const char* value = text(name, lookup);
    return value != nullptr ? value : "";
}

} // namespace jxo::env
