#include "StringUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

namespace StringUtil
{

	namespace
	{

		template <typename T>
		std::optional<T> IntegerFromChars(std::string_view str, int base)
		{
			T value;
			const char* end = str.data() + str.length();
			const std::from_chars_result result = std::from_chars(str.data(), end, value, base);
			if (result.ec != std::errc())
				return std::nullopt;
			return value;
		}

		template <typename T>
		std::optional<T> FloatFromChars(std::string_view str)
		{
			T value;
			const char* end = str.data() + str.length();
			const fast_float::from_chars_result result =
				fast_float::from_chars(str.data(), end, value, fast_float::chars_format::general);
			if (result.ec != std::errc())
				return std::nullopt;
			return value;
		}

		bool IsWhitespace(char c)
		{
			return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
		}

		char LowerAscii(char c)
		{
			return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		}

		// `str` is a case-insensitive prefix of `word`.
		bool IsPrefixOfWord(std::string_view str, std::string_view word)
		{
			if (str.length() > word.length())
				return false;
			for (size_t i = 0; i < str.length(); i++)
			{
				if (LowerAscii(str[i]) != LowerAscii(word[i]))
					return false;
			}
			return true;
		}

		std::string StreamFormat(auto value, std::ios_base& (*basefield)(std::ios_base&))
		{
			std::ostringstream stream;
			stream.imbue(std::locale::classic());
			stream << basefield << value;
			return stream.str();
		}

		std::ios_base& (*BaseField(int base))(std::ios_base&)
		{
			switch (base)
			{
				case 8: return std::oct;
				case 16: return std::hex;
				default: return std::dec;
			}
		}

	} // namespace

	template <>
	std::optional<s32> FromChars<s32>(std::string_view str, int base)
	{
		return IntegerFromChars<s32>(str, base);
	}

	template <>
	std::optional<u32> FromChars<u32>(std::string_view str, int base)
	{
		return IntegerFromChars<u32>(str, base);
	}

	template <>
	std::optional<u8> FromChars<u8>(std::string_view str, int base)
	{
		return IntegerFromChars<u8>(str, base);
	}

	template <>
	std::optional<float> FromChars<float>(std::string_view str, int)
	{
		return FloatFromChars<float>(str);
	}

	template <>
	std::optional<double> FromChars<double>(std::string_view str, int)
	{
		return FloatFromChars<double>(str);
	}

	template <>
	std::optional<bool> FromChars<bool>(std::string_view str, int)
	{
		static constexpr std::string_view true_words[] = {"true", "yes", "on", "1", "enabled"};
		static constexpr std::string_view false_words[] = {"false", "no", "off", "0", "disabled"};
		for (const std::string_view word : true_words)
		{
			if (IsPrefixOfWord(str, word))
				return true;
		}
		for (const std::string_view word : false_words)
		{
			if (IsPrefixOfWord(str, word))
				return false;
		}
		return std::nullopt;
	}

	std::string ToChars(int value, int base)
	{
		// Hexadecimal and octal show a negative value's 32-bit two's complement.
		if (base == 8 || base == 16)
			return StreamFormat(static_cast<unsigned int>(value), BaseField(base));
		return StreamFormat(value, std::dec);
	}

	std::string ToChars(unsigned int value, int base)
	{
		return StreamFormat(value, BaseField(base));
	}

	std::string ToChars(float value)
	{
		return StreamFormat(value, std::dec);
	}

	std::string ToChars(double value)
	{
		return StreamFormat(value, std::dec);
	}

	std::string U128ToString(const u128& value)
	{
		u32 words[4];
		std::memcpy(words, &value, sizeof(words));
		return fmt::format("0x{:08X}.{:08X}.{:08X}.{:08X}", words[0], words[1], words[2], words[3]);
	}

	std::string StdStringFromFormat(const char* format, ...)
	{
		va_list ap;
		va_start(ap, format);
		std::string result = StdStringFromFormatV(format, ap);
		va_end(ap);
		return result;
	}

	std::string StdStringFromFormatV(const char* format, va_list ap)
	{
		va_list ap_copy;
		va_copy(ap_copy, ap);
		const int length = std::vsnprintf(nullptr, 0, format, ap_copy);
		va_end(ap_copy);
		if (length <= 0)
			return {};

		std::string result(static_cast<size_t>(length), '\0');
		va_copy(ap_copy, ap);
		std::vsnprintf(result.data(), result.size() + 1, format, ap_copy);
		va_end(ap_copy);
		return result;
	}

	bool compareNoCase(std::string_view a, std::string_view b)
	{
		if (a.length() != b.length())
			return false;
		for (size_t i = 0; i < a.length(); i++)
		{
			if (LowerAscii(a[i]) != LowerAscii(b[i]))
				return false;
		}
		return true;
	}

	std::string toLower(std::string_view str)
	{
		std::string result(str);
		std::transform(result.begin(), result.end(), result.begin(), LowerAscii);
		return result;
	}

	bool WildcardMatch(const char* subject, const char* mask, bool fold)
	{
		const auto same = [fold](char a, char b) { return fold ? LowerAscii(a) == LowerAscii(b) : a == b; };

		while (*subject != '\0' && *mask != '*')
		{
			if (*mask != '?' && !same(*mask, *subject))
				return false;
			mask++;
			subject++;
		}

		// Backtracking point: the mask just after the last '*' and the subject position to retry from.
		const char* retry_mask = nullptr;
		const char* retry_subject = nullptr;
		while (*subject != '\0')
		{
			if (*mask == '*')
			{
				if (*++mask == '\0')
					return true;
				retry_mask = mask;
				retry_subject = subject + 1;
			}
			else if (*mask == '?' || same(*mask, *subject))
			{
				mask++;
				subject++;
			}
			else
			{
				mask = retry_mask;
				subject = retry_subject++;
			}
		}

		while (*mask == '*')
			mask++;
		return *mask == '\0';
	}

	std::string_view StripWhitespace(std::string_view str)
	{
		size_t start = 0;
		while (start < str.length() && IsWhitespace(str[start]))
			start++;
		size_t end = str.length();
		while (end > start && IsWhitespace(str[end - 1]))
			end--;
		return str.substr(start, end - start);
	}

	void StripWhitespace(std::string* str)
	{
		size_t start = 0;
		while (start < str->length() && IsWhitespace((*str)[start]))
			start++;
		str->erase(0, start);
		size_t end = str->length();
		while (end > 0 && IsWhitespace((*str)[end - 1]))
			end--;
		str->resize(end);
	}

	std::vector<std::string_view> SplitString(std::string_view str, char delimiter, bool skip_empty)
	{
		std::vector<std::string_view> parts;
		size_t pos = 0;
		while (pos < str.length())
		{
			const size_t found = str.find(delimiter, pos);
			const size_t end = (found == std::string_view::npos) ? str.length() : found;
			const std::string_view part = StripWhitespace(str.substr(pos, end - pos));
			if (!skip_empty || !part.empty())
				parts.push_back(part);
			if (found == std::string_view::npos)
				break;
			pos = found + 1;
		}
		return parts;
	}

	void ReplaceAll(std::string* subject, std::string_view search, std::string_view replacement)
	{
		// An empty search text would be found again at every position and never end.
		if (subject->empty() || search.empty())
			return;
		size_t pos = 0;
		while ((pos = subject->find(search, pos)) != std::string::npos)
		{
			subject->replace(pos, search.length(), replacement);
			pos += replacement.length();
		}
	}

	bool ParseAssignmentString(std::string_view str, std::string_view* key, std::string_view* value)
	{
		const size_t pos = str.find('=');
		if (pos == std::string_view::npos)
		{
			*key = std::string_view();
			*value = std::string_view();
			return false;
		}
		*key = StripWhitespace(str.substr(0, pos));
		*value = StripWhitespace(str.substr(pos + 1));
		return true;
	}

	size_t Strlcpy(char* dst, const char* src, size_t size)
	{
		const size_t src_length = std::strlen(src);
		if (size == 0)
			return src_length;
		if (src_length < size)
		{
			std::memcpy(dst, src, src_length + 1);
		}
		else
		{
			std::memcpy(dst, src, size - 1);
			dst[size - 1] = '\0';
		}
		return src_length;
	}

	size_t Strlcpy(char* dst, std::string_view src, size_t size)
	{
		if (size == 0)
			return src.length();
		const size_t count = std::min(src.length(), size - 1);
		if (count > 0)
			std::memcpy(dst, src.data(), count);
		dst[count] = '\0';
		return src.length();
	}

	std::string Ellipsise(std::string_view str, u32 max_length, const char* ellipsis)
	{
		if (str.length() <= max_length)
			return std::string(str);
		const size_t ellipsis_length = std::strlen(ellipsis);
		std::string result(str.substr(0, max_length - std::min<size_t>(ellipsis_length, max_length)));
		result.append(ellipsis, std::min<size_t>(ellipsis_length, max_length));
		return result;
	}

	std::optional<std::vector<u8>> DecodeHex(std::string_view in)
	{
		std::vector<u8> data;
		data.reserve(in.length() / 2);
		for (size_t i = 0; i + 1 < in.length(); i += 2)
		{
			const std::optional<u8> byte = FromChars<u8>(in.substr(i, 2), 16);
			if (!byte.has_value())
				return std::nullopt;
			data.push_back(*byte);
		}
		return data;
	}

	void AppendUTF16CharacterToUTF8(std::string& s, u16 ch)
	{
		if (ch < 0x80)
		{
			s.push_back(static_cast<char>(ch));
		}
		else if (ch < 0x800)
		{
			s.push_back(static_cast<char>(0xC0 | (ch >> 6)));
			s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
		}
		else
		{
			s.push_back(static_cast<char>(0xE0 | (ch >> 12)));
			s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
			s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
		}
	}

	void EncodeAndAppendUTF8(std::string& s, char32_t ch)
	{
		if (ch < 0x80)
		{
			s.push_back(static_cast<char>(ch));
		}
		else if (ch < 0x800)
		{
			s.push_back(static_cast<char>(0xC0 | (ch >> 6)));
			s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
		}
		else if (ch < 0x10000)
		{
			s.push_back(static_cast<char>(0xE0 | (ch >> 12)));
			s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
			s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
		}
		else if (ch <= 0x10FFFF)
		{
			s.push_back(static_cast<char>(0xF0 | (ch >> 18)));
			s.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
			s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
			s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
		}
		else
		{
			s.append("\xEF\xBF\xBD");
		}
	}

	size_t DecodeUTF8(const void* bytes, size_t length, char32_t* ch)
	{
		const u8* p = static_cast<const u8*>(bytes);
		if (length == 0)
		{
			// Nothing to read: report an undecodable character without consuming anything.
			*ch = 0xFFFFFFFFu;
			return 0;
		}
		const u8 lead = p[0];
		if (lead < 0x80)
		{
			*ch = lead;
			return 1;
		}
		if ((lead & 0xE0) == 0xC0 && length >= 2)
		{
			*ch = static_cast<char32_t>((lead & 0x1F) << 6 | (p[1] & 0x3F));
			return 2;
		}
		if ((lead & 0xF0) == 0xE0 && length >= 3)
		{
			*ch = static_cast<char32_t>((lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
			return 3;
		}
		if ((lead & 0xF8) == 0xF0 && lead <= 0xF4 && length >= 4)
		{
			*ch = static_cast<char32_t>((lead & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F));
			return 4;
		}
		*ch = 0xFFFFFFFFu;
		return 1;
	}

	size_t DecodeUTF8(std::string_view str, size_t offset, char32_t* ch)
	{
		return DecodeUTF8(str.data() + offset, str.length() - offset, ch);
	}

} // namespace StringUtil
