// The device kinds the settings store: the pad ports' controller kinds by their stored names, the USB
// ports' device-type registry (wexlo/config/USBRegistry.h), the memory cards' kinds and their slot
// numbering. The machine's units that emulate the devices describe them further (wexlo/emu/SIO,
// wexlo/emu/USB); the configuration needs only what it reads and writes.
#pragma once

#include "common/Types.h"
#include "wexlo/config/USBRegistry.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

// The card kind of a slot; the values belong to the memory-card code.
enum MemoryCardType : u32
{
	MemoryCardType_Empty = 0,
	MemoryCardType_File = 1,
	MemoryCardType_Folder = 2,
};

// Memory-card slot numbering: the two ports (slots 0 and 1) and the six multitap slots (2 to 7).
inline bool FileMcd_IsMultitapSlot(u32 slot)
{
	return slot > 1;
}

inline u32 FileMcd_GetMtapPort(u32 slot)
{
	static constexpr u32 ports[8] = {0, 1, 0, 0, 0, 1, 1, 1};
	return ports[slot & 7];
}

inline u32 FileMcd_GetMtapSlot(u32 slot)
{
	static constexpr u32 slots[8] = {0, 0, 1, 2, 3, 1, 2, 3};
	return slots[slot & 7];
}

// The slot (entry index) of a port's multitap slot: slot 0 is the port's own, the others follow in
// the multitap ranges above.
inline u32 FileMcd_ConvertToSlot(u32 port, u32 slot)
{
	if (slot == 0)
		return port;
	return port == 0 ? slot + 1 : slot + 4;
}

inline std::string FileMcd_GetDefaultName(u32 slot)
{
	if (FileMcd_IsMultitapSlot(slot))
		return fmt::format("Mcd-Multitap{}-Slot{:02}.ps2", FileMcd_GetMtapPort(slot) + 1, FileMcd_GetMtapSlot(slot) + 1);
	return fmt::format("Mcd{:03}.ps2", slot + 1);
}

namespace Pad
{
	enum class ControllerType : u8
	{
		NotConnected = 0,
		DualShock2 = 1,
		Guitar = 2,
		Jogcon = 3,
		NeGcon = 4,
		Popn = 5,
		Last = Popn,
	};

	inline constexpr u32 NUM_CONTROLLER_PORTS = 8;

	namespace Internal
	{
		// The stored name of each kind, indexed by its ControllerType value.
		inline constexpr const char* CONTROLLER_TYPE_NAMES[] = {"None", "DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"};
		static_assert(std::size(CONTROLLER_TYPE_NAMES) == static_cast<size_t>(ControllerType::Last) + 1);
	} // namespace Internal

	// Null for a value that names no kind.
	inline const char* GetControllerTypeName(ControllerType type)
	{
		const size_t index = static_cast<size_t>(type);
		return index < std::size(Internal::CONTROLLER_TYPE_NAMES) ? Internal::CONTROLLER_TYPE_NAMES[index] : nullptr;
	}

	// Exact, case-sensitive match of a stored type name; nothing for a name that is no kind.
	inline std::optional<ControllerType> GetControllerTypeByName(std::string_view name)
	{
		for (size_t i = 0; i < std::size(Internal::CONTROLLER_TYPE_NAMES); i++)
		{
			if (name == Internal::CONTROLLER_TYPE_NAMES[i])
				return static_cast<ControllerType>(i);
		}
		return std::nullopt;
	}

	inline ControllerType GetDefaultPadType(u32 port)
	{
		return port == 0 ? ControllerType::DualShock2 : ControllerType::NotConnected;
	}

	inline std::string GetConfigSection(u32 port)
	{
		return fmt::format("Pad{}", port + 1);
	}
} // namespace Pad
