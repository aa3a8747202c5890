// The pads built from the settings: a pad whose type or multitap changed is plugged in anew, and
// every pad gets its settings and its macros.
#include "wexlo/emu/SIO/Pad/PadInternal.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
	bool HasValidVM()
	{
		// The callback may be unset, which counts as no VM rather than being called.
		const auto& valid = InputManager::Internal::VM().has_valid_vm;
		return valid && valid();
	}

	bool IsPort1(u32 pad)
	{
		// Positions 0 and 1 are the ports themselves; 2 to 4 are the further multitap slots of
		// port 1, and the rest belong to port 2.
		return pad == 0 || (pad >= 2 && pad <= 4);
	}

	void LoadMacroButtonConfig(const SettingsInterface& si, u32 pad, const Pad::ControllerInfo* info, const std::string& section)
	{
		for (u32 i = 0; i < Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER; i++)
		{
			std::string binds;
			// Without a binds entry the macro stays in the empty state LoadConfig gave it, and
			// SetMacroButtonState ignores a macro with no inputs.
			if (!si.GetStringValue(section.c_str(), fmt::format("Macro{}Binds", i + 1).c_str(), &binds))
				continue;

			std::vector<u32> indices;
			for (const std::string_view part : StringUtil::SplitString(binds, '&', true))
			{
				const std::string_view name = StringUtil::StripWhitespace(part);
				if (name.empty())
					continue;
				bool found = false;
				// A name becomes its position in the controller's binding table. With no
				// controller info the loop doesn't run, so each name is reported as invalid.
				for (u32 b = 0; info && b < info->num_bindings; b++)
				{
					if (info->bindings[b].name && name == info->bindings[b].name)
					{
						indices.push_back(b);
						found = true;
						break;
					}
				}
				if (!found)
				{
					const std::string text(name);
					Console.Error("Invalid bind '%s' in macro button %u for pad %u", text.c_str(), i, pad);
				}
			}
			// Unknown names are dropped one by one; the macro is skipped only when none is left.
			if (indices.empty())
				continue;

			Pad::MacroButton& macro = Pad::Internal::MacroButtons()[pad][i];
			macro.inputIndices = std::move(indices);
			// Capped before narrowing to 16 bits; 65536 would otherwise wrap to 0, which means no
			// repeat.
			macro.repeatFrequency = static_cast<u16>(
				std::min<u32>(si.GetUIntValue(section.c_str(), fmt::format("Macro{}Frequency", i + 1).c_str(), 0u), 65535));
			macro.pressure = si.GetFloatValue(section.c_str(), fmt::format("Macro{}Pressure", i + 1).c_str(), 1.0f);
			macro.toggleMode = si.GetBoolValue(section.c_str(), fmt::format("Macro{}Toggle", i + 1).c_str(), false);
		}
	}

} // namespace

void Pad::LoadConfig(const SettingsInterface& si)
{
	// Must come before the loop, because macros missing from the settings are skipped and would
	// otherwise keep their old inputs.
	Internal::ResetMacroButtons();

	const bool mtap1 = EmuConfig.Pad.MultitapPort1;
	const bool mtap2 = EmuConfig.Pad.MultitapPort2;
	// Without a running VM no game needs to see the old pad leave, so the new one is present at
	// once.
	const u64 eject = HasValidVM() ? Internal::EJECT_TICKS : 0;
	for (u32 i = 0; i < NUM_CONTROLLER_PORTS; i++)
	{
		const std::string section = GetConfigSection(i);
		const ControllerType type = EmuConfig.Pad.Ports[i];
		const ControllerInfo* info = GetControllerInfo(type);

		const bool port1 = IsPort1(i);
		// A multitap change rebuilds every position of its port, including the first one, even
		// where the type is the same.
		const bool mtap_changed = port1 ? mtap1 != Internal::MultitapLastState()[0] : mtap2 != Internal::MultitapLastState()[1];
		PadBase* pad = Internal::Controllers()[i].get();
		if (pad->GetType() != type || mtap_changed)
		{
			const bool plugged = i < 2 || (port1 ? mtap1 : mtap2);
			// The returned pad replaces the pointer, so that the settings below reach the new pad
			// and not the one it displaced.
			pad = Internal::CreatePad(i, plugged ? type : ControllerType::NotConnected, eject);
		}

		pad->SetAxisScale(
			si.GetFloatValue(section.c_str(), "Deadzone", 0.0f), si.GetFloatValue(section.c_str(), "AxisScale", 1.33f));
		pad->SetButtonDeadzone(si.GetFloatValue(section.c_str(), "ButtonDeadzone", 0.0f));
		if (info && info->vibration_caps != VibrationCapabilities::NoVibration)
		{
			// Each scale acts on the motor it names, in the loader and the models alike.
			pad->SetVibrationScale(PadDualshock2::LARGE_MOTOR, si.GetFloatValue(section.c_str(), "LargeMotorScale", 1.0f));
			pad->SetVibrationScale(PadDualshock2::SMALL_MOTOR, si.GetFloatValue(section.c_str(), "SmallMotorScale", 1.0f));
		}
		// An absent modifier takes the settings table's default, so that the screens and the pad agree.
		pad->SetPressureModifier(si.GetFloatValue(section.c_str(), "PressureModifier", 0.5f));
		const int invert_l = si.GetIntValue(section.c_str(), "InvertL", 0);
		const int invert_r = si.GetIntValue(section.c_str(), "InvertR", 0);
		// Bit 0 inverts X and bit 1 inverts Y, so 2 inverts only Y and 3 inverts both.
		pad->SetAnalogInvertL((invert_l & 1) != 0, (invert_l & 2) != 0);
		pad->SetAnalogInvertR((invert_r & 1) != 0, (invert_r & 2) != 0);

		LoadMacroButtonConfig(si, i, info, section);
	}

	// Stored after the loop, since every position compares against the flags of the previous load.
	Internal::MultitapLastState() = {mtap1, mtap2};
}
