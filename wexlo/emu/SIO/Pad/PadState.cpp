// The pads of the machine's eight positions: the pads made for them, host input for one pad, and
// the pads' save-state block.
#include "wexlo/emu/SIO/Pad/PadInternal.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"
#include "wexlo/emu/SIO/Pad/PadGuitar.h"
#include "wexlo/emu/SIO/Pad/PadJogcon.h"
#include "wexlo/emu/SIO/Pad/PadNegcon.h"
#include "wexlo/emu/SIO/Pad/PadNotConnected.h"
#include "wexlo/emu/SIO/Pad/PadPopn.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <vector>

namespace
{
	constexpr const char* ICON_GAMEPAD = "\uF11B";

	std::unique_ptr<Pad::Internal::MacroSet> s_macro_buttons = std::make_unique<Pad::Internal::MacroSet>();
	std::array<bool, 2> s_mtap_last_state{};

	std::unique_ptr<PadBase> MakePad(u32 pad, Pad::ControllerType type, u64 ejectCountdown)
	{
		const u8 index = static_cast<u8>(pad);
		switch (type)
		{
			case Pad::ControllerType::DualShock2: return std::make_unique<PadDualshock2>(index, ejectCountdown);
			case Pad::ControllerType::Guitar: return std::make_unique<PadGuitar>(index, ejectCountdown);
			case Pad::ControllerType::Jogcon: return std::make_unique<PadJogcon>(index, ejectCountdown);
			case Pad::ControllerType::NeGcon: return std::make_unique<PadNegcon>(index, ejectCountdown);
			case Pad::ControllerType::Popn: return std::make_unique<PadPopn>(index, ejectCountdown);
			default: return std::make_unique<PadNotConnected>(index, ejectCountdown);
		}
	}

	const char* LocalizedTypeName(u8 type)
	{
		const Pad::ControllerInfo* info = Pad::GetControllerInfo(static_cast<Pad::ControllerType>(type));
		return info ? info->GetLocalizedName() : "UNKNOWN";
	}
} // namespace

Pad::Internal::MacroSet& Pad::Internal::MacroButtons()
{
	return *s_macro_buttons;
}

void Pad::Internal::ResetMacroButtons()
{
	s_macro_buttons = std::make_unique<MacroSet>();
}

std::array<bool, 2>& Pad::Internal::MultitapLastState()
{
	return s_mtap_last_state;
}

void Pad::Internal::ResetPads()
{
	for (u32 i = 0; i < NUM_CONTROLLER_PORTS; i++)
		Pad::Internal::Controllers()[i] = std::make_unique<PadNotConnected>(static_cast<u8>(i), 0);
}

void Pad::Internal::ApplyMacro(u32 pad, const MacroButton& mb)
{
	for (const u32 index : mb.inputIndices)
		Pad::Internal::Controllers()[pad]->Set(index, mb.outputOn ? mb.pressure : 0.0f);
}

PadBase* Pad::Internal::CreatePad(u32 pad, ControllerType type, u64 ejectCountdown)
{
	std::unique_ptr<PadBase> instance = MakePad(pad, type, ejectCountdown);
	PadBase* result = instance.get();
	SetPad(pad, std::move(instance));
	return result;
}

void Pad::Internal::SetPad(u32 pad, std::unique_ptr<PadBase> instance)
{
	if (pad >= NUM_CONTROLLER_PORTS)
		return;
	Pad::Internal::Controllers()[pad] =
		instance ? std::move(instance) : std::make_unique<PadNotConnected>(static_cast<u8>(pad), 0);
}

const std::array<Pad::MacroButton, Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER>& Pad::Internal::GetMacroButtons(u32 pad)
{
	return (*s_macro_buttons)[pad];
}

bool Pad::HasConnectedPad(u32 pad)
{
	return pad < NUM_CONTROLLER_PORTS && Pad::Internal::Controllers()[pad]->GetType() != ControllerType::NotConnected;
}

void Pad::SetControllerState(u32 pad, u32 bind_index, float value)
{
	if (pad < NUM_CONTROLLER_PORTS)
		Pad::Internal::Controllers()[pad]->Set(bind_index, value);
}

namespace
{
	bool SavePads(StateWrapper& sw)
	{
		if (!sw.DoMarker("PAD"))
			return false;
		for (u32 i = 0; i < Pad::NUM_CONTROLLER_PORTS; i++)
		{
			u8 type = static_cast<u8>(Pad::Internal::Controllers()[i]->GetType());
			sw.Do(&type);
			if (sw.HasError() || !Pad::Internal::Controllers()[i]->Freeze(sw))
				return false;
		}
		return !sw.HasError();
	}

	// Reads every position; the positions whose saved type differs from their pad's are listed, for
	// their pads to be plugged in again once the whole block has been read.
	bool LoadPads(StateWrapper& sw, std::vector<std::pair<u32, u8>>* replug)
	{
		if (!sw.DoMarker("PAD"))
			return false;
		for (u32 i = 0; i < Pad::NUM_CONTROLLER_PORTS; i++)
		{
			u8 type = 0;
			sw.Do(&type);
			if (sw.HasError())
				return false;
			PadBase* pad = Pad::Internal::Controllers()[i].get();
			if (type == static_cast<u8>(pad->GetType()))
			{
				if (!pad->Freeze(sw))
					return false;
				continue;
			}
			// The saved pad's state is read through a pad of its type, so that the positions after it
			// are read from the right place.
			const std::unique_ptr<PadBase> saved = MakePad(i, static_cast<Pad::ControllerType>(type), 0);
			if (!saved->Freeze(sw))
				return false;
			replug->emplace_back(i, type);
		}
		return !sw.HasError();
	}
} // namespace

bool Pad::Freeze(StateWrapper& sw)
{
	if (sw.IsWriting())
		return SavePads(sw);

	// A block that fails part way must not leave the pads before the failure changed: their states
	// are kept aside and put back.
	StateWrapper::VectorMemoryStream kept_stream;
	StateWrapper kept(&kept_stream, StateWrapper::Mode::Write, sw.GetVersion());
	SavePads(kept);

	std::vector<std::pair<u32, u8>> replug;
	if (!LoadPads(sw, &replug))
	{
		Console.Error("PAD state is invalid! Leaving the current state in place.");
		const std::vector<u8>& bytes = kept_stream.GetBuffer();
		StateWrapper::ReadOnlyMemoryStream restore_stream(bytes.data(), static_cast<u32>(bytes.size()));
		StateWrapper restore(&restore_stream, StateWrapper::Mode::Read, sw.GetVersion());
		std::vector<std::pair<u32, u8>> none;
		LoadPads(restore, &none);
		return false;
	}

	for (const auto& [i, type] : replug)
	{
		const ControllerType current = Pad::Internal::Controllers()[i]->GetType();
		const auto [port, slot] = sioConvertPadToPortAndSlot(i);
		const char* current_name = LocalizedTypeName(static_cast<u8>(current));
		const char* saved_name = LocalizedTypeName(type);
		Host::AddIconOSDMessage(fmt::format("UnfreezePad{}Changed", i), ICON_GAMEPAD,
			fmt::format(
				fmt::runtime(Host::TranslateToStringView("Pad",
					"Controller port {0}, slot {1} has a {2} connected, but the save state has a {3}.\nEjecting {2} and replacing it with {3}.")),
				port, slot, current_name, saved_name),
			2.0f);
		// The configured pad is plugged in again, as if new: the game sees it leave and come back.
		Internal::CreatePad(i, current, Internal::EJECT_TICKS);
	}
	return true;
}
