/*
 * Gives the serial port and DEV9 DMA functions bodies that answer from a script the test fills in
 * through Get(). Getters and reads take their values from that state, while Sio0's setters leave
 * only a call record, so a mode written is not read back. The call record lives in
 * IopDevicesInternal, and Clear() here leaves it alone.
 */
#include "tests/wexlo/emu/IOP/IopDeviceDoubles.h"

#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SIO/Sio.h"

#include <cstdio>
#include <cstring>

namespace
{
	IopDoubles::State s_state;

	// An empty queue yields 0, which the reader can't tell from a queued 0.
	u8 Next(std::deque<u8>& queue)
	{
		if (queue.empty())
			return 0;
		const u8 v = queue.front();
		queue.pop_front();
		return v;
	}
} // namespace

IopDoubles::State& IopDoubles::Get()
{
	return s_state;
}

void IopDoubles::Clear()
{
	s_state = {};
	// This queue lives outside s_state, so leftover answers would otherwise reach the next test.
	g_Sio2FifoOut.clear();
}

std::vector<std::string> IopDoubles::Calls()
{
	const auto& record = IopDevicesInternal::Get();
	std::vector<std::string> out;
	// The second bound stops at the array's end should call_count exceed it.
	for (u32 i = 0; i < record.call_count && i < std::size(record.calls); i++)
	{
		char line[96];
		std::snprintf(line, sizeof(line), "%s %x %x", record.calls[i].name, record.calls[i].a, record.calls[i].b);
		out.emplace_back(line);
	}
	return out;
}

using IopDevicesInternal::Called;

u8 Sio0::GetRxData()
{
	const u8 v = Next(s_state.sio0Rx);
	Called("Sio0::GetRxData", v);
	return v;
}
u32 Sio0::GetStat()
{
	Called("Sio0::GetStat");
	return s_state.sio0Stat;
}
u16 Sio0::GetMode()
{
	Called("Sio0::GetMode");
	return s_state.sio0Mode;
}
u16 Sio0::GetCtrl()
{
	Called("Sio0::GetCtrl");
	return s_state.sio0Ctrl;
}
u16 Sio0::GetBaud()
{
	Called("Sio0::GetBaud");
	return s_state.sio0Baud;
}
void Sio0::SetTxData(u8 value)
{
	Called("Sio0::SetTxData", value);
}
void Sio0::SetMode(u16 value)
{
	Called("Sio0::SetMode", value);
}
void Sio0::SetCtrl(u16 value)
{
	Called("Sio0::SetCtrl", value);
}
void Sio0::SetBaud(u16 value)
{
	Called("Sio0::SetBaud", value);
}

void Sio2::SetCmd(u32 index, u32 value)
{
	Called("Sio2::SetCmd", index, value);
	// The record keeps the index as passed, the store wraps it: index 17 is noted as 11 hex and
	// lands in send3[1].
	send3[index & 15] = value;
}
void Sio2::SetCtrl(u32 value)
{
	Called("Sio2::SetCtrl", value);
	ctrl = value;
}
void Sio2::Write(u8 value)
{
	// Leaves no entry in Calls().
	s_state.sio2Written.push_back(value);
}
u8 Sio2::Read()
{
	// The unit's answers are its output queue, which the channel's transfer sizes itself by.
	return Next(g_Sio2FifoOut);
}

namespace
{
	// Byte i of a DEV9 transfer at `pointer`: the device continues at the IOP RAM's start where a
	// transfer runs past its end.
	u8& Dev9Byte(u32* pointer, int i)
	{
		u8* const ram = iopMem->Main;
		const u32 offset = static_cast<u32>(reinterpret_cast<u8*>(pointer) - ram);
		// The mask wraps because the RAM size is a power of two: 2 bytes before the end, i = 3
		// gives offset 1.
		return ram[(offset + static_cast<u32>(i)) & (Ps2MemSize::ExposedIopRam - 1)];
	}
} // namespace

void DEV9readDMA8Mem(u32* pointer, int size)
{
	// The fill wraps at a byte: from 0xFE it runs FE, FF, 00.
	for (int i = 0; i < size; i++)
		Dev9Byte(pointer, i) = static_cast<u8>(s_state.dev9Fill + i);
	s_state.dev9.push_back({false, size, {}});
}
void DEV9writeDMA8Mem(u32* pointer, int size)
{
	// Copied now, so later RAM writes don't alter the record.
	std::vector<u8> bytes(static_cast<size_t>(size));
	for (int i = 0; i < size; i++)
		bytes[i] = Dev9Byte(pointer, i);
	s_state.dev9.push_back({true, size, std::move(bytes)});
}
