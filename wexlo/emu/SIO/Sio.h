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
};

class Sio2
{
public:
	u32 send3[16] = {};
	u32 ctrl = 0;
	u32 recv1 = 0;

	bool Initialize();
	bool Shutdown();
	bool DoState(StateWrapper& sw);
};

class MultitapProtocol
{
public:
	u8 padSlot = 0;
	u8 memcardSlot = 0;

	bool DoState(StateWrapper& sw);
};

extern Sio0 g_Sio0;
extern Sio2 g_Sio2;
extern MultitapProtocol g_MultitapArr[2];
