// The general emulator's list of known games: one entry per scanned disc image or executable, with its
// serial, CRC, titles, region, compatibility, size, file time and played time. Files are identified
// through the CDVD layer or the executable reader and looked up in the game database; scanned
// entries are appended to a cache file, played times kept in a per-user file shared with other
// processes under a file lock, and covers found or downloaded into the covers folder.
#pragma once

#include "common/Types.h"
#include "wexlo/gamedb/GameDatabase.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ProgressCallback;

namespace GameList
{
	enum class EntryType : int
	{
		PS2Disc = 0,
		PS1Disc = 1,
		ELF = 2,
		Invalid = 3,
		Count,
	};

	enum class Region : int
	{
		NTSC_B = 0,
		NTSC_C,
		NTSC_HK,
		NTSC_J,
		NTSC_K,
		NTSC_T,
		NTSC_U,
		Other,
		PAL_A,
		PAL_AF,
		PAL_AU,
		PAL_BE,
		PAL_E,
		PAL_F,
		PAL_FI,
		PAL_G,
		PAL_GR,
		PAL_I,
		PAL_IN,
		PAL_M,
		PAL_NL,
		PAL_NO,
		PAL_P,
		PAL_PL,
		PAL_R,
		PAL_S,
		PAL_SC,
		PAL_SW,
		PAL_SWI,
		PAL_UK,
		Count,
	};

	struct Entry
	{
		EntryType type = EntryType::PS2Disc;
		Region region = Region::Other;
		std::string path;
		// Empty for an executable without a disc of its own.
		std::string serial;
		std::string title;
		std::string title_sort;
		std::string title_en;
		s64 total_size = 0;
		std::time_t last_modified_time = 0;
		// 0 is never.
		std::time_t last_played_time = 0;
		std::time_t total_played_time = 0;
		u32 crc = 0;
		GameDatabaseSchema::Compatibility compatibility_rating = GameDatabaseSchema::Compatibility::Unknown;
	};

	struct PlayedTimeEntry
	{
		std::time_t last_played_time = 0;
		std::time_t total_played_time = 0;
	};

	// The English names, or with `translate` their translations in the context "GameList".
	const char* EntryTypeToString(EntryType type, bool translate);
	const char* RegionToString(Region region, bool translate);
	const char* RegionToFlagFilename(Region region);
	// Empty for a value outside the table.
	const char* EntryCompatibilityRatingToString(GameDatabaseSchema::Compatibility rating, bool translate);
	// The region a game database's region text names, by its longest known prefix; "Other" for none.
	Region ParseDatabaseRegion(std::string_view db_region);

	// Scans one file into the list; false when the path does not exist or lies in an excluded folder.
	bool RescanPath(const std::string& path);

	// Entry pointers stay valid while the lock is held.
	std::unique_lock<std::recursive_mutex> GetLock();
	u32 GetEntryCount();
	// All entries, for a caller that holds the lock (the argument proves it) and reads many of them.
	std::span<const Entry> GetEntries(const std::unique_lock<std::recursive_mutex>& lock);
	// The look-ups answer null when nothing matches.
	const Entry* GetEntryByIndex(u32 index);
	// The path matches without regard to case.
	const Entry* GetEntryForPath(std::string_view path);
	const Entry* GetEntryByCRC(u32 crc);
	// The serial matches without regard to case.
	const Entry* GetEntryBySerialAndCRC(std::string_view serial, u32 crc);
	// From the list entry of the path, else by identifying the file without adding it.
	bool GetSerialAndCRCForFilename(std::string_view path, std::string* serial, u32* crc);
	// The title of the path's list entry; empty when the path is not listed.
	std::string GetCustomTitleForPath(std::string_view path);

	// Adds to the played time of a serial in "playtime.dat" and stamps it with `last_time`, then copies
	// the result into the entries of that serial; nothing for an empty serial.
	void AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time);
	// Sets both times of the serial's line, if it has one, and of its entries to 0.
	void ClearPlayedTimeForSerial(const std::string& serial);
	// The total of the first entry with exactly that serial; 0 for none.
	std::time_t GetCachedPlayedTimeForSerial(const std::string& serial);

	// "Never", "Today", "Yesterday" or the locale's date, by the local calendar dates of the time and
	// of `now`.
	std::string FormatTimestamp(std::time_t timestamp);
	std::string FormatTimestamp(std::time_t timestamp, std::time_t now);
	std::string FormatTimespan(std::time_t timespan, bool long_format = false);

	std::string GetCoverImagePathForEntry(const Entry* entry);
	// Where a cover named `new_filename` (for its extension) goes; empty without an extension.
	std::string GetNewCoverImagePathForEntry(const Entry* entry, const char* new_filename, bool use_serial = false);
	// Downloads a cover for every entry without one, trying the templates in order.
	bool DownloadCovers(const std::vector<std::string>& url_templates, bool use_serial_file_names = false,
		ProgressCallback* progress = nullptr, std::function<void(const Entry*, std::string)> save_callback = {});

	void DeleteCacheFile();
	// "[" becomes "{{" and "]" becomes "}}", for INI section names.
	std::string EncodeIniKey(const char* str);

	// What the list asks of the VM manager above it about executables: whether a file is one, by its
	// name, and the disc its game settings boot it with (empty: none). The VM manager installs them as
	// the program starts; without them the list takes no file for an executable.
	struct VMQueries
	{
		bool (*is_elf_file_name)(std::string_view name);
		std::string (*disc_override_from_game_settings)(const std::string& elf_path);
	};
	// Null goes back to the answers without a VM manager. The table must outlive its use.
	void SetVMQueries(const VMQueries* queries);
	const VMQueries& GetVMQueries();
} // namespace GameList
