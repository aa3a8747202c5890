// The back-end-neutral GPU texture and its CPU-readable staging copy: the format vocabulary shared
// with the devices, the pending-clear state, and the size and pitch arithmetic of uploads and downloads.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSVector.h"

#include <string>

// Usage bits of a texture; the pool matches them exactly.
enum TextureUsage : u8
{
	UsageTexture = 0,
	UsageDepthStencil = 1,
	UsageRenderTarget = 2,
	UsageFeedback = 4,    // may be sampled while bound as a target
	UsageShaderWrite = 8, // storage texture
};

class GSTexture
{
public:
	// The numbers are shared with the concrete devices and must not change.
	enum class Format : u8
	{
		Invalid = 0,
		RGBA8 = 1,
		RGB10A2 = 2,
		RGBA16F = 3,
		RGBA16 = 4,
		D32FS8 = 5,
		R32F = 6,
		R8 = 7,
		R16UI = 8,
		R32UI = 9,
		PrimIDR32F = 10,
		BC1 = 11,
		BC2 = 12,
		BC3 = 13,
		BC7 = 14,
		Last = BC7,
	};

	enum State : u8
	{
		StateDirty = 0,
		StateCleared = 1,     // a clear is pending; the clear value holds it
		StateInvalidated = 2, // contents undefined
	};

	// Mapped memory of one level.
	struct GSMap
	{
		u8* bits = nullptr;
		int pitch = 0;
	};

	GSTexture() = default;
	virtual ~GSTexture() = default;
	GSTexture(const GSTexture&) = delete;
	GSTexture& operator=(const GSTexture&) = delete;

	// The API object behind the texture.
	virtual void* GetNativeHandle() const = 0;
	// Uploads texels into `rect` of a level, rows `pitch` bytes apart.
	virtual bool Update(const GSVector4i& rect, const void* data, int pitch, int layer = 0) = 0;
	// Direct CPU write access to a region (the whole level when `rect` is null); false when the
	// texture cannot be mapped.
	virtual bool Map(GSMap& out, const GSVector4i* rect = nullptr, int layer = 0) = 0;
	virtual void Unmap() = 0;
	virtual void GenerateMipmap() = 0;
	virtual bool IsShaderWriteMode() const { return (m_usage & UsageShaderWrite) != 0; }

	GSVector2i GetSize() const { return m_dimensions; }
	int GetWidth() const { return m_dimensions.x; }
	int GetHeight() const { return m_dimensions.y; }
	int GetMipmapLevels() const { return m_level_count; }
	TextureUsage GetUsage() const { return m_usage; }
	Format GetFormat() const { return m_format; }
	bool IsRenderTarget() const { return (m_usage & UsageRenderTarget) != 0; }
	bool IsDepthStencil() const { return (m_usage & UsageDepthStencil) != 0; }
	bool IsRenderTargetOrDepthStencil() const { return (m_usage & (UsageRenderTarget | UsageDepthStencil)) != 0; }
	bool IsTexture() const { return m_usage == UsageTexture; }
	bool IsCompressedFormat() const { return IsCompressedFormat(m_format); }

	State GetState() const { return m_state; }
	void SetState(State state) { m_state = state; }
	u32 GetClearValue() const { return m_clear_value; }
	void SetClearValue(u32 value) { m_clear_value = value; }
	u32 GetClearColor() const { return m_clear_value; }
	void SetClearColor(u32 colour) { m_clear_value = colour; }
	float GetClearDepth() const;
	void SetClearDepth(float depth);

	u32 GetPoolStamp() const { return m_pool_stamp; }
	void SetPoolStamp(u32 frame) { m_pool_stamp = frame; }
	// True while the texture sits in the device's pool.
	bool IsPooled() const { return m_pooled; }
	void SetPooled(bool pooled) { m_pooled = pooled; }

	static bool IsShaderWriteFormat(Format format) { return format == Format::RGBA8 || format == Format::R32F; }
	static bool IsCompressedFormat(Format format) { return format >= Format::BC1 && format <= Format::BC7; }
	static bool IsDepthFormat(Format format) { return format == Format::D32FS8 || format == Format::R32F; }
	// Bytes of one block: a texel, or a 4 x 4 tile of the block-compressed formats.
	static u32 GetCompressedBytesPerBlock(Format format);
	static u32 GetCompressedBlockSize(Format format);
	static u32 CalcUploadPitch(Format format, u32 width);
	// Texels in a row of `pitch` bytes.
	static u32 CalcUploadRowLengthFromPitch(Format format, u32 pitch);
	static u32 CalcUploadSize(Format format, u32 height, u32 pitch);

	u32 GetCompressedBytesPerBlock() const { return GetCompressedBytesPerBlock(m_format); }
	u32 GetCompressedBlockSize() const { return GetCompressedBlockSize(m_format); }
	u32 CalcUploadPitch(u32 width) const { return CalcUploadPitch(m_format, width); }
	u32 CalcUploadRowLengthFromPitch(u32 pitch) const { return CalcUploadRowLengthFromPitch(m_format, pitch); }
	u32 CalcUploadSize(u32 height, u32 pitch) const { return CalcUploadSize(m_format, height, pitch); }

	void GenerateMipmapsIfNeeded();
	// For a texture whose every level was uploaded: there is no chain left to generate.
	void ClearMipmapGenerationFlag() { m_mips_pending = false; }
	// Writes the texture as PNG through the device's download path; depth is converted to colour first.
	bool Save(const std::string& path);

protected:
	GSVector2i m_dimensions{0, 0};
	int m_level_count = 0;
	TextureUsage m_usage = UsageTexture;
	Format m_format = Format::Invalid;
	State m_state = StateDirty;
	u32 m_pool_stamp = 0;
	bool m_mips_pending = true;
	u32 m_clear_value = 0;
	bool m_pooled = false;
};

// A staging copy the CPU reads: a copy is queued, flushed, then mapped.
class GSDownloadTexture
{
public:
	GSDownloadTexture(u32 width, u32 height, GSTexture::Format format)
		: m_width(width)
		, m_height(height)
		, m_format(format)
	{
	}
	virtual ~GSDownloadTexture() = default;
	GSDownloadTexture(const GSDownloadTexture&) = delete;
	GSDownloadTexture& operator=(const GSDownloadTexture&) = delete;

	// Queues a copy of `src_rect` of a level of `src` to `dst_rect` of the staging memory.
	virtual void CopyFromTexture(const GSVector4i& dst_rect, GSTexture* src, const GSVector4i& src_rect, u32 src_level,
		bool use_transfer_pitch = true) = 0;
	// Makes the mapped pointer and pitch valid for reading `read_rect`.
	virtual bool Map(const GSVector4i& read_rect) = 0;
	virtual void Unmap() = 0;
	// Waits for the queued copies.
	virtual void Flush() = 0;

	u32 GetWidth() const { return m_width; }
	u32 GetHeight() const { return m_height; }
	GSTexture::Format GetFormat() const { return m_format; }
	const u8* GetMapPointer() const { return m_mapped_data; }
	u32 GetMapPitch() const { return m_mapped_pitch; }
	bool IsMapped() const { return m_mapped_data != nullptr; }
	bool NeedsFlush() const { return m_flush_pending; }

	// Bytes of a staging buffer whose rows are aligned to `pitch_align` (a power of two).
	static u32 GetBufferSize(u32 width, u32 height, GSTexture::Format format, u32 pitch_align = 1);
	u32 GetTransferPitch(u32 width, u32 pitch_align) const;
	// Where the rectangle lies in the mapped data: its first byte, the bytes of a row and the rows.
	void GetTransferSize(const GSVector4i& rect, u32* offset, u32* size, u32* rows) const;

protected:
	u32 m_width;
	u32 m_height;
	GSTexture::Format m_format;
	const u8* m_mapped_data = nullptr;
	u32 m_mapped_pitch = 0;
	bool m_flush_pending = false;
};
