// Recording doubles of the serial ports' registers and of the DEV9's DMA for the IOP register-page and
// DMA tests: every call is noted with the IOP's device calls (IopDevicesInternal), serial port 0
// answers bytes of the test's choosing, SIO2 keeps the bytes it was sent and answers a queue, and the
// DEV9 keeps what each transfer showed it and fills what it reads.
#pragma once

#include "common/Types.h"

#include <deque>
#include <string>
#include <vector>

namespace IopDoubles
{
	struct Dev9Transfer
	{
		bool toDevice;
		int size;
		std::vector<u8> bytes; // what the device was handed (writes)
	};

	struct State
	{
		std::deque<u8> sio0Rx; // GetRxData's answers, then 0
		u32 sio0Stat = 0;
		u16 sio0Mode = 0, sio0Ctrl = 0, sio0Baud = 0;
		std::vector<u8> sio2Written; // Sio2::Write's bytes
		std::vector<Dev9Transfer> dev9;
		u8 dev9Fill = 0; // the first byte a DEV9 read delivers; the next ones count up
	};

	State& Get();
	void Clear();

	// The device calls seen since the last IopDevicesInternal::Clear, as "name a b" in hex.
	std::vector<std::string> Calls();
} // namespace IopDoubles
