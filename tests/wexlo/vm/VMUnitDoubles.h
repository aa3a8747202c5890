// Scripted doubles of the machine's units and the services above the VM manager's identity and game
// settings: the CDVD drive's discs, the replayed dump, the game database, the game list's titles and
// played times, the GS thread's open state, and the rich-presence record last sent. Every call they stand for goes into the ordered log of
// VMDoubles.h.
#pragma once

#include "common/Types.h"
#include "platform/discord_rpc.h"
#include "wexlo/gamedb/GameDatabase.h"

#include <ctime>
#include <map>
#include <set>
#include <string>

namespace vm_test
{
	struct DiscInfo
	{
		std::string serial, elf, version;
		u32 crc = 0;
	};

	struct UnitScript
	{
		// The disc identity of each image path (the current source's path picks one).
		std::map<std::string, DiscInfo> discs;
		// Paths whose opening fails with "cannot read <path>".
		std::set<std::string> unreadable;
		std::map<std::string, u32> elf_crcs;
		std::map<std::string, GameDatabaseSchema::GameEntry> games;
		bool replaying_dump = false;
		std::string dump_serial;
		u32 dump_crc = 0;
		bool gs_open = false;
		bool precache_fails = false;
		// Calls (by their log name) that fail; the rest of the boot's components succeed.
		std::set<std::string> failing;
		bool hardcore = false;
		bool memcard_busy = false;
		// The byte the next gathered state is made of (its one entry, "PAD.bin", is 16 of them).
		u8 next_state = 1;

		// What the last rich-presence update carried.
		int presence_updates = 0;
		std::string presence_state, presence_details, presence_image_key, presence_image_text;
		int64_t presence_start = 0;
	};

	inline UnitScript g_units;
	// The game list's titles by path in lower case, and the seconds played per serial; they stay
	// across the units' resets, as the list outlives a VM.
	inline std::map<std::string, std::string> g_list_titles;
	inline std::map<std::string, std::time_t> g_played_seconds;
	// The host's progress callback reports the user's cancellation.
	extern bool g_progress_cancels;

	// Back to no discs, no dump, no games and the image source with no paths; the CPU providers are
	// the logging ones.
	void ResetUnits();
} // namespace vm_test
