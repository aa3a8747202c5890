/*
 * Takes a snapshot of one pad, from the live device or from an 18-byte record, and turns it back
 * into a record, onto the live pad or into log text. Both constructors fill the two button bytes
 * first and derive the pressed flags from them. GetRecord writes those bytes, not the flags, so a
 * snapshot read from a record gives the same record back.
 */
#include "wexlo/emu/Recording/PadData.h"

#include "wexlo/config/ConfigDevices.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2Inputs.h"

#include <fmt/format.h>

namespace
{
	using DS2 = PadDualshock2Inputs;

	// A cleared bit means pressed: 0xEF has only bit 4 cleared, so only bit 4 counts as pressed.
	bool Pressed(u8 buttons, u32 bit)
	{
		return (buttons & (1u << bit)) == 0;
	}

	// The pressure buttons in record order, with the pad input each one's pressure is read from.
	template <typename Data>
	auto RecordPressures(Data& d)
	{
		// The order is part of the file format: swapping two entries would misread existing
		// recordings. The pointers lead into d, which has to outlive the array; for a const d they
		// point to const.
		return std::array<std::pair<decltype(&d.right), u32>, 12>{{{&d.right, DS2::PAD_RIGHT}, {&d.left, DS2::PAD_LEFT},
			{&d.up, DS2::PAD_UP}, {&d.down, DS2::PAD_DOWN}, {&d.triangle, DS2::PAD_TRIANGLE}, {&d.circle, DS2::PAD_CIRCLE},
			{&d.cross, DS2::PAD_CROSS}, {&d.square, DS2::PAD_SQUARE}, {&d.l1, DS2::PAD_L1}, {&d.r1, DS2::PAD_R1},
			{&d.l2, DS2::PAD_L2}, {&d.r2, DS2::PAD_R2}}};
	}
} // namespace

PadData::PadData(int port_, int slot_)
	: padIndex(static_cast<u8>(FileMcd_ConvertToSlot(port_, slot_)))
	, port(port_)
	, slot(slot_)
{
	const PadBase* pad = Pad::GetPad(padIndex);
	const u32 buttons = pad->GetButtons();
	// Buttons of 0xFFEF give 0xFF here and 0xEF in the low byte: triangle alone is pressed.
	buttonsHigh = static_cast<u8>(buttons >> 8);
	buttonsLow = static_cast<u8>(buttons);
	rightAnalog = pad->GetRawRightAnalog();
	leftAnalog = pad->GetRawLeftAnalog();
	FlagsFromButtonBytes();
	// The pressures are kept whether or not their button is pressed.
	for (auto& [button, input] : RecordPressures(*this))
		button->pressure = pad->GetRawInput(input);
}

PadData::PadData(int port_, int slot_, const Record& record)
	: padIndex(static_cast<u8>(FileMcd_ConvertToSlot(port_, slot_)))
	, port(port_)
	, slot(slot_)
{
	buttonsHigh = record[0];
	buttonsLow = record[1];
	rightAnalog = {record[2], record[3]};
	leftAnalog = {record[4], record[5]};
	FlagsFromButtonBytes();
	// Buttons and sticks take bytes 0 to 5; the 12 pressures fill bytes 6 to 17.
	size_t i = 6;
	for (auto& [button, input] : RecordPressures(*this))
		button->pressure = record[i++];
}

// Reads the two button bytes, so both must be set before the call.
void PadData::FlagsFromButtonBytes()
{
	select = Pressed(buttonsHigh, 0);
	l3 = Pressed(buttonsHigh, 1);
	r3 = Pressed(buttonsHigh, 2);
	start = Pressed(buttonsHigh, 3);
	up.pressed = Pressed(buttonsHigh, 4);
	right.pressed = Pressed(buttonsHigh, 5);
	down.pressed = Pressed(buttonsHigh, 6);
	left.pressed = Pressed(buttonsHigh, 7);
	l2.pressed = Pressed(buttonsLow, 0);
	r2.pressed = Pressed(buttonsLow, 1);
	l1.pressed = Pressed(buttonsLow, 2);
	r1.pressed = Pressed(buttonsLow, 3);
	triangle.pressed = Pressed(buttonsLow, 4);
	circle.pressed = Pressed(buttonsLow, 5);
	cross.pressed = Pressed(buttonsLow, 6);
	square.pressed = Pressed(buttonsLow, 7);
}

PadData::Record PadData::GetRecord() const
{
	Record record{};
	record[0] = buttonsHigh;
	record[1] = buttonsLow;
	record[2] = rightAnalog.first;
	record[3] = rightAnalog.second;
	record[4] = leftAnalog.first;
	record[5] = leftAnalog.second;
	size_t i = 6;
	for (const auto& [button, input] : RecordPressures(*this))
		record[i++] = button->pressure;
	return record;
}

void PadData::OverrideActualController() const
{
	PadBase* pad = Pad::GetPad(padIndex);
	if (!pad)
		return;
	pad->SetRawAnalogs(leftAnalog, rightAnalog);
	const std::pair<const Button*, u32> buttons[] = {{&right, DS2::PAD_RIGHT}, {&left, DS2::PAD_LEFT}, {&up, DS2::PAD_UP},
		{&down, DS2::PAD_DOWN}, {&square, DS2::PAD_SQUARE}, {&cross, DS2::PAD_CROSS}, {&circle, DS2::PAD_CIRCLE},
		{&triangle, DS2::PAD_TRIANGLE}, {&r1, DS2::PAD_R1}, {&l1, DS2::PAD_L1}, {&r2, DS2::PAD_R2}, {&l2, DS2::PAD_L2}};
	// Pressed state and pressure go in separately, as a record may hold a pressure for a button
	// that is not pressed.
	for (const auto& [button, input] : buttons)
		pad->SetRawPressureButton(input, {button->pressed, button->pressure});
	// These four have no pressure in the record, so on and off become 1.0 and 0.0.
	pad->Set(DS2::PAD_START, start ? 1.0f : 0.0f);
	pad->Set(DS2::PAD_SELECT, select ? 1.0f : 0.0f);
	pad->Set(DS2::PAD_R3, r3 ? 1.0f : 0.0f);
	pad->Set(DS2::PAD_L3, l3 ? 1.0f : 0.0f);
}

// Each entry brings its own leading space: cross at 255 with start held gives " Cross:255 Start".
// With nothing pressed the text is empty.
std::string PadData::ButtonInfo() const
{
	std::string text;
	const std::pair<const Button*, const char*> pressures[] = {{&square, "Square"}, {&cross, "Cross"}, {&circle, "Circle"},
		{&triangle, "Triangle"}, {&right, "D-Right"}, {&left, "D-Left"}, {&up, "D-Up"}, {&down, "D-Down"}, {&r1, "R1"},
		{&l1, "L1"}, {&r2, "R2"}, {&l2, "L2"}};
	for (const auto& [button, name] : pressures)
	{
		if (button->pressed)
			text += fmt::format(" {}:{}", name, button->pressure);
	}
	const std::pair<bool, const char*> flags[] = {{start, "Start"}, {select, "Select"}, {r3, "R3"}, {l3, "L3"}};
	for (const auto& [pressed, name] : flags)
	{
		if (pressed)
			text += fmt::format(" {}", name);
	}
	return text;
}

void PadData::LogPadData() const
{
	// Tested first so that no text is built on each poll while the channel is off.
	if (!ConsoleLogging.controlInfo.Enabled)
		return;
	const std::string analogs = fmt::format(
		"Left: [{}, {}] | Right: [{}, {}]", leftAnalog.first, leftAnalog.second, rightAnalog.first, rightAnalog.second);
	ConsoleLogging.controlInfo.Write(
		fmt::format("[PAD {}:{}]\n\t[Buttons]: {}\n\t[Analogs]: {}\n", port, slot, ButtonInfo(), analogs));
}
