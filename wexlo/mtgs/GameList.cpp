/*
 * Keeps three tables in memory behind one recursive mutex: the entries, the custom titles by
 * lower-cased path and the played times by serial. The played-time table is the source; entries
 * carry copies, refreshed when the list is replaced or a serial's time changes. Look-ups scan the
 * entries in order and return pointers into the vector, so a caller takes GetLock first and holds
 * it while using the result.
 */
#include "GameList.h"

#include "common/StringUtil.h"

#include <unordered_map>

namespace
{
	struct PlayedTime
	{
		std::time_t last_played_time = 0;
		std::time_t total_played_time = 0;
	};

	// Recursive because a thread holding GetLock locks again in each look-up, as
	// GetSerialAndCRCForFilename does through GetEntryForPath.
	std::recursive_mutex s_mutex;
	std::vector<GameList::Entry> s_entries;
	std::unordered_map<std::string, std::string> s_custom_titles;
	std::unordered_map<std::string, PlayedTime> s_played_times;

	// Custom titles are keyed by path without regard to case, as the path look-up matches.
	std::string PathKey(std::string_view path)
	{
		return StringUtil::toLower(path);
	}

	// Overwrites whatever times the entry came with; a serial without a record gets zeros.
	void ApplyPlayedTime(GameList::Entry& entry)
	{
		const auto it = s_played_times.find(entry.serial);
		entry.last_played_time = it != s_played_times.end() ? it->second.last_played_time : 0;
		entry.total_played_time = it != s_played_times.end() ? it->second.total_played_time : 0;
	}
} // namespace

std::unique_lock<std::recursive_mutex> GameList::GetLock()
{
	return std::unique_lock<std::recursive_mutex>(s_mutex);
}

u32 GameList::GetEntryCount()
{
	std::unique_lock lock(s_mutex);
	return static_cast<u32>(s_entries.size());
}

const GameList::Entry* GameList::GetEntryByIndex(u32 index)
{
	std::unique_lock lock(s_mutex);
	return index < s_entries.size() ? &s_entries[index] : nullptr;
}

const GameList::Entry* GameList::GetEntryForPath(std::string_view path)
{
	std::unique_lock lock(s_mutex);
	for (const Entry& entry : s_entries)
	{
		if (StringUtil::compareNoCase(entry.path, path))
			return &entry;
	}
	return nullptr;
}

const GameList::Entry* GameList::GetEntryBySerialAndCRC(std::string_view serial, u32 crc)
{
	std::unique_lock lock(s_mutex);
	for (const Entry& entry : s_entries)
	{
		if (entry.crc == crc && entry.serial == serial)
			return &entry;
	}
	return nullptr;
}

// Several entries may share a CRC; the first in list order wins.
const GameList::Entry* GameList::GetEntryByCRC(u32 crc)
{
	std::unique_lock lock(s_mutex);
	for (const Entry& entry : s_entries)
	{
		if (entry.crc == crc)
			return &entry;
	}
	return nullptr;
}

bool GameList::GetSerialAndCRCForFilename(std::string_view path, std::string* serial, u32* crc)
{
	std::unique_lock lock(s_mutex);
	const Entry* entry = GetEntryForPath(path);
	// On a miss both outputs keep their former values.
	if (!entry)
		return false;
	*serial = entry->serial;
	*crc = entry->crc;
	return true;
}

void GameList::SetEntries(std::vector<Entry> entries)
{
	std::unique_lock lock(s_mutex);
	// Pointers handed out earlier dangle from here on.
	s_entries = std::move(entries);
	for (Entry& entry : s_entries)
		ApplyPlayedTime(entry);
}

std::string GameList::GetCustomTitleForPath(std::string_view path)
{
	std::unique_lock lock(s_mutex);
	const auto it = s_custom_titles.find(PathKey(path));
	return it != s_custom_titles.end() ? it->second : std::string();
}

void GameList::SetCustomTitleForPath(std::string_view path, std::string_view title)
{
	std::unique_lock lock(s_mutex);
	if (title.empty())
		s_custom_titles.erase(PathKey(path));
	else
		s_custom_titles[PathKey(path)] = std::string(title);
}

void GameList::AddPlayedTimeForSerial(const std::string& serial, std::time_t now, std::time_t seconds)
{
	if (serial.empty())
		return;
	std::unique_lock lock(s_mutex);
	// A new serial starts from a zeroed record: adding 60 and then 30 seconds gives a total of 90.
	PlayedTime& record = s_played_times[serial];
	record.last_played_time = now;
	record.total_played_time += seconds;
	for (Entry& entry : s_entries)
	{
		// No early exit, since several entries can carry the same serial.
		if (entry.serial == serial)
			ApplyPlayedTime(entry);
	}
}

std::time_t GameList::GetCachedPlayedTimeForSerial(const std::string& serial)
{
	if (serial.empty())
		return 0;
	std::unique_lock lock(s_mutex);
	const auto it = s_played_times.find(serial);
	return it != s_played_times.end() ? it->second.total_played_time : 0;
}

void GameList::ClearPlayedTimeForSerial(const std::string& serial)
{
	std::unique_lock lock(s_mutex);
	// Erased before the loop, so ApplyPlayedTime finds no record and zeroes the matching entries.
	s_played_times.erase(serial);
	for (Entry& entry : s_entries)
	{
		if (entry.serial == serial)
			ApplyPlayedTime(entry);
	}
}
