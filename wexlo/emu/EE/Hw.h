// The EE's hardware register pages 0x10000000 .. 0x1000FFFF, one instance of each handler per 4 KiB
// page as the memory map binds them: every access goes to the unit that owns the register (timers,
// IPU, GIF and VIF registers, the FIFO windows, the DMA controller), and page 15 holds the interrupt
// controller, the serial port, the sub-bus, the memory-controller handshake, the DMA enable and the
// PlayStation graphics window. Registers no unit keeps are plain storage in eeHw.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/Memory.h"

#include <deque>
#include <string>

// ---- registers of the pages ------------------------------------------------------------------------

// The timers' HOLD registers, which INTC_STAT bit 1 latches.
inline constexpr u32 RCNT0_HOLD = 0x10000030;
inline constexpr u32 RCNT1_HOLD = 0x10000830;

inline constexpr u32 GIF_CTRL = 0x10003000;
inline constexpr u32 GIF_MODE = 0x10003010;
inline constexpr u32 GIF_STAT = 0x10003020;
inline constexpr u32 VIF0_BASE = 0x10003800;
inline constexpr u32 VIF1_BASE = 0x10003C00;
inline constexpr u32 VIF0_STAT = VIF0_BASE;
inline constexpr u32 VIF1_STAT = VIF1_BASE;
// VIF_STAT bit 2 (VEW): the VIF waits for its VU's program to end.
inline constexpr u32 VIF_STAT_VEW = 1u << 2;
// VIF1_STAT and GIF_STAT: the FIFO count field.
inline constexpr u32 STAT_FIFO_COUNT = 0x1F000000;

inline constexpr u32 VIF0_FIFO = 0x10004000;
inline constexpr u32 VIF1_FIFO = 0x10005000;
inline constexpr u32 GIF_FIFO = 0x10006000;
inline constexpr u32 IPU_OUT_FIFO = 0x10007000;
inline constexpr u32 IPU_IN_FIFO = 0x10007010;

inline constexpr u32 SIO_ISR = 0x1000F130;
inline constexpr u32 SIO_TXFIFO = 0x1000F180;
inline constexpr u32 SIO_RXFIFO = 0x1000F1C0;
inline constexpr u32 SBUS_F200 = 0x1000F200;
inline constexpr u32 SBUS_F220 = 0x1000F220;
inline constexpr u32 SBUS_F230 = 0x1000F230;
inline constexpr u32 SBUS_F240 = 0x1000F240;
inline constexpr u32 SBUS_F260 = 0x1000F260;
inline constexpr u32 MCH_F410 = 0x1000F410;
inline constexpr u32 MCH_RICM = 0x1000F430;
inline constexpr u32 MCH_DRD = 0x1000F440;
inline constexpr u32 PGIF_BEGIN = 0x1000F300;
inline constexpr u32 PGIF_END = 0x1000F400;
inline constexpr u32 PGIF_SIF2_WORDS = 0x1000F3E0;

// The IOP's registers the sub-bus switch and the spin detection touch (offsets in iopHw).
inline constexpr u32 IOP_HW_PS1_MODE = 0x1450;
inline constexpr u32 IOP_HW_1078 = 0x1078;

// SBUS_F240 bit 18 raises the IOP's sub-bus interrupt, bit 19 restarts it in PlayStation mode.
inline constexpr u32 SBUS_IOP_IRQ = 1u << 18;
inline constexpr u32 SBUS_PS1_MODE = 1u << 19;
inline constexpr u32 PS1_PSXCLK = 33868800;

// ---- the handlers ------------------------------------------------------------------------------------

template <u32 page>
u8 hwRead8(u32 mem);
template <u32 page>
u16 hwRead16(u32 mem);
template <u32 page>
u32 hwRead32(u32 mem);
template <u32 page>
u64 hwRead64(u32 mem);
template <u32 page>
u128 hwRead128(u32 mem);
template <u32 page>
void hwWrite8(u32 mem, u8 value);
template <u32 page>
void hwWrite16(u32 mem, u16 value);
template <u32 page>
void hwWrite32(u32 mem, u32 value);
template <u32 page>
void hwWrite64(u32 mem, u64 value);
template <u32 page>
void hwWrite128(u32 mem, u128 value);

// Page 15's reads under the "IntcStat" speed hack: a guest spinning on INTC_STAT skips ahead to
// the next event.
u16 hwRead16_page_0F_INTC_HACK(u32 mem);
u32 hwRead32_page_0F_INTC_HACK(u32 mem);

// ---- the serial port -----------------------------------------------------------------------------

// Bytes for the guest (the host side fills it on the EE thread) and the guest's output not yet
// written to the log.
extern std::deque<u8> ee_sio_rx_fifo;
extern std::string ee_sio_tx_fifo;

namespace HwInternal
{
	// Empties the serial queues and forgets a pending carriage return.
	void ResetSerial();
	// The RDRAM devices the handshake reported since its last reset.
	u32& RdramDevicesForTest();
} // namespace HwInternal
