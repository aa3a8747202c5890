// Pure string functions over file-system paths: joining, splitting, canonical forms, parts of a
// path and URL encoding. Only RealPath looks at the file system (it reads symbolic links).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Path
{

	// Replaces '*' and ':' (and '/' when strip_slashes) with '_'.
	std::string SanitizeFileName(std::string_view str, bool strip_slashes = true);
	void SanitizeFileName(std::string* str, bool strip_slashes = true);
	bool IsValidFileName(std::string_view str, bool allow_slashes = false);

	bool IsAbsolute(std::string_view path);
	// Absolute path with symbolic links resolved as far as they exist, then canonicalised.
	std::string RealPath(std::string_view path);

	// base and next joined by exactly one '/', without a trailing '/'.
	std::string Combine(std::string_view base, std::string_view next);

	// Components as views into `path`; an absolute path starts with an empty root component.
	std::vector<std::string_view> SplitNativePath(std::string_view path);
	std::string JoinNativePath(const std::vector<std::string_view>& components);

	// "." and ".." resolved lexically.
	std::string Canonicalize(std::string_view path);
	// Repeated '/' collapsed and one trailing '/' removed (unless the path is "/").
	std::string ToNativePath(std::string_view path);
	std::string MakeRelative(std::string_view path, std::string_view relative_to);

	// The views returned by these four point into the argument.
	std::string_view GetExtension(std::string_view path);
	std::string_view GetDirectory(std::string_view path);
	std::string_view GetFileName(std::string_view path);
	std::string_view GetFileTitle(std::string_view path);

	std::string ReplaceExtension(std::string_view path, std::string_view new_extension);
	// new_dir inserted as a directory just before path's file name.
	std::string AppendDirectory(std::string_view path, std::string_view new_dir);
	// filename's directory (with its '/') followed by new_filename.
	std::string BuildRelativePath(std::string_view filename, std::string_view new_filename);

	std::string URLEncode(std::string_view str);
	std::string URLDecode(std::string_view str);
	std::string CreateFileURL(std::string_view path);

} // namespace Path
