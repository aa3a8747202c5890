// Services of the machine's units that the VM manager drives from outside the units: the forgetting
// of write-protected RAM blocks on reset and state load. And the pads as the input overlay reads
// them, through the table installed here as the program starts: a program that resets machines links
// this unit, and with it the table.
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/config/Config.h"
#include "wexlo/ImGui/ImGuiOverlays.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <cstring>
#include <vector>

void mmap_ResetBlockTracking()
{
	std::memset(m_PageProtectInfo, 0, sizeof(m_PageProtectInfo));
	if (eeMem)
		HostSys::MemProtect(eeMem->Main, Ps2MemSize::ExposedRam, PageProtectionMode().Read().Write());
	vtlb_UpdateFastmemProtection(0, Ps2MemSize::ExposedRam, PageProtectionMode().Read().Write());
}

namespace
{
	bool PadConnected(u32 port)
	{
		return Pad::HasConnectedPad(port);
	}
	const char* PadIcon(u32 port)
	{
		return Pad::GetPad(port)->GetInfo().icon_name;
	}
	std::span<const InputBindingInfo> PadBindings(u32 port)
	{
		const Pad::ControllerInfo& info = Pad::GetPad(port)->GetInfo();
		return {info.bindings, info.num_bindings};
	}
	float PadValue(u32 port, u32 bind)
	{
		return Pad::GetPad(port)->GetEffectiveInput(bind);
	}

	constexpr ImGuiOverlays::InputSources kInputSources = {
		Pad::NUM_CONTROLLER_PORTS, PadConnected, PadIcon, PadBindings, PadValue};

	// A program that links the machine has the overlay read its pads from its start.
	[[maybe_unused]] const bool s_input_sources_installed = (ImGuiOverlays::SetInputSources(&kInputSources), true);
} // namespace
