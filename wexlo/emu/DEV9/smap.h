// The Ethernet controller: its register addresses, buffer descriptors and the side the network
// adapters feed. The IOP thread owns the registers; the network threads only receive frames.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/DEV9/PacketReader/NetPacket.h"

#include <atomic>
#include <mutex>

namespace SmapReg
{
	inline constexpr u32 BdMode = 0x10000102;
	inline constexpr u32 IntrClr = 0x10000128;

	inline constexpr u32 TxFifoCtrl = 0x10001000;
	inline constexpr u32 TxFifoWrPtr = 0x10001004;
	inline constexpr u32 TxFifoSize = 0x10001008;
	inline constexpr u32 TxFifoFrameCnt = 0x1000100C;
	inline constexpr u32 TxFifoFrameInc = 0x10001010;
	inline constexpr u32 RxFifoCtrl = 0x10001030;
	inline constexpr u32 RxFifoRdPtr = 0x10001034;
	inline constexpr u32 RxFifoSize = 0x10001038;
	inline constexpr u32 RxFifoFrameCnt = 0x1000103C;
	inline constexpr u32 RxFifoFrameDec = 0x10001040;
	inline constexpr u32 TxFifoData = 0x10001100;
	inline constexpr u32 RxFifoData = 0x10001200;

	// FIFO control bits.
	inline constexpr u8 FifoReset = 0x01;
	inline constexpr u8 FifoDmaRequest = 0x02;

	// EMAC3: 32-bit registers kept as two halves, bits 31 to 16 at the register's address.
	inline constexpr u32 Emac3Start = 0x10002000;
	inline constexpr u32 Emac3End = 0x10002070;
	inline constexpr u32 Emac3Mode0 = 0x10002000;
	inline constexpr u32 Emac3TxMode0 = 0x10002008;
	inline constexpr u32 Emac3TxMode1 = 0x1000200C;
	inline constexpr u32 Emac3NotARegister = 0x10002028;
	inline constexpr u32 Emac3StaCtrl = 0x1000205C;

	inline constexpr u32 Mode0SoftReset = 1u << 29;
	inline constexpr u32 Mode0Idle = 3u << 30;
	inline constexpr u32 TxMode0GetNewPacket = 1u << 31;
	inline constexpr u32 StaOpComplete = 1u << 15;
	inline constexpr u32 StaWrite = 1u << 13;
	inline constexpr u32 StaRead = 1u << 12;
	inline constexpr u32 StaRegisterMask = 0x1F;

	// The descriptor tables: 64 of 8 bytes each.
	inline constexpr u32 TxBdBase = 0x10003000;
	inline constexpr u32 RxBdBase = 0x10003200;
	inline constexpr u32 BdCount = 64;
	inline constexpr u32 BdBytes = 8;
	inline constexpr u32 BdEnd = RxBdBase + BdCount * BdBytes;
	// Control bit 15: READY (transmit, owned by the controller) and EMPTY (receive, free).
	inline constexpr u16 BdReady = 0x8000;
	inline constexpr u16 BdEmpty = 0x8000;

	inline constexpr u32 FifoBytes = 0x4000;
	inline constexpr u32 FifoMask = FifoBytes - 1;
	// The largest frame without its check sequence, and the FIFO use below which one more fits.
	inline constexpr int MaxFrame = 1514;
	inline constexpr u32 RxRoomLimit = 14871;
	inline constexpr u32 RxMaxFrames = 64;
} // namespace SmapReg

// A buffer descriptor as it lies in the register file (little-endian).
struct smap_bd_t
{
	u16 ctrl_stat;
	u16 reserved;
	u16 length;
	u16 pointer;
};

// A receive-end interrupt is owed; set by the network threads, raised on the IOP thread.
extern std::atomic<bool> fireIntR;
// Orders a receive against a receive FIFO reset and every access to the descriptor tables.
extern std::mutex reset_mutex;
// Serialises the changes of the receive frame counter.
extern std::mutex frame_counter_mutex;

// Room for one more maximum frame and fewer than 64 frames waiting. Callers hold rx_mutex.
bool rx_fifo_can_rx();
// Places a frame in the receive FIFO and its descriptor. Callers hold rx_mutex.
void rx_process(NetPacket* packet);
// Sends every ready transmit descriptor.
void tx_process();
// Applies an EMAC3 register after both of its halves were stored.
void emac3_write(u32 addr);
