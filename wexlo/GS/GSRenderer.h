// The base of every renderer: a GS state that also merges the two display circuits into one frame at
// each vertical blank, post-processes and presents it, recovers from a lost device, and carries out
// screenshots, GS dumps and video capture.
#pragma once

#include "GSState.h"
#include "common/Timer.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

class GSTexture;

class GSRenderer : public GSState
{
public:
	GSRenderer();
	~GSRenderer() override;

	void Reset(bool hardware_reset) override;
	// The texture holding display circuit i's frame buffer (i = -1: both circuits, read once), or
	// null; sets the texture's scale and its vertical offset in native lines.
	virtual GSTexture* GetOutput(int i, float& scale, int& y_offset) = 0;
	// The output of the circuit that the feedback write buffer reads, or null.
	virtual GSTexture* GetFeedbackOutput(float& scale);
	// Before deletion: a running video capture ends.
	virtual void Destroy();
	virtual void UpdateRenderFixes() {}
	// Ends a field: merges, post-processes and presents the frame, then the pending screenshot, the
	// GS dump and the capture.
	virtual void VSync(u32 field, bool registers_written, bool idle_frame);
	virtual bool CanUpscale() { return false; }
	virtual float GetUpscaleMultiplier() { return 1.0f; }
	virtual float GetTextureScaleFactor() { return 1.0f; }
	// A GPU texture that holds the palette at CBP in format CPSM (width CBW when not 0), or null. The
	// offset may be changed to where the palette lies in the texture; scale is set with the texture.
	virtual GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale, const GSVector2i& size);

	// Merges the read circuits into the device's output; false when no circuit shows an image.
	bool Merge(int field);
	// Opens a frame on the device; false when nothing is presented this time. A lost device is
	// recreated (at most once per 15 seconds).
	bool BeginPresentFrame(bool frame_skip);
	// Shows the last frame again without emulation progress.
	void PresentCurrentFrame();
	GSVector2i GetInternalResolution() const { return m_internal_resolution; }
	// The sprite offset of the half-pixel-offset fix for the upscale multiplier.
	float GetModXYOffset();
	// True when no draw and no transfer happened since the last vertical sync.
	bool IsIdleFrame() const { return m_vsync_draw_n == s_n && m_vsync_transfer_n == s_transfer_n; }

	// The current display as 32-bit RGBA pixels; on failure both sizes are 0 and the vector empty.
	bool SaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width, u32* height,
		std::vector<u32>* pixels);

	// The texture cache's memory in bytes; none without a texture cache.
	struct TextureCacheMemory
	{
		u64 target;
		u64 source;
		u64 hash_cache;
	};
	virtual std::optional<TextureCacheMemory> GetTextureCacheMemory() const { return std::nullopt; }

	// Asks for a screenshot (and a GS dump of gsdump_frames frames) at the next vertical sync. A
	// path ending in ".png" gives the base name; any other path a generated one.
	void QueueSnapshot(const std::string& path, u32 gsdump_frames);
	void StopGSDump();
	bool IsDumping() const { return static_cast<bool>(m_gs_dump); }
	const std::string& GetPendingSnapshot() const { return m_pending_snapshot; }
	// Starts a video capture of the display; a size with a zero component becomes the internal
	// resolution (automatic resolution) or the configured capture size.
	bool BeginCapture(std::string filename, const GSVector2i& size);
	void EndCapture();

	// The local-memory image for snapshots and restores; the caller flushes first.
	u8* LocalMemoryImage() { return m_local_memory.vm8(); }
	void ResetClutCache() { m_local_memory.m_clutCache.Reset(); }
	GSPrivRegSet* GetPrivRegs() const { return m_priv_regs; }
	// Even or odd lines are masked out of drawing.
	bool ScanMaskInUse() const { return (m_live_env.SCANMSK.MSK & 2) != 0; }

	// The clock of device-loss recovery; null restores the monotonic clock.
	using LossClock = Common::Timer::Value (*)();
	static void SetLossClockForTest(LossClock clock);
	// Forgets the last recovery and the shown sharpening warning, as at program start.
	static void ResetProcessStateForTest();
	// The presentation rectangle of the last presented frame, on the surface.
	static GSVector4 GetLastPresentRect();

	// The GS dump replayer, which lives above this library, tells whether it runs as a dump runner
	// and draws its overlay; unset, no replayer runs.
	struct DumpReplayerHooks
	{
		bool (*is_replaying)() = nullptr;
		bool (*is_runner)() = nullptr;
		void (*render_ui)() = nullptr;
	};
	static void SetDumpReplayerHooks(const DumpReplayerHooks& hooks);
	static bool IsDumpRunner();

protected:
	// The cropped source rectangle of the output texture (cw x ch) in texels.
	GSVector4i GetCroppedSource(int cw, int ch);
	// The screenshot and GS-dump start of a pending snapshot request.
	void ProcessPendingSnapshot();
	// Writes the privileged registers as text for the frame dump; false when the file cannot be made.
	bool DumpGSPrivRegs(const std::string& path) const;
	// The user interface over the presented frame and the end of the present.
	void RenderUIAndEndPresent();

	Common::Timer::Value m_present_epoch;
	std::string m_pending_snapshot;
	u32 m_pending_dump_frames = 0;
	u32 m_duplicate_skips = 0;
	u64 m_vsync_draw_n = 0;
	u64 m_vsync_transfer_n = 0;
	GSVector2i m_internal_resolution{0, 0};
};

// The placement of an image of source rectangle src_rect out of a texture of src_size on a surface
// of window_width x window_height: aspect ratio, vertical stretch, integer scaling, alignment
// (0 centre, 1 left or top, 2 right or bottom) and an origin at the lower left.
GSVector4 CalculateDrawDstRect(s32 window_width, s32 window_height, const GSVector4i& src_rect, const GSVector2i& src_size,
	u32 alignment, bool flip_y, bool is_progressive);

// Base names of screenshots and videos: the sanitised title, the serial and the local time, with a
// counter for names generated within one second, in the snapshots or videos folder.
std::string GSGetBaseFilename();
std::string GSGetBaseSnapshotFilename();
std::string GSGetBaseVideoFilename();
// Waits for every screenshot writer.
void GSJoinSnapshotThreads();
// The wall clock of the generated names; null restores the system's.
void GSSetSnapshotClockForTest(std::time_t (*clock)());
