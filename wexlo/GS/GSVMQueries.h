// What the GS, its renderers, its overlays and its thread ask of the VM manager, which lives above
// them: the VM's state and speed, the running disc's identity, the presentation the limiter wants,
// the save-state slots' files and the reports of failed loads and saves. The VM manager installs its
// answers as the program starts; without them the GS sees no VM (no disc, not paused, speed 0,
// presentation as configured, no save states, the video mode unknown and progressive).
#pragma once

#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GSVMQueries
{
	bool (*has_valid_vm)();
	bool (*is_paused)();
	float (*target_speed)();
	bool (*is_target_speed_adjusted_to_host)();
	std::string (*disc_serial)();
	u32 (*disc_crc)();
	std::string (*title)(bool prefer_english);
	GSVSyncMode (*effective_vsync_mode)();
	bool (*should_allow_present_throttle)();
	// The processors the software renderer's workers may be pinned to.
	const std::vector<u32>& (*software_renderer_processor_list)();
	// A slot's save-state file ("" for a game without slots) and the screenshot stored in one.
	std::string (*save_state_file_name)(std::string_view serial, u32 crc, s32 slot, bool backup);
	bool (*read_save_state_screenshot)(const std::string& path, u32* width, u32* height, std::vector<u32>* pixels);
	// The on-screen reports of a failed load or save, where no dialog can show them.
	void (*report_state_load_error)(const std::string& message, std::optional<s32> slot, bool backup);
	void (*report_state_save_error)(const std::string& message, std::optional<s32> slot);
	// The names of the emulated video mode ("NTSC", "PAL", ... or "Unknown") and of its scan
	// ("Progressive", "Interlaced (Field)" or "Interlaced (Frame)"), as the machine's counters report them.
	const char* (*video_mode_name)();
	const char* (*interlace_mode_name)();
	// The emulated video mode's vertical frequency in Hz.
	double (*vertical_frequency)();
};

// Installs the answers (null: back to those without a VM manager). The table must outlive its use.
void GSSetVMQueries(const GSVMQueries* queries);
const GSVMQueries& GSGetVMQueries();
