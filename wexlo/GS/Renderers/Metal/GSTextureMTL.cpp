// Metal textures: format and usage mapping, uploads early or late in the frame, pending clears,
// mipmaps and texel copies; download textures and their waits.

#include "wexlo/GS/Renderers/Metal/GSTextureMTL.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include <cstring>

// Turns texture requests into Metal textures and blit commands, and reads texels back through
// shared buffers. Update and Map both go through MapWithPitch, which records a copy from a ring
// buffer on either the early upload encoder or the late one, chosen by comparing the texture's
// read and write serials with the device's m_draw_serial. A clear can stay pending as
// StateCleared, so uploads and copies settle that state before they record their blit. Read-backs
// are recorded by CopyFromTexture, and their data is ready once Flush has waited for the command
// buffer.
MTLPixelFormat GSTextureMTL::PixelFormat(Format format)
{
	switch (format)
	{
		case Format::Invalid: pxFailRel("Can't create surface of this format!");
		case Format::RGBA8: return MTLPixelFormatRGBA8Unorm;
		case Format::RGB10A2: return MTLPixelFormatRGB10A2Unorm;
		case Format::RGBA16F: return MTLPixelFormatRGBA16Float;
		case Format::RGBA16: return MTLPixelFormatRGBA16Unorm;
		case Format::D32FS8: return MTLPixelFormatDepth32Float_Stencil8;
		// A8Unorm puts the single channel in alpha: a shader that samples it gets the value in .a
		// and zero in red, green and blue.
		case Format::R8: return MTLPixelFormatA8Unorm;
		case Format::R16UI: return MTLPixelFormatR16Uint;
		case Format::R32UI: return MTLPixelFormatR32Uint;
		case Format::BC1: return MTLPixelFormatBC1_RGBA;
		case Format::BC2: return MTLPixelFormatBC2_RGBA;
		case Format::BC3: return MTLPixelFormatBC3_RGBA;
		case Format::BC7: return MTLPixelFormatBC7_RGBAUnorm;
		// A format without a case of its own ends up here as 32-bit float, so a new Format value
		// needs a case above unless that is what it stores.
		default: return MTLPixelFormatR32Float;
	}
}

GSTextureMTL::GSTextureMTL(
	GSDeviceMTL* dev, MRCOwned<MTLTexture*> texture, TextureUsage usage, Format format, MRCOwned<MTLTexture*> r32_view)
	: m_dev(dev)
	, m_texture(std::move(texture))
	, m_r32_view(std::move(r32_view))
{
	m_usage = usage;
	m_format = format;
	// Size and level count come from m_texture because the parameter has already been moved from;
	// the texture must not be null.
	m_dimensions = GSVector2i(static_cast<int>(m_texture->width()), static_cast<int>(m_texture->height()));
	m_level_count = static_cast<int>(m_texture->mipmapLevelCount());
}

GSTextureMTL::~GSTextureMTL()
{
	// The device's pass state and binding cache know textures by address: a texture made later at the
	// same address must not pass for this one.
	if (m_dev)
		m_dev->ForgetTexture(this);
}

void GSTextureMTL::FlushClears()
{
	if (m_state != StateCleared)
		return;
	// The pass draws nothing. The load action passed is Load, and the state still being
	// StateCleared is what turns it into a clear, so the state must not be changed before this
	// call.
	if (IsDepthStencil())
		m_dev->BeginRenderPass("Clear", nullptr, MTLLoadActionDontCare, this, MTLLoadActionLoad);
	else
		m_dev->BeginRenderPass("Clear", this, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
}

void* GSTextureMTL::MapWithPitch(const GSVector4i& r, int pitch, int layer)
{
	// `layer` is used as a mipmap level. The test comes before anything is allocated or recorded,
	// so a refused level leaves the pending clear untouched.
	if (layer >= m_level_count)
		return nullptr;
	MRCAutoreleasePool pool;
	const u32 size = CalcUploadSize(static_cast<u32>(r.height()), static_cast<u32>(pitch));
	// The early copy runs before the frame's draw command buffer: a texture that buffer already reads
	// or writes (a pass, a clear, a copy) takes the late copy, or the older work would read the new
	// texels or overwrite them.
	const u64 serial = m_dev->m_draw_serial;
	bool late = m_last_read == serial || m_last_write == serial;
	if (m_state == StateCleared)
	{
		// An upload that covers all of level 0 replaces every cleared texel, so the clear is
		// dropped instead of run. The test uses level 0's size: in a 512x512 texture, a 256x256
		// upload to level 1 does not pass it and takes the clear pass below.
		if (r.x == 0 && r.y == 0 && r.z >= m_dimensions.x && r.w >= m_dimensions.y)
		{
			m_state = StateDirty;
		}
		else
		{
			// The clear is still pending here, so the pass clears the texture.
			m_dev->BeginRenderPass("Pre-Upload Clear", IsDepthStencil() ? nullptr : this, MTLLoadActionLoad,
				IsDepthStencil() ? this : nullptr, MTLLoadActionLoad);
			// The clear pass was recorded with the frame's draws. An early copy would run before
			// it and be wiped by the clear.
			late = true;
		}
	}
	MTLBlitCommandEncoder* enc;
	GSDeviceMTL::Map map;
	// The staging memory comes from the ring that goes with the chosen encoder: m_vtx_upload_ring
	// for late copies, m_tex_upload_ring for early ones.
	if (late)
	{
		enc = m_dev->GetLateTextureUploadEncoder();
		map = m_dev->Allocate(m_dev->m_vtx_upload_ring, size);
	}
	else
	{
		enc = m_dev->GetTextureUploadEncoder();
		map = m_dev->Allocate(m_dev->m_tex_upload_ring, size);
	}
	// The copy is recorded before its source bytes exist. That works because the GPU reads the
	// buffer only when the command buffer runs, so the caller must fill the returned memory before
	// the commit. For depth-stencil textures the option limits the copy to the depth plane.
	enc->copyFromBuffer(map.gpu_buffer, map.gpu_offset, static_cast<NSUInteger>(pitch), size,
		MTLSizeMake(static_cast<NSUInteger>(r.width()), static_cast<NSUInteger>(r.height()), 1), m_texture, 0,
		static_cast<NSUInteger>(layer), MTLOriginMake(static_cast<NSUInteger>(r.x), static_cast<NSUInteger>(r.y), 0),
		IsDepthStencil() ? MTLBlitOptionDepthFromDepthStencil : MTLBlitOptionNone);
	g_perfmon.Put(GSPerfMon::TextureUploads, 1);
	return map.cpu_buffer;
}

bool GSTextureMTL::Update(const GSVector4i& r, const void* data, int pitch, int layer)
{
	void* dst = MapWithPitch(r, pitch, layer);
	if (!dst)
		return false;
	// Source and staging rows share one pitch, so a single copy moves them all; `data` must be
	// readable for the whole upload size, row padding included.
	std::memcpy(dst, data, CalcUploadSize(static_cast<u32>(r.height()), static_cast<u32>(pitch)));
	return true;
}

bool GSTextureMTL::Map(GSMap& out, const GSVector4i* rect, int layer)
{
	const GSVector4i r = rect ? *rect : GSVector4i(0, 0, m_dimensions.x, m_dimensions.y);
	const u32 block = GetCompressedBlockSize();
	// Width is rounded up to whole blocks, then the row to a multiple of 32 bytes. With 4 bytes
	// per texel and no blocks, 100 texels give 400, then 416 bytes; with 8-byte blocks 4 texels
	// wide, 10 texels give 3 blocks, 24 bytes, then 32.
	const u32 pitch = (GetCompressedBytesPerBlock() * ((static_cast<u32>(r.width()) + block - 1) / block) + 31) & ~31u;
	out.pitch = static_cast<int>(pitch);
	void* bits = MapWithPitch(r, static_cast<int>(pitch), layer);
	if (!bits)
		return false;
	out.bits = static_cast<u8*>(bits);
	return true;
}

void GSTextureMTL::GenerateMipmap()
{
	// Metal accepts mipmap generation only for a texture with more than one level.
	if (m_level_count < 2)
		return;
	MRCAutoreleasePool pool;
	m_dev->GetTextureUploadEncoder()->generateMipmapsForTexture(m_texture);
}

GSTexture* GSDeviceMTL::CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format)
{
	MRCAutoreleasePool pool;
	const MTLPixelFormat pf = GSTextureMTL::PixelFormat(format);
	MTLTextureDescriptor* desc = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
		pf, static_cast<NSUInteger>(width), static_cast<NSUInteger>(height), levels > 1);
	// The descriptor starts with a full chain down to 1x1; this cuts it to the number of levels
	// asked for.
	if (levels > 1)
		desc->setMipmapLevelCount(static_cast<NSUInteger>(levels));
	// The CPU cannot reach private storage, which is why texels go in and out through buffers and
	// blits.
	desc->setStorageMode(MTLStorageModePrivate);
	MTLTextureUsage mtl_usage = MTLTextureUsageShaderRead;
	if (usage & (UsageDepthStencil | UsageRenderTarget))
		mtl_usage |= MTLTextureUsageRenderTarget;
	// Pixel-format-view usage opts a texture out of lossless colour compression. That is its use
	// here, where no view is asked for.
	if ((usage & UsageRenderTarget) && (usage & UsageFeedback) && m_gpu.features.slow_color_compression)
		mtl_usage |= MTLTextureUsagePixelFormatView;
	bool r32_view = false;
	// The usage must equal these three flags exactly. The view lets the same four bytes per texel
	// be accessed as one 32-bit integer, and Metal wants the view usage declared when the texture
	// is created.
	if (usage == (UsageRenderTarget | UsageFeedback | UsageShaderWrite) && format == GSTexture::Format::RGBA8 &&
		m_gpu.features.rov_r32_reinterpret)
	{
		mtl_usage |= MTLTextureUsagePixelFormatView;
		r32_view = true;
	}
	if (usage & UsageShaderWrite)
		mtl_usage |= MTLTextureUsageShaderWrite;
	desc->setUsage(mtl_usage);
	MRCOwned<MTLTexture*> tex = MRCTransfer(m_gpu.device->newTextureWithDescriptor(desc));
	if (!tex)
		return nullptr;
	MRCOwned<MTLTexture*> view;
	// Made before `tex` is moved into the new object below. The view shares the texture's storage,
	// and GSTextureMTL holds both references.
	if (r32_view)
		view = MRCTransfer(tex->newTextureViewWithPixelFormat(MTLPixelFormatR32Uint));
	GSTextureMTL* t = new GSTextureMTL(this, std::move(tex), usage, format, std::move(view));
	// A new private texture has undefined contents, so targets start from a clear; other textures
	// stay undefined until something is uploaded or copied in.
	if (usage & UsageRenderTarget)
		ClearRenderTarget(t, 0);
	else if (usage & UsageDepthStencil)
		ClearDepth(t, 0.0f);
	return t;
}

std::unique_ptr<GSDownloadTexture> GSDeviceMTL::CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format)
{
	return GSDownloadTextureMTL::Create(this, width, height, format);
}

void GSDeviceMTL::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY)
{
	if (r.rempty())
		return;
	MRCAutoreleasePool pool;
	auto* src = static_cast<GSTextureMTL*>(sTex);
	auto* dst = static_cast<GSTextureMTL*>(dTex);
	if (src->GetState() == GSTexture::StateCleared)
	{
		// A cleared source holds one value throughout, so the copy may be settled as a clear of
		// the destination; the last argument tells whether `r` spans the whole destination. When
		// it returns false, the source's clear is carried out and the copy goes on.
		if (dst->IsRenderTargetOrDepthStencil() &&
			ProcessClearsBeforeCopy(src, dst, r.eq(GSVector4i(0, 0, dst->GetWidth(), dst->GetHeight()))))
			return;
		src->FlushClears();
	}
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	// A copy smaller than the destination leaves texels outside it, which need the pending clear:
	// 640x224 into 640x448 flushes it first. A copy of full size overwrites them all, so the clear
	// is dropped.
	if (r.width() < dst->GetWidth() || r.height() < dst->GetHeight())
		dst->FlushClears();
	else
		dst->SetState(GSTexture::StateDirty);
	// This comes after the flushes above, since each may open a render pass, and Metal allows one
	// open encoder per command buffer.
	EndRenderPass();
	// One encoder at a time on the draw command buffer: a late upload encoder ends here, and the next
	// late upload opens another after this copy.
	EndLateTextureUploadEncoder();
	// With these serials set, an upload to either texture later in the same frame takes the late
	// path in MapWithPitch and stays behind this copy.
	src->SetLastRead(m_draw_serial);
	dst->SetLastWrite(m_draw_serial);
	MTLBlitCommandEncoder* enc = GetRenderCmdBuf()->blitCommandEncoder();
	enc->setLabel("CopyRect");
	enc->copyFromTexture(src->GetTexture(), 0, 0, MTLOriginMake(static_cast<NSUInteger>(r.x), static_cast<NSUInteger>(r.y), 0),
		MTLSizeMake(static_cast<NSUInteger>(r.width()), static_cast<NSUInteger>(r.height()), 1), dst->GetTexture(), 0, 0,
		MTLOriginMake(destX, destY, 0));
	enc->endEncoding();
}

GSDownloadTextureMTL::GSDownloadTextureMTL(
	GSDeviceMTL* dev, MRCOwned<MTLBuffer*> buffer, u32 width, u32 height, GSTexture::Format format)
	: GSDownloadTexture(width, height, format)
	, m_dev(dev)
	, m_buffer(std::move(buffer))
{
	// Shared storage keeps one CPU address for the buffer's whole life, so the pointer is taken
	// once and Map has nothing to do.
	m_mapped_data = static_cast<const u8*>(m_buffer->contents());
}

GSDownloadTextureMTL::~GSDownloadTextureMTL() = default;

std::unique_ptr<GSDownloadTextureMTL> GSDownloadTextureMTL::Create(
	GSDeviceMTL* dev, u32 width, u32 height, GSTexture::Format format)
{
	MRCAutoreleasePool pool;
	// The alignment of 32 must match the one given to GetTransferPitch in CopyFromTexture, or rows
	// could run past the buffer.
	const u32 size = GetBufferSize(width, height, format, 32);
	MRCOwned<MTLBuffer*> buffer = MRCTransfer(dev->m_gpu.device->newBufferWithLength(size, MTLResourceStorageModeShared));
	if (!buffer)
	{
		Console.Error("Failed to allocate %u byte download texture buffer (out of memory?)", size);
		return {};
	}
	return std::unique_ptr<GSDownloadTextureMTL>(new GSDownloadTextureMTL(dev, std::move(buffer), width, height, format));
}

void GSDownloadTextureMTL::CopyFromTexture(
	const GSVector4i& drc, GSTexture* stex, const GSVector4i& src, u32 src_level, bool use_transfer_pitch)
{
	MRCAutoreleasePool pool;
	auto* tex = static_cast<GSTextureMTL*>(stex);
	m_mapped_pitch = GetTransferPitch(use_transfer_pitch ? static_cast<u32>(drc.width()) : m_width, 32);
	u32 offset, size, rows;
	GetTransferSize(drc, &offset, &size, &rows);
	tex->FlushClears();
	m_dev->EndRenderPass();
	m_dev->EndLateTextureUploadEncoder();
	g_perfmon.Put(GSPerfMon::Readbacks, 1);
	// Keeps a reference of its own, so that Flush can still ask for status and error after the
	// device has moved on to another command buffer.
	m_copy_cmdbuf = MRCRetain(m_dev->GetRenderCmdBuf());
	m_copy_cmdbuf->pushDebugGroup("GSDownloadTextureMTL::CopyFromTexture");
	MTLBlitCommandEncoder* enc = m_copy_cmdbuf->blitCommandEncoder();
	enc->copyFromTexture(tex->GetTexture(), 0, src_level,
		MTLOriginMake(static_cast<NSUInteger>(src.x), static_cast<NSUInteger>(src.y), 0),
		MTLSizeMake(static_cast<NSUInteger>(src.width()), static_cast<NSUInteger>(src.height()), 1), m_buffer, offset,
		m_mapped_pitch, static_cast<NSUInteger>(m_mapped_pitch) * rows,
		tex->IsDepthStencil() ? MTLBlitOptionDepthFromDepthStencil : MTLBlitOptionNone);
	// The fence is updated when this encoder's work finishes, so GPU work waiting on it starts
	// after the copy.
	if (MTLFence* fence = m_dev->GetSpinFence())
		enc->updateFence(fence);
	enc->endEncoding();
	m_copy_cmdbuf->popDebugGroup();
	m_flush_pending = true;
}

bool GSDownloadTextureMTL::Map(const GSVector4i&)
{
	// The buffer stays mapped, so the rectangle does not matter; the texels are valid only after
	// Flush.
	return true;
}

void GSDownloadTextureMTL::Flush()
{
	if (!m_flush_pending)
		return;
	m_flush_pending = false;
	// If the copy sits in the command buffer still being recorded, that buffer must be submitted
	// first, as an uncommitted one never completes. The lookup does not create a buffer just for
	// the comparison.
	if (m_copy_cmdbuf.Get() == m_dev->GetRenderCmdBufWithoutCreate())
		m_dev->FlushEncodersForReadback();
	const auto finished = [this]
	{
		const MTLCommandBufferStatus s = m_copy_cmdbuf->status();
		// An error counts as finished too: a failed buffer never reaches Completed, and the spin
		// below would not end.
		return s == MTLCommandBufferStatusCompleted || s == MTLCommandBufferStatusError;
	};
	if (!finished())
	{
		if (GSConfig.HWSpinCPUForReadbacks)
		{
			while (!finished())
				ShortSpin();
		}
		else
		{
			m_copy_cmdbuf->waitUntilCompleted();
		}
	}
	// A failed copy leaves the buffer without valid data: say so, and a lost device makes the next
	// present report it so that the renderer recreates the device.
	if (m_copy_cmdbuf->status() == MTLCommandBufferStatusError)
	{
		NSError* err = m_copy_cmdbuf->error();
		Console.Error("Metal: read-back command buffer failed: %s", err ? err->localizedDescription().c_str() : "unknown error");
		if (err && err->code() == MTLCommandBufferErrorDeviceRemoved)
			m_dev->MarkDeviceLost();
	}
	// Released last, because the status and the error above are read from it.
	m_copy_cmdbuf.Reset();
}
