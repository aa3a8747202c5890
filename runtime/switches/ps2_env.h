// The readings of the JXO_* environment switches, kept in one place so that every switch of one kind
// parses the same way. Callers keep their own once-per-process caching.
#pragma once

#include <cstdint>

// A process-wide cache of environment lookups: the first call for a name reads the environment, later
// calls return what it found (null included), so later changes are not seen.
const char* jxoCachedEnv(const char* name);

namespace jxo::env {

// Where a switch's text comes from: the environment as it is now, or the process-wide cache that
// fixes each variable's value at its first read.
enum class Lookup { Fresh, Cached };

const char* text(const char* name, Lookup lookup = Lookup::Fresh);

// The readings applied to a text already looked up (nullptr = unset). Inline and free of includes so
// the translated-code header can use them.
inline bool isExactlyOne(const char* v) { return v != nullptr && v[0] == '1' && v[1] == '\0'; }
inline bool isFirstNotZero(const char* v) { return v != nullptr && v[0] != '\0' && v[0] != '0'; }
inline bool isSetAndNotExactlyZero(const char* v)
{
    return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}
inline bool isNotStartingWithZero(const char* v) { return !(v != nullptr && v[0] == '0'); }
inline bool isNotExactlyZero(const char* v) { return !(v != nullptr && v[0] == '0' && v[1] == '\0'); }

// On only when the value is exactly "1".
inline bool onWhenExactlyOne(const char* name, Lookup lookup = Lookup::Fresh)
{
    return isExactlyOne(text(name, lookup));
}
// On when set, not empty and the first character is not the digit 0.
inline bool onWhenFirstNotZero(const char* name, Lookup lookup = Lookup::Fresh)
{
    return isFirstNotZero(text(name, lookup));
}
// On when set, not empty and not exactly "0" ("00" and "0x" are on).
inline bool onWhenNotExactlyZero(const char* name, Lookup lookup = Lookup::Fresh)
{
    return isSetAndNotExactlyZero(text(name, lookup));
}
// On by default; off when the value begins with the digit 0.
inline bool onUnlessStartsWithZero(const char* name, Lookup lookup = Lookup::Fresh)
{
    return isNotStartingWithZero(text(name, lookup));
}
// On by default; off only when the value is exactly "0".
inline bool onUnlessExactlyZero(const char* name, Lookup lookup = Lookup::Fresh)
{
    return isNotExactlyZero(text(name, lookup));
}

// The numeric reading: true when the text is one or more decimal digits and nothing else (no blank,
// sign or base prefix) and its value fits 64 bits, which then goes to `value`; null is no number.
bool wholeDecimal(const char* text, std::uint64_t& value);
// The same for the characters from `begin` up to `end`, such as one entry of a list.
bool wholeDecimal(const char* begin, const char* end, std::uint64_t& value);
// A tuning switch that can also turn its feature off: exactly "0" is off (false); a whole decimal of
// at least `least` replaces `value`; anything else, unset and "00" included, keeps it (true).
bool offOrWholeDecimal(const char* text, std::uint64_t least, std::uint64_t& value);

// The value when set and not empty, else nullptr (file and folder names count as set only then).
const char* nonEmptyOrNull(const char* name, Lookup lookup = Lookup::Fresh);
// The value, or "" when unset.
const char* valueOrEmpty(const char* name, Lookup lookup = Lookup::Fresh);

} // namespace jxo::env
