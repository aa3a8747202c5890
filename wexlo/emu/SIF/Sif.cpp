// The SIF's shared parts: the FIFO ring, the moves between a ring and both memories, the EE
// side's completion events, the reset and the save-state section.
#include "wexlo/emu/SIF/Sif.h"

#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SIF/SifInternal.h"

#include <algorithm>
#include <cstring>

sifChannelState sif0, sif1, sif2;
u8 sif1_dma_stall = 0;

// ---- the ring ------------------------------------------------------------------------------------

void sifChannelState::Write(const void* words, s32 n)
{
	const u8* from = static_cast<const u8*>(words);
	// The copy splits at the ring's end. With the write position at 126 and n = 5, two words go to
	// 126 and 127 and three to 0, 1 and 2.
	const s32 first = std::min(n, kFifoWords - fifoWritePos);
	std::memcpy(&fifoData[fifoWritePos], from, 4 * static_cast<size_t>(first));
	std::memcpy(&fifoData[0], from + 4 * first, 4 * static_cast<size_t>(n - first));
	// The mask works as a wrap because kFifoWords is a power of two: (126 + 5) & 127 = 3. The
	// count is kept separately because equal positions can mean an empty ring or a full one.
	fifoWritePos = (fifoWritePos + n) & (kFifoWords - 1);
	fifoCount += n;
}

void sifChannelState::Read(void* words, s32 n)
{
	u8* to = static_cast<u8*>(words);
	const s32 first = std::min(n, kFifoWords - fifoReadPos);
	std::memcpy(to, &fifoData[fifoReadPos], 4 * static_cast<size_t>(first));
	std::memcpy(to + 4 * first, &fifoData[0], 4 * static_cast<size_t>(n - first));
	fifoReadPos = (fifoReadPos + n) & (kFifoWords - 1);
	fifoCount -= n;
}

// ---- the two memories ----------------------------------------------------------------------------

namespace SifInternal
{
	namespace
	{
		u32 IopWord(u32 offset)
		{
			u32 v;
			std::memcpy(&v, &iopHw[offset], 4);
			return v;
		}
		void SetIopWord(u32 offset, u32 v)
		{
			std::memcpy(&iopHw[offset], &v, 4);
		}

		u8* IopRamWord(u32 address)
		{
			// Each word is masked by itself, so a block can run over the end of RAM between two
			// words. The two low address bits are dropped as well: 0x1006 names the word at
			// 0x1004.
			return iopMem->Main + (address & (Ps2MemSize::ExposedIopRam - 1) & ~3u);
		}

		// A scratchpad address wraps at 16 KiB and main RAM ends on such a boundary, so one resolved
		// address serves every quadword up to the next one.
		s32 QuadwordsToBoundary(u32 madr)
		{
			// The result is between 1 and 1024, so the loops that use it make progress: 0x3FE0
			// gives 2 and 0x4000 gives 1024.
			return static_cast<s32>((0x4000 - (madr & 0x3FF0)) >> 4);
		}
	} // namespace

	void SetSbus(u32 bits)
	{
		HwWrite32At(SBUS_F240, HwRead32At(SBUS_F240) | bits);
	}
	void ClearSbus(u32 bits)
	{
		HwWrite32At(SBUS_F240, HwRead32At(SBUS_F240) & ~bits);
	}

	u32 IopMadr(int channel)
	{
		return IopWord(IopDma::Madr(channel));
	}
	void SetIopMadr(int channel, u32 value)
	{
		SetIopWord(IopDma::Madr(channel), value);
	}
	u32 IopBcr(int channel)
	{
		return IopWord(IopDma::Bcr(channel));
	}
	u32 IopChcr(int channel)
	{
		return IopWord(IopDma::Chcr(channel));
	}
	u32 IopTadr(int channel)
	{
		return IopWord(IopDma::Tadr(channel));
	}
	void SetIopTadr(int channel, u32 value)
	{
		SetIopWord(IopDma::Tadr(channel), value);
	}
	void EndIopChannel(int channel)
	{
		SetIopWord(IopDma::Chcr(channel), IopChcr(channel) & ~IopDma::Busy);
	}
	u32 IopHwWord(u32 offset)
	{
		return IopWord(offset);
	}
	void SetIopHwWord(u32 offset, u32 value)
	{
		SetIopWord(offset, value);
	}

	void IopRamToFifo(sifChannelState& s, u32 address, s32 n)
	{
		// The buffer is as long as the whole ring, which is enough because n may not exceed
		// Free().
		u32 words[sifChannelState::kFifoWords];
		for (s32 i = 0; i < n; i++)
			std::memcpy(&words[i], IopRamWord(address + 4 * static_cast<u32>(i)), 4);
		s.Write(words, n);
	}

	void FifoToIopRam(sifChannelState& s, u32 address, s32 n)
	{
		u32 words[sifChannelState::kFifoWords];
		s.Read(words, n);
		for (s32 i = 0; i < n; i++)
			std::memcpy(IopRamWord(address + 4 * static_cast<u32>(i)), &words[i], 4);
	}

	void ReadIopRam(u32 address, u32 (&words)[4])
	{
		for (u32 i = 0; i < 4; i++)
			std::memcpy(&words[i], IopRamWord(address + 4 * i), 4);
	}

	bool FifoToEe(sifChannelState& s, DMACh& ch, u32 channel, s32 n)
	{
		while (n > 0)
		{
			// The address is resolved again for each chunk: 5 quadwords from 0x3FE0 move as 2 and
			// then 3. MADR advances with every chunk, so after a failure the callers can still
			// work out from it how many quadwords did move.
			u8* const at = ch.getAddr(ch.madr, channel, true);
			if (!at)
				return false;
			const s32 chunk = std::min(n, QuadwordsToBoundary(ch.madr));
			s.Read(at, 4 * chunk);
			ch.madr += 16 * static_cast<u32>(chunk);
			n -= chunk;
		}
		return true;
	}

	bool EeToFifo(sifChannelState& s, DMACh& ch, u32 channel, s32 n)
	{
		while (n > 0)
		{
			const u8* const at = ch.getAddr(ch.madr, channel, false);
			if (!at)
				return false;
			const s32 chunk = std::min(n, QuadwordsToBoundary(ch.madr));
			// A quadword is four ring words, so callers limit n to a quarter of Free().
			s.Write(at, 4 * chunk);
			ch.madr += 16 * static_cast<u32>(chunk);
			n -= chunk;
		}
		return true;
	}

	tDMA_TAG ProcessEETag(sifChannelState& s, DMACh& ch)
	{
		u32 words[4];
		// The caller must have seen 4 words in the ring. All four are consumed although two are
		// used, which keeps the EE side in step with whole quadwords.
		s.Read(words, 4);
		tDMA_TAG tag;
		tag._u32 = words[0];
		tag.addr = words[1];
		ch.unsafeTransfer(&tag);
		ch.madr = tag.addr;
		return tag;
	}
} // namespace SifInternal

// ---- the EE side's ends ---------------------------------------------------------------------------

namespace
{
	void EndEeChannel(u32 channel)
	{
		hwDmacIrq(static_cast<int>(channel));
		dmacCh(channel).chcr &= ~CHCR_STR;
	}
} // namespace

void EEsif0Interrupt()
{
	EndEeChannel(DMAC_CH_SIF0);
}

void EEsif1Interrupt()
{
	EndEeChannel(DMAC_CH_SIF1);
}

// Without it channel 7 would stay busy for ever once the SIF2 EE side has ended.
void EEsif2Interrupt()
{
	EndEeChannel(DMAC_CH_SIF2);
}

// ---- reset and save state -------------------------------------------------------------------------

void sifReset()
{
	// All zeros is a valid idle channel: equal positions with a count of 0 are an empty ring, and
	// with both busy flags clear the loops move nothing.
	std::memset(&sif0, 0, sizeof(sif0));
	std::memset(&sif1, 0, sizeof(sif1));
}

bool sifChannelStateValid(const sifChannelState& s)
{
	const auto position = [](s32 p) { return p >= 0 && p < sifChannelState::kFifoWords; };
	// Write and Read index the ring with these values unchecked, so they are limited here. A
	// negative iopFillWords passes, because SIF0's filler step turns anything up to 0 into 0.
	return position(s.fifoReadPos) && position(s.fifoWritePos) && s.fifoCount >= 0 &&
		s.fifoCount <= sifChannelState::kFifoWords && s.iopWordsLeft >= 0 && s.iopWordsLeft <= 0xFFFFF && s.iopFillWords <= 3;
}

bool SaveStateBase::sifFreeze()
{
	if (!FreezeTag("SIFdma"))
		return false;
	// Loaded through copies, so that a section that fails its checks leaves both channels as they were.
	sifChannelState channels[2] = {sif0, sif1};
	// The section holds the raw bytes of SIF0 and SIF1. This function leaves sif2 and
	// sif1_dma_stall alone.
	FreezeMem(&channels[0], static_cast<int>(sizeof(channels[0])));
	FreezeMem(&channels[1], static_cast<int>(sizeof(channels[1])));
	if (!IsOkay())
		return false;
	// When saving, the copies have already been written out, so there is nothing to check or copy
	// back.
	if (IsSaving())
		return true;
	for (int i = 0; i < 2; i++)
	{
		if (!sifChannelStateValid(channels[i]))
		{
			Console.Error("Savestate data corruption detected in SIF%d: read %d, write %d, count %d, words left %d", i,
				channels[i].fifoReadPos, channels[i].fifoWritePos, channels[i].fifoCount, channels[i].iopWordsLeft);
			m_error = true;
			return false;
		}
	}
	sif0 = channels[0];
	sif1 = channels[1];
	return true;
}
