// Text helpers used throughout the library: number and boolean conversion, printf-style formatting
// into std::string, comparison, trimming, splitting, wildcard matching, bounded copies, hexadecimal
// decoding and UTF-8. Stateless and thread-safe.
#pragma once

#include "Types.h"

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace StringUtil
{

	// Parses the start of `str`; text after the number is ignored. Integers take an optional '-' (signed
	// types only) and the longest run of digits of `base`; no value when nothing parses or the value is
	// out of range. Floating types ignore `base`. bool accepts a prefix of "true", "yes", "on", "1",
	// "enabled" (true) or "false", "no", "off", "0", "disabled" (false), ignoring case.
	template <typename T>
	std::optional<T> FromChars(std::string_view str, int base = 10);

	template <>
	std::optional<s32> FromChars<s32>(std::string_view str, int base);
	template <>
	std::optional<u32> FromChars<u32>(std::string_view str, int base);
	template <>
	std::optional<u8> FromChars<u8>(std::string_view str, int base);
	template <>
	std::optional<float> FromChars<float>(std::string_view str, int base);
	template <>
	std::optional<double> FromChars<double>(std::string_view str, int base);
	template <>
	std::optional<bool> FromChars<bool>(std::string_view str, int base);

	// Base 8 octal, 16 lower-case hexadecimal without prefix, anything else decimal; classic locale.
	std::string ToChars(int value, int base = 10);
	std::string ToChars(unsigned int value, int base = 10);
	// General notation with six significant digits, classic locale.
	std::string ToChars(float value);
	std::string ToChars(double value);

	std::string U128ToString(const u128& value);

	[[gnu::format(printf, 1, 2)]] std::string StdStringFromFormat(const char* format, ...);
	std::string StdStringFromFormatV(const char* format, va_list ap);

	bool compareNoCase(std::string_view a, std::string_view b);
	std::string toLower(std::string_view str);

	// '?' matches one character, '*' any run; `fold` compares after lower-casing both sides.
	bool WildcardMatch(const char* subject, const char* mask, bool fold = true);

	std::string_view StripWhitespace(std::string_view str);
	void StripWhitespace(std::string* str);

	// Parts are trimmed of white space and point into `str`.
	std::vector<std::string_view> SplitString(std::string_view str, char delimiter, bool skip_empty = true);

	// The replacement is never searched again; an empty search text leaves the subject unchanged.
	void ReplaceAll(std::string* subject, std::string_view search, std::string_view replacement);

	// Splits "key = value" at the first '='; both sides trimmed. False (both empty) without a '='.
	bool ParseAssignmentString(std::string_view str, std::string_view* key, std::string_view* value);

	// Copies at most size - 1 characters and terminates; returns the length of the source.
	size_t Strlcpy(char* dst, const char* src, size_t size);
	size_t Strlcpy(char* dst, std::string_view src, size_t size);

	// Cuts `str` to exactly `max_length` bytes ending in `ellipsis` when it is longer.
	std::string Ellipsise(std::string_view str, u32 max_length, const char* ellipsis = "...");

	// Decodes whole pairs of hexadecimal digits from the start; no value when a pair does not parse.
	std::optional<std::vector<u8>> DecodeHex(std::string_view in);

	void AppendUTF16CharacterToUTF8(std::string& s, u16 ch);
	// A value above U+10FFFF appends U+FFFD.
	void EncodeAndAppendUTF8(std::string& s, char32_t ch);
	// Returns the bytes consumed; an undecodable sequence gives 0xFFFFFFFF and 1 byte.
	size_t DecodeUTF8(const void* bytes, size_t length, char32_t* ch);
	size_t DecodeUTF8(std::string_view str, size_t offset, char32_t* ch);

} // namespace StringUtil
