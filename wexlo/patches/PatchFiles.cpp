// Where patch text comes from and what the settings screens read of it: the files of a game in the
// patches and cheats folders, the built-in archive "patches.zip", the scan for lines outside every
// group, and the groups' descriptions. Files and archive are outside input: an archive entry is
// read as its bytes come, never sized by what the archive's directory claims.
#include "wexlo/patches/Patch.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>

namespace
{

	constexpr const char* PATCHES_ZIP_NAME = "patches.zip";
	constexpr const char* ICON_PATCHES = "\xef\x91\xa2"; // U+F462

	// The largest archive entry read: far above any game's patch text, far below what a forged size
	// could make us hold.
	constexpr size_t MAX_ZIP_ENTRY_SIZE = 16 * 1024 * 1024;

	// The archive handle is not safe for use from two threads at once: the settings window lists
	// descriptions while the CPU thread reloads patches. Its opening, its reads and its closing are
	// serialised by this lock.
	std::recursive_mutex s_patches_zip_mutex;
	zip_t* s_patches_zip = nullptr;
	bool s_patches_zip_warning_shown = false;

	void ClosePatchesZip()
	{
		std::lock_guard lock(s_patches_zip_mutex);
		if (s_patches_zip)
		{
			zip_discard(s_patches_zip);
			s_patches_zip = nullptr;
		}
	}

	// Calls `line` with each line of the text prepared as the parser prepares it; empty lines are
	// skipped. Stops when `line` returns false.
	template <typename Visitor>
	void ForEachPatchLine(std::string_view text, Visitor&& line)
	{
		std::string buffer;
		for (size_t start = 0; start <= text.size();)
		{
			size_t end = text.find('\n', start);
			if (end == std::string_view::npos)
				end = text.size();
			buffer.assign(text.substr(start, end - start));
			start = end + 1;
			Patch::TrimPatchLine(buffer);
			if (!buffer.empty() && !line(std::string_view(buffer)))
				return;
		}
	}

	bool IsGroupHeader(std::string_view line)
	{
		return line.size() >= 3 && line.front() == '[' && line.back() == ']';
	}

	// The key of a line, split at its first '=' and trimmed; empty for a line without one.
	std::string_view LineKey(std::string_view line, std::string_view* value = nullptr)
	{
		std::string_view key, val;
		StringUtil::ParseAssignmentString(line, &key, &val);
		if (value)
			*value = val;
		return key;
	}

} // namespace

std::vector<std::string> Patch::FindPatchFilesOnDisk(std::string_view serial, u32 crc, bool cheats, bool all_crcs)
{
	const std::string& folder = cheats ? EmuFolders::Cheats : EmuFolders::Patches;
	const std::string crc_pattern = fmt::format("{:08X}{}.pnach", crc, "*");

	std::string first_pattern;
	if (serial.empty())
		first_pattern = crc_pattern;
	else if (all_crcs)
		first_pattern = fmt::format("{}_*.pnach", serial);
	else
		first_pattern = fmt::format("{}_{:08X}{}.pnach", serial, crc, "*");

	FileSystem::FindResultsArray files;
	FileSystem::FindFiles(folder.c_str(), first_pattern.c_str(), FINDFILES_FILES | FINDFILES_HIDDEN, &files);
	// The CRC-only names always come second. Without a serial the first search was that one, so a
	// path already listed is not listed (and later loaded) again.
	FileSystem::FindFiles(folder.c_str(), crc_pattern.c_str(), FINDFILES_FILES | FINDFILES_HIDDEN | FINDFILES_APPEND, &files);

	std::vector<std::string> paths;
	paths.reserve(files.size());
	for (FILESYSTEM_FIND_DATA& file : files)
	{
		if (std::find(paths.begin(), paths.end(), file.file_name) == paths.end())
			paths.push_back(std::move(file.file_name));
	}
	return paths;
}

bool Patch::OpenPatchesZip()
{
	std::lock_guard lock(s_patches_zip_mutex);
	if (s_patches_zip)
		return true;

	const std::string filename = Path::Combine(EmuFolders::Resources, PATCHES_ZIP_NAME);

	zip_error_t error;
	zip_error_init(&error);
	zip_source_t* source = zip_source_file_create(filename.c_str(), 0, -1, &error);
	zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
	if (!archive)
	{
		if (source)
			zip_source_free(source);
		if (!s_patches_zip_warning_shown)
		{
			s_patches_zip_warning_shown = true;
			Host::AddIconOSDMessage("PatchesZipOpenWarning", ICON_PATCHES,
				fmt::format(
					fmt::runtime(Host::TranslateToString("Patch", "Failed to open {}. Built-in game patches are not available.")),
					PATCHES_ZIP_NAME),
				15.0f);
		}
		Console.Error("Failed to open %s: %s", filename.c_str(), zip_error_strerror(&error));
		zip_error_fini(&error);
		return false;
	}
	zip_error_fini(&error);

	s_patches_zip = archive;
	std::atexit(ClosePatchesZip);
	return true;
}

zip_t* Patch::GetPatchesZip()
{
	std::lock_guard lock(s_patches_zip_mutex);
	return s_patches_zip;
}

std::optional<std::string> ReadFileInZipToString(zip_t* zip, const char* name)
{
	if (!zip || !name)
		return std::nullopt;
	std::lock_guard lock(s_patches_zip_mutex);

	const zip_int64_t index = zip_name_locate(zip, name, ZIP_FL_NOCASE);
	zip_stat_t stat;
	zip_stat_init(&stat);
	if (index < 0 || zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
		stat.size > MAX_ZIP_ENTRY_SIZE)
		return std::nullopt;

	zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
	if (!file)
		return std::nullopt;

	std::string data;
	char chunk[16 * 1024];
	bool ok = true;
	for (;;)
	{
		const zip_int64_t got = zip_fread(file, chunk, sizeof(chunk));
		if (got < 0 || data.size() + static_cast<size_t>(got) > MAX_ZIP_ENTRY_SIZE)
		{
			ok = false;
			break;
		}
		if (got == 0)
			break;
		data.append(chunk, static_cast<size_t>(got));
	}
	// Closing reports a failed check of what was read (its CRC among them).
	if (zip_fclose(file) != 0)
		ok = false;

	if (!ok || data.size() != stat.size)
		return std::nullopt;
	return data;
}

bool Patch::PatchStringHasUnlabelledPatch(const std::string& pnach_data)
{
	bool found = false;
	ForEachPatchLine(pnach_data,
		[&found](std::string_view line)
		{
			if (IsGroupHeader(line))
				return false;
			if (LineKey(line) == "patch")
			{
				found = true;
				return false;
			}
			return true;
		});
	return found;
}

void Patch::ExtractPatchInfo(std::vector<PatchInfo>* dst, u32* num_unlabelled_patches, std::string_view pnach_data)
{
	PatchInfo current;
	bool place_known = false;
	bool place_mixed = false;

	// The first description of a name wins; a later one is dropped without a word. The names listed
	// are kept in a set: a text of many groups would otherwise take time growing with their square.
	std::unordered_set<std::string> listed;
	for (const PatchInfo& info : *dst)
		listed.insert(info.name);
	const auto close_current = [dst, &current, &listed]()
	{
		if (current.name.empty())
			return;
		if (listed.insert(current.name).second)
			dst->push_back(std::move(current));
	};

	ForEachPatchLine(pnach_data,
		[&](std::string_view line)
		{
			if (IsGroupHeader(line))
			{
				close_current();
				current = PatchInfo();
				current.name.assign(line.substr(1, line.size() - 2));
				place_known = false;
				place_mixed = false;
				return true;
			}

			std::string_view value;
			const std::string_view key = LineKey(line, &value);
			if (key == "patch")
			{
				if (num_unlabelled_patches && current.name.empty())
					(*num_unlabelled_patches)++;
				if (!place_mixed)
				{
					const std::string_view place = StringUtil::StripWhitespace(value.substr(0, value.find(',')));
					const bool valid = place.size() == 1 && place[0] >= '0' && place[0] <= '3';
					const u8 digit = valid ? static_cast<u8>(place[0] - '0') : 0;
					if (!valid || (place_known && current.place != digit))
					{
						current.place.reset();
						place_mixed = true;
					}
					else
					{
						current.place = digit;
						place_known = true;
					}
				}
			}
			else if (key == "dpatch")
			{
				current.place.reset();
				place_mixed = true;
			}
			else if (key == "author")
			{
				current.author.assign(value);
			}
			else if (key == "description")
			{
				current.description.assign(value);
			}
			else if (key == "comment")
			{
				if (current.description.empty())
					current.description.assign(value);
			}
			return true;
		});

	close_current();
}

std::vector<Patch::PatchInfo> Patch::GetPatchInfo(
	std::string_view serial, u32 crc, bool cheats, bool show_all_crcs, u32* num_unlabelled_codes)
{
	std::vector<PatchInfo> list;
	if (num_unlabelled_codes)
		*num_unlabelled_codes = 0;

	bool has_unlabelled_file = false;
	if (!Achievements::IsHardcoreModeActive() || show_all_crcs)
	{
		for (const std::string& path : FindPatchFilesOnDisk(serial, crc, cheats, show_all_crcs))
		{
			const std::optional<std::string> text = FileSystem::ReadFileToString(path.c_str());
			if (!text)
				continue;
			if (!cheats && PatchStringHasUnlabelledPatch(*text))
			{
				if (!has_unlabelled_file)
					Console.WriteLn(Color_Gray,
						"Patch: Disabling any bundled '%s' patches due to unlabeled patch being loaded. (To avoid conflicts)",
						PATCHES_ZIP_NAME);
				has_unlabelled_file = true;
			}
			ExtractPatchInfo(&list, num_unlabelled_codes, *text);
		}
	}

	// The archive's patches are the game's own fixes, so they are listed in hardcore mode too.
	if (!cheats && !has_unlabelled_file && OpenPatchesZip())
	{
		std::optional<std::string> text;
		if (!serial.empty())
			text = ReadFileInZipToString(s_patches_zip, fmt::format("{}_{:08X}.pnach", serial, crc).c_str());
		if (!text)
			text = ReadFileInZipToString(s_patches_zip, fmt::format("{:08X}.pnach", crc).c_str());
		if (text)
			ExtractPatchInfo(&list, num_unlabelled_codes, *text);
	}
	return list;
}
