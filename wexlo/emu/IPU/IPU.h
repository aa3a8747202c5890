// The image-processing unit as the EE core reaches it: the register page at 0x10002000 with its
// field accessors, the input and output FIFO ports, the bitstream buffer with its bit reader, the
// status flags the command processor and the DMA channels hand each other, the command record,
// reset, and the register entries the hardware pages call. The DMA channels are IPUdma.h; the
// FIFOs IPU_Fifo.h; the decoder's state Mpeg.h.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/IPU/IPU_Fifo.h"

// ---- the register page --------------------------------------------------------------------------

inline constexpr u32 IPU_CMD = 0x10002000;
inline constexpr u32 IPU_CTRL = 0x10002010;
inline constexpr u32 IPU_BP = 0x10002020;
inline constexpr u32 IPU_TOP = 0x10002030;
// The IPU's line of the interrupt controller.
inline constexpr int INTC_IPU = 8;

// IPU_CMD and IPU_TOP: 32 bits of data, BUSY in bit 31 of the word above.
struct tIPU_CMD
{
	u32 DATA;
	u32 BUSY;

	static constexpr u32 kBusy = 0x80000000u;
	bool busy() const { return BUSY & kBusy; }
	u64 value() const { return DATA | (static_cast<u64>(BUSY) << 32); }
};

struct tIPU_CTRL
{
	u32 _u32;

	static constexpr u32 kIFC = 0xfu;
	static constexpr u32 kOFC = 0xf0u;
	static constexpr u32 kCBP = 0x3f00u;
	static constexpr u32 kECD = 1u << 14;
	static constexpr u32 kSCD = 1u << 15;
	static constexpr u32 kIDP = 3u << 16;
	static constexpr u32 kAS = 1u << 20;
	static constexpr u32 kIVF = 1u << 21;
	static constexpr u32 kQST = 1u << 22;
	static constexpr u32 kMP1 = 1u << 23;
	static constexpr u32 kPCT = 7u << 24;
	static constexpr u32 kRST = 1u << 30;
	static constexpr u32 kBUSY = 1u << 31;
	// What a register write may change, what it keeps, and what the soft reset keeps.
	static constexpr u32 kWritable = 0x47f30000u;
	static constexpr u32 kKeptOnWrite = 0x8000ffffu;
	static constexpr u32 kKeptOnReset = 0x07f33f00u;

	u32 IFC() const { return _u32 & kIFC; }
	u32 OFC() const { return (_u32 & kOFC) >> 4; }
	void setOFC(u32 v) { _u32 = (_u32 & ~kOFC) | ((v & 0xf) << 4); }
	u32 CBP() const { return (_u32 & kCBP) >> 8; }
	u32 IDP() const { return (_u32 & kIDP) >> 16; }
	void setIDP(u32 v) { _u32 = (_u32 & ~kIDP) | ((v & 3) << 16); }
	u32 PCT() const { return (_u32 & kPCT) >> 24; }
	bool RST() const { return _u32 & kRST; }
	bool BUSY() const { return _u32 & kBUSY; }
	void setBUSY(bool busy) { _u32 = busy ? (_u32 | kBUSY) : (_u32 & ~kBUSY); }
};

// IPU_BP as a read composes it.
struct tIPU_BP_REG
{
	static u32 Compose(u32 bp, u32 ifc, u32 fp) { return (fp << 16) | (ifc << 8) | (bp & 0x7f); }
};

// The 64-byte register image in eeHw.
struct IPUregisters
{
	tIPU_CMD cmd;
	u32 _pad0[2];
	tIPU_CTRL ctrl;
	u32 _pad1[3];
	u32 ipubp;
	u32 _pad2[3];
	tIPU_CMD top;
	u32 _pad3[2];
};
static_assert(sizeof(IPUregisters) == 64);
inline IPUregisters& ipuRegs()
{
	return *reinterpret_cast<IPUregisters*>(&eeHw[IPU_CMD & 0xFFFF]);
}
// Whether a loaded EE hardware image holds FIFO counts the FIFOs can have (at most 8 quadwords each);
// a count above that would turn the free room of a FIFO into a huge number.
bool ipuRegisterImageValid(const u8* ee_hw_image);

// ---- the bitstream buffer -----------------------------------------------------------------------

// Two quadwords of the input stream; bits are numbered from the top bit of byte 0. BP is the next
// unread bit (below 128 between operations), IFC the input FIFO's quadwords, FP the quadwords held
// here. Fill, Peek, Advance and Copy64 read the input FIFO as they need it; a FIFO found empty sets
// IPUCoreStatus.waiting_on_input and fails the call.
struct alignas(16) tIPU_BP
{
	u8 buffer[32];
	u32 BP;
	u32 IFC;
	u32 FP;
	u32 _pad;

	// Makes `bits` bits from BP on available.
	bool Fill(u32 bits);
	// The next `bits` (at most 32) bits, most significant first, without consuming them.
	bool Peek(u32 bits, u32& value);
	// Consumes `bits` bits; with the input missing the position still moves.
	void Advance(u32 bits);
	// The next 64 bits as eight bytes in stream order, then consumed when `advance` is set.
	bool Copy64(u8* dst, bool advance);

private:
	u8 ByteAt(u32 byte, u32 shift) const;
};
static_assert(sizeof(tIPU_BP) == 48);

// ---- status and the command record --------------------------------------------------------------

struct IPUStatus
{
	bool data_requested;    // the input side wants more from the to-IPU channel
	bool waiting_on_output; // the worker stopped for output room or the from-IPU channel
	bool waiting_on_input;  // the worker stopped on an empty input FIFO
};
static_assert(sizeof(IPUStatus) == 3);

struct IPUDMAStatus
{
	bool in_progress;  // a tag's data is being moved
	bool dma_finished; // the chain reached its last tag
};
static_assert(sizeof(IPUDMAStatus) == 2);

// The command in progress: CSC and PACK count macroblocks in `counter`; `step` holds each command's
// resume points; `command` is the command word (0xffffffff when there is none).
struct IPU_cmd
{
	s32 counter;
	s32 step[6];
	u32 command;

	u32 code() const { return command >> 28; }
	void clear()
	{
		*this = {};
		command = 0xffffffffu;
	}
};
static_assert(sizeof(IPU_cmd) == 32);

// The command codes the registers and the save state look at.
enum IpuCommandCode : u32
{
	SCE_IPU_BCLR = 0,
	SCE_IPU_IDEC = 1,
	SCE_IPU_BDEC = 2,
	SCE_IPU_VDEC = 3,
	SCE_IPU_FDEC = 4,
	SCE_IPU_SETIQ = 5,
	SCE_IPU_SETVQ = 6,
	SCE_IPU_CSC = 7,
	SCE_IPU_PACK = 8,
	SCE_IPU_SETTH = 9,
};

extern IPU_Fifo ipu_fifo;
extern tIPU_BP g_BP;
extern IPUStatus IPUCoreStatus;
extern IPUDMAStatus IPU1Status;
extern IPU_cmd ipu_cmd;
extern u32 coded_block_pattern;
// Threshold 0 and threshold 1 (9 bits each), the 16-colour table, and PACK's 4-bit image (not saved).
extern u16 g_ipu_thresh[2];
extern u16 g_ipu_vqclut[16];
extern u8 g_ipu_indx4[16 * 8];
// The video marker the counters read: set once when picture decoding starts (the counters clear
// it when they see it), and the EE cycle of the last VDEC. FMVstarted, the GS's side of it, is in
// wexlo/GS/GS.h.
extern bool EnableFMV;
extern u64 eecount_on_last_vdec;

// ---- entries --------------------------------------------------------------------------------------

// Register reads and writes of the page (8- and 16-bit ones through the 32-bit forms); a write that
// returns true is stored by the caller.
u32 ipuRead32(u32 mem);
u64 ipuRead64(u32 mem);
bool ipuWrite32(u32 mem, u32 value);
bool ipuWrite64(u32 mem, u64 value);
// The FIFO ports: one quadword each way. A full input FIFO drops the write; an empty output FIFO
// leaves `out` as it was.
void WriteFIFO_IPUin(const u128* value);
void ReadFIFO_IPUout(u128* out);
// Power-on state, and the to-IPU channel's part of it.
void ipuReset();
void ipuDmaReset();
// EE event 19, and the resume from the from-IPU channel: the worker runs while IPU_CTRL.BUSY is set.
void ipuCMDProcess();
void IPUProcessInterrupt();

// The command processor: a write to IPU_CMD starts a command, and the worker runs the command in
// progress one resumption further.
void IPUCMD_WRITE(u32 word);
namespace isa_native
{
	void IPUWorker();
} // namespace isa_native
