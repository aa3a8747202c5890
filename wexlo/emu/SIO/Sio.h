// The serial interfaces and multitaps as a save state streams them. The serial devices are not part
// of this library yet: each keeps the fields of its state-stream section and nothing more.
#pragma once

#include "common/Types.h"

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
};

// The SIO2 unit's register block, in the order the IOP's page 8 reaches its words: 16 command
// words, the two ports' four words each, data in and out, control, three receive words, two further
// words and the interrupt status. The unit itself is in its least form (Sio2Least.cpp): the words are
// stored, a byte written goes nowhere and a byte read is 0.
class Sio2
{
public:
	u32 send3[16] = {};
	u32 send1[4] = {};
	u32 send2[4] = {};
	u32 dataIn = 0;
	u32 dataOut = 0;
	u32 ctrl = 0;
	u32 recv1 = 0;
	u32 recv2 = 0;
	u32 recv3 = 0;
	u32 unknown1 = 0;
	u32 unknown2 = 0;
	u32 iStat = 0;
	// The size of one DMA block in bytes, set by the IOP's DMA channel 11.
	u64 dmaBlockBytes = 0;

	bool Initialize();
	bool Shutdown();
	bool DoState(StateWrapper& sw);

	// Stores command word `index`.
	void SetCmd(u32 index, u32 value);
	// Stores the control word.
	void SetCtrl(u32 value);
	// One byte of the current command for the devices.
	void Write(u8 value);
	// The next byte of the output queue.
	u8 Read();
};

class MultitapProtocol
{
public:
	u8 padSlot = 0;
	u8 memcardSlot = 0;

	bool DoState(StateWrapper& sw);
};

// The serial ports' once-a-second memory-card step, which the CDVD drive's clock runs. Not emulated
// yet: it does nothing.
inline void sioNextFrame() {}

extern Sio0 g_Sio0;
extern Sio2 g_Sio2;
extern MultitapProtocol g_MultitapArr[2];
