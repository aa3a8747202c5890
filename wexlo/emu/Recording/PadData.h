// One controller's state for one frame of an input recording: read from the live pad, kept as the
// 18-byte record of the recording file, and pushed back into the live pad when replayed.
#pragma once

#include "common/Types.h"

#include <array>
#include <string>
#include <utility>

class PadData
{
public:
	static constexpr size_t RECORD_SIZE = 18;
	using Record = std::array<u8, RECORD_SIZE>;

	// The live pad at this port and slot as it is now.
	PadData(int port, int slot);
	// The same fields from a record of the file.
	PadData(int port, int slot, const Record& record);

	// The record in file order: the two button bytes, the right then the left stick, twelve pressures.
	Record GetRecord() const;

	// Makes the live pad at padIndex show this state (sticks, pressure buttons, Start, Select, L3, R3);
	// the analog toggle and the pressure modifier are left alone.
	void OverrideActualController() const;
	// The state on the "Controller Info" log channel, when it is on.
	void LogPadData() const;

	struct Button
	{
		bool pressed = false;
		u8 pressure = 0;
	};

	u8 padIndex = 0;
	int port = 0;
	int slot = 0;
	std::pair<u8, u8> rightAnalog{0x7F, 0x7F};
	std::pair<u8, u8> leftAnalog{0x7F, 0x7F};
	// Active low: bit 0 Select, 1 L3, 2 R3, 3 Start, 4 Up, 5 Right, 6 Down, 7 Left.
	u8 buttonsHigh = 0xFF;
	// Active low: bit 0 L2, 1 R2, 2 L1, 3 R1, 4 Triangle, 5 Circle, 6 Cross, 7 Square.
	u8 buttonsLow = 0xFF;
	Button circle, cross, square, triangle;
	Button down, left, right, up;
	Button l1, l2, r1, r2;
	bool start = false, select = false, l3 = false, r3 = false;

private:
	void FlagsFromButtonBytes();
	std::string ButtonInfo() const;
};
