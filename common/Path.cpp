/*
 * Treats paths as text separated by '/'. SplitNativePath and JoinNativePath are the core:
 * Canonicalize and MakeRelative take a path apart into components, edit the list and join it
 * again, so repeated separators vanish on the way. Combine, ToNativePath and AppendDirectory build
 * their results through PathAppendString, which collapses separators while copying. Component
 * lists and returned views borrow the caller's characters, so the source string must outlive them.
 */
#include "Path.h"

#include "Assertions.h"
#include "FileSystem.h"
#include "StringUtil.h"
#include "Types.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

	// Copies `str` onto `dest`, dropping every '/' that would follow another '/', so runs of separators
	// become one, also across the join.
	void PathAppendString(std::string& dest, std::string_view str)
	{
		dest.reserve(dest.length() + str.length());
		for (const char c : str)
		{
			if (c == '/' && !dest.empty() && dest.back() == '/')
				continue;
			dest.push_back(c);
		}
	}

	// Can leave an empty string: "/" is stripped to nothing, after which Combine adds its own '/',
	// so "/" and "a" still give "/a".
	void StripTrailingSeparators(std::string& str)
	{
		while (!str.empty() && str.back() == '/')
			str.pop_back();
	}

	char32_t SanitizeCodepoint(char32_t ch, bool strip_slashes)
	{
		if (ch == U'*' || ch == U':' || (strip_slashes && ch == U'/'))
			return U'_';
		return ch;
	}

	// Goes by code point, so a multi-byte character is kept whole; the decoder's return value is
	// the number of bytes to advance.
	std::string SanitizeInto(std::string_view str, bool strip_slashes)
	{
		std::string ret;
		ret.reserve(str.length());
		size_t pos = 0;
		while (pos < str.length())
		{
			char32_t ch;
			pos += StringUtil::DecodeUTF8(str, pos, &ch);
			StringUtil::EncodeAndAppendUTF8(ret, SanitizeCodepoint(ch, strip_slashes));
		}
		return ret;
	}

	// A character that is no hex digit counts as 0, so URLDecode has no failure to handle here.
	int HexNibble(char c)
	{
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return 0;
	}

	// The characters that URLEncode passes through. '/' is not among them, which is why
	// CreateFileURL encodes each component separately and writes the separators itself.
	bool IsURLSafe(char c)
	{
		return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' || c == '\'' || c == '(' ||
			c == ')' || c == '*' || c == '-' || c == '.' || c == '_' || c == '~';
	}

} // namespace

namespace Path
{

	std::string SanitizeFileName(std::string_view str, bool strip_slashes)
	{
		return SanitizeInto(str, strip_slashes);
	}

	void SanitizeFileName(std::string* str, bool strip_slashes)
	{
		// The decoder reads from a copy because the string is rebuilt in place.
		const size_t len = str->length();
		char small[128];
		std::unique_ptr<char[]> large;
		char* copy = small;
		// Names of up to 127 bytes use the stack buffer; longer ones get a heap copy that is
		// released on return.
		if (len >= sizeof(small))
		{
			large = std::make_unique<char[]>(len);
			copy = large.get();
		}
		std::memcpy(copy, str->data(), len);
		*str = SanitizeInto(std::string_view(copy, len), strip_slashes);
	}

	bool IsValidFileName(std::string_view str, bool allow_slashes)
	{
		// Testing bytes is enough for UTF-8: the bytes of a multi-byte character are 0x80 or above
		// and cannot equal these ASCII characters.
		for (const char c : str)
		{
			if (c == '*' || c == ':' || (!allow_slashes && c == '/'))
				return false;
		}
		return true;
	}

	bool IsAbsolute(std::string_view path)
	{
		return !path.empty() && path[0] == '/';
	}

	// Walks the components from the root, keeping the path so far in result; when that path names
	// a link, the link's target replaces it before the next component is added. With /a/l linking
	// to ../b, the path /a/l/f becomes /a/../b/f, and Canonicalize turns that into /b/f.
	std::string RealPath(std::string_view path)
	{
		std::string combined;
		if (!IsAbsolute(path))
		{
			combined = Combine(FileSystem::GetWorkingDirectory(), path);
			// path now views combined, as do the components split from it, so combined has to live
			// in the function's scope and stay unchanged.
			path = combined;
		}

		const std::vector<std::string_view> components = SplitNativePath(path);
		if (components.empty())
			return {};

		size_t total = 1;
		for (const std::string_view& c : components)
			total += c.length() + 1;

		std::string result;
		result.reserve(total);
		std::string link_buf(std::max<size_t>(result.capacity(), 22), '\0');

		bool test_links = true;
		for (const std::string_view& comp : components)
		{
			if (!test_links)
			{
				result.push_back('/');
				result.append(comp);
				continue;
			}

			const std::string prev = result;
			if (result.empty() || result.back() != '/')
				result.push_back('/');
			result.append(comp);

			struct stat sb;
			if (::lstat(result.c_str(), &sb) != 0)
			{
				// Nothing below a prefix that cannot be examined can be followed, so the remaining
				// components are appended as text. This also lets paths that do not exist yet pass
				// through.
				test_links = false;
				continue;
			}
			if (!S_ISLNK(sb.st_mode))
				continue;

			ssize_t len;
			for (;;)
			{
				len = ::readlink(result.c_str(), link_buf.data(), link_buf.size());
				// readlink does not say when it truncates: a result that fills the buffer may be
				// cut short, so the buffer doubles until some room is left over.
				if (len < 0 || static_cast<size_t>(len) < link_buf.size())
					break;
				link_buf.resize(link_buf.size() * 2);
			}
			if (len < 0)
			{
				test_links = false;
				continue;
			}

			const std::string_view target(link_buf.data(), static_cast<size_t>(len));
			if (!target.empty() && target[0] == '/')
			{
				result.assign(target);
			}
			else
			{
				// A relative target counts from the directory that holds the link, so the link's
				// own name is dropped by going back to prev.
				result = prev;
				if (result.empty() || result.back() != '/')
					result.push_back('/');
				result.append(target);
			}
		}

		return Canonicalize(result);
	}

	std::string Combine(std::string_view base, std::string_view next)
	{
		std::string ret;
		ret.reserve(base.length() + next.length() + 1);
		PathAppendString(ret, base);
		StripTrailingSeparators(ret);
		ret.push_back('/');
		PathAppendString(ret, next);
		StripTrailingSeparators(ret);
		return ret;
	}

	// Empty pieces are skipped, so "/a//b/" gives "", "a", "b".
	std::vector<std::string_view> SplitNativePath(std::string_view path)
	{
		std::vector<std::string_view> parts;
		if (path.empty())
			return parts;

		size_t start = 0;
		if (path[0] == '/')
		{
			// The zero-length view stands for the root: joining puts a '/' after it, which
			// restores the leading separator.
			parts.push_back(path.substr(0, 0));
			start = 1;
		}

		while (start < path.length())
		{
			const size_t sep = path.find('/', start);
			const size_t end = (sep == std::string_view::npos) ? path.length() : sep;
			if (end > start)
				parts.push_back(path.substr(start, end - start));
			if (sep == std::string_view::npos)
				break;
			start = sep + 1;
		}
		return parts;
	}

	std::string JoinNativePath(const std::vector<std::string_view>& components)
	{
		std::string ret;
		if (components.empty())
			return ret;
		ret.append(components[0]);
		for (size_t i = 1; i < components.size(); i++)
		{
			ret.push_back('/');
			ret.append(components[i]);
		}
		return ret;
	}

	// Works on the text alone: "/a/./b/../c" keeps "", "a", "c" and gives "/a/c".
	std::string Canonicalize(std::string_view path)
	{
		const std::vector<std::string_view> components = SplitNativePath(path);
		std::vector<std::string_view> out;
		out.reserve(components.size());
		for (const std::string_view& comp : components)
		{
			if (comp == ".")
			{
				// A path that is nothing but "." stays ".", so that it does not turn into an empty
				// string.
				if (components.size() == 1)
					out.push_back(comp);
			}
			else if (comp == "..")
			{
				if (!out.empty())
					out.pop_back();
				else
					out.push_back(comp);
			}
			else
			{
				out.push_back(comp);
			}
		}
		return JoinNativePath(out);
	}

	std::string ToNativePath(std::string_view path)
	{
		std::string ret;
		PathAppendString(ret, path);
		if (ret.length() > 1 && ret.back() == '/')
			ret.pop_back();
		return ret;
	}

	// Climbs from relative_to to the shared ancestor, then descends to path: "/a/b/c" relative to
	// "/a/d" shares "" and "a", leaving one ".." and "b/c", hence "../b/c".
	std::string MakeRelative(std::string_view path, std::string_view relative_to)
	{
		const std::vector<std::string_view> path_parts = SplitNativePath(path);
		const std::vector<std::string_view> base_parts = SplitNativePath(relative_to);
		// Without two absolute paths there is no shared root to count from, so path comes back
		// with only its surplus separators removed.
		if (!IsAbsolute(path) || !IsAbsolute(relative_to))
			return JoinNativePath(path_parts);

		size_t common = 0;
		while (common < path_parts.size() && common < base_parts.size() && path_parts[common] == base_parts[common])
			common++;

		std::vector<std::string_view> out;
		for (size_t i = common; i < base_parts.size(); i++)
			out.push_back("..");
		for (size_t i = common; i < path_parts.size(); i++)
			out.push_back(path_parts[i]);
		return JoinNativePath(out);
	}

	std::string_view GetExtension(std::string_view path)
	{
		const size_t pos = path.rfind('.');
		if (pos == std::string_view::npos)
			return {};
		return path.substr(pos + 1);
	}

	std::string ReplaceExtension(std::string_view path, std::string_view new_extension)
	{
		const size_t pos = path.rfind('.');
		if (pos == std::string_view::npos)
			return std::string(path);
		// The dot is kept, so new_extension comes without one: "a.bin" with "iso" gives "a.iso".
		std::string ret(path.substr(0, pos + 1));
		ret.append(new_extension);
		return ret;
	}

	std::string_view GetDirectory(std::string_view path)
	{
		const size_t pos = path.rfind('/');
		if (pos == std::string_view::npos)
			return {};
		return path.substr(0, pos);
	}

	std::string_view GetFileName(std::string_view path)
	{
		const size_t pos = path.rfind('/');
		if (pos == std::string_view::npos)
			return path;
		return path.substr(pos + 1);
	}

	std::string_view GetFileTitle(std::string_view path)
	{
		const std::string_view filename = GetFileName(path);
		// Only the last dot of the file name counts: "/d/a.b.c" has the title "a.b".
		const size_t pos = filename.rfind('.');
		if (pos == std::string_view::npos)
			return filename;
		return filename.substr(0, pos);
	}

	std::string AppendDirectory(std::string_view path, std::string_view new_dir)
	{
		std::string ret;
		if (new_dir.empty())
		{
			PathAppendString(ret, path);
			return ret;
		}

		const size_t sep = path.rfind('/');
		if (sep != std::string_view::npos)
		{
			PathAppendString(ret, path.substr(0, sep + 1));
			// Stripping and then adding one '/' makes the directory end in a single separator, and
			// PathAppendString drops a '/' at the start of new_dir. "/d/f.txt" with "sub" becomes
			// "/d/sub/f.txt".
			StripTrailingSeparators(ret);
			if (!ret.empty())
				ret.push_back('/');
		}

		PathAppendString(ret, new_dir);

		const std::string_view rest = (sep != std::string_view::npos) ? path.substr(sep + 1) : path;
		if (!rest.empty())
		{
			ret.push_back('/');
			ret.append(rest);
		}
		return ret;
	}

	std::string BuildRelativePath(std::string_view filename, std::string_view new_filename)
	{
		std::string ret;
		const size_t sep = filename.rfind('/');
		if (sep != std::string_view::npos)
			ret.assign(filename.substr(0, sep + 1));
		ret.append(new_filename);
		return ret;
	}

	std::string URLEncode(std::string_view str)
	{
		static constexpr char hex[] = "0123456789abcdef";
		std::string ret;
		ret.reserve(str.length() + ((str.length() + 3) / 4) * 3);
		for (const char c : str)
		{
			if (IsURLSafe(c))
			{
				ret.push_back(c);
			}
			else
			{
				// Unsigned, because a char of 0x80 or above may be negative and would then index
				// outside hex. The byte 0xC3 becomes "%c3".
				const u8 b = static_cast<u8>(c);
				ret.push_back('%');
				ret.push_back(hex[b >> 4]);
				ret.push_back(hex[b & 0xF]);
			}
		}
		return ret;
	}

	std::string URLDecode(std::string_view str)
	{
		std::string ret;
		ret.reserve(str.length());
		for (size_t i = 0; i < str.length();)
		{
			const char c = str[i];
			if (c == '%')
			{
				// An escape cut off by the end of the text stops the decoding: "ab%4" gives "ab".
				if (str.length() - i < 3)
					break;
				ret.push_back(static_cast<char>((HexNibble(str[i + 1]) << 4) | HexNibble(str[i + 2])));
				i += 3;
			}
			else
			{
				ret.push_back(c);
				i++;
			}
		}
		return ret;
	}

	std::string CreateFileURL(std::string_view path)
	{
		std::string ret;
		ret.reserve(path.length() + 10);
		ret.append("file://");

		const std::vector<std::string_view> components = SplitNativePath(path);
		if (components.empty())
		{
			pxOnAssertFail("common/FileSystem", 945, "std::string Path::CreateFileURL(std::string_view)",
				"Trying to create a URL from an empty path.");
		}

		ret.append(components[0]);
		for (size_t i = 1; i < components.size(); i++)
		{
			ret.push_back('/');
			ret.append(URLEncode(components[i]));
		}
		return ret;
	}

} // namespace Path
