#include "ccc/util.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ccc
{
	static CustomErrorCallback custom_error_callback = nullptr;

	Error format_error(const char* source_file, int line, const char* format, ...)
	{
		char message[4096];
		va_list args;
		va_start(args, format);
		const int written = vsnprintf(message, sizeof(message), format, args);
		va_end(args);

		Error error;
		// The text is kept at its formatted length: a %c of a text's terminator stays in the message.
		if (written < 0)
			error.message = "Failed to generate error message.";
		else
			error.message.assign(message, std::min<size_t>(static_cast<size_t>(written), sizeof(message) - 1));
		error.source_file = source_file;
		error.source_line = line;
		return error;
	}

	void report_error(const Error& error)
	{
		if (custom_error_callback)
		{
			custom_error_callback(error, ERROR_LEVEL_ERROR);
			return;
		}
		fprintf(stderr, "[%s:%d] \33[31merror:\33[0m %s\n", error.source_file, error.source_line, error.message.c_str());
	}

	void report_warning(const Error& error)
	{
		if (custom_error_callback)
		{
			custom_error_callback(error, ERROR_LEVEL_WARNING);
			return;
		}
		fprintf(stderr, "[%s:%d] \33[35mwarning:\33[0m %s\n", error.source_file, error.source_line, error.message.c_str());
	}

	void set_custom_error_callback(CustomErrorCallback callback)
	{
		custom_error_callback = callback;
	}

	void fail_internal_check(const char* source_file, int line, const char* condition)
	{
		report_error(format_error(source_file, line, "%s", condition));
		abort();
	}

	std::optional<std::string_view> get_string(std::span<const u8> bytes, u64 offset)
	{
		if (offset >= bytes.size())
			return std::nullopt;
		for (u64 end = offset; end < bytes.size(); end++)
		{
			if (bytes[end] == 0)
				return std::string_view(reinterpret_cast<const char*>(bytes.data() + offset), end - offset);
		}
		return std::nullopt;
	}

	static bool is_separator(char c)
	{
		return c == '/' || c == '\\';
	}

	std::string merge_paths(const std::string& base, const std::string& path)
	{
		const std::string& style_source = base.empty() ? path : base;
		const size_t first_separator = style_source.find_first_of("/\\");
		const bool use_backslashes = first_separator != std::string::npos && style_source[first_separator] == '\\';

		const bool absolute =
			(!path.empty() && is_separator(path[0])) || (path.size() >= 3 && path[1] == ':' && is_separator(path[2]));
		if (base.empty() || absolute)
			return normalise_path(path.c_str(), use_backslashes);

		return normalise_path((base + "/" + path).c_str(), use_backslashes);
	}

	std::string normalise_path(const char* path, bool use_backslashes_as_path_separators)
	{
		bool absolute = false;
		std::optional<char> drive;
		if (is_separator(path[0]))
		{
			absolute = true;
		}
		else if (isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && is_separator(path[2]))
		{
			absolute = true;
			drive = static_cast<char>(toupper(static_cast<unsigned char>(path[0])));
			path += 2;
		}

		// Each run of separators opens a new part; a relative path starts inside a first part.
		std::vector<std::string> parts;
		if (!absolute)
			parts.emplace_back();
		for (const char* c = path; *c != 0; c++)
		{
			if (is_separator(*c))
			{
				parts.emplace_back();
				while (is_separator(c[1]))
					c++;
			}
			else
			{
				parts.back() += *c;
			}
		}

		for (size_t i = 0; i < parts.size();)
		{
			if (parts[i] == ".")
			{
				parts.erase(parts.begin() + i);
			}
			else if (parts[i] == ".." && i > 0 && parts[i - 1] != "..")
			{
				parts.erase(parts.begin() + (i - 1), parts.begin() + (i + 1));
				i--;
			}
			else
			{
				i++;
			}
		}

		const char separator = use_backslashes_as_path_separators ? '\\' : '/';
		std::string result;
		if (absolute)
		{
			if (drive)
			{
				result += *drive;
				result += ':';
			}
			result += separator;
		}
		for (size_t i = 0; i < parts.size(); i++)
		{
			if (i > 0)
				result += separator;
			result += parts[i];
		}
		return result;
	}
} // namespace ccc
