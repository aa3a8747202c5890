#include "Gif_Unit.h"

#include "ZADA.h"
#include "bridge/jxo_wexlo_gs_bridge.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "wexlo/emu/EE/Memory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>


namespace
{
	Gif_MTVU s_path1_mtvu;
	constexpr u32 kInitialBufferSize = 1024 * 1024;
} // namespace

Gif_Unit gifUnit;

Gif_Unit::Gif_Unit()
{
	gifPath[GIF_PATH_1].mtvu = &s_path1_mtvu;
}

bool Gif_Unit::CheckPaths() const
{
	return std::all_of(std::begin(gifPath), std::end(gifPath), [](const Gif_Path& path) { return path.curOffset == path.curSize; });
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

Gif_Path::~Gif_Path()
{
	_aligned_free(buffer);
}

void Gif_Path::Reset()
{
	curSize = 0;
	curOffset = 0;
}

void Gif_Path::CopyGSPacketData(const u8* data, u32 size, bool)
{
	if (size == 0)
		return;
	if (static_cast<u64>(curSize) + size > buffLimit)
	{
		// Older packets may still be read by the GS thread: let it consume them before the buffer is
		// reused from its start.
		while (readAmount.load(std::memory_order_acquire) > 0 && ZADA::IsOpen())
			ZADA::WaitGS(false, false, false);
		curSize = 0;
		curOffset = 0;
		if (size > buffLimit)
		{
			const u32 new_size = std::max(size, std::max(buffLimit * 2, kInitialBufferSize));
			u8* grown = static_cast<u8*>(_aligned_malloc(new_size, 64));
			if (!grown)
				throw std::bad_alloc();
			_aligned_free(buffer);
			buffer = grown;
			buffLimit = new_size;
		}
	}
	std::memcpy(buffer + curSize, data, size);
	curSize += size;
}
