// A macro button's trigger: the state of each key of its chords, and the macro turned on or off
// once every key is known (in toggle mode a press turns it on and the next press off).
#include "wexlo/emu/SIO/Pad/PadInternal.h"

#include "wexlo/Input/InputManager.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>

#include <algorithm>

void Pad::SetMacroButtonState(InputBindingKey& key, u32 pad, u32 macro_index, bool state)
{
	if (key.bits == 0 || pad >= NUM_CONTROLLER_PORTS || macro_index >= NUM_MACRO_BUTTONS_PER_CONTROLLER)
		return;
	MacroButton& mb = Internal::MacroButtons()[pad][macro_index];
	if (mb.inputIndices.empty())
		return;

	size_t key_count = 0;
	if (const SettingsInterface* si = Host::GetSettingsInterface())
	{
		for (const std::string& chord :
			si->GetStringList(GetConfigSection(pad).c_str(), fmt::format("Macro{}", macro_index + 1).c_str()))
			key_count += InputManager::SplitChord(chord).size();
	}

	mb.triggerKeys[key.bits] = state;
	if (mb.triggerKeys.size() != key_count)
		return;
	if (state && key_count > 1 &&
		!std::all_of(mb.triggerKeys.begin(), mb.triggerKeys.end(), [](const auto& entry) { return entry.second; }))
		return;

	const bool active = (mb.toggleMode && mb.active) ? !state : state;
	if (active == mb.active)
		return;
	mb.repeatCountdown = mb.repeatFrequency;
	mb.active = active;
	if (mb.outputOn != active)
	{
		mb.outputOn = active;
		Internal::ApplyMacro(pad, mb);
	}
}
