/*
 * Implements the parts of textures and staging copies that do not depend on the graphics API. The
 * size functions all count in blocks, through Blocks and the bytes-per-block table, so plain and
 * block-compressed formats share the same arithmetic. Save ties the two classes together: it
 * copies a texture into a GSDownloadTexture, flushes, maps and hands the memory to the PNG writer.
 */
#include "wexlo/GS/GSTexture.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSPng.h"

#include <bit>

namespace
{
	// Rounds up, so a partly covered tile counts whole: 5 compressed texels take 2 blocks.
	u32 Blocks(u32 n, bool compressed)
	{
		return compressed ? (n + 3) / 4 : n;
	}
} // namespace

// Colour and depth clears share the 32 bits of m_clear_value, so setting one overwrites the other.
// A depth of 1.0 is stored as 0x3F800000.
float GSTexture::GetClearDepth() const
{
	return std::bit_cast<float>(m_clear_value);
}

void GSTexture::SetClearDepth(float depth)
{
	m_clear_value = std::bit_cast<u32>(depth);
}

u32 GSTexture::GetCompressedBytesPerBlock(Format format)
{
	// Indexed by the numeric value of Format, so the order must follow that enum.
	static constexpr u8 bytes[] = {1, 4, 4, 8, 8, 4, 4, 1, 2, 4, 4, 8, 16, 16, 16};
	const u32 i = static_cast<u32>(format);
	if (i >= std::size(bytes))
		pxOnAssertFail("GS/Renderers/Common/GSTexture", __LINE__, "static u32 GSTexture::GetCompressedBytesPerBlock(Format)",
			"Invalid texture format");
	return bytes[i];
}

u32 GSTexture::GetCompressedBlockSize(Format format)
{
	return IsCompressedFormat(format) ? 4 : 1;
}

u32 GSTexture::CalcUploadPitch(Format format, u32 width)
{
	return GetCompressedBytesPerBlock(format) * Blocks(width, IsCompressedFormat(format));
}

// Rounds a partial block up and answers in whole blocks: a BC1 row 10 texels wide has a pitch of
// 24, which comes back as 12 texels.
u32 GSTexture::CalcUploadRowLengthFromPitch(Format format, u32 pitch)
{
	const u32 bpb = GetCompressedBytesPerBlock(format);
	const u32 blocks = (pitch + bpb - 1) / bpb;
	return IsCompressedFormat(format) ? blocks * 4 : blocks;
}

// For compressed formats pitch covers a row of tiles, not of texels: BC1 with height 10 and pitch
// 24 needs 3 * 24 = 72 bytes.
u32 GSTexture::CalcUploadSize(Format format, u32 height, u32 pitch)
{
	GetCompressedBytesPerBlock(format);
	return pitch * Blocks(height, IsCompressedFormat(format));
}

void GSTexture::GenerateMipmapsIfNeeded()
{
	if (!m_mips_pending || m_level_count < 2 || IsCompressedFormat())
		return;
	// Cleared before the call, so later calls do nothing until the flag is set again.
	m_mips_pending = false;
	GenerateMipmap();
}

bool GSTexture::Save(const std::string& path)
{
	if (IsDepthFormat(m_format))
	{
		// The copy is RGBA8, which is not a depth format, so the nested Save goes no deeper.
		GSTexture* colour = g_gs_device->CreateRenderTarget(GetWidth(), GetHeight(), Format::RGBA8, false, true);
		if (!colour)
		{
			Console.Error("Failed to allocate %dx%d texture for depth conversion", GetWidth(), GetHeight());
			return false;
		}
		g_gs_device->StretchRectAuto(this, colour, Filter::Nearest, 32, 32);
		const bool saved = colour->Save(path);
		g_gs_device->Recycle(colour);
		return saved;
	}

	GSPng::Format kind;
	if (m_format == Format::RGBA8)
		kind = GSConfig.SaveAlpha ? GSPng::RGB_A_PNG : GSPng::RGB_PNG;
	else if (m_format == Format::R8)
		kind = GSPng::R8I_PNG;
	else
	{
		Console.Error("Format %d not saved to image", static_cast<int>(m_format));
		return false;
	}

	const GSVector4i rect(0, 0, GetWidth(), GetHeight());
	std::unique_ptr<GSDownloadTexture> dl = g_gs_device->CreateDownloadTexture(GetWidth(), GetHeight(), m_format);
	if (dl)
	{
		dl->CopyFromTexture(rect, this, rect, 0, true);
		dl->Flush();
	}
	if (!dl || !dl->Map(rect))
	{
		Console.Error("(GSTexture) DownloadTexture() failed.");
		return false;
	}
	// The mapped pitch is passed because rows may be padded. Unmap has to wait until the writer
	// has read the pointer.
	const bool saved = GSPng::Save(kind, path, dl->GetMapPointer(), GetWidth(), GetHeight(), static_cast<int>(dl->GetMapPitch()),
		GSConfig.png_compression_level);
	dl->Unmap();
	return saved;
}

u32 GSDownloadTexture::GetBufferSize(u32 width, u32 height, GSTexture::Format format, u32 pitch_align)
{
	const bool compressed = GSTexture::IsCompressedFormat(format);
	const u32 row = GSTexture::GetCompressedBytesPerBlock(format) * Blocks(width, compressed);
	// The mask works only for powers of two. An RGBA8 row of 100 texels is 400 bytes, which
	// becomes 512 at an alignment of 256.
	const u32 aligned = (row + pitch_align - 1) & ~(pitch_align - 1);
	return aligned * Blocks(height, compressed);
}

u32 GSDownloadTexture::GetTransferPitch(u32 width, u32 pitch_align) const
{
	const u32 row = GSTexture::GetCompressedBytesPerBlock(m_format) * Blocks(width, GSTexture::IsCompressedFormat(m_format));
	return (row + pitch_align - 1) & ~(pitch_align - 1);
}

// Relies on m_mapped_pitch being set already. With RGBA8, a pitch of 256 and a rectangle from (8,
// 2) to (24, 10), offset is 32 + 512 = 544, size 64 and rows 8.
void GSDownloadTexture::GetTransferSize(const GSVector4i& rect, u32* offset, u32* size, u32* rows) const
{
	const bool compressed = GSTexture::IsCompressedFormat(m_format);
	const u32 bpb = GSTexture::GetCompressedBytesPerBlock(m_format);
	*offset = bpb * Blocks(static_cast<u32>(rect.x), compressed) + Blocks(static_cast<u32>(rect.y), compressed) * m_mapped_pitch;
	*size = bpb * Blocks(static_cast<u32>(rect.z - rect.x), compressed);
	*rows = Blocks(static_cast<u32>(rect.w - rect.y), compressed);
}
