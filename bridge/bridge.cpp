// Entry points of the bridge's C interface: creation and destruction, GIF submission, read-back and
// local-memory calls, field end, resize, snapshots, captures and statistics.
#include "bridge/jxo_wexlo_gs_bridge.h"

#include "bridge/BridgeEnvironment.h"
#include "bridge/BridgeHandle.h"
#include "bridge/BridgeHost.h"
#include "bridge/Gate4GsObserverV1.h"
#include "bridge/HudScaleV1.h"
#include "bridge/HudStatsV1.h"
#include "bridge/BridgeOverlay.h"
#include "bridge/BridgeRenderers.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "platform/fp_control.h"
#include "platform/metal/QuartzCore.h"
#include "platform/sanitized_build.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/config/Host.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/VMManager.h"
#include "common/Fnv1a.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

	using jxo::platform::FpControlScope;
	using jxo::platform::kFpControlDefault;

	// 4 MiB, the whole of GS local memory. Snapshot and restore take exactly this size; a
	// local-memory read takes from 1 byte up to it.
	constexpr uint32_t kLocalMemoryBytes = 4194304;
	// The FIELD bit of CSR, 0x2000. Vsync writes the caller's parity into it and derives the GS
	// field number from it.
	constexpr uint32_t kCsrFieldBit = 1u << 13;

	// The thread's floating-point control register in its default state for the scope, when isolation is
	// on; restored on every exit.
	class Isolation
	{
	public:
		// With isolation off the optional stays empty, so the register is neither changed on entry
		// nor written back on exit.
		explicit Isolation(bool on)
		{
			if (on)
				m_scope.emplace(kFpControlDefault);
		}

	private:
		std::optional<FpControlScope> m_scope;
	};

	// Wording for the log lines; every mode other than FIFO and Mailbox, Disabled included, reads
	// as off.
	const char* SyncModeWord(GSVSyncMode mode)
	{
		switch (mode)
		{
			case GSVSyncMode::FIFO: return "FIFO";
			case GSVSyncMode::Mailbox: return "Mailbox";
			default: return "off";
		}
	}

	// Sets the mode when asked; a mailbox request that the device presents as FIFO turns vsync off.
	void ApplyDisplaySync(GSVSyncMode mode, bool set)
	{
		// Creation passes false because GSopen has already been given the mode and only the
		// mailbox check below is left to do. The end of a fast-forward passes true, since the GS
		// was opened with vsync disabled.
		if (set)
			GSSetVSyncMode(mode, false);
		// Compares what was asked with what the device reports, so a plain FIFO request that is
		// presented as FIFO is left alone.
		if (mode == GSVSyncMode::Mailbox && g_gs_device && g_gs_device->GetVSyncMode() == GSVSyncMode::FIFO)
		{
			GSSetVSyncMode(GSVSyncMode::Disabled, false);
			std::fprintf(stderr,
				"[wexlo-gs-bridge] presentation vsync: no mailbox present mode on this device; presenting without display sync\n");
		}
	}

	// Looks up the address of this very function, so dladdr names the library image that holds the
	// bridge rather than the host program. realpath resolves links, so the directory is that of
	// the real file. An empty string means the lookup failed.
	std::string GetBridgeDirectory()
	{
		Dl_info info{};
		if (!::dladdr(reinterpret_cast<void*>(&GetBridgeDirectory), &info) || !info.dli_fname)
			return std::string();
		char* real = ::realpath(info.dli_fname, nullptr);
		if (!real)
			return std::string();
		// Copied before the free, because realpath allocates its result with malloc and the caller
		// owns it.
		const std::string path(real);
		std::free(real);
		return std::string(Path::GetDirectory(path));
	}

	// These three belong to the process, not to a handle: later bridges reuse them, and destroying
	// a bridge leaves them in place. The settings object is handed to Host by pointer, so it must
	// not be freed while that layer is installed.
	MemorySettingsInterface* s_base_settings = nullptr;
	bool s_base_settings_ready = false;
	std::pair<const u8*, size_t> s_overlay_font{nullptr, 0};

	// Prepares the process once: folders, hardware checks, the base settings layer with its
	// defaults, startup settings, then the overlay font. Any failure returns false with a message
	// and leaves the ready flag unset, so the next creation runs all the steps again, reusing only
	// the settings object.
	bool InitializeWexloBaseSettings(std::string& error)
	{
		if (s_base_settings_ready)
			return true;
		if (!s_base_settings)
			s_base_settings = new MemorySettingsInterface();

		jxo_wexlo_gs_bridge_initialize_host_console();
		EmuFolders::SetAppRoot();

		const std::string directory = GetBridgeDirectory();
		const std::string resources = directory.empty() ? std::string() : Path::Combine(directory, "resources");
		// The resources directory must lie beside the library itself; an empty name means the
		// library's own location could not be found.
		if (resources.empty() || !FileSystem::DirectoryExists(resources.c_str()))
		{
			error = "WEXLO resources directory is unavailable beside the verified bridge";
			return false;
		}
		EmuFolders::Resources = Path::Canonicalize(resources);
		if (!FileSystem::DirectoryExists(EmuFolders::Resources.c_str()) || !EmuFolders::SetDataDirectory(nullptr))
		{
			error = "WEXLO resources/data directory setup failed";
			return false;
		}
		EmuFolders::UserResources = EmuFolders::Resources;

		const char* check_error = nullptr;
		if (!VMManager::PerformEarlyHardwareChecks(&check_error))
		{
			error = check_error ? check_error : "WEXLO early hardware checks failed";
			return false;
		}

		// The layer is installed first, then filled with defaults, and the startup settings are
		// loaded last, once there are values in the layer.
		Host::Internal::SetBaseSettingsLayer(s_base_settings);
		VMManager::SetDefaultSettings(*s_base_settings, true, true, true, true, true);
		VMManager::Internal::LoadStartupSettings();

		const std::string font = EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf");
		s_overlay_font = FileSystem::MapBinaryFileForRead(font.c_str());
		if (!s_overlay_font.first || s_overlay_font.second == 0)
		{
			error = "WEXLO resource font is unavailable: " + font;
			return false;
		}
		ImGuiManager::FontInfo overlay_font;
		// The span only refers to the mapped bytes and copies nothing, which is why the mapping is
		// held in a static and not released after this function.
		overlay_font.data = std::span<const u8>(s_overlay_font.first, s_overlay_font.second);
		std::vector<ImGuiManager::FontInfo> fonts;
		fonts.push_back(std::move(overlay_font));
		ImGuiManager::SetFonts(std::move(fonts));

		// Set only here, after the last step that can fail, so the early return at the top stands
		// for a complete setup.
		s_base_settings_ready = true;
		return true;
	}

	// One requestable renderer: the type given to GSopen, the mask of render modes it accepts, the
	// kind and name reported in the capabilities, and the short word used in log lines and
	// messages.
	struct Renderer
	{
		GSRendererType type;
		uint32_t modes;
		uint32_t kind;
		const char* name;
		const char* word;
	};

	// Covers both a null handle and one whose creation did not finish, since Create sets the flag
	// as one of its last steps. The entry points below call it before they touch the GS.
	bool IsOpen(const JxoWexloGsBridge* bridge)
	{
		return bridge && bridge->open;
	}

	// Lends the bridge's own pixels without copying. The pointer holds until the next snapshot or
	// capture replaces the vector, or the bridge is destroyed. The stride is in bytes, four per
	// pixel: a width of 640 gives 2560.
	void FillFrame(const JxoWexloGsBridge* bridge, JxoWexloGsBridgeFrame* frame)
	{
		frame->width = bridge->frame_width;
		frame->height = bridge->frame_height;
		frame->stride = bridge->frame_width * 4;
		frame->pixels = bridge->frame_pixels.data();
		frame->sequence = bridge->frame_sequence;
	}

	// Makes an all-zero picture, alpha included, at the last known size; a dimension that is still
	// zero becomes 640 or 448. The sequence advances as for a real frame, but real_frame_seen is
	// left alone, which Snapshot relies on for its fallback.
	void BlankFrame(JxoWexloGsBridge* bridge)
	{
		if (bridge->frame_width == 0)
			bridge->frame_width = 640;
		if (bridge->frame_height == 0)
			bridge->frame_height = 448;
		bridge->frame_pixels.assign(static_cast<size_t>(bridge->frame_width) * bridge->frame_height, 0);
		bridge->frame_sequence++;
	}

	// With direct presentation the GS does the counting, so the figure is fetched and the
	// statistics are brought up to date on the way. Otherwise the count is the one Vsync raises
	// for each displayed field.
	uint64_t CurrentPresentCount(JxoWexloGsBridge* bridge)
	{
		if (bridge->direct_presentation)
		{
			bridge->stats.presented = GSJxoGetDirectPresentCount();
			bridge->stats.direct_gpu = bridge->stats.presented;
		}
		return bridge->stats.presented;
	}

	const char* Env(const char* name)
	{
		return std::getenv(name);
	}

	// Reads the finished field back into the bridge and lends it to the caller. A disabled display
	// gives a blank frame without a readback, and so does a Metal renderer that has not yet
	// produced a picture; any other failed readback is an error.
	int Snapshot(JxoWexloGsBridge* bridge, JxoWexloGsBridgeFrame* frame, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge) || !frame || frame->size < JXO_WEXLO_GS_BRIDGE_FRAME_SIZE)
		{
			SetError(err, err_size, "bridge/frame is null or frame struct is too small");
			return 0;
		}
		const char* diag_value = Env("JXO_WEXLO_GS_DIAG");
		// Unset, empty and "0" mean no diagnostics. "verbose" satisfies this test as well, so it
		// adds the begin and end lines to the ordinary ones.
		const bool diag = diag_value && diag_value[0] && std::strcmp(diag_value, "0") != 0;
		const bool verbose = diag_value && std::strcmp(diag_value, "verbose") == 0;

		// Answered before the counters below, so a blank frame for a disabled display is not
		// counted as a readback.
		if (!bridge->display_enabled)
		{
			BlankFrame(bridge);
			FillFrame(bridge, frame);
			return 1;
		}
		if (verbose)
			std::fprintf(stderr, "[wexlo-gs-bridge:vsync] snapshot begin %ux%u\n", bridge->frame_width, bridge->frame_height);

		bridge->stats.sync_readbacks++;
		if (bridge->metal)
			bridge->stats.cpu_waits++;
		// Direct presentation shows frames without copying them back, so a readback outside a
		// capture is counted separately.
		if (bridge->direct_presentation && !bridge->capture_in_progress)
			bridge->stats.unexpected_readbacks++;

		// Evaluated once per process, so changing the variable later has no effect, unlike the
		// diagnostic variable above. Unset or any value not beginning with 0 selects the internal
		// picture.
		static const bool s_internal = []
		{
			const char* v = Env("JXO_WEXLO_GS_SNAPSHOT_INTERNAL");
			return !v || v[0] != '0';
		}();
		u32 width = 0, height = 0;
		std::vector<u32> pixels;
		bool ok;
		{
			Isolation isolation(bridge->fp_isolation);
			// The internal variant passes zero for both sizes, the other asks for the bridge's
			// current frame size. In both cases the size that counts is the one returned in width
			// and height.
			ok = s_internal
				? GSSaveSnapshotToMemory(0, 0, false, true, &width, &height, &pixels)
				: GSSaveSnapshotToMemory(bridge->frame_width, bridge->frame_height, false, false, &width, &height, &pixels);
		}
		if (ok)
		{
			if (verbose)
				std::fprintf(stderr, "[wexlo-gs-bridge:vsync] snapshot end %ux%u pixels=%zu\n", width, height, pixels.size());
			// The returned size replaces the configured one, so a later blank frame, or a later
			// sized request, uses the dimensions of this picture.
			bridge->frame_width = width;
			bridge->frame_height = height;
			bridge->frame_pixels = std::move(pixels);
			bridge->real_frame_seen = true;
			bridge->frame_sequence++;
			// The sequence was raised just above, so the lines appear for frames 1 and 2 and then
			// for each multiple of 60.
			if (diag && (bridge->frame_sequence < 3 || bridge->frame_sequence % 60 == 0))
			{
				uint64_t hash = 0x14650FB0739D0383ull;
				size_t nonzero = 0;
				for (const uint32_t p : bridge->frame_pixels)
				{
					// The hash takes the whole pixel, the counter only the low 24 bits: a pixel of
					// 0xFF000000 changes the hash but counts as zero.
					hash = Fnv1a::Step64(hash, p);
					nonzero += (p & 0x00FFFFFF) != 0;
				}
				std::fprintf(stderr, "[wexlo-gs-bridge:frame] seq=%llu field=%llu size=%ux%u rgb-nonzero=%zu hash=%016llx\n",
					static_cast<unsigned long long>(bridge->frame_sequence), static_cast<unsigned long long>(bridge->last_field),
					width, height, nonzero, static_cast<unsigned long long>(hash));
			}
			FillFrame(bridge, frame);
			return 1;
		}
		// Tolerated only until the first real frame. After that a failed readback is reported,
		// since blanking it would hide the loss of a picture that had been there.
		if (bridge->metal && !bridge->real_frame_seen)
		{
			BlankFrame(bridge);
			if (diag)
				std::fprintf(stderr, "[wexlo-gs-bridge:snapshot] fallback=blank reason=no-target field=%llu\n",
					static_cast<unsigned long long>(bridge->last_field));
			FillFrame(bridge, frame);
			return 1;
		}
		SetError(err, err_size, "WEXLO failed to snapshot the completed GS field");
		return 0;
	}

	// Undoes a creation that stops part way, by a refusal or by a throw from below, so that nothing of
	// it stays behind and a later creation starts clean. Released by clearing `bridge`.
	struct CreateRollback
	{
		// The handle to free if creation does not complete; null turns the destructor into a
		// no-op.
		JxoWexloGsBridge* bridge;
		bool surface_published = false;
		bool gs_open = false;

		~CreateRollback()
		{
			if (!bridge)
				return;
			// The order matters: the GS closes first because it may still use the published
			// surface and was given the address of the bridge's registers, then the surface is
			// withdrawn, and the handle is freed last. The close is guarded because an exception
			// leaving a destructor during unwinding ends the process.
			if (gs_open)
			{
				Isolation isolation(bridge->fp_isolation);
				Guarded("create", [] { GSclose(); });
			}
			if (surface_published)
				jxo_wexlo_gs_bridge_clear_native_surface();
			delete bridge;
		}
	};

	// Checks the records, settles the renderer, prepares the process, then builds the handle,
	// publishes the surface and opens the GS. Refusals before the allocation simply return null;
	// later ones go through the rollback. A null config is allowed and means the environment's
	// renderer, field mode and no direct presentation; the capabilities record is required.
	JxoWexloGsBridge* Create(
		const JxoWexloGsBridgeConfig* config, JxoWexloGsBridgeCapabilities* caps, char* err, uint32_t err_size)
	{
		// The size fields tell which layout the caller was built with; a shorter record is refused
		// before anything beyond its size is used.
		if (!caps || caps->size < JXO_WEXLO_GS_BRIDGE_CAPABILITIES_SIZE)
		{
			SetError(err, err_size, "bridge capabilities output is too small");
			return nullptr;
		}
		if (config && config->size < JXO_WEXLO_GS_BRIDGE_CONFIG_SIZE)
		{
			SetError(err, err_size, "bridge config is too small (%u, expected %zu)", config->size,
				static_cast<size_t>(JXO_WEXLO_GS_BRIDGE_CONFIG_SIZE));
			return nullptr;
		}

		// The renderer request.
		static const Renderer kSoftware{GSRendererType::SW, JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FIELD,
			JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE, JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_SOFTWARE, "software"};
		// Metal and the automatic choice accept field and full mode, the software renderer field
		// mode only, so software with full mode is refused by the mask test below.
		constexpr uint32_t kBothModes = JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FIELD | JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FULL;
		static const Renderer kMetal{GSRendererType::Metal, kBothModes, JXO_WEXLO_GS_BRIDGE_RENDERER_METAL,
			JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_METAL, "metal"};
		static const Renderer kAuto{GSRendererType::Auto, kBothModes, JXO_WEXLO_GS_BRIDGE_RENDERER_AUTOMATIC,
			JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_AUTOMATIC, "auto"};
		// The caller chooses the renderer; only a caller that leaves it open (no record, or kind 0) has it
		// taken from this library's environment.
		uint32_t kind = JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT;
		uint32_t render_mode = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD;
		if (config)
		{
			kind = config->renderer_kind;
			render_mode = config->render_mode;
		}
		// Taken before the mode value is checked: an out-of-range value gives false here and is
		// refused further down.
		const bool direct = config && config->presentation_mode == JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT;

		bridge::EnvRequest request;
		request.renderer_kind = kind;
		request.render_mode = render_mode;
		request.direct_presentation = direct;
		uint32_t resolved = kind;
		if (kind == JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT)
		{
			// The renderer variable is read first; a failure of any later variable is reported once
			// the record checks below have passed.
			const bridge::EnvConfig env = bridge::BuildEnvConfig(request);
			// A kind that is still unresolved means that the renderer variable itself could not be
			// used, so its message is reported at once.
			if (env.renderer_kind == JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT)
			{
				SetError(err, err_size, "%s", env.error.c_str());
				return nullptr;
			}
			resolved = env.renderer_kind;
		}
		const Renderer* renderer = nullptr;
		// Renderers that the interface knows but this host cannot run get a message of their own;
		// a number outside the list falls to the default.
		switch (resolved)
		{
			case JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE: renderer = &kSoftware; break;
			case JXO_WEXLO_GS_BRIDGE_RENDERER_METAL: renderer = &kMetal; break;
			case JXO_WEXLO_GS_BRIDGE_RENDERER_AUTOMATIC: renderer = &kAuto; break;
			case JXO_WEXLO_GS_BRIDGE_RENDERER_VULKAN:
				SetError(err, err_size, "Vulkan renderer requested through the bridge ABI on macOS");
				return nullptr;
			case JXO_WEXLO_GS_BRIDGE_RENDERER_D3D11:
				SetError(err, err_size, "Direct3D 11 renderer requested through the bridge ABI on a non-Windows host");
				return nullptr;
			default: SetError(err, err_size, "invalid renderer kind value %u", resolved); return nullptr;
		}
		// First values, from the request. After GSopen the kind and name are replaced by those of
		// the renderer that was really made, and flags are added. A creation that fails later has
		// already written these.
		caps->render_modes = renderer->modes;
		caps->renderer_kind = renderer->kind;
		caps->flags = JXO_WEXLO_GS_BRIDGE_CAP_ALWAYS;
		caps->renderer_name = renderer->name;

		if (config)
		{
			if (config->presentation_mode > JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT)
			{
				SetError(err, err_size, "invalid presentation mode value %u", config->presentation_mode);
				return nullptr;
			}
			if (direct)
			{
				const JxoWexloGsBridgeSurface& s = config->surface;
				constexpr uint32_t required = JXO_WEXLO_GS_BRIDGE_SURFACE_DIRECT_PRESENTATION | JXO_WEXLO_GS_BRIDGE_SURFACE_VALID;
				// Both required flags must be present, so comparing the masked value with the full
				// mask refuses a surface that has just one. Writing the scale test as a negated
				// comparison refuses NaN along with zero and negative values.
				if (s.size < JXO_WEXLO_GS_BRIDGE_SURFACE_SIZE || s.kind != JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW ||
					(s.flags & required) != required || !s.native_view || !s.native_layer || s.width == 0 || s.height == 0 ||
					!(s.scale > 0.0f))
				{
					SetError(err, err_size,
						"direct presentation requires a main-thread-prepared macOS view/layer surface retained by the caller for the bridge lifetime");
					return nullptr;
				}
			}
			if (config->render_mode > JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL)
			{
				SetError(err, err_size, "invalid GS render mode value %u", config->render_mode);
				return nullptr;
			}
		}
		const uint32_t mode_bit = render_mode == JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL ? JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FULL
																					  : JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FIELD;
		// Decided from the request alone, before any setup. A second check after GSopen covers an
		// automatic choice that turns out to be a software renderer.
		if (!(renderer->modes & mode_bit))
		{
			SetError(err, err_size, "JXO_GS_RENDER_MODE=%s is not implemented by %s backend",
				render_mode == JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL ? "full" : "field", renderer->name);
			return nullptr;
		}

		// Left until the request has passed its checks, so that a malformed one does not start the
		// process-wide setup.
		std::string settings_error;
		if (!InitializeWexloBaseSettings(settings_error))
		{
			SetError(err, err_size, "%s", settings_error.c_str());
			return nullptr;
		}

		JxoWexloGsBridge* bridge = new (std::nothrow) JxoWexloGsBridge();
		if (!bridge)
		{
			SetError(err, err_size, "WEXLO GS bridge allocation failed");
			return nullptr;
		}
		// Holds until the environment's value is stored at the end. Only the value 2 selects
		// mailbox; the others are treated as FIFO.
		bridge->display_sync_mode = 1;
		bridge->stats.size = sizeof(BridgeStats);

		// Built again with the renderer now fixed, whichever way it was chosen. This result
		// supplies the options and the error test below; the earlier one served only to find the
		// kind.
		request.renderer_kind = renderer->kind;
		bridge::EnvConfig env = bridge::BuildEnvConfig(request);
		bridge->fp_isolation = env.fp_isolation;
		std::fprintf(stderr, "[wexlo-gs-bridge:fpcr] isolated=%u default=0x%llx\n", bridge->fp_isolation ? 1u : 0u,
			static_cast<unsigned long long>(kFpControlDefault));
		if (config)
		{
			bridge->frame_width = config->frame_width;
			bridge->frame_height = config->frame_height;
		}
		std::fprintf(stderr, "[wexlo-gs-bridge] renderer=%s (%s)\n", renderer->word,
			WexloConfig::GSOptions::GetRendererName(renderer->type));

		// From here on every return, and every throw, frees the handle, until the success path
		// clears the pointer.
		CreateRollback rollback{bridge};
		// A null format means that the called function has already written its own message. Only
		// one string can be inserted, which is why the thread-count refusal, having a number to
		// print, calls SetError itself.
		auto fail = [&](const char* format, const char* arg) -> JxoWexloGsBridge*
		{
			if (format)
				SetError(err, err_size, format, arg);
			return nullptr;
		};

		// Printed ahead of the error test, so the log shows what was read from the environment
		// even when creation is then refused.
		for (const std::string& line : env.lines)
			std::fputs(line.c_str(), stderr);
		if (!env.ok())
			return fail("%s", env.error.c_str());

		// A reference, so the changes made here are what GSopen receives. Renderer, vsync and
		// autoflush are set after the environment was read and so override it.
		WexloConfig::GSOptions& options = env.options;
		options.Renderer = renderer->type;
		options.VsyncEnable = false;
		options.autoflush_sw = true;
		bridge::ApplyEnvKnobs(env.knobs);
		bridge->sprite_coverage = env.sprite_coverage;
		HudScaleV1::SetSpriteCoverage(env.sprite_coverage);
		if (render_mode != JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL)
			HudScaleV1::ClearCounters();
		bridge->dof_log = env.dof_log;

		if (config)
		{
			// The option is 16 bits wide: 65535 is the largest count that fits, and 65536 would be
			// cut to 0 by the cast.
			if (config->sw_threads >= 65536)
			{
				SetError(err, err_size, "sw_threads %u exceeds WEXLO's uint16 range", config->sw_threads);
				return fail(nullptr, nullptr);
			}
			options.extrathreads = static_cast<u16>(config->sw_threads);
			std::fprintf(stderr, "[wexlo-gs-bridge] SWExtraThreads=%u\n", config->sw_threads);
		}

		if (direct)
		{
			const JxoWexloGsBridgeSurface& s = config->surface;
			// An owner-prepared surface is consumed here and needs no particular thread. Any other
			// must be validated in place, on AppKit's main thread. Both kinds are then configured
			// the same way.
			if (s.flags & JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED)
			{
				if (!jxo_wexlo_gs_bridge_consume_owner_surface(&s, err, err_size))
					return fail(nullptr, nullptr);
			}
			else
			{
				if (!jxo_wexlo_gs_bridge_is_macos_main_thread())
					return fail("%s", "direct presentation bridge creation must run on AppKit's main thread");
				if (!jxo_wexlo_gs_bridge_validate_macos_surface(s.native_view, s.native_layer, err, err_size))
					return fail(nullptr, nullptr);
			}
			if (!jxo_wexlo_gs_bridge_configure_native_surface(
					s.kind, s.flags, s.native_view, s.native_layer, s.width, s.height, s.scale, err, err_size))
				return fail(nullptr, nullptr);
			// Set only once configuration has succeeded, because this is the point from which a
			// failed creation must withdraw the surface.
			rollback.surface_published = true;
			// Remembered for Resize, which drops its main-thread requirement for such a surface.
			bridge->owner_surface = (s.flags & JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED) != 0;
			// The present count lives outside the handle, so it is reset for this bridge's
			// statistics and capture tags to begin at zero.
			GSJxoResetDirectPresentCount();
		}

		const GSVSyncMode sync_mode = env.display_sync_mode == 2 ? GSVSyncMode::Mailbox : GSVSyncMode::FIFO;
		// A fast-forward opens without display sync: with a fast-forward field of 600, fields
		// before it run unthrottled and Vsync turns sync on at the first field numbered 600 or
		// above.
		options.VsyncEnable = env.vsync_requested && env.fast_forward_field == 0;
		if (env.vsync_requested)
		{
			if (env.fast_forward_field)
				std::fprintf(stderr, "[wexlo-gs-bridge] presentation vsync=%s from field %llu (fast-forward)\n",
					SyncModeWord(sync_mode), static_cast<unsigned long long>(env.fast_forward_field));
			else
				std::fprintf(stderr, "[wexlo-gs-bridge] presentation vsync=%s (display sync, display %u Hz)\n",
					SyncModeWord(sync_mode), 0u);
		}
		// These go to the process-wide EmuConfig, separate from the options record passed to
		// GSopen.
		EmuConfig.GS.AspectRatio = env.aspect_ratio;
		EmuConfig.RuntimeAspectRatio = env.aspect_ratio;
		EmuConfig.RuntimeCustomAspectRatio = env.custom_aspect_ratio;

		// Declared after the rollback, hence destroyed before it: the caller's floating-point
		// state is back when the rollback runs, and the rollback opens an isolation of its own for
		// GSclose.
		Isolation isolation(bridge->fp_isolation);
		// Must precede GSopen, which is where the renderer is created.
		InstallBridgeRendererFactories();
		// Set before the call: an open that throws part way leaves a device or renderer to close.
		rollback.gs_open = true;
		// The GS is given the address of the handle's register block. Vsync later fills that block
		// and calls GSvsync without passing it, so the handle must outlive the open GS.
		if (!GSopen(options, renderer->type, &bridge->regs, options.VsyncEnable ? sync_mode : GSVSyncMode::Disabled, false))
		{
			// A false result, unlike a throw, leaves nothing to close, so the rollback only has to
			// deal with the surface and the handle.
			rollback.gs_open = false;
			return fail("WEXLO GSopen(%s) failed; see WEXLO console output", renderer->word);
		}

		// Asks what was really made, since an automatic request names no concrete renderer and the
		// capabilities must describe the result.
		const GSRendererType instantiated = GSGetCurrentRenderer();
		const bool hardware = GSIsHardwareRenderer();
		struct Instantiated
		{
			uint32_t kind;
			const char* name;
			const char* backend;
		} got{JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT, JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_OTHER, "non-Metal"};
		// A type outside these four keeps the initial entry, with an unresolved kind and the name
		// for other renderers.
		if (instantiated == GSRendererType::SW)
			got = {JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE, JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_SOFTWARE, "non-Metal"};
		else if (instantiated == GSRendererType::Metal)
			got = {JXO_WEXLO_GS_BRIDGE_RENDERER_METAL, JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_METAL, "Metal"};
		else if (instantiated == GSRendererType::VK)
			got = {JXO_WEXLO_GS_BRIDGE_RENDERER_VULKAN, JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_VULKAN, "Vulkan"};
		else if (instantiated == GSRendererType::DX11)
			got = {JXO_WEXLO_GS_BRIDGE_RENDERER_D3D11, JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_D3D11, "Direct3D 11"};
		caps->renderer_kind = got.kind;
		caps->renderer_name = got.name;
		std::fprintf(stderr, "[wexlo-gs-bridge] instantiated renderer=%s hardware=%s backend=%s\n",
			WexloConfig::GSOptions::GetRendererName(instantiated), hardware ? "yes" : "no", got.backend);
		if (g_gs_device)
			std::fprintf(stderr, "[wexlo-gs-bridge] device api=%s name=%s\n",
				GSDevice::RenderAPIToString(g_gs_device->GetRenderAPI()), g_gs_device->GetName().c_str());

		// The mode table let this request through by its name; here the real renderer is tested,
		// so an automatic choice that ended in software is refused and closed by the rollback.
		if (render_mode == JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL && !hardware)
		{
			return fail("JXO_GS_RENDER_MODE=full requires a hardware renderer, but WEXLO instantiated %s",
				WexloConfig::GSOptions::GetRendererName(instantiated));
		}
		const bool metal = instantiated == GSRendererType::Metal;
		caps->flags |= (hardware ? JXO_WEXLO_GS_BRIDGE_CAP_HARDWARE : 0) | (metal ? JXO_WEXLO_GS_BRIDGE_CAP_METAL : 0) |
			(instantiated == GSRendererType::VK ? JXO_WEXLO_GS_BRIDGE_CAP_VULKAN : 0) |
			(instantiated == GSRendererType::DX11 ? JXO_WEXLO_GS_BRIDGE_CAP_D3D11 : 0);
		if (direct)
		{
			// What presents into the caller's layer is the device: the Metal device presents whichever
			// renderer draws on it, the software renderer included.
			const bool metal_request = renderer->type == GSRendererType::Metal || renderer->type == GSRendererType::Auto;
			const bool metal_device = g_gs_device && g_gs_device->GetRenderAPI() == RenderAPI::Metal;
			if (metal_device && (metal || instantiated == GSRendererType::SW))
			{
				caps->flags |= JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION;
			}
			else
			{
				return fail(
					"direct presentation requested but WEXLO did not instantiate %s", metal_request ? "Metal" : "non-Metal");
			}
		}

		// Stored only after the last refusal, so these fields describe the GS that is really open.
		bridge->render_mode = static_cast<uint8_t>(render_mode);
		bridge->metal = metal;
		bridge->direct_presentation = direct;
		bridge->fast_forward_field = env.fast_forward_field;
		bridge->display_sync_mode = env.display_sync_mode;
		bridge->vsync_requested = env.vsync_requested;
		// The mode is already in force from GSopen; this call only handles a mailbox request that
		// the device presents as FIFO.
		if (options.VsyncEnable)
			ApplyDisplaySync(sync_mode, false);
		Gate4GsObserverV1::Get().Configure();
		// Raising the flag makes the entry points accept the handle, and clearing the rollback's
		// pointer passes ownership to the caller, who releases it through destroy.
		bridge->open = true;
		rollback.bridge = nullptr;
		return bridge;
	}

	// The end-of-run counters of a destroyed handle.
	void ReportEndOfRun(const JxoWexloGsBridge* bridge)
	{
		// The observer writes in either render mode; the counters below are printed for full mode
		// alone. All of it runs before Close, while the GS is still open.
		Gate4GsObserverV1::Get().Write();
		if (bridge->render_mode == JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL)
		{
			std::fprintf(stderr, "[wexlo-gs-bridge] full-frame: field OFY canonicalized in %llu XYOFFSET writes\n",
				static_cast<unsigned long long>(GSJxoGetFieldOfyCanonicalCount()));
			std::fprintf(stderr, "[wexlo-gs-bridge] full-frame: large-ST triangles dropped %llu\n",
				static_cast<unsigned long long>(GSJxoGetDroppedLargeSTTriangles()));
			// The blur counts are printed only when a block is set for that feature: 1 asks for
			// the forward copies, 2 for the return copies.
			if (GSJxoNativeBlurCopyBlock() != 0)
				std::fprintf(stderr, "[wexlo-gs-bridge] full-frame: DoF native-size blur draws forward=%llu return=%llu\n",
					static_cast<unsigned long long>(GSJxoGetNativeBlurCopyCount(1)),
					static_cast<unsigned long long>(GSJxoGetNativeBlurCopyCount(2)));
			if (bridge->sprite_coverage)
				std::fprintf(stderr,
					"[wexlo-gs-bridge] full-frame: sprite coverage draws=%llu, HUD un-stretch sprites aligned=%llu filter not seen=%llu\n",
					static_cast<unsigned long long>(GSJxoGetSpriteCoverageDraws()),
					static_cast<unsigned long long>(HudScaleV1::SpritesAligned()),
					static_cast<unsigned long long>(HudScaleV1::FilterNotSeen()));
		}
	}

	// Closes the GS before the surface is withdrawn, in the same order as the creation rollback.
	// The handle itself is left to destroy, which frees it even if this step throws.
	void Close(const JxoWexloGsBridge* bridge)
	{
		Isolation isolation(bridge->fp_isolation);
		if (bridge->open)
			GSclose();
		if (bridge->direct_presentation)
			jxo_wexlo_gs_bridge_clear_native_surface();
	}

	// Takes one packet through the statistics, the HUD scaler and the transfer. A refusal comes
	// before any of them has seen the data. An empty packet, with null data or not, is accepted
	// and reaches no transfer.
	int Submit(JxoWexloGsBridge* bridge, uint32_t path, const uint8_t* data, uint32_t bytes, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge))
		{
			SetError(err, err_size, "WEXLO GS bridge is not initialized");
			return 0;
		}
		if (path < 1 || path > 3)
		{
			SetError(err, err_size, "invalid post-arbitration GIF path %u", path);
			return 0;
		}
		// The GS takes whole 16-byte units, so 32 bytes pass and 24 are refused; null data is
		// acceptable only with a length of 0.
		if ((bytes % 16) != 0 || (!data && bytes != 0))
		{
			SetError(err, err_size, "GIF packet must be non-null and 16-byte aligned in size (got %u)", bytes);
			return 0;
		}
		// Logs once per handle for path 1 and once for path 3, at the first packet that has data.
		// It reads the register before the isolation below, so it shows the state the calling
		// thread came in with.
		if (bytes != 0 && path != 2 && !bridge->path_reported[path])
		{
			bridge->path_reported[path] = true;
			const jxo::platform::FpControlWord ambient = jxo::platform::readFpControl();
			std::fprintf(stderr, "[wexlo-gs-bridge:fpcr] first-submit path=%u ambient=0x%llx round=%u ftz=%u isolated=%u\n", path,
				static_cast<unsigned long long>(ambient),
				static_cast<unsigned>((ambient & jxo::platform::kFpRoundingMask) >> jxo::platform::kFpRoundingShift),
				jxo::platform::fpFlushToZero(ambient) ? 1u : 0u, bridge->fp_isolation ? 1u : 0u);
		}
		// The statistics see the caller's bytes, ahead of the scaler, while the transfer gets
		// whatever the scaler returns. Swapping the two calls would make the statistics describe
		// narrowed coordinates.
		HudStatsObserve(path, data, bytes);
		const u8* packet = HudScaleApply(path, data, bytes);
		Isolation isolation(bridge->fp_isolation);
		Gate4GsObserverV1& observer = Gate4GsObserverV1::Get();
		if (observer.CountersOn())
		{
			// Saved before the transfer, because the GS may change both registers in the shared
			// block while it processes the packet.
			const uint64_t csr = bridge->regs.CSR;
			const uint64_t siglblid = bridge->regs.SIGLBLID;
			const u64 start = Gate4GsObserverV1::NowNs();
			if (bytes != 0)
				GSgifTransfer(packet, bytes / 16);
			Gate4GsFieldV1& field = observer.Current();
			// Only the transfer is timed. Packets are counted even when empty, and result_changes
			// rises by one at most per packet, even if both registers changed.
			field.gif_ns += Gate4GsObserverV1::NowNs() - start;
			field.packets++;
			field.bytes += bytes;
			field.result_changes += (bridge->regs.CSR != csr || bridge->regs.SIGLBLID != siglblid) ? 1 : 0;
		}
		else if (bytes != 0)
		{
			GSgifTransfer(packet, bytes / 16);
		}
		return 1;
	}

	// Resets the GS only: the bridge's last frame, statistics, field numbers and private register
	// copy are not touched here.
	int ResetGs(JxoWexloGsBridge* bridge, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge))
		{
			SetError(err, err_size, "WEXLO GS bridge is not open for reset");
			return 0;
		}
		Isolation isolation(bridge->fp_isolation);
		GSreset(false);
		return 1;
	}

	// Copies the two registers from the block shared with the GS, as the latest transfers and the
	// latest Vsync left them. It calls no GS function and waits for nothing, so it needs no
	// isolation.
	int Readback(JxoWexloGsBridge* bridge, uint64_t* csr, uint64_t* siglblid, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge) || !csr || !siglblid)
		{
			SetError(err, err_size, "WEXLO GS bridge or readback outputs are null");
			return 0;
		}
		*csr = bridge->regs.CSR;
		*siglblid = bridge->regs.SIGLBLID;
		if (Gate4GsObserverV1::Get().CountersOn())
			Gate4GsObserverV1::Get().Current().readbacks++;
		return 1;
	}

	// Reads from local memory into the caller's buffer, as described by the three transfer
	// registers. The size and pointer checks come before the GS is involved, and the destination
	// is written only after the read has succeeded.
	int ReadLocalMemory(JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes, uint64_t bitbltbuf, uint64_t trxpos,
		uint64_t trxreg, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge))
		{
			SetError(err, err_size, "WEXLO GS bridge is not open");
			return 0;
		}
		if (bytes == 0)
		{
			SetError(err, err_size, "local-memory read requires a non-zero byte count");
			return 0;
		}
		if (!dst)
		{
			SetError(err, err_size, "WEXLO GS local-memory destination is null");
			return 0;
		}
		if (bytes > kLocalMemoryBytes)
		{
			SetError(err, err_size, "local-memory read size %u exceeds native GS local memory", bytes);
			return 0;
		}
		Gate4GsObserverV1& observer = Gate4GsObserverV1::Get();
		const u64 start = observer.CountersOn() ? Gate4GsObserverV1::NowNs() : 0;
		// Rounded up to whole 16-byte units, so a request for 20 bytes gets a 32-byte buffer.
		// Reading into a scratch buffer also keeps a rejected transfer from leaving part of its
		// data with the caller.
		std::vector<uint8_t> scratch((static_cast<size_t>(bytes) + 15) & ~size_t(15), 0);
		bool ok;
		{
			Isolation isolation(bridge->fp_isolation);
			ok = GSReadLocalMemoryChecked(scratch.data(), bytes, bitbltbuf, trxpos, trxreg);
		}
		// Counted before the result is examined, so rejected reads appear in the call, byte and
		// time totals too.
		if (observer.CountersOn())
		{
			Gate4GsFieldV1& field = observer.Current();
			field.local_reads++;
			field.local_read_bytes += bytes;
			field.local_read_ns += Gate4GsObserverV1::NowNs() - start;
		}
		if (!ok)
		{
			SetError(err, err_size, "WEXLO rejected local-to-host transfer state or descriptor before FIFO consumption");
			return 0;
		}
		std::memcpy(dst, scratch.data(), bytes);
		return 1;
	}

	// Copies out all of local memory; a buffer of any other length, larger ones included, is
	// refused. The result can be handed back to RestoreLocalMemory, which demands the same length.
	int SnapshotLocalMemory(JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge) || !dst || bytes != kLocalMemoryBytes)
		{
			SetError(err, err_size, "WEXLO GS bridge local-memory snapshot requires a %u-byte destination", kLocalMemoryBytes);
			return 0;
		}
		Isolation isolation(bridge->fp_isolation);
		if (!GSSnapshotLocalMemory(dst, kLocalMemoryBytes))
		{
			SetError(err, err_size, "WEXLO GS local-memory snapshot failed");
			return 0;
		}
		return 1;
	}

	// Replaces all of local memory from a full-size buffer. The register block, the field numbers
	// and the last frame held by the bridge stay as they are.
	int RestoreLocalMemory(JxoWexloGsBridge* bridge, const uint8_t* src, uint32_t bytes, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge) || !src || bytes != kLocalMemoryBytes)
		{
			SetError(err, err_size, "WEXLO GS bridge local-memory restore requires a %u-byte source", kLocalMemoryBytes);
			return 0;
		}
		Isolation isolation(bridge->fp_isolation);
		if (!GSRestoreLocalMemory(src, kLocalMemoryBytes))
		{
			SetError(err, err_size, "WEXLO GS local-memory restore failed");
			return 0;
		}
		return 1;
	}

	// Ends a field: loads the caller's display registers into the shared block, lets the GS finish
	// and present the field, then closes the per-field counters and records what Snapshot and
	// Capture will check. Refusals come before the registers are touched.
	int Vsync(JxoWexloGsBridge* bridge, const JxoWexloGsPrivilegedRegisters* regs, uint64_t field, uint32_t parity, char* err,
		uint32_t err_size)
	{
		if (!IsOpen(bridge) || !regs)
		{
			SetError(err, err_size, "WEXLO GS bridge or privileged registers are null");
			return 0;
		}
		if (parity >= 2)
		{
			SetError(err, err_size, "field parity must be 0 or 1 (got %u)", parity);
			return 0;
		}

		// Both switches are read once per process. This one is off unless set to something other
		// than 0; the next is on unless its value begins with 0.
		static const bool s_field_from_csr = []
		{
			const char* v = Env("JXO_WEXLO_GS_VSYNC_FIELD_FROM_CSR");
			return v && v[0] && v[0] != '0';
		}();
		static const bool s_registers_written = []
		{
			const char* v = Env("JXO_WEXLO_GS_VSYNC_REGWRITTEN");
			return !v || v[0] != '0';
		}();

		// A reference to the block the GS was opened with, so each assignment is visible to it at
		// once. Everything must be in place before GSvsync, which takes no registers as arguments.
		GSPrivRegSet& r = bridge->regs;
		r.PMODE = regs->PMODE;
		r.SMODE1 = regs->SMODE1;
		r.SMODE2 = regs->SMODE2;
		r.SRFSH = regs->SRFSH;
		r.SYNCH1 = regs->SYNCH1;
		r.SYNCH2 = regs->SYNCH2;
		r.SYNCV = regs->SYNCV;
		r.DISPFB1 = regs->DISPFB1;
		r.DISPLAY1 = regs->DISPLAY1;
		r.DISPFB2 = regs->DISPFB2;
		r.DISPLAY2 = regs->DISPLAY2;
		r.EXTBUF = regs->EXTBUF;
		r.EXTDATA = regs->EXTDATA;
		r.EXTWRITE = regs->EXTWRITE;
		r.BGCOLOR = regs->BGCOLOR;
		r.IMR = regs->IMR;
		r.BUSDIR = regs->BUSDIR;
		r.SIGLBLID = regs->SIGLBLID;
		// By default parity decides the field bit and the rest of CSR comes from the caller:
		// parity 1 sets bit 13, parity 0 clears it. With the switch on, the caller's own bit is
		// kept and parity has no say.
		r.CSR = s_field_from_csr ? regs->CSR : ((regs->CSR & ~uint64_t(kCsrFieldBit)) | (parity ? kCsrFieldBit : 0));
		// Kept for the trace line, which prints CSR from before and after GSvsync.
		const uint64_t csr_before = r.CSR;
		// The inverse of the bit: parity 1 sets it and gives field 0, parity 0 clears it and gives
		// field 1.
		const u32 gs_field = (r.CSR & kCsrFieldBit) ? 0 : 1;

		const char* diag = Env("JXO_WEXLO_GS_DIAG");
		const bool verbose = diag && std::strcmp(diag, "verbose") == 0;
		if (verbose)
			std::fprintf(stderr, "[wexlo-gs-bridge:vsync] GSvsync begin field=%u\n", gs_field);

		Isolation isolation(bridge->fp_isolation);
		if (bridge->direct_presentation)
			BridgeOverlay::RunCallback();
		Gate4GsObserverV1& observer = Gate4GsObserverV1::Get();
		// Reading the accumulated GPU time also resets it. Taking it here and again after GSvsync
		// separates the time collected before the field end from the time collected during it.
		if (observer.CountersOn())
			observer.BeginFieldEnd(
				Gate4GsObserverV1::NowNs(), g_gs_device ? g_gs_device->GetAndResetAccumulatedGPUTime() : -1.0f);
		// The comparison is at-or-after, so sync is still turned on when the exact field number is
		// skipped. It happens before GSvsync, so it already applies to this field, and zeroing the
		// number makes it happen once.
		if (bridge->fast_forward_field != 0 && field >= bridge->fast_forward_field)
		{
			const GSVSyncMode mode = bridge->display_sync_mode == 2 ? GSVSyncMode::Mailbox : GSVSyncMode::FIFO;
			ApplyDisplaySync(mode, true);
			// The mode is asked of the device again, because ApplyDisplaySync may have turned a
			// mailbox request off.
			std::fprintf(stderr, "[wexlo-gs-bridge] fast-forward done at field %llu: presentation vsync=%s\n",
				static_cast<unsigned long long>(field), SyncModeWord(g_gs_device ? g_gs_device->GetVSyncMode() : mode));
			bridge->fast_forward_field = 0;
		}

		GSvsync(gs_field, s_registers_written);

		if (bridge->dof_log)
		{
			// The GS totals only grow, so the field's share is the difference: a total of 12 after
			// 10 logs 2. A field without new copies logs nothing.
			const uint64_t forward = GSJxoGetNativeBlurCopyCount(1);
			const uint64_t back = GSJxoGetNativeBlurCopyCount(2);
			if (forward != bridge->dof_forward_copies || back != bridge->dof_return_copies)
				std::fprintf(stderr, "[wexlo-gs-bridge] dof-native: field=%llu forward=%llu return=%llu\n",
					static_cast<unsigned long long>(field), static_cast<unsigned long long>(forward - bridge->dof_forward_copies),
					static_cast<unsigned long long>(back - bridge->dof_return_copies));
			bridge->dof_forward_copies = forward;
			bridge->dof_return_copies = back;
		}
		// Must come before HudStatsFieldEnd, which clears the field's records and advances the
		// statistics' field counter; afterwards the scaler's groups would be matched against the
		// next field's number.
		HudScaleFieldEnd();
		if (bridge->sprite_coverage)
			GSJxoClearAlignedSprites();
		HudStatsFieldEnd();
		if (observer.CountersOn())
			observer.EndField(field, parity, g_gs_device ? g_gs_device->GetAndResetAccumulatedGPUTime() : 0.0f,
				PerformanceMetrics::GetGPUAverageTime());

		if (verbose)
			std::fprintf(stderr, "[wexlo-gs-bridge:vsync] GSvsync end\n");
		if (Env("JXO_WEXLO_GS_VSYNC_TRACE"))
		{
			std::fprintf(stderr,
				"[vsync] n=%llu field=%u regw=%d csr_before=%016llx csr_after=%016llx pmode=%016llx smode1=%016llx smode2=%016llx "
				"syncv=%016llx dispfb1=%016llx display1=%016llx dispfb2=%016llx display2=%016llx\n",
				static_cast<unsigned long long>(bridge->last_field), gs_field, s_registers_written ? 1 : 0,
				static_cast<unsigned long long>(csr_before), static_cast<unsigned long long>(r.CSR),
				static_cast<unsigned long long>(regs->PMODE), static_cast<unsigned long long>(regs->SMODE1),
				static_cast<unsigned long long>(regs->SMODE2), static_cast<unsigned long long>(regs->SYNCV),
				static_cast<unsigned long long>(regs->DISPFB1), static_cast<unsigned long long>(regs->DISPLAY1),
				static_cast<unsigned long long>(regs->DISPFB2), static_cast<unsigned long long>(regs->DISPLAY2));
		}

		// The two low PMODE bits enable the two display circuits; with either one on there is a
		// picture. Snapshot and Capture use this flag until the next field end.
		bridge->display_enabled = (regs->PMODE & 3) != 0;
		bridge->last_field = field;
		bridge->field = field;
		// Fields without a picture are not offered to the observer for capture.
		if (bridge->display_enabled)
			observer.CaptureField(field);
		if (bridge->direct_presentation)
		{
			// The GS counts its own presents here. Without direct presentation, the branch below
			// adds one for each field that has a picture.
			bridge->stats.presented = GSJxoGetDirectPresentCount();
			bridge->stats.direct_gpu = bridge->stats.presented;
		}
		else if (bridge->display_enabled)
		{
			bridge->stats.presented++;
		}
		return 1;
	}

	// Applies only to a bridge that presents directly. Sizes of zero and a scale that is zero,
	// negative or NaN are refused before the thread is checked.
	int Resize(JxoWexloGsBridge* bridge, uint32_t width, uint32_t height, float scale, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge) || !(scale > 0.0f) || width == 0 || height == 0 || !bridge->direct_presentation)
		{
			SetError(err, err_size, "direct presentation resize requires an active surface and non-zero dimensions");
			return 0;
		}
		// A surface prepared by its owner may be resized from any thread; one validated at
		// creation is bound to AppKit's main thread.
		if (!bridge->owner_surface && !jxo_wexlo_gs_bridge_is_macos_main_thread())
		{
			SetError(err, err_size, "direct presentation resize must run on AppKit's main thread");
			return 0;
		}
		Isolation isolation(bridge->fp_isolation);
		GSResizeDisplayWindow(static_cast<int>(width), static_cast<int>(height), scale);
		return 1;
	}

	// The picture the caller's layer showed for present `present`, read back from the layer, as a
	// snapshot stores it (red in the lowest byte): what the window shows, at the layer's drawable size.
	// The layer's present thread shows a frame once its commands have completed, so this waits for it,
	// 5 seconds, or as many times that as a sanitized build runs slower (its software Vulkan driver
	// draws a field in seconds there).
	bool PresentedFrame(JxoWexloGsBridge* bridge, uint64_t present, char* err, uint32_t err_size)
	{
		id layer = g_gs_device ? static_cast<id>(g_gs_device->GetWindowInfo().surface_handle) : nullptr;
		jxo::mtl::PresentedImage image;
		constexpr int bound_seconds = 5 * jxo::platform::kSanitizedSlowdown;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_seconds);
		// Waits until the layer reports the wanted present or a later one; waiting for an exact
		// match could miss it and run into the deadline. The image is tested first, so its
		// sequence decides only after a successful copy.
		while (!jxo::mtl::copyLastPresentedImage(layer, &image) || image.sequence < present)
		{
			if (std::chrono::steady_clock::now() >= deadline)
			{
				SetError(err, err_size, "the layer did not show present %llu within %d seconds (it showed %llu)",
					static_cast<unsigned long long>(present), bound_seconds, static_cast<unsigned long long>(image.sequence));
				return false;
			}
			// A short sleep between attempts keeps the wait from occupying a core while the
			// present thread works.
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		bridge->stats.sync_readbacks++;
		bridge->stats.cpu_waits++;
		std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
		for (size_t i = 0; i < pixels.size(); i++)
		{
			const uint8_t* p = &image.bgra[i * 4];
			// The layer stores blue first, a snapshot red first: bytes 10 20 30 FF become
			// 0xFF102030, with red 30 in the lowest byte.
			pixels[i] = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
		}
		// From here the bridge's frame has the size of the layer's image, whatever size was
		// configured or read back before.
		bridge->frame_width = image.width;
		bridge->frame_height = image.height;
		bridge->frame_pixels = std::move(pixels);
		bridge->real_frame_seen = true;
		bridge->frame_sequence++;
		return true;
	}

	// Returns the picture of one particular field and present, on condition that the bridge still
	// stands at both. The result record is filled only on success, and its pixels are lent from
	// the bridge like those of a snapshot.
	int Capture(
		JxoWexloGsBridge* bridge, const BridgeCaptureRequest* request, BridgeCaptureResult* result, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge) || !request || !result || request->size < 32 || result->size < 64)
		{
			SetError(err, err_size, "bridge/capture request/result is null or too small");
			return 0;
		}
		// Stale and failed requests count too; captures_completed rises only at the end, so the
		// difference between the two gives the failures.
		bridge->stats.captures_requested++;
		const uint64_t present = CurrentPresentCount(bridge);
		// Both numbers must match. With direct presentation the count has just been fetched from
		// the GS, so a present made since the last field end is enough to make the request stale.
		if (request->field != bridge->last_field || request->present != present)
		{
			SetError(err, err_size,
				"diagnostic capture tag is stale: requested field=%llu present=%llu, bridge observes field=%llu present=%llu",
				static_cast<unsigned long long>(request->field), static_cast<unsigned long long>(request->present),
				static_cast<unsigned long long>(bridge->last_field), static_cast<unsigned long long>(present));
			return 0;
		}
		JxoWexloGsBridgeFrame frame{};
		// Snapshot checks this size like that of any caller's record, so the local frame has to
		// state it.
		frame.size = JXO_WEXLO_GS_BRIDGE_FRAME_SIZE;
		{
			// Cleared however the snapshot ends, a throw included: a later snapshot is no capture's.
			struct InCapture
			{
				JxoWexloGsBridge* bridge;
				~InCapture() { bridge->capture_in_progress = false; }
			} in_capture{bridge};
			// While this is set, a readback by Snapshot is not counted as unexpected.
			bridge->capture_in_progress = true;
			// With direct presentation the capture is what the layer showed; without, the snapshot.
			if (bridge->direct_presentation && bridge->display_enabled)
			{
				if (!PresentedFrame(bridge, present, err, err_size))
					return 0;
				FillFrame(bridge, &frame);
			}
			else if (!Snapshot(bridge, &frame, err, err_size))
			{
				return 0;
			}
		}
		result->status = 0;
		result->tag = request->tag;
		result->field = bridge->last_field;
		result->present = present;
		result->frame = frame;
		bridge->stats.captures_completed++;
		return 1;
	}

	// Copies the counters as they stand. With direct presentation the present count is as of the
	// last Vsync or Capture, because it is not fetched again here.
	int GetStats(JxoWexloGsBridge* bridge, BridgeStats* stats, char* err, uint32_t err_size)
	{
		if (!IsOpen(bridge) || !stats || stats->size < sizeof(BridgeStats))
		{
			SetError(err, err_size, "bridge/stats is null or stats struct is too small");
			return 0;
		}
		std::memcpy(stats, &bridge->stats, sizeof(BridgeStats));
		stats->size = sizeof(BridgeStats);
		return 1;
	}

} // namespace

// Each call that does work runs inside Guarded with the value to return on failure, because a C++
// exception must not cross into a C caller.
extern "C"
{
	JXO_WEXLO_GS_BRIDGE_API uint32_t jxo_wexlo_gs_bridge_version(void)
	{
		return JXO_WEXLO_GS_BRIDGE_ABI_VERSION;
	}

	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_owner_thread_init(void)
	{
		// The owner thread runs GS work with round to nearest, denormals kept and no flush to zero.
		Guarded("owner_thread_init", [] { jxo::platform::resetFpControl(); });
	}

	JXO_WEXLO_GS_BRIDGE_API JxoWexloGsBridge* jxo_wexlo_gs_bridge_create(
		const JxoWexloGsBridgeConfig* config, JxoWexloGsBridgeCapabilities* caps, char* err, uint32_t err_size)
	{
		// The null is cast so that the failure value has the same type as the lambda's result; a
		// bare nullptr would have a type of its own.
		return Guarded("create", err, err_size, static_cast<JxoWexloGsBridge*>(nullptr),
			[&] { return Create(config, caps, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_destroy(JxoWexloGsBridge* bridge)
	{
		// Destroying null does nothing, so a caller may pass on the result of a failed creation.
		if (!bridge)
			return;
		// Each step on its own: counters that fail to print still let the GS close, and the handle is
		// freed whatever happened.
		Guarded("destroy", [&] { ReportEndOfRun(bridge); });
		Guarded("destroy", [&] { Close(bridge); });
		// Frame pointers handed out earlier refer to memory inside the handle and end with it.
		delete bridge;
	}

	// Packets belong to the field that the next vsync call ends.
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_submit(
		JxoWexloGsBridge* bridge, uint32_t path, const uint8_t* data, uint32_t bytes, char* err, uint32_t err_size)
	{
		return Guarded("submit", err, err_size, 0, [&] { return Submit(bridge, path, data, bytes, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_reset_gs(JxoWexloGsBridge* bridge, char* err, uint32_t err_size)
	{
		return Guarded("reset_gs", err, err_size, 0, [&] { return ResetGs(bridge, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_readback(
		JxoWexloGsBridge* bridge, uint64_t* csr, uint64_t* siglblid, char* err, uint32_t err_size)
	{
		return Guarded("readback", err, err_size, 0, [&] { return Readback(bridge, csr, siglblid, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_read_local_memory(JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes,
		uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, char* err, uint32_t err_size)
	{
		return Guarded("read_local_memory", err, err_size, 0,
			[&] { return ReadLocalMemory(bridge, dst, bytes, bitbltbuf, trxpos, trxreg, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_snapshot_local_memory(
		JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes, char* err, uint32_t err_size)
	{
		return Guarded(
			"snapshot_local_memory", err, err_size, 0, [&] { return SnapshotLocalMemory(bridge, dst, bytes, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_restore_local_memory(
		JxoWexloGsBridge* bridge, const uint8_t* src, uint32_t bytes, char* err, uint32_t err_size)
	{
		return Guarded(
			"restore_local_memory", err, err_size, 0, [&] { return RestoreLocalMemory(bridge, src, bytes, err, err_size); });
	}

	// The field number passed here is the one a capture request must name until the next call.
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_vsync(JxoWexloGsBridge* bridge, const JxoWexloGsPrivilegedRegisters* regs,
		uint64_t field, uint32_t parity, char* err, uint32_t err_size)
	{
		return Guarded("vsync", err, err_size, 0, [&] { return Vsync(bridge, regs, field, parity, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_resize(
		JxoWexloGsBridge* bridge, uint32_t width, uint32_t height, float scale, char* err, uint32_t err_size)
	{
		return Guarded("resize", err, err_size, 0, [&] { return Resize(bridge, width, height, scale, err, err_size); });
	}

	// The caller sets the frame's size field before the call; the pixels it gets back remain the
	// bridge's and must not be freed.
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_snapshot(
		JxoWexloGsBridge* bridge, JxoWexloGsBridgeFrame* frame, char* err, uint32_t err_size)
	{
		return Guarded("snapshot", err, err_size, 0, [&] { return Snapshot(bridge, frame, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_capture(
		JxoWexloGsBridge* bridge, const BridgeCaptureRequest* request, BridgeCaptureResult* result, char* err, uint32_t err_size)
	{
		return Guarded("capture", err, err_size, 0, [&] { return Capture(bridge, request, result, err, err_size); });
	}

	// The caller sets the size field of the record first; a record shorter than the current layout
	// is refused, not partly filled.
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_get_stats(
		JxoWexloGsBridge* bridge, BridgeStats* stats, char* err, uint32_t err_size)
	{
		return Guarded("get_stats", err, err_size, 0, [&] { return GetStats(bridge, stats, err, err_size); });
	}

} // extern "C"
