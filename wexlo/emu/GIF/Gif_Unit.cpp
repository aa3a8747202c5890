// The GIF unit's paths with their table for the GS thread, its GS FINISH event and the hand-over of
// finished packets to the GS ring.
#include "wexlo/emu/GIF/Gif_Unit.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/mtgs/ZADA.h"

#include <algorithm>
#include <iterator>

namespace
{
	Gif_MTVU s_path1_mtvu;
} // namespace

Gif_Unit gifUnit;

namespace
{
	constexpr GifUnitTable kTable = {gifUnit.gifPath, g_RealGSMem, &vu1Thread.semaXGkick};

	// A program that links the unit has the GS thread read it from its start.
	[[maybe_unused]] const bool s_table_registered = [] {
		ZADA::SetGifUnit(&kTable);
		return true;
	}();
} // namespace

Gif_Unit::Gif_Unit()
{
	gifPath[GIF_PATH_1].mtvu = &s_path1_mtvu;
}

bool Gif_Unit::CheckPaths() const
{
	return std::all_of(std::begin(gifPath), std::end(gifPath), [](const Gif_Path& path) { return path.curOffset == path.curSize; });
}

void Gif_Unit::Execute(bool, bool)
{
	resumes++;
}

void Gif_Unit::FlushActivePath()
{
	if (activePath < GIF_PATH_1 || activePath > GIF_PATH_3)
		return;
	const GIF_PATH path = static_cast<GIF_PATH>(activePath);
	auto& state = pathState[path];
	if (state.packet.size == 0xFFFFFFFFu)
		Gif_AddGSPacketMTVU(state.packet, path);
	else
		Gif_AddCompletedGSPacket(state.packet, path);
	state.packet = GS_Packet{};
	state.packet.offset = state.parseOffset;
}

void Gif_FinishIRQ()
{
	// CSR bit 1 is the FINISH event; IMR bit 9 masks its interrupt.
	constexpr u64 kCsrFinish = 1ull << 1;
	constexpr u64 kImrFinishMask = 1ull << 9;
	GSPrivRegSet& regs = *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
	regs.CSR |= kCsrFinish;
	if (!(regs.IMR & kImrFinishMask))
		gsIrq();
	gifUnit.gsFINISH.gsFINISHPending = false;
	gifUnit.gsFINISH.gsFINISHFired = true;
}

void Gif_AddCompletedGSPacket(GS_Packet& packet, GIF_PATH path)
{
	gifUnit.gifPath[path].readAmount.fetch_add(static_cast<s32>(packet.size), std::memory_order_acq_rel);
	ZADA::SendSimpleGSPacket(ZADA::Command::PathPacket, packet.offset, packet.size, path);
}

void Gif_AddBlankGSPacket(u32 size, GIF_PATH path)
{
	gifUnit.gifPath[path].readAmount.fetch_add(static_cast<s32>(size), std::memory_order_acq_rel);
	ZADA::SendSimpleGSPacket(ZADA::Command::PathPacket, ZADA::NoDataOffset, size, path);
}

void Gif_AddGSPacketMTVU(GS_Packet&, GIF_PATH path)
{
	ZADA::SendSimpleGSPacket(ZADA::Command::VU1Packet, 0, 0, path);
}

void Gif_ZADA_Wait(bool is_mtvu)
{
	ZADA::WaitGS(false, true, is_mtvu);
}
