// The serial interfaces and multitaps: the SIO2 controller of the pads and cards, the byte-wide SIO0
// port of the PS1 generation and the multitaps, with the fields their save-state sections stream.
#pragma once

#include "common/Types.h"

#include <deque>
#include <string>
#include <utility>

class StateWrapper;

// What runs the serial port's event handler: the event itself (raises the IOP's line 7), a status
// read (drops the acknowledge), a data write (nothing more).
enum Sio0Interrupt : int
{
	SIO0_TEST_EVENT = 0,
	SIO0_STAT_READ = 1,
	SIO0_TX_DATA_WRITE = 2,
};

// SIO0: one byte written, one answered, the device's acknowledge line pacing the transfer. The first
// byte of a transfer picks the device (0x01 a pad, 0x81 a PS1 memory card); a card transfer's second
// byte picks the card command. Registers in Sio0.cpp, state and event in Sio0State.cpp.
class Sio0
{
public:
	static constexpr u32 STAT_TX_READY = 0x001;
	static constexpr u32 STAT_RX_READY = 0x002;
	static constexpr u32 STAT_TX_DONE = 0x004;
	static constexpr u32 STAT_PARITY_ERR = 0x008;
	static constexpr u32 STAT_ACK = 0x080;
	static constexpr u32 STAT_IRQ = 0x200;
	static constexpr u16 CTRL_TX_ENABLE = 0x0001;
	static constexpr u16 CTRL_ACK_ERRORS = 0x0010;
	static constexpr u16 CTRL_RESET = 0x0040;
	static constexpr u16 CTRL_PORT_SELECT = 0x2000;

	u32 txData = 0;
	u32 rxData = 0;
	u32 stat = 0;
	u16 mode = 0;
	u16 ctrl = 0;
	u16 baud = 0;
	u8 cardFlag = 0;
	u32 transferStage = 0;
	u8 deviceMode = 0;
	u8 cardCommand = 0;
	bool reserved1 = false;
	bool reserved2 = false;
	u8 port = 0;
	u8 slot = 0;

	// Ends any transfer and points the card records at their first; the registers keep their values.
	bool Initialize();
	bool Shutdown();
	bool DoState(StateWrapper& sw);
	// The handler of the serial-port event (SIO0_TEST_EVENT) and of the register accesses that
	// reschedule it (Sio0Interrupt).
	void Interrupt(int what);

	// The registers the IOP's page 1 reaches.
	u8 GetRxData();
	u32 GetStat();
	u16 GetMode();
	u16 GetCtrl();
	u16 GetBaud();
	void SetTxData(u8 value);
	void SetMode(u16 value);
	void SetCtrl(u16 value);
	void SetBaud(u16 value);
	// The device's acknowledge line (stat bit 0x80), which paces the transfer.
	void SetAcknowledge(bool ack)
	{
		if (ack)
			stat |= STAT_ACK;
		else
			stat &= ~STAT_ACK;
	}

private:
	// The end of a transfer: the next byte picks a device again.
	void SoftReset();
	// The serial-port event, PSXCLK / 250,000 cycles ahead, unless it is pending already.
	static void ScheduleEvent();
	u8 CardByte(u8 value);
};

// The SIO2 controller of the two console ports. The register words are in the order the IOP's page 8
// reaches them: 16 command descriptors, the ports' control words, data in and out, control, the three
// receive status words, two spare words and the interrupt status. Everything is synchronous: a
// command's answer is complete in the out-queue once its last byte has been written.
class Sio2
{
public:
	u32 send3[16] = {}; // command descriptors: bit 0 the port, bits 8..17 the length in bytes
	u32 send1[4] = {};
	u32 send2[4] = {};
	u32 dataIn = 0;
	u32 dataOut = 0;
	u32 ctrl = 0;
	u32 recv1 = 0; // routing status: 0x100/0x200 ports accessed, 0x1000 present, 0xD000 missing
	u32 recv2 = 0;
	u32 recv3 = 0;
	u32 unknown1 = 0;
	u32 unknown2 = 0;
	u32 iStat = 0; // bit 0: transfer done

	u8 port = 0; // of the current queue entry
	bool entryRead = false;
	u64 entryIndex = 0;
	u64 transferLength = 0;
	u64 reservedLength = 0;
	// The block size of the SIO2 DMA now running (set by the IOP's DMA channel 11); 0 when the bytes
	// come through the data register.
	u64 dmaBlockBytes = 0;
	bool queueComplete = false;

	bool Initialize();
	static bool Shutdown();
	bool DoState(StateWrapper& sw);

	void SetCmd(u32 index, u32 value);
	void SetCtrl(u32 value);
	void Write(u8 data);
	u8 Read();

	void Pad();
	void Infrared();
	void Memcard();

private:
	void PortAccessed();
};

// The command bytes being received and the answer bytes not yet read.
extern std::deque<u8> g_Sio2FifoIn;
extern std::deque<u8> g_Sio2FifoOut;

// The multitap of one console port: which of its four slots later pad and memory-card commands of
// the port reach. Whether a port has one is the pad options' MultitapPort1/MultitapPort2.
enum MultitapMode : u8
{
	MULTITAP_SUPPORT_CHECK = 0x12,
	MULTITAP_SUPPORT_CHECK_2 = 0x13,
	MULTITAP_SELECT_PAD = 0x21,
	MULTITAP_SELECT_MEMCARD = 0x22,
};

class MultitapProtocol
{
public:
	u8 padSlot = 0;
	u8 memcardSlot = 0;

	// A loaded slot above 3 is refused: it would index past the port's four pads and cards.
	bool DoState(StateWrapper& sw);
	u8 GetPadSlot() const { return padSlot; }
	u8 GetMemcardSlot() const { return memcardSlot; }
	// A multitap command (its mode byte already taken) from the SIO2 in-queue, answered into the
	// out-queue, for the port of the SIO2 controller's current command.
	void SendToMultitap();
	void SupportCheck();
	void Select(MultitapMode mode);
};

// The serial ports' once-a-second memory-card step, which the CDVD drive's clock runs.
void sioNextFrame();
// The running game changed: folder cards re-index for it, and those that did are ejected for a moment.
void sioSetGameSerial(const std::string& serial);
// Slot numbers 0 to 7 (0 and 1 the ports, 2..4 port 0's multitap, 5..7 port 1's) to (port, slot).
std::pair<u32, u32> sioConvertPadToPortAndSlot(u32 index);
bool sioPadIsMultitapSlot(u32 index);
// The frame of the latest card write; part of the SIO2 state.
extern u32 sioLastFrameMcdBusy;

extern Sio0 g_Sio0;
extern Sio2 g_Sio2;
extern MultitapProtocol g_MultitapArr[2];
