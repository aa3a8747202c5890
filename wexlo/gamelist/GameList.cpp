/*
 * Builds and serves an in-memory list of game files, and keeps a cache file, a play-time file and
 * cover images that go with it. RescanPath drives a scan: ScanFile identifies the path through the
 * ELF parser or the CDVD layer, appends a cache record, merges in play times and custom
 * properties, and replaces the path's entry in s_entries, after which the cache is rewritten from
 * the list. The list lock guards s_entries and is dropped while a file is being identified; the
 * cache stream, the disc layer and the play-time file have locks of their own. Lookups return
 * pointers into s_entries, so callers hold GetLock() for as long as they use one. Play time is
 * written to its file first and then copied to the matching entries.
 */
#include "wexlo/gamelist/GameList.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HTTPDownloader.h"
#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unordered_map>
#include <utility>

namespace
{
	const GameList::VMQueries& VM()
	{
		return GameList::GetVMQueries();
	}

	using GameList::Entry;
	using GameList::EntryType;
	using GameList::PlayedTimeEntry;
	using GameList::Region;

	constexpr u32 kCacheMagic = 0x45434C47;
	// OpenCacheForWriting replaces a file whose header carries another version, so this has to
	// change whenever WriteEntryToCache changes the fields, their order or their widths.
	constexpr u32 kCacheVersion = 34;
	constexpr int kSerialWidth = 32;
	// An unsigned 64-bit value has at most 20 decimal digits, so any value of that type fits its
	// column.
	constexpr int kNumberWidth = 20;
	// 32 + 1 + 20 + 1 + 20 + 1: three columns, two separators and the line feed. Equal length for
	// every line is what lets UpdatePlayedTimeFile overwrite one in place without moving the lines
	// after it.
	constexpr size_t kPlayedTimeLineLength = kSerialWidth + 1 + kNumberWidth + 1 + kNumberWidth + 1;

	using PlayedTimeMap = std::unordered_map<std::string, PlayedTimeEntry>;

	// Recursive, because a caller that holds GetLock() calls lookups that lock again, as
	// GetSerialAndCRCForFilename does with GetEntryForPath. Where locks nest, this one is taken
	// first and the cache or play-time lock second; taking them the other way round could
	// deadlock.
	std::recursive_mutex s_mutex;
	std::vector<Entry> s_entries;
	// The cache file while it is open for appending; its own lock, as scans append without the list's.
	std::mutex s_cache_mutex;
	std::FILE* s_cache_write_stream = nullptr;
	// The CDVD layer holds one disc at a time, so identifications of discs take turns.
	std::mutex s_disc_mutex;
	// The file lock on "playtime.dat" belongs to the process, so it does not keep this process's own
	// threads apart: they take turns here, before the file lock.
	std::mutex s_played_time_mutex;

	const char* Translate(const char* text)
	{
		return Host::TranslateToCString("GameList", text);
	}

	std::string CachePath()
	{
		return Path::Combine(EmuFolders::Cache, "gamelist.cache");
	}

	std::string PlayedTimePath()
	{
		return Path::Combine(EmuFolders::Settings, "playtime.dat");
	}

	std::string CustomPropertiesPath()
	{
		return Path::Combine(EmuFolders::Settings, "custom_properties.ini");
	}

	// ---- Identification --------------------------------------------------------------------------

	bool GetIsoSerialAndCRC(const std::string& path, s32* disc_type, std::string* serial, u32* crc)
	{
		// Held from open to close, since the type and the disc info are read from whichever disc
		// is open at that moment. When the open fails the outputs are left as they were, so
		// callers may read them only after a true result.
		std::unique_lock lock(s_disc_mutex);
		Error error;
		if (!ISOopen(path, &error))
		{
			Console.Error(
				fmt::format("(GameList::GetIsoSerialAndCRC) CDVD open of '{}' failed: {}", path, error.GetDescription()).c_str());
			return false;
		}
		*disc_type = DoCDVDdetectDiskType();
		cdvdGetDiscInfo(serial, nullptr, nullptr, crc, nullptr);
		DoCDVDclose();
		return true;
	}

	void ApplyDatabaseEntry(Entry* entry, const GameDatabaseSchema::GameEntry& game)
	{
		entry->title = game.name;
		entry->title_sort = game.name_sort;
		entry->title_en = game.name_en;
		entry->compatibility_rating = game.compat;
		entry->region = GameList::ParseDatabaseRegion(game.region);
	}

	const GameDatabaseSchema::GameEntry* FindGame(const std::string& serial)
	{
		// An empty serial counts as "not in the database" without a lookup; ELF files with no disc
		// assigned have one.
		return serial.empty() ? nullptr : GameDatabase::findGame(serial);
	}

	bool PopulateEntryFromPath(const std::string& path, Entry* entry)
	{
		// ELF files are told apart by name alone. The title comes from the file name and the CRC
		// from the ELF itself.
		if (VM().is_elf_file_name(path))
		{
			ElfObject elf;
			Error error;
			if (!elf.OpenFile(path, false, &error))
			{
				Console.Error("Failed to parse ELF '%s'", path.c_str());
				return false;
			}
			entry->path = path;
			entry->serial.clear();
			entry->title = Path::GetFileTitle(path);
			entry->type = EntryType::ELF;
			entry->region = Region::Other;
			entry->compatibility_rating = GameDatabaseSchema::Compatibility::Unknown;
			entry->crc = elf.GetCRC();
			entry->total_size = static_cast<s64>(elf.GetData().size());

			// An ELF has no serial of its own, so it borrows the one of the disc set for it in the
			// game settings, and with it the database's rating and region. The disc's CRC is read
			// but dropped: the entry keeps the ELF's. If the disc can't be opened the ELF is still
			// a valid entry, with an empty serial.
			const std::string disc_path = VM().disc_override_from_game_settings(path);
			s32 disc_type;
			std::string disc_serial;
			u32 disc_crc;
			if (!disc_path.empty() && GetIsoSerialAndCRC(disc_path, &disc_type, &disc_serial, &disc_crc))
			{
				entry->serial = std::move(disc_serial);
				if (const GameDatabaseSchema::GameEntry* game = FindGame(entry->serial))
				{
					entry->compatibility_rating = game->compat;
					entry->region = GameList::ParseDatabaseRegion(game->region);
				}
			}
			return true;
		}

		FILESYSTEM_STAT_DATA sd;
		// Comes before the disc is opened so that a missing file is turned down cheaply; the size
		// found here becomes total_size below.
		if (!FileSystem::StatFile(path.c_str(), &sd))
			return false;

		s32 disc_type;
		std::string serial;
		u32 crc = 0;
		if (!GetIsoSerialAndCRC(path, &disc_type, &serial, &crc))
			return false;

		entry->path = path;
		entry->crc = crc;
		switch (disc_type)
		{
			case CDVD_TYPE_PSCD:
			case CDVD_TYPE_PSCDDA: entry->type = EntryType::PS1Disc; break;
			case CDVD_TYPE_PS2CD:
			case CDVD_TYPE_PS2CDDA:
			case CDVD_TYPE_PS2DVD: entry->type = EntryType::PS2Disc; break;
			// Still a success: the file was readable, it just holds no known kind of game disc.
			// Returning true lets ScanFile put the result in the cache before it drops the entry.
			default:
				entry->type = EntryType::Invalid;
				entry->total_size = 0;
				entry->title.clear();
				entry->region = Region::Other;
				return true;
		}

		entry->serial = std::move(serial);
		entry->total_size = sd.size;
		entry->compatibility_rating = GameDatabaseSchema::Compatibility::Unknown;
		if (const GameDatabaseSchema::GameEntry* game = FindGame(entry->serial))
		{
			ApplyDatabaseEntry(entry, *game);
		}
		else
		{
			// A disc the database doesn't know is listed under its file name.
			entry->title = Path::GetFileTitle(path);
			entry->region = Region::Other;
		}
		return true;
	}

	// ---- The cache ----------------------------------------------------------------------------------

	bool WriteString(std::FILE* fp, const std::string& str)
	{
		// Strings are stored as a 32-bit length followed by the bytes, with no terminator. The
		// empty string needs its own case, because fwrite with a size of 0 returns 0 and would
		// look like a failure.
		const u32 length = static_cast<u32>(str.size());
		return std::fwrite(&length, sizeof(length), 1, fp) == 1 && (length == 0 || std::fwrite(str.data(), length, 1, fp) == 1);
	}

	template <typename T>
	bool WriteValue(std::FILE* fp, T value)
	{
		// Writes the raw bytes of T, so the type of the argument fixes the field's width in the
		// file. That is why WriteEntryToCache casts enums and times to u8 and s64 first.
		return std::fwrite(&value, sizeof(value), 1, fp) == 1;
	}

	// Holding s_cache_mutex.
	bool OpenCacheForWriting()
	{
		const std::string path = CachePath();
		// "r+b" keeps the existing contents, so a cache with a matching header is extended rather
		// than started again. A short, foreign or outdated header falls through to "w+b", which
		// truncates.
		s_cache_write_stream = FileSystem::OpenCFile(path.c_str(), "r+b");
		if (s_cache_write_stream)
		{
			u32 header[2];
			// The seek does two jobs: records must go after the existing ones, and C requires a
			// repositioning between reading from and writing to the same stream.
			if (std::fread(header, sizeof(header), 1, s_cache_write_stream) == 1 && header[0] == kCacheMagic &&
				header[1] == kCacheVersion && FileSystem::FSeek64(s_cache_write_stream, 0, SEEK_END) == 0)
				return true;
			std::fclose(s_cache_write_stream);
		}

		Console.WriteLn("Creating new game list cache file: '%s'", path.c_str());
		s_cache_write_stream = FileSystem::OpenCFile(path.c_str(), "w+b");
		if (!s_cache_write_stream)
			return false;
		if (!WriteValue(s_cache_write_stream, kCacheMagic) || !WriteValue(s_cache_write_stream, kCacheVersion) ||
			std::fflush(s_cache_write_stream) != 0)
		{
			Console.Error("Failed to write game list cache header");
			std::fclose(s_cache_write_stream);
			// Callers take a non-null stream to mean an open cache with a valid header, so it is
			// reset here, and the file with its incomplete header is deleted.
			s_cache_write_stream = nullptr;
			FileSystem::DeleteFilePath(path.c_str());
			return false;
		}
		return true;
	}

	// Holding s_cache_mutex.
	void CloseCacheFileStream()
	{
		if (!s_cache_write_stream)
			return;
		std::fclose(s_cache_write_stream);
		s_cache_write_stream = nullptr;
	}

	// Holding s_cache_mutex, with the stream open.
	bool WriteEntryToCache(const Entry& entry)
	{
		// After the first failed write the && chain skips the remaining fields. The flush below
		// still runs, because it stands on the left of its &&.
		std::FILE* fp = s_cache_write_stream;
		bool result = WriteString(fp, entry.path);
		result = result && WriteString(fp, entry.serial);
		result = result && WriteString(fp, entry.title);
		result = result && WriteString(fp, entry.title_sort);
		result = result && WriteString(fp, entry.title_en);
		result = result && WriteValue(fp, static_cast<u8>(entry.type));
		result = result && WriteValue(fp, static_cast<u8>(entry.region));
		result = result && WriteValue(fp, static_cast<s64>(entry.total_size));
		result = result && WriteValue(fp, static_cast<s64>(entry.last_modified_time));
		result = result && WriteValue(fp, entry.crc);
		result = result && WriteValue(fp, static_cast<u8>(entry.compatibility_rating));
		// A record counts only once it reached the file.
		result = std::fflush(fp) == 0 && result;
		return result;
	}

	void AppendToCache(const Entry& entry)
	{
		std::unique_lock lock(s_cache_mutex);
		// The stream is opened on first use and then stays open for later appends, until
		// CloseCacheFileStream.
		if (!s_cache_write_stream && !OpenCacheForWriting())
			return;
		if (!WriteEntryToCache(entry))
			Console.Warning("Failed to write entry '%s' to cache", entry.path.c_str());
	}

	// Holding the list lock.
	void RewriteCache()
	{
		std::unique_lock lock(s_cache_mutex);
		// Closing comes first: on POSIX systems a stream left open would go on writing to the
		// deleted file. With the file gone, OpenCacheForWriting starts a new one with a fresh
		// header. Rescanning a known path has appended a second record for it; writing from the
		// list, where ScanFile keeps one entry per path, leaves one.
		CloseCacheFileStream();
		FileSystem::DeleteFilePath(CachePath().c_str());
		if (!OpenCacheForWriting())
			return;
		for (const Entry& entry : s_entries)
		{
			if (!WriteEntryToCache(entry))
				Console.Warning("Failed to write entry '%s' to cache", entry.path.c_str());
		}
	}

	// ---- Played time -------------------------------------------------------------------------------

	std::optional<u64> ParseNumber(std::string_view text)
	{
		text = StringUtil::StripWhitespace(text);
		u64 value = 0;
		const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
		// The whole text has to be a number. "3600" padded with spaces gives 3600, while "12 34"
		// stops at the inner space and is refused, as are an empty column, a minus sign and a
		// value above 64 bits.
		if (text.empty() || ec != std::errc() || end != text.data() + text.size())
			return std::nullopt;
		return value;
	}

	// A line of exactly 75 characters with its line feed: the serial, the total and the last time.
	bool ParsePlayedTimeLine(const char* line, std::string* serial, PlayedTimeEntry* entry)
	{
		const std::string_view text(line);
		std::optional<u64> total, last;
		// The serial takes columns 0 to 31, the total 33 to 52 and the last time 54 to 73, counted
		// from 0. The length is checked before any substr, which would throw if its start lay
		// beyond the end of the text.
		if (text.size() == kPlayedTimeLineLength)
		{
			*serial = std::string(StringUtil::StripWhitespace(text.substr(0, kSerialWidth)));
			total = ParseNumber(text.substr(kSerialWidth + 1, kNumberWidth));
			last = ParseNumber(text.substr(kSerialWidth + 1 + kNumberWidth + 1, kNumberWidth));
		}
		if (text.size() != kPlayedTimeLineLength || serial->empty() || !total || !last)
		{
			// The line feed is dropped for the message only, so that the log line isn't broken in
			// two.
			const std::string_view shown = !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
			Console.Warning("(ParsePlayedTimeLine) Malformed line: '%.*s'", static_cast<int>(shown.size()), shown.data());
			return false;
		}
		// The entry is written on success alone, whereas the serial may already have been changed
		// when a line is refused.
		entry->total_played_time = static_cast<std::time_t>(*total);
		entry->last_played_time = static_cast<std::time_t>(*last);
		return true;
	}

	std::string MakePlayedTimeLine(const std::string& serial, const PlayedTimeEntry& entry)
	{
		// Columns are padded on the right with spaces. The widths are minimums that don't cut, so
		// a serial must be no longer than 32 characters for the line to keep its fixed length.
		// Going through u64 writes a negative time as a large positive number, which ParseNumber
		// accepts and the cast back restores.
		return fmt::format("{:<{}} {:<{}} {:<{}}\n", serial, kSerialWidth, static_cast<u64>(entry.total_played_time),
			kNumberWidth, static_cast<u64>(entry.last_played_time), kNumberWidth);
	}

	PlayedTimeMap LoadPlayedTimeMap(const std::string& path)
	{
		PlayedTimeMap map;
		std::unique_lock lock(s_played_time_mutex);
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "r+b");
		// A file that is missing or can't be opened gives an empty map, which means no play time
		// for any serial.
		if (!fp)
			return map;

		// Declared after the file and the mutex, so it is destroyed before them: the file lock
		// goes while the file is still open, and the next thread gets in last.
		FileSystem::POSIXLock flock(fp.get());
		char line[256];
		while (std::fgets(line, sizeof(line), fp.get()))
		{
			std::string serial;
			PlayedTimeEntry entry;
			if (!ParsePlayedTimeLine(line, &serial, &entry))
				continue;
			// The first line for a serial wins. UpdatePlayedTimeFile also stops at the first
			// match, so both work on the same line.
			if (map.contains(serial))
			{
				Console.Warning("(LoadPlayedTimeMap) Duplicate entry: '%s'", serial.c_str());
				continue;
			}
			map.emplace(std::move(serial), entry);
		}
		return map;
	}

	// Opens the file for reading and update without truncating it, creating it when it is missing:
	// two processes that both find it missing must not wipe what the first one wrote.
	FileSystem::ManagedCFilePtr OpenPlayedTimeForUpdate(const std::string& path)
	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "r+b");
		if (fp)
			return fp;
		// O_CREAT without O_TRUNC: if another process creates the file between the two opens, this
		// one opens it with its contents intact.
		const int fd = FileSystem::OpenFDFile(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0)
			return {};
		// On success the stream owns the descriptor and closes it. On failure nobody does, so it
		// is closed by hand and the caller gets an empty pointer.
		std::FILE* stream = ::fdopen(fd, "r+b");
		if (!stream)
			::close(fd);
		return FileSystem::ManagedCFilePtr(stream);
	}

	// Adds `add_time` to the serial's line and stamps it with `last_time`; both 0 clear the line.
	PlayedTimeEntry UpdatePlayedTimeFile(
		const std::string& path, const std::string& serial, std::time_t last_time, std::time_t add_time)
	{
		// The result when there is no line to add to: the time given is then also the total.
		const PlayedTimeEntry given = {last_time, add_time};
		std::unique_lock lock(s_played_time_mutex);
		FileSystem::ManagedCFilePtr fp = OpenPlayedTimeForUpdate(path);
		if (!fp)
		{
			Console.Error("Failed to open '%s' for update.", path.c_str());
			return given;
		}

		FileSystem::POSIXLock flock(fp.get());
		for (;;)
		{
			// Remembered before the line is read, since fgets moves past it and the overwrite has
			// to begin at the line's first byte.
			const s64 offset = FileSystem::FTell64(fp.get());
			char line[256];
			if (!std::fgets(line, sizeof(line), fp.get()))
				break;
			std::string line_serial;
			PlayedTimeEntry line_entry;
			if (!ParsePlayedTimeLine(line, &line_serial, &line_entry) || line_serial != serial)
				continue;

			// The file's numbers may be any 64-bit value: the sum wraps as they do.
			PlayedTimeEntry updated = {0, 0};
			// A last_time of 0 is the request to clear, whatever add_time holds, and leaves a line
			// of zeros instead of removing it. Otherwise a stored total of 3600 with 600 added
			// becomes 4200.
			if (last_time != 0)
				updated = {last_time,
					static_cast<std::time_t>(static_cast<u64>(line_entry.total_played_time) + static_cast<u64>(add_time))};
			const std::string new_line = MakePlayedTimeLine(serial, updated);
			// Seeking back puts the new line exactly over the old one; both are 75 bytes, so the
			// next line is untouched. The seek is also what C requires when a stream goes from
			// reading to writing.
			if (FileSystem::FSeek64(fp.get(), offset, SEEK_SET) != 0 ||
				std::fwrite(new_line.data(), new_line.size(), 1, fp.get()) != 1 || std::fflush(fp.get()) != 0)
			{
				Console.Error("Failed to update '%s'.", path.c_str());
			}
			return updated;
		}

		// Clearing a serial that has no line needs no write, as a missing line already counts as
		// no play time.
		if (last_time != 0)
		{
			// A last line without its line feed would swallow the new one.
			std::string new_line = MakePlayedTimeLine(serial, given);
			// In an empty file the seek to one byte before the end fails, so no line feed is put
			// in front and the file doesn't start with a blank line.
			if (FileSystem::FSeek64(fp.get(), -1, SEEK_END) == 0 && std::fgetc(fp.get()) != '\n')
				new_line.insert(new_line.begin(), '\n');
			// Needed although the last byte has just been read: the stream has to be repositioned
			// before it may be written.
			if (FileSystem::FSeek64(fp.get(), 0, SEEK_END) != 0 ||
				std::fwrite(new_line.data(), new_line.size(), 1, fp.get()) != 1 || std::fflush(fp.get()) != 0)
			{
				Console.Error("Failed to write '%s'.", path.c_str());
			}
		}
		return given;
	}

	// ---- Scanning ----------------------------------------------------------------------------------

	bool ScanFile(std::string path, std::time_t timestamp, std::unique_lock<std::recursive_mutex>& lock,
		const PlayedTimeMap& played_time_map, const INISettingsInterface& custom_attributes_ini)
	{
		// Identification reads the file, which takes long: the list stays usable meanwhile.
		lock.unlock();
		Console.WriteLn("Scanning '%s'...", path.c_str());

		Entry entry;
		if (!PopulateEntryFromPath(path, &entry))
		{
			// The lock arrives held and is handed back held, so each way out after the unlock
			// above has to lock again; RescanPath relies on it when it goes on to rewrite the
			// cache.
			lock.lock();
			return false;
		}
		entry.last_modified_time = timestamp;
		AppendToCache(entry);

		// Discs that hold no game are remembered in the cache only.
		if (entry.type == EntryType::Invalid)
		{
			lock.lock();
			return false;
		}

		// An entry with an empty serial finds nothing here, because ParsePlayedTimeLine refuses
		// lines without one.
		if (const auto it = played_time_map.find(entry.serial); it != played_time_map.end())
		{
			entry.last_played_time = it->second.last_played_time;
			entry.total_played_time = it->second.total_played_time;
		}

		const std::string section = GameList::EncodeIniKey(path.c_str());
		std::string custom_title;
		// Custom values replace the identified ones. An empty title is ignored, so it can't blank
		// out an entry's name.
		if (custom_attributes_ini.GetStringValue(section.c_str(), "Title", &custom_title) && !custom_title.empty())
			entry.title = std::move(custom_title);
		int custom_region;
		// The number comes from a file users can edit, so it is checked before the cast: values
		// from 0 up to, but not including, Region::Count are accepted.
		if (custom_attributes_ini.GetIntValue(section.c_str(), "Region", &custom_region) && custom_region >= 0 &&
			custom_region < static_cast<int>(Region::Count))
			entry.region = static_cast<Region>(custom_region);

		lock.lock();
		// Removing the old entry first keeps one entry per path. The path is a copy of its own, so
		// the comparison holds even if the caller's string belonged to an entry that is erased
		// here.
		std::erase_if(s_entries, [&path](const Entry& e) { return e.path == path; });
		s_entries.push_back(std::move(entry));
		return true;
	}

	// Indexed by the enum's value, as are the tables below, so names must stand in the enum's
	// order. A name left out at the end would compile and leave a null pointer.
	// ParseDatabaseRegion also matches database text against these strings, so changing one
	// changes more than the display.
	constexpr std::array<const char*, static_cast<size_t>(Region::Count)> kRegionNames = {"NTSC-B", "NTSC-C", "NTSC-HK", "NTSC-J",
		"NTSC-K", "NTSC-T", "NTSC-U", "Other", "PAL-A", "PAL-AF", "PAL-AU", "PAL-BE", "PAL-E", "PAL-F", "PAL-FI", "PAL-G",
		"PAL-GR", "PAL-I", "PAL-IN", "PAL-M", "PAL-NL", "PAL-NO", "PAL-P", "PAL-PL", "PAL-R", "PAL-S", "PAL-SC", "PAL-SW",
		"PAL-SWI", "PAL-UK"};
	constexpr std::array<const char*, static_cast<size_t>(Region::Count)> kRegionFlags = {"br", "cn", "hk", "jp", "kr", "tw",
		"us", "Other", "au", "za", "at", "be", "eu", "fr", "fi", "de", "gr", "it", "in", "eu", "nl", "no", "pt", "pl", "ru", "es",
		"scn", "se", "ch", "gb"};
	constexpr std::array<const char*, static_cast<size_t>(EntryType::Count)> kEntryTypeNames = {
		"PS2 Disc", "PS1 Disc", "ELF", "Invalid"};
	constexpr std::array<const char*, 7> kCompatibilityNames = {
		"Unknown", "Nothing", "Intro", "Menu", "In-Game", "Playable", "Perfect"};
} // namespace

const char* GameList::EntryTypeToString(EntryType type, bool translate)
{
	const size_t index = static_cast<size_t>(type);
	// A value outside the table, Count included, gives an empty string and not null, so the result
	// can be used as a C string without a check. The three functions below do the same.
	if (index >= kEntryTypeNames.size())
		return "";
	return translate ? Translate(kEntryTypeNames[index]) : kEntryTypeNames[index];
}

const char* GameList::RegionToString(Region region, bool translate)
{
	const size_t index = static_cast<size_t>(region);
	if (index >= kRegionNames.size())
		return "";
	return translate ? Translate(kRegionNames[index]) : kRegionNames[index];
}

const char* GameList::RegionToFlagFilename(Region region)
{
	const size_t index = static_cast<size_t>(region);
	return index < kRegionFlags.size() ? kRegionFlags[index] : "";
}

const char* GameList::EntryCompatibilityRatingToString(GameDatabaseSchema::Compatibility rating, bool translate)
{
	const size_t index = static_cast<size_t>(rating);
	if (index >= kCompatibilityNames.size())
		return "";
	return translate ? Translate(kCompatibilityNames[index]) : kCompatibilityNames[index];
}

GameList::Region GameList::ParseDatabaseRegion(std::string_view db_region)
{
	// NTSC first; among the PAL names each comes before any shorter one that is its prefix.
	static constexpr Region order[] = {Region::NTSC_B, Region::NTSC_C, Region::NTSC_HK, Region::NTSC_J, Region::NTSC_K,
		Region::NTSC_T, Region::NTSC_U, Region::PAL_AF, Region::PAL_AU, Region::PAL_A, Region::PAL_BE, Region::PAL_E,
		Region::PAL_FI, Region::PAL_F, Region::PAL_GR, Region::PAL_G, Region::PAL_IN, Region::PAL_I, Region::PAL_M,
		Region::PAL_NL, Region::PAL_NO, Region::PAL_PL, Region::PAL_P, Region::PAL_R, Region::PAL_SWI, Region::PAL_SW,
		Region::PAL_SC, Region::PAL_S, Region::PAL_UK};
	for (const Region region : order)
	{
		// Text after the region's name is ignored. "PAL-SWI" also starts with "PAL-SW" and
		// "PAL-S", and gets its own region because that is tried first. Empty or unknown text ends
		// up as Other.
		if (db_region.starts_with(kRegionNames[static_cast<size_t>(region)]))
			return region;
	}
	return Region::Other;
}

// False means the file can't be read by stat or its path is excluded. True means a scan was made,
// not that the file turned out to be a game.
bool GameList::RescanPath(const std::string& path)
{
	FILESYSTEM_STAT_DATA sd;
	if (!FileSystem::StatFile(path.c_str(), &sd))
		return false;

	// Has to be owned by the time ScanFile is called, as that begins by unlocking it, and
	// unlocking a unique_lock that isn't owned throws.
	std::unique_lock lock(s_mutex);
	const PlayedTimeMap played_time_map = LoadPlayedTimeMap(PlayedTimePath());
	INISettingsInterface custom_attributes_ini(CustomPropertiesPath());
	custom_attributes_ini.Load();

	for (const std::string& excluded : Host::GetBaseStringListSetting("GameList", "ExcludedPaths"))
	{
		// Every path starts with the empty string, so without the first test one blank setting
		// would exclude everything.
		if (!excluded.empty() && path.starts_with(excluded))
			return false;
	}

	if (ScanFile(path, sd.modification_time, lock, played_time_map, custom_attributes_ini))
		RewriteCache();
	return true;
}

std::unique_lock<std::recursive_mutex> GameList::GetLock()
{
	return std::unique_lock<std::recursive_mutex>(s_mutex);
}

u32 GameList::GetEntryCount()
{
	std::unique_lock lock(s_mutex);
	return static_cast<u32>(s_entries.size());
}

std::span<const Entry> GameList::GetEntries(const std::unique_lock<std::recursive_mutex>& lock)
{
	// Passing the lock makes the caller show that it holds this list's mutex and not some other
	// one. The span stays usable until the lock is released or the list changes.
	pxAssertRel(lock.mutex() == &s_mutex && lock.owns_lock(), "the game list's lock is held");
	return s_entries;
}

// The lock taken inside ends with the call. To use the result, the caller must already hold
// GetLock(), since a scan may erase or move entries. The same goes for the lookups below, which
// return null when nothing matches and the first match when there are several.
const Entry* GameList::GetEntryByIndex(u32 index)
{
	std::unique_lock lock(s_mutex);
	return index < s_entries.size() ? &s_entries[index] : nullptr;
}

const Entry* GameList::GetEntryForPath(std::string_view path)
{
	std::unique_lock lock(s_mutex);
	for (const Entry& entry : s_entries)
	{
		if (StringUtil::compareNoCase(entry.path, path))
			return &entry;
	}
	return nullptr;
}

const Entry* GameList::GetEntryByCRC(u32 crc)
{
	std::unique_lock lock(s_mutex);
	for (const Entry& entry : s_entries)
	{
		if (entry.crc == crc)
			return &entry;
	}
	return nullptr;
}

const Entry* GameList::GetEntryBySerialAndCRC(std::string_view serial, u32 crc)
{
	std::unique_lock lock(s_mutex);
	for (const Entry& entry : s_entries)
	{
		if (entry.crc == crc && StringUtil::compareNoCase(entry.serial, serial))
			return &entry;
	}
	return nullptr;
}

bool GameList::GetSerialAndCRCForFilename(std::string_view path, std::string* serial, u32* crc)
{
	{
		// The list is asked first because it costs no file access. The block ends before the
		// fallback, so this function's lock isn't held during the slow identification.
		std::unique_lock lock(s_mutex);
		if (const Entry* entry = GetEntryForPath(path))
		{
			*serial = entry->serial;
			*crc = entry->crc;
			return true;
		}
	}

	Entry entry;
	// Identifies the file for this call alone; neither the list nor the cache learns of it. A disc
	// of an unknown type still gives true, with an empty serial. On failure the outputs stay
	// untouched.
	if (!PopulateEntryFromPath(std::string(path), &entry))
		return false;
	*serial = std::move(entry.serial);
	*crc = entry.crc;
	return true;
}

std::string GameList::GetCustomTitleForPath(std::string_view path)
{
	std::unique_lock lock(s_mutex);
	const Entry* entry = GetEntryForPath(path);
	// Gives the entry's current title, whether it was customised or not, and an empty string for
	// an unknown path. It is a copy, so it outlives the lock.
	return entry ? entry->title : std::string();
}

void GameList::AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time)
{
	if (serial.empty())
		return;

	// The file goes first because it holds the running total, including what other processes have
	// added. Its lock is released on return, before the list lock is taken, which keeps to the
	// locking order RescanPath uses.
	const PlayedTimeEntry pt = UpdatePlayedTimeFile(PlayedTimePath(), serial, last_time, add_time);
	Console.WriteLn("Add %u seconds play time to %s -> now %u", static_cast<unsigned>(add_time), serial.c_str(),
		static_cast<unsigned>(pt.total_played_time));

	std::unique_lock lock(s_mutex);
	// Doesn't stop at the first match: several files may share a serial, such as an ELF and the
	// disc it borrows it from, and they show the same time.
	for (Entry& entry : s_entries)
	{
		if (entry.serial != serial)
			continue;
		entry.last_played_time = pt.last_played_time;
		entry.total_played_time = pt.total_played_time;
	}
}

void GameList::ClearPlayedTimeForSerial(const std::string& serial)
{
	AddPlayedTimeForSerial(serial, 0, 0);
}

std::time_t GameList::GetCachedPlayedTimeForSerial(const std::string& serial)
{
	if (serial.empty())
		return 0;
	std::unique_lock lock(s_mutex);
	for (const Entry& entry : s_entries)
	{
		// The first match will do, since AddPlayedTimeForSerial gives entries with the same serial
		// the same total. The play-time file isn't read here.
		if (entry.serial == serial)
			return entry.total_played_time;
	}
	return 0;
}

std::string GameList::FormatTimestamp(std::time_t timestamp)
{
	return FormatTimestamp(timestamp, std::time(nullptr));
}

std::string GameList::FormatTimestamp(std::time_t timestamp, std::time_t now)
{
	if (timestamp == 0)
		return Host::TranslateToString("GameList", "Never");

	std::tm then_tm = {};
	std::tm now_tm = {};
	localtime_r(&timestamp, &then_tm);
	localtime_r(&now, &now_tm);
	if (then_tm.tm_year == now_tm.tm_year && then_tm.tm_mon == now_tm.tm_mon && then_tm.tm_mday == now_tm.tm_mday)
		return Host::TranslateToString("GameList", "Today");

	// The calendar day before today, also across the end of a month or a year.
	std::tm yesterday_tm = now_tm;
	// On the 1st of a month this gives day 0, which mktime turns into the last day of the month
	// before: 1 January becomes 31 December of the previous year.
	yesterday_tm.tm_mday -= 1;
	// At noon, a clock change of an hour can't push the result into a neighbouring day; the -1
	// below has mktime work out for itself whether summer time applies.
	yesterday_tm.tm_hour = 12;
	yesterday_tm.tm_isdst = -1;
	std::mktime(&yesterday_tm);
	if (then_tm.tm_year == yesterday_tm.tm_year && then_tm.tm_mon == yesterday_tm.tm_mon &&
		then_tm.tm_mday == yesterday_tm.tm_mday)
		return Host::TranslateToString("GameList", "Yesterday");

	char buf[128];
	const size_t length = std::strftime(buf, sizeof(buf), "%x", &then_tm);
	// strftime returns 0 and leaves the buffer unspecified when the text doesn't fit; building
	// from the length then gives an empty string.
	return std::string(buf, length);
}

std::string GameList::FormatTimespan(std::time_t timespan, bool long_format)
{
	// 3725 seconds split into 1 hour, 2 minutes and 5 seconds, shown as "1h 2m 5s" in the short
	// form.
	const s64 hours = static_cast<s64>(timespan) / 3600;
	const s64 minutes = (static_cast<s64>(timespan) % 3600) / 60;
	const s64 seconds = static_cast<s64>(timespan) % 60;

	if (long_format)
	{
		// The long form names the largest unit that isn't zero and drops the rest without
		// rounding: 7199 seconds count as 1 hour. Zero is reported as 0 seconds.
		if (hours > 0)
			return Host::TranslatePluralToString("GameList", "%n hours", "", static_cast<int>(hours));
		if (minutes > 0)
			return Host::TranslatePluralToString("GameList", "%n minutes", "", static_cast<int>(minutes));
		return Host::TranslatePluralToString("GameList", "%n seconds", "", static_cast<int>(seconds));
	}

	if (timespan == 0)
		return "None";
	// From 100 hours on the seconds are left out. The formats are translated at run time, hence
	// fmt::runtime, and a translation must not ask for more values than are passed here.
	if (hours >= 100)
		return fmt::format(fmt::runtime(Translate("{}h {}m")), hours, minutes);
	if (hours > 0)
		return fmt::format(fmt::runtime(Translate("{}h {}m {}s")), hours, minutes, seconds);
	if (minutes > 0)
		return fmt::format(fmt::runtime(Translate("{}m {}s")), minutes, seconds);
	return fmt::format(fmt::runtime(Translate("{}s")), seconds);
}

std::string GameList::GetCoverImagePathForEntry(const Entry* entry)
{
	static constexpr const char* extensions[] = {".jpg", ".jpeg", ".png", ".webp"};
	const std::string file_title(Path::GetFileTitle(entry->path));
	// The extension is the outer loop, so a .jpg under any of the names beats a .png under the
	// first one. Within an extension the order is file title, serial, title, English title.
	for (const char* extension : extensions)
	{
		std::vector<std::string> candidates;
		// When the two are equal the name is tried once, in the title's place after the serial.
		if (!file_title.empty() && entry->title != file_title)
			candidates.push_back(Path::SanitizeFileName(file_title + extension));
		if (!entry->serial.empty())
			candidates.push_back(entry->serial + extension);
		if (!entry->title.empty())
			candidates.push_back(Path::SanitizeFileName(entry->title + extension));
		if (!entry->title_en.empty())
			candidates.push_back(Path::SanitizeFileName(entry->title_en + extension));
		for (const std::string& name : candidates)
		{
			std::string path = Path::Combine(EmuFolders::Covers, name);
			if (FileSystem::FileExists(path.c_str()))
				return path;
		}
	}
	return std::string();
}

std::string GameList::GetNewCoverImagePathForEntry(const Entry* entry, const char* new_filename, bool use_serial)
{
	const std::string_view extension = Path::GetExtension(new_filename);
	if (extension.empty())
		return std::string();

	// A cover with the same extension is replaced under the name it already has, whatever
	// use_serial says. Otherwise a new name is made from the serial or title; new_filename
	// supplies the extension alone.
	std::string existing = GetCoverImagePathForEntry(entry);
	if (!existing.empty() && StringUtil::compareNoCase(Path::GetExtension(existing), extension))
		return existing;

	const std::string name = fmt::format("{}.{}", use_serial ? entry->serial : entry->title, extension);
	return Path::Combine(EmuFolders::Covers, Path::SanitizeFileName(name));
}

bool GameList::DownloadCovers(const std::vector<std::string>& url_templates, bool use_serial_file_names,
	ProgressCallback* progress, std::function<void(const Entry*, std::string)> save_callback)
{
	std::unique_ptr<ProgressCallback> null_progress;
	if (!progress)
	{
		null_progress = ProgressCallback::CreateNullProgressCallback();
		progress = null_progress.get();
	}

	bool has_title = false, has_file_title = false, has_serial = false;
	for (const std::string& url_template : url_templates)
	{
		// The flags are gathered over all templates, so one template with a placeholder is enough
		// to go on. Replacing a placeholder that a given template lacks changes nothing.
		has_title |= url_template.find("${title}") != std::string::npos;
		has_file_title |= url_template.find("${filetitle}") != std::string::npos;
		has_serial |= url_template.find("${serial}") != std::string::npos;
	}
	if (!has_title && !has_file_title && !has_serial)
	{
		progress->DisplayError(Translate("URL template must contain at least one of ${title}, ${filetitle}, or ${serial}."));
		return false;
	}

	Error error;
	if (!FileSystem::EnsureDirectoryExists(EmuFolders::Covers.c_str(), false, &error))
	{
		progress->DisplayError(
			fmt::format(fmt::runtime(Translate("Failed to create covers directory: {}")), EmuFolders::Covers).c_str());
		return false;
	}

	std::vector<std::pair<std::string, std::string>> download_urls;
	{
		std::unique_lock lock(s_mutex);
		for (const Entry& entry : s_entries)
		{
			if (!GetCoverImagePathForEntry(&entry).empty())
				continue;
			for (const std::string& url_template : url_templates)
			{
				std::string url = url_template;
				if (has_title)
					StringUtil::ReplaceAll(&url, "${title}", Path::URLEncode(entry.title));
				if (has_file_title)
					StringUtil::ReplaceAll(&url, "${filetitle}", Path::URLEncode(Path::GetFileTitle(entry.path)));
				if (has_serial)
					StringUtil::ReplaceAll(&url, "${serial}", Path::URLEncode(entry.serial));
				// Keeps the path and not a pointer, because the lock is released between downloads
				// and entries may move or vanish. With three entries lacking covers and two
				// templates this makes six pairs.
				download_urls.emplace_back(entry.path, std::move(url));
			}
		}
	}
	if (download_urls.empty())
	{
		progress->DisplayError(Translate("No URLs to download enumerated."));
		return false;
	}

	std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::Create(Host::GetHTTPUserAgent());
	if (!downloader)
	{
		progress->DisplayError(Translate("Failed to create HTTP downloader."));
		return false;
	}

	progress->SetCancellable(true);
	progress->SetProgressRange(static_cast<u32>(download_urls.size()));
	for (const auto& [entry_path, url] : download_urls)
	{
		if (progress->IsCancelled())
			break;

		{
			// Looked up afresh for each URL: an earlier template may have delivered the cover by
			// now, or the entry may be gone. Skipped URLs still count as progress, as the range
			// covers them all.
			std::unique_lock lock(s_mutex);
			const Entry* entry = GetEntryForPath(entry_path);
			if (!entry || !GetCoverImagePathForEntry(entry).empty())
			{
				progress->IncrementProgressValue();
				continue;
			}
			progress->SetStatusText(
				fmt::format(fmt::runtime(Translate("Downloading cover for {0} [{1}]...")), entry->title, entry->serial).c_str());
		}

		// The path and URL are copied into the callback. save_callback is held by reference, which
		// works because WaitForAllRequests below runs before this function can return.
		downloader->CreateRequest(url,
			[use_serial_file_names, entry_path = entry_path, url = url, &save_callback](
				s32 status_code, const std::string& content_type, HTTPDownloader::Request_Data data)
			{
				if (status_code != HTTPDownloader::HTTP_STATUS_OK || data.empty())
					return;

				// The callback takes the list lock itself, so the loop has to have left its locked
				// block before it waits for requests.
				std::unique_lock lock(s_mutex);
				const Entry* entry = GetEntryForPath(entry_path);
				if (!entry || !GetCoverImagePathForEntry(entry).empty())
					return;

				// GetNewCoverImagePathForEntry uses just the extension of this name, so the stem
				// "cover" never reaches the disk. The content type is preferred, then the URL,
				// then .jpg.
				std::string name;
				const std::string extension = HTTPDownloader::GetExtensionForContentType(content_type);
				if (!extension.empty())
				{
					name = "cover." + extension;
				}
				else
				{
					const std::string decoded = Path::URLDecode(url);
					const size_t dot = decoded.find('.');
					const size_t slash = decoded.find('/');
					if (dot != std::string::npos && slash != std::string::npos && dot > slash)
						name = Path::GetFileName(decoded);
					// A last component without an extension would give the cover no name at all.
					if (Path::GetExtension(name).empty())
						name = "cover.jpg";
				}

				const std::string target = GetNewCoverImagePathForEntry(entry, name.c_str(), use_serial_file_names);
				if (target.empty() || !FileSystem::WriteBinaryFile(target.c_str(), data.data(), data.size()))
					return;
				// Runs with the list lock held, so the entry pointer is good for the duration of
				// this call and must not be kept.
				if (save_callback)
					save_callback(entry, target);
			});
		// Waiting inside the loop makes the downloads run one at a time, so that the check at the
		// top of the next round sees the cover just saved and doesn't fetch a second one.
		downloader->WaitForAllRequests();
		progress->IncrementProgressValue();
	}
	// Cancelling or failed downloads also end here; false is reserved for not being able to start.
	return true;
}

void GameList::DeleteCacheFile()
{
	std::unique_lock lock(s_cache_mutex);
	// Resetting the stream makes the next AppendToCache open a new file instead of writing to the
	// deleted one.
	CloseCacheFileStream();
	const std::string path = CachePath();
	if (!FileSystem::FileExists(path.c_str()))
		return;
	if (FileSystem::DeleteFilePath(path.c_str()))
		Console.WriteLn("Deleted game list cache '%s'", path.c_str());
	else
		Console.Warning("Failed to delete game list cache '%s'", path.c_str());
}

std::string GameList::EncodeIniKey(const char* str)
{
	std::string ret;
	for (const char* p = str; *p; p++)
	{
		// Square brackets delimit section names in an INI file, so a path holding them needs a
		// substitute: "a[b]" becomes "a{{b}}". ScanFile looks up custom properties under this
		// form, and whatever stores them has to use the same.
		if (*p == '[')
			ret += "{{";
		else if (*p == ']')
			ret += "}}";
		else
			ret += *p;
	}
	return ret;
}
