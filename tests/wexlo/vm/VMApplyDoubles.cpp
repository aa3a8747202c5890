#include "tests/wexlo/vm/VMSettingsDoubles.h"

#include "tests/wexlo/vm/VMDoubles.h"

#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/mtgs/ZADA.h"
#include "tests/wexlo/vm/VMUnitDoubles.h"
#include "platform/discord_rpc.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/VMManager.h"
#include "wexlo/gamedb/GameDatabase.h"
#include "wexlo/emu/EE/vtlb.h"

#include <fmt/format.h>

namespace
{
	const char* Flag(bool value)
	{
		return value ? "true" : "false";
	}
	// Finds the label by the interface's address. One that the test has not put in
	// g_settings_names prints as "?", so the map has to be filled before the call under test.
	std::string Name(const SettingsInterface& si)
	{
		const auto it = vm_test::g_settings_names.find(&si);
		return it != vm_test::g_settings_names.end() ? it->second : "?";
	}
} // namespace

using vm_test::g_log;

void ZADA::ApplySettings()
{
	g_log.Add("ZADA::ApplySettings");
}
void ZADA::RunOnGSThread(std::function<void()> func)
{
	g_log.Add("ZADA::RunOnGSThread");
	// Parked rather than run, so whatever the job captured must still be alive when a test drains
	// the queue. VMManagerDoubles.cpp defines this same function but runs the job at once, so one
	// program can link only one of the two.
	vm_test::g_gs_queue.push_back(std::move(func));
}
void SPU2::CheckForConfigChanges(const WexloConfig&)
{
	g_log.Add("SPU2::CheckForConfigChanges");
}
void DEV9CheckChanges(const WexloConfig&)
{
	g_log.Add("DEV9CheckChanges");
}
void USB::CheckForConfigChanges(const WexloConfig&)
{
	g_log.Add("USB::CheckForConfigChanges");
}
void AutoEject::Set(u32 port, u32 slot)
{
	g_log.Add(fmt::format("AutoEject::Set({},{})", port, slot));
}
void AutoEject::SetAll()
{
	g_log.Add("AutoEject::SetAll");
}
void UpdateVSyncRate(bool reset)
{
	g_log.Add(std::string("UpdateVSyncRate(") + Flag(reset) + ")");
}
// The counters' frame count, which the input recording's poll reads.
u64 g_FrameCount = 0;
void vtlb_ResetFastmem()
{
	g_log.Add("vtlb_ResetFastmem");
}
void Achievements::UpdateSettings(const WexloConfig::AchievementsOptions&)
{
	g_log.Add("Achievements::UpdateSettings");
}
void Host::CheckForSettingsChanges()
{
	g_log.Add("Host::CheckForSettingsChanges");
}
void Discord_Initialize(const char*, DiscordEventHandlers*, int, const char*)
{
	g_log.Add("Discord_Initialize");
}
void Discord_ClearPresence()
{
	g_log.Add("Discord_ClearPresence");
}
void Discord_Shutdown()
{
	g_log.Add("Discord_Shutdown");
}
void VMManager::UpdateDiscordPresence(bool new_session)
{
	g_log.Add(std::string("VMManager::UpdateDiscordPresence(") + Flag(new_session) + ")");
}
void VMManager::WarnAboutUnsafeSettings()
{
	g_log.Add("VMManager::WarnAboutUnsafeSettings");
}
void VMManager::Internal::ClearCPUExecutionCaches()
{
	g_log.Add("ClearCPUExecutionCaches");
}
u64 VMManager::Internal::GetEEFpControlWord()
{
	// Reading the control word leaves no log entry, so it does not disturb an expected sequence.
	return 0x1F80;
}
void Pad::LoadConfig(const SettingsInterface& si)
{
	g_log.Add("Pad::LoadConfig(" + Name(si) + ")");
}
void InputManager::ReloadSources(SettingsInterface& si, std::unique_lock<std::mutex>& lock)
{
	// The lock's state is recorded as it was on entry, and the lock is left as it came.
	g_log.Add(fmt::format("InputManager::ReloadSources({},{})", Name(si), lock.owns_lock() ? "locked" : "unlocked"));
}
void InputManager::ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_binding_si,
	bool is_binding_profile, bool is_hotkey_profile)
{
	// Whether the input layer is in the stack while the bindings are read.
	const SettingsInterface* layer = Host::Internal::GetInputSettingsLayer();
	// With one interface registered as "base" and no input layer, the entry ends in
	// "(base,base,base,false,false) layer=none". A layer that is set but not registered shows as
	// "layer=?".
	g_log.Add(fmt::format("InputManager::ReloadBindings({},{},{},{},{}) layer={}", Name(si), Name(binding_si),
		Name(hotkey_binding_si), Flag(is_binding_profile), Flag(is_hotkey_profile), layer ? Name(*layer) : "none"));
}
void Patch::ApplyPatchSettingOverrides()
{
	g_log.Add("Patch::ApplyPatchSettingOverrides");
}
bool Patch::ReloadPatchAffectingOptions()
{
	return vm_test::g_patches_affect_options;
}
void GSTextureReplacements::ReloadReplacementMap()
{
	g_log.Add("GSTextureReplacements::ReloadReplacementMap");
}
void GSEndCapture()
{
	g_log.Add("GSEndCapture");
}
void GameDatabaseSchema::GameEntry::applyGameFixes(WexloConfig& config, bool apply) const
{
	g_log.Add(std::string("applyGameFixes(") + Flag(apply) + ")");
	// Clearing the fix bits makes the effect of `apply` visible in the configuration. With false
	// the bits stay as they were and only the log entry tells of the call.
	if (apply)
		config.Gamefixes.bitset = 0;
}
void GameDatabaseSchema::GameEntry::applyGSHardwareFixes(WexloConfig::GSOptions&) const
{
	g_log.Add("applyGSHardwareFixes");
}
