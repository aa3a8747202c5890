// Controller kinds of the eight pad ports and the names the configuration stores them by, and the pad
// each port holds as the overlays read it.
#pragma once

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/Types.h"
#include "wexlo/Input/InputBindingInfo.h"
#include "wexlo/config/EmuFolders.h"

#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

class StateWrapper;

namespace Pad
{
	enum class ControllerType : u8
	{
		NotConnected = 0,
		DualAnalog = 1,
		Guitar = 2,
		ButtonController = 3,
		JogController = 4,
		TwistController = 5,
		Last = TwistController,
	};

	inline constexpr u32 NUM_CONTROLLER_PORTS = 8;

	// Static description of one controller kind; its name is the stored type name. The icon is a
	// glyph text (or null) and the bindings are the inputs the kind reports, in the order its pads
	// give their values; each binding's name is also its key in the port's section. Only the
	// DualAnalog's inputs are listed until the controllers themselves are part of this library.
	struct ControllerInfo
	{
		ControllerType type;
		const char* name;
		const char* icon_name = nullptr;
		const InputBindingInfo* bindings = nullptr;
		u32 num_bindings = 0;
	};

	inline constexpr InputBindingInfo DUALANALOG_BINDINGS[] = {
		{"Up", nullptr, InputBindingInfo::Type::Button, 0}, {"Right", nullptr, InputBindingInfo::Type::Button, 1},
		{"Down", nullptr, InputBindingInfo::Type::Button, 2}, {"Left", nullptr, InputBindingInfo::Type::Button, 3},
		{"Triangle", nullptr, InputBindingInfo::Type::Button, 4}, {"Circle", nullptr, InputBindingInfo::Type::Button, 5},
		{"Cross", nullptr, InputBindingInfo::Type::Button, 6}, {"Square", nullptr, InputBindingInfo::Type::Button, 7},
		{"Select", nullptr, InputBindingInfo::Type::Button, 8}, {"Start", nullptr, InputBindingInfo::Type::Button, 9},
		{"L1", nullptr, InputBindingInfo::Type::Button, 10}, {"L2", nullptr, InputBindingInfo::Type::Button, 11},
		{"R1", nullptr, InputBindingInfo::Type::Button, 12}, {"R2", nullptr, InputBindingInfo::Type::Button, 13},
		{"L3", nullptr, InputBindingInfo::Type::Button, 14}, {"R3", nullptr, InputBindingInfo::Type::Button, 15},
		{"Analog", nullptr, InputBindingInfo::Type::Button, 16}, {"LUp", nullptr, InputBindingInfo::Type::HalfAxis, 17},
		{"LRight", nullptr, InputBindingInfo::Type::HalfAxis, 18}, {"LDown", nullptr, InputBindingInfo::Type::HalfAxis, 19},
		{"LLeft", nullptr, InputBindingInfo::Type::HalfAxis, 20}, {"RUp", nullptr, InputBindingInfo::Type::HalfAxis, 21},
		{"RRight", nullptr, InputBindingInfo::Type::HalfAxis, 22}, {"RDown", nullptr, InputBindingInfo::Type::HalfAxis, 23},
		{"RLeft", nullptr, InputBindingInfo::Type::HalfAxis, 24}, {"LargeMotor", nullptr, InputBindingInfo::Type::Motor, 25},
		{"SmallMotor", nullptr, InputBindingInfo::Type::Motor, 26},
	};

	inline const ControllerInfo* GetControllerInfo(ControllerType type)
	{
		static constexpr ControllerInfo infos[] = {
			{ControllerType::NotConnected, "None"},
			{ControllerType::DualAnalog, "DualAnalog", nullptr, DUALANALOG_BINDINGS, static_cast<u32>(std::size(DUALANALOG_BINDINGS))},
			{ControllerType::Guitar, "Guitar"},
			{ControllerType::ButtonController, "ButtonController"},
			{ControllerType::JogController, "JogController"},
			{ControllerType::TwistController, "TwistController"},
		};
		const unsigned index = static_cast<unsigned>(type);
		return index < std::size(infos) ? &infos[index] : nullptr;
	}

	inline const ControllerInfo* GetControllerInfoByName(std::string_view name)
	{
		for (unsigned i = 0; i <= static_cast<unsigned>(ControllerType::Last); i++)
		{
			const ControllerInfo* info = GetControllerInfo(static_cast<ControllerType>(i));
			if (name == info->name)
				return info;
		}
		return nullptr;
	}

	inline ControllerType GetDefaultPadType(u32 port)
	{
		return port == 0 ? ControllerType::DualAnalog : ControllerType::NotConnected;
	}

	inline std::string GetConfigSection(u32 port)
	{
		return fmt::format("Pad{}", port + 1);
	}

	// The controller kind the port's section names ("Type"; the port's default when absent), null for
	// a name that is no kind.
	inline const ControllerInfo* GetConfigControllerType(const SettingsInterface& si, const std::string& section, u32 port)
	{
		std::string type;
		if (!si.GetStringValue(section.c_str(), "Type", &type))
			type = GetControllerInfo(GetDefaultPadType(port))->name;
		return GetControllerInfoByName(type);
	}

	// The multitap switches of section "Pad" and each port's controller type. Bindings and the
	// controllers' own settings come with the input sources.
	inline void SetDefaultControllerConfig(SettingsInterface& si)
	{
		si.SetBoolValue("Pad", "MultitapPort1", false);
		si.SetBoolValue("Pad", "MultitapPort2", false);
		for (u32 port = 0; port < NUM_CONTROLLER_PORTS; port++)
			si.SetStringValue(GetConfigSection(port).c_str(), "Type", GetControllerInfo(GetDefaultPadType(port))->name);
	}

	// A pad in a port: its kind and the current value of each binding of its kind's list (pressure 0 to
	// 255 for buttons, -1 to 1 for axes).
	class PadBase
	{
	public:
		virtual ~PadBase() = default;
		virtual ControllerType GetType() const = 0;
		virtual const ControllerInfo& GetInfo() const = 0;
		virtual float GetEffectiveInput(u32 index) const = 0;
	};

	namespace Internal
	{
		class NotConnectedPad final : public PadBase
		{
		public:
			ControllerType GetType() const override { return ControllerType::NotConnected; }
			const ControllerInfo& GetInfo() const override { return *GetControllerInfo(ControllerType::NotConnected); }
			float GetEffectiveInput(u32) const override { return 0.0f; }
		};
		inline NotConnectedPad s_not_connected;
		inline std::array<std::atomic<PadBase*>, NUM_CONTROLLER_PORTS> s_pads{};

		// The pad a port holds from now on; null puts the not-connected pad back. No pad is emulated in
		// this library, so every port holds the not-connected pad until one is installed. The caller
		// keeps the pad alive while it is installed.
		inline void SetPad(u32 port, PadBase* pad)
		{
			if (port < NUM_CONTROLLER_PORTS)
				s_pads[port].store(pad, std::memory_order_release);
		}
	} // namespace Internal

	// The pad of port 0 to 7, never null there (an unconnected port holds a not-connected pad); null
	// for any other port.
	inline PadBase* GetPad(u32 port)
	{
		if (port >= NUM_CONTROLLER_PORTS)
			return nullptr;
		PadBase* pad = Internal::s_pads[port].load(std::memory_order_acquire);
		return pad ? pad : &Internal::s_not_connected;
	}

	inline bool HasConnectedPad(u32 port)
	{
		return port < NUM_CONTROLLER_PORTS && GetPad(port)->GetType() != ControllerType::NotConnected;
	}

	// The pads' start and stop around a VM (wexlo/emu/MachineUnits.cpp): no pad is emulated yet, so
	// starting succeeds and stopping does nothing.
	bool Initialize();
	void Shutdown();

	// The pads' configuration from the settings, and the macro buttons' per-frame update
	// (wexlo/emu/MachineUnits.cpp): no pad is emulated yet, so both do nothing.
	void LoadConfig(const SettingsInterface& si);
	void UpdateMacroButtons();

	// The pads' state stream ("PAD" marker). No pad is emulated yet: the stream holds the pads' small
	// record (wexlo/SaveStateComponents.cpp).
	bool Freeze(StateWrapper& sw);

	// The file titles of the "*.ini" files of the input-profiles folder, in the order the folder's search
	// gives them.
	inline std::vector<std::string> GetInputProfileNames()
	{
		FileSystem::FindResultsArray files;
		FileSystem::FindFiles(EmuFolders::InputProfiles.c_str(), "*.ini",
			FINDFILES_FILES | FINDFILES_HIDDEN | FINDFILES_RELATIVE_NAMES, &files);
		std::vector<std::string> names;
		names.reserve(files.size());
		for (const FILESYSTEM_FIND_DATA& file : files)
			names.emplace_back(Path::GetFileTitle(file.file_name));
		return names;
	}

	// No hotkeys are bound until the input sources exist.
	inline void SetDefaultHotkeyConfig(SettingsInterface&) {}
} // namespace Pad
