// A hard disk of the tests' own in place of the library's (the test program defines every ATA member
// the adapter calls, so the library's are not linked): it records what the adapter asks of it,
// gives the bytes a test queues when the FIFO reads from it, and keeps what the FIFO writes to it, up
// to a limit per call.
#pragma once

#include "common/Types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quorel::testing
{
	struct FakeAtaSide
	{
		int openResult = 0;
		std::vector<std::string> opened;
		int closes = 0;
		int hardResets = 0;
		// Register traffic: the last write and the value every read answers.
		u32 lastWriteAddr = 0;
		u16 lastWriteValue = 0;
		int lastWriteWidth = 0;
		u16 readValue = 0;
		// Disk to FIFO: these bytes, from `toHostAt` on.
		std::vector<u8> toHost;
		size_t toHostAt = 0;
		// FIFO to disk: what it took, at most `takeLimit` bytes per call.
		std::vector<u8> fromHost;
		int takeLimit = 1 << 30;
	};

	extern FakeAtaSide g_fakeAta;
} // namespace quorel::testing
