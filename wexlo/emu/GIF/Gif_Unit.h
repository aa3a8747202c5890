// The GIF: its three paths (wexlo/mtgs/GifPath.h, which the GS thread reads through the table the
// unit registers as the program starts), the GIFtag parser that cuts each path's bytes into GS
// packets, the arbitration between the paths, the A+D writes the GIF itself sees, the 16-quadword
// GIF FIFO and its window, and the hand-over of finished packets to the GS ring.
#pragma once

#include "common/Types.h"
#include "wexlo/mtgs/GifPath.h"

// The EE's 8192-byte image of the GS privileged registers, laid out as GSPrivRegSet.
alignas(16) extern u8 g_RealGSMem[8192];

// GIF_STAT's bits.
inline constexpr u32 GIF_STAT_M3R = 1u << 0; // path 3 masked by GIF_MODE
inline constexpr u32 GIF_STAT_M3P = 1u << 1; // path 3 masked by VIF1
inline constexpr u32 GIF_STAT_IMT = 1u << 2; // intermittent mode
inline constexpr u32 GIF_STAT_PSE = 1u << 3;
inline constexpr u32 GIF_STAT_IP3 = 1u << 5; // path 3 interrupted
inline constexpr u32 GIF_STAT_P3Q = 1u << 6;
inline constexpr u32 GIF_STAT_P2Q = 1u << 7;
inline constexpr u32 GIF_STAT_P1Q = 1u << 8;
inline constexpr u32 GIF_STAT_OPH = 1u << 9; // output path busy
inline constexpr u32 GIF_STAT_APATH_SHIFT = 10;
inline constexpr u32 GIF_STAT_APATH = 3u << GIF_STAT_APATH_SHIFT;
inline constexpr u32 GIF_STAT_DIR = 1u << 12;
inline constexpr u32 GIF_STAT_FQC_SHIFT = 24;
inline constexpr u32 GIF_STAT_FQC = 0x1Fu << GIF_STAT_FQC_SHIFT;
// VIF1_STAT bit 3: VIF1 waits for the GIF.
inline constexpr u32 VIF1_STAT_VGW = 1u << 3;

// What last fed a path (the XGKICK transfer, a FIFO write, a DMA burst or FIFO drain).
inline constexpr u32 GIF_KIND_XGKICK = 0x100;
inline constexpr u32 GIF_KIND_DMA = 0x502;
inline constexpr u32 GIF_KIND_FIFO = 0x602;

struct Gif_Unit
{
	Gif_Path gifPath[3];
	// A SIGNAL that arrived while the EE had not acknowledged the last one: its value and mask.
	struct
	{
		u32 value_mask[2];
		u8 held;
		u8 reserved[3];
	} held_signal = {};
	struct
	{
		u8 finish_raised;
		u8 finish_pending;
	} finish = {};
	u32 last_kind = 0;

	Gif_Unit() = default;

	// Hard reset (the machine's: allocates the buffers the first time) or GIF_CTRL's soft reset.
	void Reset(bool soft);
	// Runs the arbitration and parsing loop; for path 3 it returns the bytes handed back to the
	// path-3 source.
	u32 Execute(bool forPath3, bool resume);
	// Path 3 may transfer now.
	bool CanDoPath3() const;
	// VIF1's DIRECT data may take the bus for path 2 now.
	bool CanDoPath2() const;
	bool Path3Masked() const;
	// 0 none, 1..3 the path holding the bus.
	u32 ActivePath() const;
	// A path has unparsed data or a packet in progress.
	bool HasWork(GIF_PATH path) const { return gifPath[path].HasData() || gifPath[path].MidPacket(); }
	// The active path's unfinished packet goes to the GS ring as a packet of its own.
	void FlushActivePath();
	// Sends a finished packet of `path` (a VU1-thread marker for size 0xFFFFFFFF).
	void SendPacket(GS_Packet& packet, GIF_PATH path);
	// The bytes of the GS packet at `offset` of `mem`, at most `size`: with `flush` the whole chain of
	// tags up to the one with EOP, else the one tag; bit 31 marks a packet that ended with EOP. Path
	// 1's offsets wrap in VU1's 16 KiB data memory; a path-1 packet larger than that is 0.
	u32 GetGSPacketSize(GIF_PATH path, u8* mem, u32 offset, u32 size, bool flush);

private:
	void Path3Interrupt(u32& stat);
	void FinishIfIdle();
};

extern Gif_Unit gifUnit;

// The A+D hook: true stops the parser (a SIGNAL is held).
bool Gif_HandlerAD(const u8* qw);
// Raises a pending FINISH into CSR and its interrupt (once until CSR's FINISH is acknowledged).
void Gif_FinishIRQ();
// Path 3 may transfer; otherwise the GIF event may be scheduled to retry.
bool CheckPaths();
void gifCheckPathStatus(bool fromGif);
// Schedules the GIF channel's event (event 11 under the GIF's MFIFO drain) at `delay` unless it
// is already pending at least that far off.
void GifScheduleEvent(s32 delay);
// The GIF channel's DMA stall flag from the paths' state.
void GifUpdateStallFlag();
// A path 3 stopped at a packet end lets go of the bus (paths 1 and 2 run if they have work).
void GifReleasePath3();

// ---- GIF DMA (channel 2) -------------------------------------------------------------------------
// The channel's start, its events 2 and 11 (the MFIFO drain), one step of each mode, and a burst
// into path 3 or the FIFO, which returns the quadwords it took.
void dmaGIF();
void gifInterrupt();
void gifMFIFOInterrupt();
void GIFdma();
void mfifoGIFtransfer();
u32 WRITERING_DMA(const u32* data, u32 qwc);

// A finished packet of a path's buffer (or `size` bytes of nothing) goes to the GS ring: its bytes are
// counted outstanding until the GS thread has consumed them.
void Gif_AddCompletedGSPacket(GS_Packet& packet, GIF_PATH path);
void Gif_AddBlankGSPacket(u32 size, GIF_PATH path);
// The VU1 thread queued a packet for path 1: the GS ring takes it from path 1's queue.
void Gif_AddGSPacketMTVU(GS_Packet& packet, GIF_PATH path);
// Waits until the GS thread made progress (ZADA::WaitGS with a weak wait).
void Gif_ZADA_Wait(bool is_mtvu);

// ---- the GIF DMA channel's state ------------------------------------------------------------------
struct GIF_DMAState
{
	u32 ring_state; // 0 ready, 0x10 while the MFIFO drain waits for data
	u8 chain_done;  // the chain reached its last tag
	u8 pad[3];
	u32 burst_cycles;
	u32 held_cycles; // burst cycles kept across a stall
	u32 ring_cycles;
	u8 reserved[8];
};
static_assert(sizeof(GIF_DMAState) == 28);
extern GIF_DMAState gif;

// ---- the GIF FIFO --------------------------------------------------------------------------------
struct GIF_Fifo
{
	u32 data[16 * 4]; // 16 quadwords
	u32 fill_qw;

	void init();
	// Copies up to the free room; returns the quadwords taken.
	int write_fifo(const u32* pMem, int qwc);
	// Drains into path 3 when it may transfer; returns the quadwords drained.
	int read_fifo();
};
static_assert(sizeof(GIF_Fifo) == 260);
extern GIF_Fifo gif_fifo;

// GIF_STAT's count and the GS CSR's FIFO field from the FIFO's fill.
void GifUpdateFifoCount();

// The FIFO windows: the GIF's, and VIF0's and VIF1's, which hand a quadword to the VIF's command
// processor (VIF1's also reads a GS-to-EE download).
void WriteFIFO_GIF(const u128* value);
void WriteFIFO_VIF0(const u128* value);
void WriteFIFO_VIF1(const u128* value);
void ReadFIFO_VIF1(u128* out);
// The machine reset's GIF unit reset; `soft` is GIF_CTRL's.
void gifUnitReset(bool soft);
// The page-3 read of the GIF's registers (GIF_STAT under the OPH game fix).
template <u32 page>
u32 dmacRead32(u32 mem);
