// What the pads' units share: the eight positions, the macro buttons and the multitap flags of
// the last load. Each service the VM calls lives in a unit of its own, so that a program may bring
// its own version of one of them.
#pragma once

#include "wexlo/emu/SIO/Pad/Pad.h"

#include <array>
#include <memory>

namespace Pad::Internal
{
	using MacroSet = std::array<std::array<MacroButton, NUM_MACRO_BUTTONS_PER_CONTROLLER>, NUM_CONTROLLER_PORTS>;

	// Every position holds a pad from the start (a not-connected one until the settings are loaded),
	// so that the serial controllers and the overlays never meet an empty position.
	std::array<std::unique_ptr<PadBase>, NUM_CONTROLLER_PORTS>& Controllers();
	MacroSet& MacroButtons();
	// Replaces the macros by a freshly built, empty set.
	void ResetMacroButtons();
	// The multitap flags of ports 1 and 2 at the last load.
	std::array<bool, 2>& MultitapLastState();
	// Eight not-connected pads in place of the positions' pads.
	void ResetPads();
	// Presses the macro's inputs with its pressure while its output is on, else releases them.
	void ApplyMacro(u32 pad, const MacroButton& mb);
	// Transfers a pad that was just plugged in answers as absent, so that a running game sees the
	// old pad leave before the new one arrives.
	inline constexpr u64 EJECT_TICKS = 50;
} // namespace Pad::Internal
