// The serial interfaces and multitaps: the SIO2 controller of the pads and cards, the SIO0 port (still
// in its least form, Sio0Least.cpp) and the multitaps, with the fields their save-state sections stream.
#pragma once

#include "common/Types.h"

#include <deque>
#include <string>
#include <utility>

class StateWrapper;

class Sio0
{
public:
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

	// The serial device itself is not emulated yet: starting succeeds and stopping does nothing
	// (wexlo/emu/MachineUnits.cpp).
	bool Initialize();
	bool Shutdown();
	bool DoState(StateWrapper& sw);
	// The handler of the IOP's serial-port event (argument 0). Not emulated yet: it only records its
	// run (wexlo/emu/IOP/IopDevices.cpp).
	void Interrupt(int what);

	// The registers the IOP's page 1 reaches, in their least form (Sio0Least.cpp): no device is
	// attached, so a received byte is 0 and a sent byte goes nowhere; the 16-bit registers and the
	// status word are stored and read back.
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
			stat |= 0x80;
		else
			stat &= ~0x80u;
	}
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

class MultitapProtocol
{
public:
	u8 padSlot = 0;
	u8 memcardSlot = 0;

	bool DoState(StateWrapper& sw);
	u8 GetPadSlot() const { return padSlot; }
	u8 GetMemcardSlot() const { return memcardSlot; }
	// A multitap command from the SIO2 in-queue. No multitap is emulated yet: nothing answers, and the
	// slots stay 0 (wexlo/emu/SIO/Sio2.cpp).
	void SendToMultitap();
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
