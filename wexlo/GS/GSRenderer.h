// The base of every renderer: a GS state that also merges the two display circuits and presents
// the frame at each vertical blank.
#pragma once

#include "GSState.h"

#include <optional>
#include <string>
#include <vector>

class GSTexture;

class GSRenderer : public GSState
{
public:
	GSRenderer() = default;
	~GSRenderer() override = default;

	void Reset(bool hardware_reset) override;
	virtual void Destroy() {}
	virtual void UpdateRenderFixes() {}
	// Ends a field: the frame counter advances and the renderer presents.
	virtual void VSync(u32 field, bool registers_written, bool idle_frame);
	// The texture holding display circuit i's frame buffer (i = -1: both circuits merged), or null;
	// sets the texture's scale and may change the vertical offset.
	virtual GSTexture* GetOutput(int i, float& scale, int& y_offset);
	// The output of the circuit that the feedback write buffer reads, or null.
	virtual GSTexture* GetFeedbackOutput(float& scale);
	// Opens a frame on the device; false when the device presents nothing this time.
	bool BeginPresentFrame(bool frame_skip);
	// A GPU texture that holds the palette at CBP in format CPSM (width CBW when not 0), or null. The
	// offset may be changed to where the palette lies in the texture; scale is set with the texture.
	virtual GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale, const GSVector2i& size);

	// The current display as 32-bit RGBA pixels; on failure both sizes are 0 and the vector empty.
	virtual bool SaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width,
		u32* height, std::vector<u32>* pixels);
	virtual void PresentCurrentFrame() {}
	virtual bool IsIdleFrame() const { return false; }
	virtual GSVector2i GetInternalResolution() const;

	// The texture cache's memory in bytes; none without a texture cache.
	struct TextureCacheMemory
	{
		u64 target;
		u64 source;
		u64 hash_cache;
	};
	virtual std::optional<TextureCacheMemory> GetTextureCacheMemory() const { return std::nullopt; }

	void QueueSnapshot(const std::string& path, u32 gsdump_frames);
	void StopGSDump();
	bool IsDumping() const { return static_cast<bool>(m_gs_dump); }
	// Starts a video capture of the display; a size with a zero component becomes the output size
	// (automatic resolution) or the configured capture size.
	bool BeginCapture(std::string filename, const GSVector2i& size);
	void EndCapture();

	// The local-memory image for snapshots and restores; the caller flushes first.
	u8* LocalMemoryImage() { return m_local_memory.vm8(); }
	void ResetClutCache() { m_local_memory.m_clutCache.Reset(); }
	GSPrivRegSet* GetPrivRegs() const { return m_priv_regs; }
	// Even or odd lines are masked out of drawing.
	bool ScanMaskInUse() const { return (m_live_env.SCANMSK.MSK & 2) != 0; }

protected:
	// A field end's GS dump work: opens a queued dump (that field writes no field end) or records
	// the field into the open one and closes it when it is complete.
	void HandleGSDump(u32 field);
	// Hands the capture one frame of exactly its size: the display when it has that size, else the
	// display stretched into a target of that size.
	void DeliverCaptureFrame();
	// The display's aspect ratio for the capture's container, from the aspect option.
	float GetDisplayAspectRatio(const GSVector2i& size) const;
	// Reads an RGBA8 texture back through a download texture of the device, rows packed; false (and
	// the vector empty) when the device cannot.
	static bool ReadbackTexture(GSTexture* texture, std::vector<u32>* pixels);

	std::string m_snapshot;
	u32 m_dump_frames = 0;
};
