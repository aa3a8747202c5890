// The VIF units' save-state sections: the cycle accumulator, the state record, the data of a split
// UNPACK received so far and, when the FIFO window holds quadwords its commands have not taken, a
// tagged block of them at the end. A section without that block (no words held, or saved before the
// block was kept) loads with none held. A load goes through copies and changes nothing unless all of
// it is sound.
#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <cstring>

namespace
{
	// Whether a loaded record and buffer count can be run: an open UNPACK's remaining words must fit
	// after what is buffered, decoding resumes inside a quadword, and no payload without a command.
	bool Sound(const vifStruct& vif, u32 buffered)
	{
		const bool unpack_open = vif.phase == 1 && (vif.command & 0x60) == 0x60;
		const u64 unpack_bytes = u64{buffered} + u64{vif.payloadWords} * 4;
		return buffered <= nVifStruct::BufferBytes && vif.resumeWord <= 3 && !(vif.command == 0 && vif.phase != 0) &&
			(!unpack_open || unpack_bytes <= nVifStruct::BufferBytes);
	}

	template <int idx>
	const char* HeldTag()
	{
		return idx ? "VIF1fifo" : "VIF0fifo";
	}

	// Whether the held quadwords' tag comes next: any other section's tag, or the end, does not match.
	template <int idx>
	bool HeldBlockFollows(SaveStateBase& state)
	{
		char tag[32] = {};
		std::strncpy(tag, HeldTag<idx>(), sizeof(tag) - 1);
		const size_t pos = static_cast<size_t>(state.GetCurrentPos());
		const std::vector<u8>& bytes = state.GetBuffer();
		return bytes.size() >= pos + sizeof(tag) && std::memcmp(bytes.data() + pos, tag, sizeof(tag)) == 0;
	}

	template <int idx>
	bool FreezeUnit(SaveStateBase& state, bool& error)
	{
		if (!state.FreezeTag(idx ? "VIF1dma" : "VIF0dma"))
			return false;
		u32& live_cycles = idx ? g_vif1Cycles : g_vif0Cycles;
		nVifStruct& v = nVif[idx];

		u32 cycles = live_cycles;
		vifStruct record = GetVifX<idx>();
		u32 buffered = v.bufferedBytes;
		state.Freeze(cycles);
		state.FreezeMem(&record, sizeof(record));
		state.Freeze(buffered);
		if (state.IsSaving())
		{
			state.FreezeMem(v.buffer, static_cast<int>(buffered));
			vifFifoHold& held = g_vifFifo[idx];
			if (held.qwc != 0)
			{
				state.FreezeTag(HeldTag<idx>());
				state.Freeze(held.qwc);
				state.FreezeMem(held.words, static_cast<int>(held.qwc * 16));
			}
			return state.IsOkay();
		}
		if (!state.IsOkay())
			return false;
		if (buffered > nVifStruct::BufferBytes)
		{
			Console.Error("Savestate data corruption detected in VIF%d: %u bytes of unpack data", idx, buffered);
			error = true;
			return false;
		}
		alignas(16) u8 data[nVifStruct::BufferBytes];
		state.FreezeMem(data, static_cast<int>(buffered));
		if (!state.IsOkay())
			return false;
		if (!Sound(record, buffered))
		{
			Console.Error("Savestate data corruption detected in VIF%d: %u bytes buffered, %u payload words, resume word %u, "
						  "command %x in phase %u",
				idx, buffered, record.payloadWords, record.resumeWord, record.command, record.phase);
			error = true;
			return false;
		}
		vifFifoHold held = {};
		if (HeldBlockFollows<idx>(state))
		{
			state.FreezeTag(HeldTag<idx>());
			state.Freeze(held.qwc);
			if (!state.IsOkay())
				return false;
			if (held.qwc == 0 || held.qwc > vifFifoHold::Depth[idx])
			{
				Console.Error("Savestate data corruption detected in VIF%d: %u quadwords held in the FIFO", idx, held.qwc);
				error = true;
				return false;
			}
			state.FreezeMem(held.words, static_cast<int>(held.qwc * 16));
			if (!state.IsOkay())
				return false;
		}
		live_cycles = cycles;
		GetVifX<idx>() = record;
		std::memcpy(v.buffer, data, buffered);
		v.bufferedBytes = buffered;
		g_vifFifo[idx] = held;
		return true;
	}
} // namespace

bool SaveStateBase::vif0Freeze()
{
	return FreezeUnit<0>(*this, m_error);
}
bool SaveStateBase::vif1Freeze()
{
	return FreezeUnit<1>(*this, m_error);
}
