// The two VIF units: each unit's state record, its register block inside the EE's hardware page and
// its cycle accumulator, the CPU's access to the registers, the unit resets and the save-state
// sections. VIF0 feeds VU0; VIF1 feeds VU1 and the GIF's path 2.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/Memory.h"

#include <array>
#include <cstddef>
#include <cstring>

// One unit's state. The order, widths and reserved bytes are the layout a save state stores; the
// reserved bytes are zero after a reset and carried through a save and a load as they are.
struct vifStruct
{
	u32 row[4]; // R0-R3: fill and add values of the unpack
	u32 col[4]; // C0-C3
	// Where the next payload word goes: an UNPACK's byte address in VU data memory, an MPG's byte
	// address in micro memory, STROW's and STCOL's index of the next register word.
	u32 payloadAddr;
	u32 payloadWords; // payload words the open command still expects
	u32 payloadCmd;   // the command byte the UNPACK setup recorded
	u32 reserved0;
	u32 command;       // the command byte being executed (interrupt bit included), 0 when none is open
	u32 phase;         // 0: the command word is not yet accepted; 1: the command takes its payload
	u32 cyclePos;      // the UNPACK's write-cycle position
	u8 unpackUnsigned; // the UNPACK's USN bit
	u8 dataStartWord;  // 1 to 4: the word of its quadword at which the UNPACK's data begins
	u8 reserved1[2];
	u32 irqPending; // an interrupt bit was decoded and its interrupt is not raised yet
	u8 dmaDone;     // the DMA has no further tag to read once the current data is sent
	u8 reserved2[3];
	u8 stallRequested; // the command loop stops after the current command
	u8 reserved3[3];
	u32 stallKind; // 1: timing break; 2: interrupt or stop
	u8 reserved4;
	u8 waitForVu; // a command waits for the unit's VU to stop
	u8 reserved5[2];
	u32 unpackCount; // UNPACKs set up since the last micro-program start
	// VIF1 only: what the GIF's A+D writes last set up for a GS transfer, and the quadwords of the
	// last GS-to-memory transfer not yet read through the FIFO.
	u64 gsBitbltbuf;
	u64 gsTrxpos;
	u64 gsTrxreg;
	u32 gsDownloadQwc;
	u8 resumeWordValid; // the last transfer stopped inside a quadword
	u8 reserved6[3];
	u32 resumeWord;   // 0 to 3: where decoding resumes within that quadword
	u32 packetWords;  // words left in the packet being decoded
	u8 dmaFlags;      // bit 0: data of the current tag is still to be sent; bit 4 (VIF1): the MFIFO ring ran empty
	u8 dmaMode;       // 0: normal to memory; 1: normal from memory; 2: chain
	u8 queuedProgram; // a micro-program start is queued
	u8 reserved7;
	u32 queuedStart;  // its address in instruction pairs; 0xFFFFFFFF continues where the VU stopped
	u8 queuedWaitGif; // the queued start waits for GIF paths 1 and 2 (MSCALF)
	u8 reserved8[7];
};
static_assert(sizeof(vifStruct) == 144);
static_assert(offsetof(vifStruct, col) == 0x10 && offsetof(vifStruct, payloadAddr) == 0x20 &&
	offsetof(vifStruct, payloadWords) == 0x24 && offsetof(vifStruct, payloadCmd) == 0x28);
static_assert(offsetof(vifStruct, command) == 0x30 && offsetof(vifStruct, phase) == 0x34 &&
	offsetof(vifStruct, cyclePos) == 0x38 && offsetof(vifStruct, unpackUnsigned) == 0x3C &&
	offsetof(vifStruct, dataStartWord) == 0x3D);
static_assert(offsetof(vifStruct, irqPending) == 0x40 && offsetof(vifStruct, dmaDone) == 0x44 &&
	offsetof(vifStruct, stallRequested) == 0x48 && offsetof(vifStruct, stallKind) == 0x4C &&
	offsetof(vifStruct, waitForVu) == 0x51 && offsetof(vifStruct, unpackCount) == 0x54);
static_assert(offsetof(vifStruct, gsBitbltbuf) == 0x58 && offsetof(vifStruct, gsTrxpos) == 0x60 &&
	offsetof(vifStruct, gsTrxreg) == 0x68 && offsetof(vifStruct, gsDownloadQwc) == 0x70 &&
	offsetof(vifStruct, resumeWordValid) == 0x74);
static_assert(offsetof(vifStruct, resumeWord) == 0x78 && offsetof(vifStruct, packetWords) == 0x7C &&
	offsetof(vifStruct, dmaFlags) == 0x80 && offsetof(vifStruct, dmaMode) == 0x81 && offsetof(vifStruct, queuedProgram) == 0x82 &&
	offsetof(vifStruct, queuedStart) == 0x84 && offsetof(vifStruct, queuedWaitGif) == 0x88);

extern vifStruct vif0, vif1;

// The quadwords written to a unit's FIFO window that its commands have not taken yet: a command that
// waits keeps the rest of its quadword, and whatever is written behind it, for later. The first held
// quadword is entered at the unit's resume word. The depth is the unit's FIFO.
struct vifFifoHold
{
	static constexpr u32 Depth[2] = {8, 16};
	u32 words[16 * 4];
	u32 qwc;
};
extern vifFifoHold g_vifFifo[2];
// The EE cycles the work of each unit charged since its DMA event was last scheduled.
extern u32 g_vif0Cycles, g_vif1Cycles;

template <int idx>
inline vifStruct& GetVifX()
{
	static_assert(idx == 0 || idx == 1);
	return idx ? vif1 : vif0;
}
inline vifStruct& GetVif(int idx)
{
	return idx ? vif1 : vif0;
}

// ---- the register block --------------------------------------------------------------------------

// Each unit's registers are the first words of 16-byte slots from its base (VIF0_BASE, VIF1_BASE);
// R0-R3 and C0-C3 are kept in the record, not in the block.
namespace VifReg
{
	inline constexpr u32 STAT = 0x00;
	inline constexpr u32 FBRST = 0x10;
	inline constexpr u32 ERR = 0x20;
	inline constexpr u32 MARK = 0x30;
	inline constexpr u32 CYCLE = 0x40; // byte 0 CL, byte 1 WL
	inline constexpr u32 MODE = 0x50;
	inline constexpr u32 NUM = 0x60;
	inline constexpr u32 MASK = 0x70;
	inline constexpr u32 CODE = 0x80;
	inline constexpr u32 ITOPS = 0x90;
	inline constexpr u32 BASE = 0xA0;
	inline constexpr u32 OFST = 0xB0;
	inline constexpr u32 TOPS = 0xC0;
	inline constexpr u32 ITOP = 0xD0;
	inline constexpr u32 TOP = 0xE0;
	inline constexpr u32 MSKPATH3 = 0xF0; // VIF1: 1 while MSKPATH3 masks path 3
	inline constexpr u32 R0 = 0x100;
	inline constexpr u32 C0 = 0x140;
	// The 24 slots and the two words after them, which only a reset touches.
	inline constexpr u32 BlockBytes = 24 * 16 + 8;
} // namespace VifReg

namespace VifStat
{
	inline constexpr u32 VPS = 3u << 0;
	inline constexpr u32 VEW = 1u << 2;
	inline constexpr u32 VGW = 1u << 3;
	inline constexpr u32 MRK = 1u << 6;
	inline constexpr u32 DBF = 1u << 7;
	inline constexpr u32 VSS = 1u << 8;
	inline constexpr u32 VFS = 1u << 9;
	inline constexpr u32 VIS = 1u << 10;
	inline constexpr u32 INT = 1u << 11;
	inline constexpr u32 ER0 = 1u << 12;
	inline constexpr u32 ER1 = 1u << 13;
	inline constexpr u32 FDR = 1u << 23;
	inline constexpr u32 FQC_SHIFT = 24;
	inline constexpr u32 FQC0 = 0xFu << FQC_SHIFT;
	inline constexpr u32 FQC1 = 0x1Fu << FQC_SHIFT;
	// VSS, VFS and VIS: the unit is halted while any is set.
	inline constexpr u32 HALTED = VSS | VFS | VIS;
} // namespace VifStat

// FBRST's bits.
namespace VifFbrst
{
	inline constexpr u32 RST = 1u << 0;
	inline constexpr u32 FBK = 1u << 1;
	inline constexpr u32 STP = 1u << 2;
	inline constexpr u32 STC = 1u << 3;
} // namespace VifFbrst

inline constexpr u32 vifBase(int idx)
{
	return idx ? VIF1_BASE : VIF0_BASE;
}

inline u32 vifRegRead(int idx, u32 reg)
{
	u32 v;
	std::memcpy(&v, &eeHw[(vifBase(idx) + reg) & 0xFFFF], sizeof(v));
	return v;
}

inline void vifRegWrite(int idx, u32 reg, u32 value)
{
	std::memcpy(&eeHw[(vifBase(idx) + reg) & 0xFFFF], &value, sizeof(value));
}

// CYCLE's write lengths as the unpack counts them: WL 0 stands for 256.
inline u32 vifCycleCL(int idx)
{
	return vifRegRead(idx, VifReg::CYCLE) & 0xFF;
}
inline u32 vifCycleWL(int idx)
{
	const u32 wl = (vifRegRead(idx, VifReg::CYCLE) >> 8) & 0xFF;
	return wl ? wl : 256;
}

// ---- CPU access, resets, the queued program start ------------------------------------------------

// A CPU read of the unit's register word at `mem`; it changes nothing.
template <int idx>
u32 vifRead32(u32 mem);
// A CPU write; true when the caller stores `value` into the block itself.
template <int idx>
bool vifWrite32(u32 mem, u32 value);

// The units as a VM reset leaves them: the record and the register block zero, the unpack state reset.
void vif0Reset();
void vif1Reset();

// Starts the unit's queued micro program when its VU is idle (and, for MSCALF, GIF paths 1 and 2 are
// done).
void vifExecQueue(int idx);

// ---- the command interpreter ---------------------------------------------------------------------

// Runs the unit's commands over a packet of `size` words: a DMA block, a FIFO quadword or, with
// `TTE`, the upper half of a DMA tag. False when the unit asked to stall.
bool VIF0transfer(u32* data, int size, bool TTE = false);
bool VIF1transfer(u32* data, int size, bool TTE = false);

// The command loop over the unit's packet; advances `data` past the words it took.
template <int idx>
void vifTransferLoop(u32*& data);

// A command's handler: the unit's phase and the packet at the current word; the words it took, 0
// when it stalled and is to be called again with the same word.
using vifCode = int (*)(int phase, const u32* data);
// [unit][CMD]: unit 0's VIF1-only commands act as undefined commands.
extern const std::array<std::array<vifCode, 128>, 2> vifCmdHandler;

// Requests a wait when the unit's VU runs or is stopped.
void vif0FLUSH();
void vif1FLUSH();

// ---- the DMA channels ----------------------------------------------------------------------------

// The DMA controller starts a channel.
void dmaVIF0();
void dmaVIF1();
// The EE events: each unit's DMA step (0, 1), VIF1's step as the MFIFO drain (10) and the waits for a
// running VU (17, 18).
void vif0Interrupt();
void vif1Interrupt();
void vifMFIFOInterrupt();
void vif0VUFinish();
void vif1VUFinish();
// The FIFO windows' held words: fed again once a wait or a halt ended (only while the channel is
// stopped), and dropped by a reset.
void vifFifoResume(int idx);
void vifFifoDrop(int idx);
// Raises the interrupt of a command fed through the stopped channel's FIFO window, where no DMA step
// runs to raise it; true when the unit halts on it until FBRST.STC.
bool vifFifoInterrupt(int idx);
// Sends the channel's current block to the interpreter (VIF1: or reads a GS download into memory);
// false when the unit asked to stall.
bool _VIF0chain();
bool _VIF1chain();
// VIF1 to memory: the pending GS download into the block at MADR.
void vif1TransferToMemory();
// Reads VIF1's next tag out of the MFIFO ring.
void mfifoVIF1transfer();
