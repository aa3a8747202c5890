// The bridge's environment configuration read at handle creation: the renderer when the creation
// record leaves it open, floating-point isolation, the Metal hardware profile, the full-mode option
// matrix, field-mode deinterlacing, draw dumps and presentation. The builder reads the variables and
// returns the GS options, the port-knob values, the lines to print and, for an invalid value that
// ends the creation, the failure text; creation applies the result.
#pragma once

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "wexlo/config/Config.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bridge
{

	// The variable lookup; the process environment in the library, a table in tests.
	using EnvLookup = const char* (*)(const char* name, void* ctx);
	const char* ProcessEnvLookup(const char* name, void* ctx);

	struct EnvRequest
	{
		// The creation record's renderer kind; 0 takes it from JXO_WEXLO_GS_RENDERER.
		uint32_t renderer_kind = JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT;
		// JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD or _FULL.
		uint32_t render_mode = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD;
		bool direct_presentation = false;
	};

	// Values of the port knobs (GSJxo...) that creation sets.
	struct EnvKnobs
	{
		uint32_t ofy_from = 0;
		uint32_t ofy_to = 0;
		bool round_sprite_u_only = false;
		bool drop_large_st_triangles = false;
		uint32_t native_blur_block = 0;
		bool sprite_coverage = false;
	};

	struct EnvConfig
	{
		// Empty while the configuration is valid; otherwise the creation fails with this text.
		std::string error;
		// The renderer kind after the environment (1 software, 2 Metal, 3 automatic, or the record's own).
		uint32_t renderer_kind = JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT;
		bool fp_isolation = false;

		WexloConfig::GSOptions options;
		EnvKnobs knobs;

		// The bridge's own flags.
		bool sprite_coverage = false;
		bool dof_log = false;
		bool vsync_requested = false;
		uint64_t fast_forward_field = 0;
		uint8_t display_sync_mode = 1; // 1 FIFO, 2 mailbox
		AspectRatioType aspect_ratio = AspectRatioType::RAuto4_3_3_2;
		float custom_aspect_ratio = 0.0f;

		// Diagnostic lines and warnings, in the order they arose, each ending in a newline; creation
		// writes them to standard error.
		std::vector<std::string> lines;

		bool ok() const { return error.empty(); }
	};

	EnvConfig BuildEnvConfig(const EnvRequest& request, EnvLookup lookup = ProcessEnvLookup, void* ctx = nullptr);

	// Sets every port knob from the configuration.
	void ApplyEnvKnobs(const EnvKnobs& knobs);

} // namespace bridge
