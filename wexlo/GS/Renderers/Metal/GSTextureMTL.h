// The Metal textures behind the device's GSTextures, and the CPU-readable staging buffers behind its
// download textures.
#pragma once

#include "wexlo/GS/GSTexture.h"
#include "wexlo/GS/Renderers/Metal/MRCOwned.h"

#include <memory>

class GSDeviceMTL;

class GSTextureMTL final : public GSTexture
{
public:
	GSTextureMTL(
		GSDeviceMTL* dev, MRCOwned<MTLTexture*> texture, TextureUsage usage, Format format, MRCOwned<MTLTexture*> r32_view = {});
	~GSTextureMTL() override;

	void* GetNativeHandle() const override { return m_texture.Get(); }
	bool Update(const GSVector4i& rect, const void* data, int pitch, int layer = 0) override;
	bool Map(GSMap& out, const GSVector4i* rect = nullptr, int layer = 0) override;
	void Unmap() override {}
	void GenerateMipmap() override;

	// Records the upload of `rect` of a level and returns where its texels go (rows `pitch` bytes
	// apart, block rows for the compressed formats); null past the last level.
	void* MapWithPitch(const GSVector4i& rect, int pitch, int layer);
	// Carries out a pending clear with a render pass.
	void FlushClears();

	MTLTexture* GetTexture() const { return m_texture; }
	MTLTexture* GetR32UintView() const { return m_r32_view; }
	u64 GetLastRead() const { return m_last_read; }
	u64 GetLastWrite() const { return m_last_write; }
	void SetLastRead(u64 serial) { m_last_read = serial; }
	void SetLastWrite(u64 serial) { m_last_write = serial; }

	static MTLPixelFormat PixelFormat(Format format);

private:
	GSDeviceMTL* m_dev;
	MRCOwned<MTLTexture*> m_texture;
	MRCOwned<MTLTexture*> m_r32_view;
	u64 m_last_read = 0;
	u64 m_last_write = 0;
};

class GSDownloadTextureMTL final : public GSDownloadTexture
{
public:
	static std::unique_ptr<GSDownloadTextureMTL> Create(GSDeviceMTL* dev, u32 width, u32 height, GSTexture::Format format);
	~GSDownloadTextureMTL() override;

	void CopyFromTexture(const GSVector4i& dst_rect, GSTexture* src, const GSVector4i& src_rect, u32 src_level,
		bool use_transfer_pitch = true) override;
	bool Map(const GSVector4i& read_rect) override;
	void Unmap() override {}
	void Flush() override;

	MTLBuffer* GetBuffer() const { return m_buffer; }

private:
	GSDownloadTextureMTL(GSDeviceMTL* dev, MRCOwned<MTLBuffer*> buffer, u32 width, u32 height, GSTexture::Format format);

	GSDeviceMTL* m_dev;
	MRCOwned<MTLBuffer*> m_buffer;
	MRCOwned<MTLCommandBuffer*> m_copy_cmdbuf;
};
