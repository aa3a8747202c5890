// The EE's DMA controller and interrupt controller as all channels share them: the channel register
// blocks in eeHw, the translation of channel addresses to host memory, the start rules of a channel,
// the controller's registers, the interrupt lines, the MFIFO ring and the source-chain tag walk the
// chain-mode engines use.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/Memory.h"

// ---- the controller's registers ------------------------------------------------------------------

inline constexpr u32 DMAC_CTRL = 0x1000E000;
// DMAC_STAT (Memory.h) has an alias that behaves the same on writes.
inline constexpr u32 DMAC_STAT_ALIAS = 0x1000E100;
inline constexpr u32 DMAC_PCR = 0x1000E020;
inline constexpr u32 DMAC_SQWC = 0x1000E030;
inline constexpr u32 DMAC_RBSR = 0x1000E040;
inline constexpr u32 DMAC_RBOR = 0x1000E050;
inline constexpr u32 DMAC_STADR = 0x1000E060;
inline constexpr u32 DMAC_ENABLER = 0x1000F520;
inline constexpr u32 DMAC_ENABLEW = 0x1000F590;

// DMAC_CTRL: the controller's enable and the MFIFO drain selection.
inline constexpr u32 DMAC_CTRL_DMAE = 1u << 0;
inline constexpr u32 MFD_VIF1 = 2;
inline constexpr u32 MFD_GIF = 3;
// DMAC_STAT bits beside the ten channel bits (and their masks 16 higher).
inline constexpr u32 DMAC_STAT_MEIS = 1u << 14;
inline constexpr u32 DMAC_STAT_BEIS = 1u << 15;
inline constexpr u32 DMAC_STAT_MEIM = 1u << 30;

inline u32 HwRead32At(u32 addr)
{
	u32 v;
	__builtin_memcpy(&v, &eeHw[addr & 0xFFFF], sizeof(v));
	return v;
}

inline void HwWrite32At(u32 addr, u32 value)
{
	__builtin_memcpy(&eeHw[addr & 0xFFFF], &value, sizeof(value));
}

inline u32 dmacMFD()
{
	return (HwRead32At(DMAC_CTRL) >> 2) & 3;
}
// The controller may start a channel: DMAE set and DMAC_ENABLER bits 16-23 clear.
inline bool dmacMayStart()
{
	return (HwRead32At(DMAC_CTRL) & DMAC_CTRL_DMAE) && ((HwRead32At(DMAC_ENABLER) >> 16) & 0xFF) == 0;
}

// ---- channels ------------------------------------------------------------------------------------

// A DMA tag: QWC in bits 0-15 of the first word, PCE, ID and IRQ in its upper half; the address in
// the second word.
struct tDMA_TAG
{
	u32 _u32;
	u32 addr;

	u16 QWC() const { return static_cast<u16>(_u32); }
	u32 ID() const { return (_u32 >> 28) & 7; }
	bool IRQ() const { return (_u32 >> 31) & 1; }
	u16 upper() const { return static_cast<u16>(_u32 >> 16); }
};

enum DmaTagId : u32
{
	TAG_REFE = 0,
	TAG_CNT = 1,
	TAG_NEXT = 2,
	TAG_REF = 3,
	TAG_REFS = 4,
	TAG_CALL = 5,
	TAG_RET = 6,
	TAG_END = 7,
};

// CHCR fields.
inline constexpr u32 CHCR_STR = 1u << 8;
inline u32 chcrMOD(u32 chcr)
{
	return (chcr >> 2) & 3;
}
inline u32 chcrASP(u32 chcr)
{
	return (chcr >> 4) & 3;
}

// One channel's register block, overlaid on eeHw at the channel's base; each register is the first
// word of a 16-byte slot.
struct DMACh
{
	u32 chcr;
	u32 _null0[3];
	u32 madr;
	u32 _null1[3];
	u32 qwc; // 0x10000 for a normal-mode start with QWC 0
	u32 _null2[3];
	u32 tadr;
	u32 _null3[3];
	u32 asr0;
	u32 _null4[3];
	u32 asr1;
	u32 _null5[11];
	u32 sadr;
	u32 _null6[3];

	bool str() const { return chcr & CHCR_STR; }
	u32 mod() const { return chcrMOD(chcr); }
	u32 asp() const { return chcrASP(chcr); }
	void setAsp(u32 asp) { chcr = (chcr & ~0x30u) | ((asp & 3) << 4); }

	// The host memory behind a channel address; on a bus error the channel's status bit and bit 15
	// of DMAC_STAT are set, the channel stops, and the result is null.
	u8* getAddr(u32 addr, u32 channel, bool write);
	// The tag at `addr` (bus error as getAddr), not yet loaded.
	tDMA_TAG* DMAtransfer(u32 addr, u32 channel);
	// Loads a tag into CHCR's upper half and QWC; a null tag is a bus error (bit 15 only of
	// DMAC_STAT) that stops the channel.
	bool transfer(const char* name, const tDMA_TAG* tag);
	void unsafeTransfer(const tDMA_TAG* tag);
};
static_assert(sizeof(DMACh) == 0x90);

enum DmacChannel : u32
{
	DMAC_CH_VIF0 = 0,
	DMAC_CH_VIF1 = 1,
	DMAC_CH_GIF = 2,
	DMAC_CH_FROM_IPU = 3,
	DMAC_CH_TO_IPU = 4,
	DMAC_CH_SIF0 = 5,
	DMAC_CH_SIF1 = 6,
	DMAC_CH_SIF2 = 7,
	DMAC_CH_FROM_SPR = 8,
	DMAC_CH_TO_SPR = 9,
	DMAC_CH_COUNT = 10,
};

struct DmaChannelInfo
{
	const char* name; // as messages name the channel
	u32 base;
	void (*start)();
};
extern const DmaChannelInfo dmaChannels[DMAC_CH_COUNT];

// The channel whose register block holds `addr` (0x10008000 .. 0x1000DFFF), or -1.
int dmacChannelAt(u32 addr);
inline DMACh& dmacCh(u32 channel)
{
	return *reinterpret_cast<DMACh*>(&eeHw[dmaChannels[channel].base & 0xFFFF]);
}

// ---- address translation --------------------------------------------------------------------------

// The host memory a channel reads (write false) or writes at `addr`: the scratchpad (bit 31, or the
// 0x70000000 window), main RAM, or the zero-read / discard area below 0x10000000; null otherwise.
u8* dmaGetAddr(u32 addr, bool write);
// The same with the bytes the host block holds from there on (a multiple of 16; 0 with null): main
// RAM ends, the scratchpad wraps to its start, the zero areas hold 1 MiB and end at 0x10000000. A
// transfer longer than that resolves the address past the block's end again.
u8* dmaGetAddr(u32 addr, bool write, u32& bytes);
// The scratchpad channels' translation, which also reaches the VU memories at 0x11000000.
u8* SPRdmaGetAddr(u32 addr, bool write);

// ---- the controller -------------------------------------------------------------------------------

// Writes to the DMA pages 0x10008000 .. 0x1000EFFF and to DMAC_ENABLEW: false when handled here,
// true when the caller stores the value itself. One body serves all pages.
template <u32 page>
bool dmacWrite32(u32 mem, u32& value);

void hwDmacIrq(int channel);
// The interrupt lines the event test reads: 0x400 (INT0) and 0x800 (INT1), or 0.
u32 intcInterrupt();
u32 dmacInterrupt();

// Starts every queued channel that may run now.
void StartQueuedDMA();

// The source-chain tag walk after a tag was loaded (MADR holds the tag's address word): true when
// the chain ends. The plain form ends at CALL and RET without touching anything.
bool hwDmacSrcChainWithStack(DMACh& dma, int id);
bool hwDmacSrcChain(DMACh& dma, int id);
// After a CNT tag's data went out, TADR follows MADR.
void hwDmacSrcTadrInc(DMACh& dma);

// The MFIFO ring at DMAC_RBOR with (DMAC_RBSR >> 4) + 1 quadwords: `qwc` quadwords at ring position
// `addr`, wrapping. False, with nothing written, when the ring is not one block of guest memory.
bool hwMFIFOWrite(u32 addr, const u128* data, u32 qwc);
// The scratchpad channel added data: a drain waiting on the empty ring goes on.
void hwMFIFOResume();
void FireMFIFOEmpty();

namespace DmacInternal
{
	// The channels started while the controller could not run them, bit n for channel n.
	u16& Queued();
	// Forgets the queue and the once-only MOD 3 warning (a machine reset does too).
	void Reset();
} // namespace DmacInternal
