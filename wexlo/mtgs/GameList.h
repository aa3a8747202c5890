// The general emulator's game list, as far as this library asks it: the entries with their lock and
// look-ups, the user's custom titles and the played time per serial. Nothing scans for games here:
// the entries are the ones set (by a test, or a host that has a list), and custom titles and played
// time are kept in memory for the life of the process.
#pragma once

#include "common/Types.h"
#include "wexlo/gamedb/GameDatabase.h"

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace GameList
{
	enum class EntryType : int
	{
		PS2Disc = 0,
		PS1Disc = 1,
		ELF = 2,
		Invalid = 3,
	};

	// The regions the list knows, 0 to 29; the names are the list's own.
	enum class Region : int
	{
		NTSC_B = 0, NTSC_C, NTSC_HK, NTSC_J, NTSC_K, NTSC_T, NTSC_U, Other, PAL_A, PAL_AF, PAL_AU, PAL_BE, PAL_E,
		PAL_F, PAL_FI, PAL_G, PAL_GR, PAL_I, PAL_IN, PAL_M, PAL_NL, PAL_NO, PAL_P, PAL_PL, PAL_R, PAL_S, PAL_SC,
		PAL_SW, PAL_SWI, PAL_UK, Count,
	};

	struct Entry
	{
		EntryType type = EntryType::PS2Disc;
		Region region = Region::Other;
		std::string path;
		std::string serial;
		std::string title;
		std::string title_sort;
		std::string title_en;
		u64 total_size = 0;
		std::time_t last_played_time = 0;
		std::time_t total_played_time = 0;
		u32 crc = 0;
		GameDatabaseSchema::Compatibility compatibility_rating = GameDatabaseSchema::Compatibility::Unknown;
	};

	// Entry pointers stay valid while the lock is held.
	std::unique_lock<std::recursive_mutex> GetLock();
	u32 GetEntryCount();
	// The look-ups below are made under the lock; each answers null when nothing matches.
	const Entry* GetEntryByIndex(u32 index);
	// The path matches without regard to case.
	const Entry* GetEntryForPath(std::string_view path);
	const Entry* GetEntryBySerialAndCRC(std::string_view serial, u32 crc);
	const Entry* GetEntryByCRC(u32 crc);
	// Fills serial and CRC from the entry of the path; false when the path is not in the list.
	bool GetSerialAndCRCForFilename(std::string_view path, std::string* serial, u32* crc);

	// Replaces the entries; an entry's played time is the one recorded for its serial.
	void SetEntries(std::vector<Entry> entries);

	// The user's title for a path (empty: none); setting an empty title removes it.
	std::string GetCustomTitleForPath(std::string_view path);
	void SetCustomTitleForPath(std::string_view path, std::string_view title);

	// Adds to the played time of a serial and stamps it with `now` (seconds since the epoch), in the
	// record and in the entries of that serial; nothing for an empty serial.
	void AddPlayedTimeForSerial(const std::string& serial, std::time_t now, std::time_t seconds);
	// The seconds recorded for a serial; 0 for an empty or unknown one.
	std::time_t GetCachedPlayedTimeForSerial(const std::string& serial);
	void ClearPlayedTimeForSerial(const std::string& serial);
} // namespace GameList
