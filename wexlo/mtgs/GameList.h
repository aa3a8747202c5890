// The general emulator's game list, as far as this library asks it: a lock and a look-up by disc CRC.
// The list is never filled here.
#pragma once

#include "common/Types.h"

#include <mutex>
#include <string>

namespace GameList
{
	struct Entry
	{
		std::string serial;
		u32 crc = 0;
	};

	std::unique_lock<std::recursive_mutex> GetLock();
	// The caller holds the lock; null when no entry has the CRC.
	const Entry* GetEntryByCRC(u32 crc);
} // namespace GameList
