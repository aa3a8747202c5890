// The SIO2 controller's record, its byte queues and its save-state block. Kept apart from the register
// operations, so that a program may stand in for those and still save and load the controller.
#include "wexlo/emu/SIO/Sio.h"

#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include <algorithm>
#include <cstring>

Sio2 g_Sio2;
std::deque<u8> g_Sio2FifoIn;
std::deque<u8> g_Sio2FifoOut;

namespace
{
	constexpr u64 MAX_DMA_BLOCK_BYTES = 4 * 0xFFFF;

	void DoQueue(StateWrapper& sw, std::deque<u8>& queue)
	{
		u32 count = static_cast<u32>(queue.size());
		sw.Do(&count);
		if (sw.IsReading())
		{
			queue.clear();
			// A count no stream could hold is not trusted as an allocation size.
			u8 b = 0;
			for (u32 i = 0; i < count && !sw.HasError(); i++)
			{
				sw.Do(&b);
				if (!sw.HasError())
					queue.push_back(b);
			}
		}
		else
		{
			for (u8 b : queue)
				sw.Do(&b);
		}
	}
} // namespace

bool Sio2::DoState(StateWrapper& sw)
{
	if (!sw.DoMarker("Sio2"))
		return false;
	sw.Do(&send3);
	sw.Do(&send1);
	sw.Do(&send2);
	sw.Do(&dataIn);
	sw.Do(&dataOut);
	sw.Do(&ctrl);
	sw.Do(&recv1);
	sw.Do(&recv2);
	sw.Do(&recv3);
	sw.Do(&unknown1);
	sw.Do(&unknown2);
	sw.Do(&iStat);
	sw.Do(&port);
	sw.Do(&entryRead);
	sw.Do(&entryIndex);
	sw.Do(&transferLength);
	sw.Do(&reservedLength);
	sw.Do(&dmaBlockBytes);
	sw.Do(&queueComplete);
	DoQueue(sw, g_Sio2FifoIn);
	DoQueue(sw, g_Sio2FifoOut);

	u64 crcs[8];
	for (u32 i = 0; i < 8; i++)
		crcs[i] = FileMcd_GetCRC(i / 4, i % 4);
	u64 stored[8];
	std::memcpy(stored, crcs, sizeof(stored));
	sw.DoBytes(stored, sizeof(stored));
	sw.Do(&sioLastFrameMcdBusy);

	if (sw.IsReading())
	{
		// What a running transfer indexes and fills stays within what the registers and the DMA can
		// set, whatever a stream held: the port, the queue, a 10-bit command length, the largest DMA
		// block.
		port &= 1;
		entryIndex = std::min<u64>(entryIndex, 16);
		transferLength &= 0x3FF;
		dmaBlockBytes = std::min<u64>(dmaBlockBytes, MAX_DMA_BLOCK_BYTES);
		if (!sw.HasError() && std::memcmp(stored, crcs, sizeof(stored)) != 0)
			AutoEject::SetAll();
	}
	if (sw.HasError())
		return false;
	return true;
}
