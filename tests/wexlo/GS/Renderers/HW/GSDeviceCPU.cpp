/*
 * Carries out a graphics device's work in ordinary memory and writes its calls as lines of text
 * into a shared journal, so that tests can check both the pixels and the sequence of calls. Colour
 * textures are byte arrays per level, depth is an array of doubles, and a clear stays pending as a
 * state and a value until ResolveClear writes it, which operations do before they touch texels.
 * Stretches, merges and presents meet in Blit, which for each destination pixel samples the
 * source, converts the texel and stores it. The indexed conversions go through IndexedRead
 * instead. Draws are not rasterised: RenderHW copies their configuration and buffers into a list
 * that tests inspect afterwards.
 */
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "tests/wexlo/GS/Renderers/HW/GSConversionMeanings.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSPerfMon.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace
{
	// The commas carry no spaces, so a rectangle stays one field of a journal line whose fields
	// are separated by spaces.
	std::string Rect(const GSVector4i& r)
	{
		return fmt::format("{},{},{},{}", r.x, r.y, r.z, r.w);
	}
	std::string Rect(const GSVector4& r)
	{
		return fmt::format("{},{},{},{}", r.x, r.y, r.z, r.w);
	}
	int Id(const GSTexture* t)
	{
		return GSDeviceCPU::IdOf(t);
	}

	// Text beyond 511 characters is cut, because vsnprintf keeps the last of the 512 bytes for the
	// terminator. The list is used up by the call, and va_start and va_end remain the caller's.
	std::string Format(const char* fmt, va_list ap)
	{
		char buffer[512];
		std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
		return buffer;
	}
} // namespace

// The journal hands out the ids, so they stay unique among the textures that share it. The failure
// flag is held by pointer: a test that flips it later also affects textures that already exist,
// and the flag must live as long as Map can be called.
GSTextureCPU::GSTextureCPU(std::shared_ptr<GSDeviceCPUJournal> journal, const bool* fail_map, TextureUsage usage, int width,
	int height, int levels, Format format)
	: m_journal(std::move(journal))
	, m_fail_map(fail_map)
	, m_id(m_journal->next_id++)
{
	m_usage = usage;
	m_dimensions = GSVector2i(width, height);
	m_level_count = levels;
	m_format = format;
	if (format == Format::D32FS8)
	{
		// Depth is packed without row padding and has one level. The byte levels stay empty for
		// this format, which is why the layer checks in Update and Map refuse a depth texture.
		m_depth.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0);
		m_stencil.assign(m_depth.size(), 0);
	}
	else
	{
		// A level count of 0 still gets one level. Sizes halve down to 1, so an 8 x 2 texture with
		// four levels has 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
		for (int level = 0; level < std::max(levels, 1); level++)
		{
			const u32 w = static_cast<u32>(std::max(width >> level, 1)), h = static_cast<u32>(std::max(height >> level, 1));
			m_levels.emplace_back(CalcUploadSize(h, CalcUploadPitch(w)), 0);
		}
	}
	// The destructor takes this back, so a count above zero at the end of a test means that
	// textures were not freed.
	m_journal->live_textures++;
}

GSTextureCPU::~GSTextureCPU()
{
	Log(fmt::format("DestroyTexture {}", m_id));
	m_journal->live_textures--;
}

// Must stay the same calculation as in the constructor, since the level buffers were sized with it
// and texel addresses are built from it.
u32 GSTextureCPU::Pitch(int level) const
{
	return CalcUploadPitch(static_cast<u32>(std::max(m_dimensions.x >> level, 1)));
}

// Nothing is checked here: the point must lie inside the texture and the format must have four
// bytes a texel. A pending clear is not resolved either, so the bytes are those last written.
u32 GSTextureCPU::PixelRGBA8(int x, int y) const
{
	u32 v;
	std::memcpy(&v, Texels() + static_cast<size_t>(y) * Pitch() + static_cast<size_t>(x) * 4, 4);
	return v;
}

// Ends in the dirty state on each path, so calling it on a destination also marks that texture as
// written. It has to come before a partial write: otherwise the pixels outside the write would
// lack the clear value, and a later resolve would wipe out the new ones.
void GSTextureCPU::ResolveClear()
{
	if (m_state != StateCleared)
	{
		m_state = StateDirty;
		return;
	}
	// Logged after the early return, so the journal shows a line just when a pending clear is
	// really dealt with.
	Log(fmt::format("ResolveClear {} {:08x}", m_id, m_clear_value));
	if (m_format == Format::D32FS8)
	{
		std::fill(m_depth.begin(), m_depth.end(), GetClearDepth());
		std::fill(m_stencil.begin(), m_stencil.end(), 0);
	}
	else if (!IsCompressedFormat())
	{
		// The clear value as the format stores it: 32-bit formats take it whole, the 16-bit-per-channel
		// ones each 8-bit channel widened, the narrow ones its low bytes.
		u8 texel[8];
		// For an uncompressed format a block is a single texel, so this is the texel size.
		const u32 bpp = GetCompressedBytesPerBlock();
		if (bpp == 8)
		{
			for (int c = 0; c < 4; c++)
			{
				// Multiplying by 257 repeats the byte: 0x80 becomes 0x8080 and 0xFF becomes
				// 0xFFFF. Fetch divides by 257 and so gets the 8-bit value back.
				const u16 v = static_cast<u16>(((m_clear_value >> (c * 8)) & 0xFF) * 257);
				std::memcpy(texel + c * 2, &v, 2);
			}
		}
		else
			std::memcpy(texel, &m_clear_value, 4);
		// Fills each level from end to end, any row padding included, and stops before a tail
		// shorter than one texel.
		for (std::vector<u8>& level : m_levels)
			for (size_t i = 0; i + bpp <= level.size(); i += bpp)
				std::memcpy(&level[i], texel, bpp);
	}
	m_state = StateDirty;
}

// The call is logged before the checks, so a refused upload appears in the journal too. A layer
// out of range, null data, an empty rectangle or one that leaves the level gives false and changes
// nothing.
bool GSTextureCPU::Update(const GSVector4i& r, const void* data, int pitch, int layer)
{
	Log(fmt::format("Update {} {} {} {}", m_id, Rect(r), pitch, layer));
	if (layer < 0 || layer >= static_cast<int>(m_levels.size()) || !data || r.rempty())
		return false;
	const int lw = std::max(m_dimensions.x >> layer, 1), lh = std::max(m_dimensions.y >> layer, 1);
	if (r.x < 0 || r.y < 0 || r.z > lw || r.w > lh)
		return false;
	ResolveClear();
	// Rows are counted in blocks: with 4-pixel blocks a height of 10 gives (10 + 3) / 4 = 3 rows
	// to copy. For uncompressed formats the block size is 1 and the rows are pixel rows.
	const u32 block = GetCompressedBlockSize();
	const size_t row_bytes = CalcUploadPitch(static_cast<u32>(r.width()));
	const u32 rows = (static_cast<u32>(r.height()) + block - 1) / block;
	const u8* src = static_cast<const u8*>(data);
	// CalcUploadPitch also turns the left edge into a byte offset, which relies on its result
	// being proportional to the width. For compressed formats the left and top edges should fall
	// on block boundaries.
	for (u32 y = 0; y < rows; y++)
		std::memcpy(
			Texels(layer) + (static_cast<size_t>(r.y) / block + y) * Pitch(layer) + CalcUploadPitch(static_cast<u32>(r.x)),
			src + static_cast<size_t>(y) * static_cast<size_t>(pitch), row_bytes);
	return true;
}

// Gives out a pointer straight into the level's storage, so writes take effect at once and Unmap
// has nothing to copy back. One mapping is allowed at a time; a second is refused until Unmap.
bool GSTextureCPU::Map(GSMap& out, const GSVector4i* r, int layer)
{
	const GSVector4i area = r ? *r : GSVector4i(0, 0, m_dimensions.x, m_dimensions.y);
	Log(fmt::format("Map {} {} {}", m_id, Rect(area), layer));
	if (*m_fail_map || m_mapped || layer < 0 || layer >= static_cast<int>(m_levels.size()) || IsCompressedFormat())
		return false;
	const int lw = std::max(m_dimensions.x >> layer, 1), lh = std::max(m_dimensions.y >> layer, 1);
	if (area.x < 0 || area.y < 0 || area.z > lw || area.w > lh || area.rempty())
		return false;
	// The clear has to be written before the pointer is given out, since resolving it afterwards
	// would overwrite what the caller put there.
	ResolveClear();
	out.bits = Texels(layer) + static_cast<size_t>(area.y) * Pitch(layer) + CalcUploadPitch(static_cast<u32>(area.x));
	out.pitch = static_cast<int>(Pitch(layer));
	m_mapped = true;
	return true;
}

void GSTextureCPU::Unmap()
{
	Log(fmt::format("Unmap {}", m_id));
	m_mapped = false;
}

// Just the call is recorded; the smaller levels keep the contents they had.
void GSTextureCPU::GenerateMipmap()
{
	Log(fmt::format("GenerateMipmap {}", m_id));
}

// Unlike a texture, this takes the failure flag by value, so changing the device's flag later has
// no effect on an existing download texture.
GSDownloadTextureCPU::GSDownloadTextureCPU(
	std::shared_ptr<GSDeviceCPUJournal> journal, u32 width, u32 height, GSTexture::Format format, bool fail_map)
	: GSDownloadTexture(width, height, format)
	, m_journal(std::move(journal))
	, m_pitch(GetTransferPitch(width, PITCH_ALIGN))
	, m_fail_map(fail_map)
{
	m_buffer.assign(GetBufferSize(width, height, format, PITCH_ALIGN), 0);
}

// Copies the pixels immediately, without scaling, over the smaller of the two rectangles' widths
// and heights. A different format, a compressed one or a level other than 0 copies nothing. The
// transfer pitch choice goes into the journal and has no other effect, as the buffer keeps its own
// pitch.
void GSDownloadTextureCPU::CopyFromTexture(
	const GSVector4i& dst_rect, GSTexture* src, const GSVector4i& src_rect, u32 src_level, bool use_transfer_pitch)
{
	m_journal->calls.push_back(
		fmt::format("DownloadCopy {} {} {} {} {}", Id(src), Rect(dst_rect), Rect(src_rect), src_level, use_transfer_pitch));
	// Set before the checks, so a copy that is then refused still leaves a flush pending.
	m_flush_pending = true;
	auto* t = static_cast<GSTextureCPU*>(src);
	if (!t || t->GetFormat() != m_format || t->IsCompressedFormat() || src_level != 0)
		return;
	t->ResolveClear();
	const int w = std::min(src_rect.width(), dst_rect.width()), h = std::min(src_rect.height(), dst_rect.height());
	const u32 bpp = GSTexture::GetCompressedBytesPerBlock(m_format);
	for (int y = 0; y < h; y++)
	{
		u8* out = m_buffer.data() + static_cast<size_t>(dst_rect.y + y) * m_pitch + static_cast<size_t>(dst_rect.x) * bpp;
		for (int x = 0; x < w; x++)
		{
			const int sx = src_rect.x + x, sy = src_rect.y + y;
			if (m_format == GSTexture::Format::D32FS8)
			{
				// Narrowing to float loses low bits of Z, as a 32-bit float depth buffer does: Z
				// 0xFFFFFFFF, just below 1.0 as a double, reads back as exactly 1.0.
				const float d = static_cast<float>(t->Depth(sx, sy));
				std::memcpy(out + static_cast<size_t>(x) * 4, &d, 4);
			}
			else
				std::memcpy(out + static_cast<size_t>(x) * bpp,
					t->Texels() + static_cast<size_t>(sy) * t->Pitch() + static_cast<size_t>(sx) * bpp, bpp);
		}
	}
}

// The rectangle is logged but does not move the pointer: the mapped data starts at the first byte
// of the buffer, and the reader has to add the offset of its rectangle.
bool GSDownloadTextureCPU::Map(const GSVector4i& read_rect)
{
	m_journal->calls.push_back(fmt::format("DownloadMap {}", Rect(read_rect)));
	if (m_fail_map)
		return false;
	m_mapped_data = m_buffer.data();
	m_mapped_pitch = m_pitch;
	return true;
}

void GSDownloadTextureCPU::Unmap()
{
	m_mapped_data = nullptr;
}

// The data was already in place after CopyFromTexture, so all that is left is to drop the pending
// mark.
void GSDownloadTextureCPU::Flush()
{
	m_journal->calls.push_back("DownloadFlush");
	m_flush_pending = false;
}

// The features and size limit are kept twice: in the base class's fields, usable before Create,
// and as a profile from which Create sets those fields again.
GSDeviceCPU::GSDeviceCPU(const GSDeviceFeatures& features, int max_texture_size, RenderAPI api)
	: m_journal(std::make_shared<GSDeviceCPUJournal>())
	, m_profile(features)
	, m_profile_max_texture_size(max_texture_size)
	, m_api(api)
{
	m_feature_flags = features;
	m_max_texture_size = max_texture_size;
}

// Unlike a real device, the test device also frees what its pool holds, so tests leak nothing.
GSDeviceCPU::~GSDeviceCPU()
{
	PurgePool();
}

// Matches the whole first word of a line: "Update" finds "Update 3 0,0,8,8 32 0" but not
// "UpdateWindow", because a space or the end of the line must follow the name.
std::vector<std::string> GSDeviceCPU::CallsNamed(std::string_view name) const
{
	std::vector<std::string> out;
	for (const std::string& c : m_journal->calls)
		if (c.size() >= name.size() && c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == ' '))
			out.push_back(c);
	return out;
}

// Replaces the three clock hooks together, so time, tick rate and sleeping stay consistent with
// one another. The frequency is captured by value and stays constant afterwards.
void GSDeviceCPU::UseClock(std::function<u64()> now, u64 frequency, std::function<void(u64)> sleep_until)
{
	m_clock.now = std::move(now);
	m_clock.frequency = [frequency] { return frequency; };
	m_clock.sleep_until = std::move(sleep_until);
}

// fail_create_surface is a countdown: set to 2, it makes the next two calls return null, and the
// third succeeds. Failed attempts are in the journal as well.
GSTexture* GSDeviceCPU::CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format)
{
	Log(fmt::format("CreateSurface {} {} {} {} {}", static_cast<int>(usage), width, height, levels, static_cast<int>(format)));
	if (fail_create_surface > 0)
	{
		fail_create_surface--;
		return nullptr;
	}
	auto* t = new GSTextureCPU(m_journal, &fail_map, usage, width, height, levels, format);
	if (t->IsRenderTargetOrDepthStencil())
	{
		// Targets start as cleared to 0 rather than dirty, so their first use goes through the
		// pending-clear path and leaves a ResolveClear line.
		t->SetClearValue(0);
		t->SetState(GSTexture::StateCleared);
	}
	return t;
}

void GSDeviceCPU::DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE&,
	const GSRegEXTBUF&, u32 c, Filter filter)
{
	Log(fmt::format("DoMerge {} {} {} {} {} {} {:08x} {}", Id(sTex[0]), Id(sTex[1]), Id(sTex[2]), Id(dTex), Rect(sRect[0]),
		Rect(dRect[0]), c, static_cast<int>(filter)));
	if (!dTex)
		return;
	// Circuit 1 is copied after circuit 0, so it wins where their rectangles overlap. The third
	// source and the background colour reach the journal but not the pixels.
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
	// How the circuits blend is the real device's; here each read circuit's rectangle is copied in turn.
	for (int i = 0; i < 2; i++)
		if (sTex[i])
			Blit(sTex[i], sRect[i], dTex, dRect[i], ShaderConvertSelector(ShaderConvert::COPY, 0xF), filter);
	// As the real devices: a merge that showed a frame buffer is one display blit.
	if (sTex[0] || sTex[1])
		g_perfmon.CountDisplayBlit();
}

// No deinterlacing is done. The destination just has its clear resolved and becomes dirty, so
// later reads find defined contents; DoFXAA and DoShadeBoost treat theirs the same way.
void GSDeviceCPU::DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb)
{
	Log(fmt::format("DoInterlace {} {} {} {} {} {} {}", Id(sTex), Rect(sRect), Id(dTex), Rect(dRect), static_cast<int>(shader),
		static_cast<int>(filter), Rect(cb.ZrH)));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
	Log(fmt::format("DoFXAA {} {}", Id(sTex), Id(dTex)));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4])
{
	Log(fmt::format("DoShadeBoost {} {} {},{},{},{}", Id(sTex), Id(dTex), params[0], params[1], params[2], params[3]));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

// Reports success unless the test set fail_cas, and touches neither texture, so the destination
// keeps its state and any pending clear.
bool GSDeviceCPU::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants)
{
	Log(fmt::format("DoCAS {} {} {} {:08x}", Id(sTex), Id(dTex), sharpen_only, fmt::join(constants, ",")));
	return !fail_cas;
}

namespace
{
	namespace M = GSConversionMeanings;
	using TexFormat = GSTexture::Format;

	// One texel as the shaders see it: the four 8-bit channels of RGBA8, or the one value of the
	// single-channel formats (depth for D32FS8 and R32F) in c[0].
	struct Texel
	{
		// A double holds each 32-bit integer exactly, and also such an integer divided by 2^32, so
		// Z values pass through the conversions without rounding.
		double c[4] = {0, 0, 0, 0};
	};

	// Coordinates outside the texture are clamped to its edge, which lets Sample ask for
	// neighbours at -1 or at the width. A format without a case gives four zeros.
	Texel Fetch(const GSTextureCPU& t, int x, int y)
	{
		x = std::clamp(x, 0, t.GetWidth() - 1);
		y = std::clamp(y, 0, t.GetHeight() - 1);
		Texel out;
		// Depth textures have no byte levels, so no texel address may be formed for them.
		const u8* p = t.GetFormat() == TexFormat::D32FS8
			? nullptr
			: t.Texels() + static_cast<size_t>(y) * t.Pitch() + static_cast<size_t>(x) * t.GetCompressedBytesPerBlock();
		switch (t.GetFormat())
		{
			case TexFormat::D32FS8: out.c[0] = t.Depth(x, y); break;
			case TexFormat::RGBA8:
				for (int i = 0; i < 4; i++)
					out.c[i] = p[i];
				break;
			case TexFormat::RGBA16:
				// Unorm channels on the 8-bit scale of the other colour formats: 65535 reads as 255.
				for (int i = 0; i < 4; i++)
				{
					u16 v;
					std::memcpy(&v, p + i * 2, 2);
					out.c[i] = v / 257.0;
				}
				break;
			case TexFormat::R32F:
			{
				float f;
				std::memcpy(&f, p, 4);
				out.c[0] = f;
				break;
			}
			case TexFormat::R32UI:
			{
				u32 v;
				std::memcpy(&v, p, 4);
				out.c[0] = v;
				break;
			}
			case TexFormat::R16UI:
			{
				u16 v;
				std::memcpy(&v, p, 2);
				out.c[0] = v;
				break;
			}
			case TexFormat::R8: out.c[0] = p[0]; break;
			default: break;
		}
		return out;
	}

	// Here u and v run from 0 to 1 across the texture.
	Texel Sample(const GSTextureCPU& t, double u, double v, Filter filter)
	{
		const double fx = u * t.GetWidth(), fy = v * t.GetHeight();
		if (filter == Filter::Nearest)
			return Fetch(t, static_cast<int>(std::floor(fx)), static_cast<int>(std::floor(fy)));
		// Moving by half a texel puts texel centres on whole numbers. A position of 2.0 texels
		// becomes 1.5, so texels 1 and 2 get equal weight. Floor matters at the left edge: 0.25
		// becomes -0.25, giving texel -1 with weight 0.75 for its neighbour, and both clamp to
		// texel 0.
		const double x = fx - 0.5, y = fy - 0.5;
		const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
		const double ax = x - x0, ay = y - y0;
		const Texel a = Fetch(t, x0, y0), b = Fetch(t, x0 + 1, y0), c = Fetch(t, x0, y0 + 1), d = Fetch(t, x0 + 1, y0 + 1);
		Texel out;
		for (int i = 0; i < 4; i++)
			out.c[i] = (a.c[i] * (1 - ax) + b.c[i] * ax) * (1 - ay) + (c.c[i] * (1 - ax) + d.c[i] * ax) * ay;
		return out;
	}

	// Rounds to the nearest integer before clamping, so 127.5 gives 128, and values outside 0 to
	// 255 saturate rather than wrap.
	u32 Byte(double v)
	{
		return static_cast<u32>(std::clamp(std::lround(v), 0l, 255l));
	}
	u32 PackedColour(const Texel& t)
	{
		return M::PackRGBA(Byte(t.c[0]), Byte(t.c[1]), Byte(t.c[2]), Byte(t.c[3]));
	}
	Texel Unpack(u32 rgba)
	{
		Texel t;
		for (int i = 0; i < 4; i++)
			t.c[i] = (rgba >> (i * 8)) & 0xFF;
		return t;
	}
	Texel Single(double v)
	{
		Texel t;
		t.c[0] = v;
		return t;
	}

	// The conversion's result for one sampled texel, or nothing for a shader the test device does not carry out.
	std::optional<Texel> Convert(ShaderConvert shader, const Texel& in)
	{
		switch (shader)
		{
			case ShaderConvert::COPY:
			case ShaderConvert::DEPTH_COPY: return in;
			// The depth conversions go through the integer Z. Z 0x00804020 becomes R 0x20, G 0x40,
			// B 0x80 and A 0.
			case ShaderConvert::DEPTH32_TO_RGBA8: return Unpack(M::DepthToZ(in.c[0]));
			case ShaderConvert::DEPTH32_TO_RGB8: return Unpack(M::DepthToZ(in.c[0]) & 0xFFFFFF);
			// Takes the low 16 bits of Z: 0x801F gives R 0xF8, G and B 0, and A 0x80.
			// RGB5A1_TO_DEPTH16 reverses this and drops the low three bits of each colour byte.
			case ShaderConvert::DEPTH16_TO_RGB5A1: return Unpack(M::Colour5551ToRGBA8(M::DepthToZ(in.c[0]) & 0xFFFF));
			case ShaderConvert::RGBA8_TO_DEPTH32: return Single(M::ZToDepth(PackedColour(in)));
			case ShaderConvert::RGBA8_TO_DEPTH24: return Single(M::ZToDepth(PackedColour(in) & 0xFFFFFF));
			case ShaderConvert::RGBA8_TO_DEPTH16: return Single(M::ZToDepth(PackedColour(in) & 0xFFFF));
			case ShaderConvert::RGB5A1_TO_DEPTH16: return Single(M::ZToDepth(M::RGBA8ToColour5551(PackedColour(in))));
			case ShaderConvert::DEPTH32_TO_DEPTH24: return Single(M::ZToDepth(M::DepthToZ(in.c[0]) & 0xFFFFFF));
			case ShaderConvert::RTA_CORRECTION:
			case ShaderConvert::RTA_DECORRECTION:
			{
				Texel out = in;
				const u32 a = Byte(in.c[3]);
				// Correction takes alpha 64 to 128 and 128 to 255; decorrection takes these back
				// to 64 and 128. Corrected alphas above 128 all saturate at 255, so they cannot be
				// recovered.
				out.c[3] = shader == ShaderConvert::RTA_CORRECTION ? M::CorrectAlpha(a) : M::DecorrectAlpha(a);
				return out;
			}
			case ShaderConvert::TRANSPARENCY_FILTER:
			{
				Texel out = in;
				out.c[3] = 255;
				return out;
			}
			case ShaderConvert::COLCLIP_RESOLVE:
			{
				Texel out = in;
				// A stored value of 300 was fetched as 300 / 257; ColourClipValue multiplies it
				// back to 300 and the wrap leaves 44. Alpha passes through unchanged.
				for (int i = 0; i < 3; i++)
					out.c[i] = M::ColourClipWrap(M::ColourClipValue(in.c[i]));
				return out;
			}
			// These last three return the plain integer in the first channel, for the integer
			// formats that Store writes by a direct cast.
			case ShaderConvert::RGB5A1_TO_16_BITS: return Single(M::RGBA8ToColour5551(PackedColour(in)));
			case ShaderConvert::DEPTH32_TO_16_BITS: return Single(M::DepthToZ(in.c[0]) & 0xFFFF);
			case ShaderConvert::DEPTH32_TO_32_BITS: return Single(M::DepthToZ(in.c[0]));
			// An empty result makes Blit stop at its first pixel, so an unsupported shader leaves
			// the destination's pixels as they were after its clear was resolved.
			default: return std::nullopt;
		}
	}

	// There is no bounds check, so callers must clip the position first. The mask applies to RGBA8
	// alone, with bit 0 for red up to bit 3 for alpha; formats without a case are left untouched.
	void Store(GSTextureCPU& t, int x, int y, const Texel& v, u32 write_mask)
	{
		u8* p = t.GetFormat() == TexFormat::D32FS8
			? nullptr
			: t.Texels() + static_cast<size_t>(y) * t.Pitch() + static_cast<size_t>(x) * t.GetCompressedBytesPerBlock();
		switch (t.GetFormat())
		{
			case TexFormat::D32FS8: t.SetDepth(x, y, v.c[0]); break;
			case TexFormat::RGBA8:
				for (int i = 0; i < 4; i++)
					if (write_mask & (1u << i))
						p[i] = static_cast<u8>(Byte(v.c[i]));
				break;
			case TexFormat::R32F:
			{
				const float f = static_cast<float>(v.c[0]);
				std::memcpy(p, &f, 4);
				break;
			}
			case TexFormat::R32UI:
			{
				const u32 u = static_cast<u32>(v.c[0]);
				std::memcpy(p, &u, 4);
				break;
			}
			case TexFormat::R16UI:
			{
				const u16 u = static_cast<u16>(v.c[0]);
				std::memcpy(p, &u, 2);
				break;
			}
			case TexFormat::R8: p[0] = static_cast<u8>(Byte(v.c[0])); break;
			default: break;
		}
	}

	// What the indexed-read conversions take besides the textures: the source's scale, the two buffer
	// widths in pixels and the source's GS format.
	struct IndexedConstants
	{
		float scale = 1.0f;
		u32 sbw = 64;
		u32 spsm = 0;
		u32 dbw = 64;
	};

	// Where, in the pixels of page 0 of a buffer one unit wide, each word (or halfword) of the page
	// lies in one layout of GS local memory.
	struct PageLayout
	{
		int width, height;
		std::vector<GSVector2i> at;
	};

	// Each table inverts an address function: it visits every pixel of one page and notes the
	// pixel under the address it gets. That needs the function to map the page's pixels one to one
	// onto 0 up to the page size. The tables are built on the first call and then shared.
	const PageLayout& LayoutOf(u32 psm)
	{
		static const auto make = [](int w, int h, u32 (*address)(int, int, u32, u32))
		{
			PageLayout l{w, h, std::vector<GSVector2i>(static_cast<size_t>(w * h))};
			for (int y = 0; y < h; y++)
				for (int x = 0; x < w; x++)
					l.at[address(x, y, 0, 1)] = GSVector2i(x, y);
			return l;
		};
		static const PageLayout c32 = make(64, 32, GSLocalMemory::PixelAddress32);
		static const PageLayout z32 = make(64, 32, GSLocalMemory::PixelAddress32Z);
		static const PageLayout c16 = make(64, 64, GSLocalMemory::PixelAddress16);
		static const PageLayout c16s = make(64, 64, GSLocalMemory::PixelAddress16S);
		static const PageLayout z16 = make(64, 64, GSLocalMemory::PixelAddress16Z);
		static const PageLayout z16s = make(64, 64, GSLocalMemory::PixelAddress16SZ);
		// Both of bits 4 and 5 set select a Z layout, and bits 1 to 3 the texel size and variant:
		// 0x31 gives z32, 0x02 gives c16 and 0x3A gives z16s.
		const bool z = (psm & 0x30) == 0x30;
		if ((psm & 0xE) == 0)
			return z ? z32 : c32;
		if (psm & 0x8)
			return z ? z16s : c16s;
		return z ? z16 : c16;
	}

	// RGBA_TO_8I and RGB5A1_TO_8I: each destination texel of the rectangle takes the byte that GS local
	// memory holds at that PSMT8 texel of a buffer dbw wide, found in the pixel of the source (a buffer
	// sbw wide in the source's format, both at block 0) that holds it, the source addressed by pixel
	// position times its scale.
	void IndexedRead(
		const GSTextureCPU& src, GSTextureCPU& dst, int x0, int x1, int y0, int y1, bool c16, const IndexedConstants& k)
	{
		// Forces the format to agree with c16, keeping its Z bits: setting 0x2 ensures a 16-bit
		// layout, and clearing bits 1 to 3 ensures the 32-bit one.
		const PageLayout& layout = LayoutOf(c16 ? (k.spsm | 0x2) : (k.spsm & ~0xEu));
		const u32 page_units = static_cast<u32>(layout.width * layout.height);
		// At least one page across, since the page number is divided by this below.
		const u32 across = std::max(k.sbw / 64, 1u);
		for (int y = y0; y < y1; y++)
		{
			for (int x = x0; x < x1; x++)
			{
				// The mask wraps the byte address within the 4 MB of GS memory. Address 0x2007
				// read as 32-bit is word 2049, so word 1 of page 1, and its byte 3 is alpha. As
				// 16-bit it is halfword 4099, halfword 3 of page 1, and its high byte.
				const u32 address = GSLocalMemory::PixelAddress8(x, y, 0, k.dbw / 64) & 0x3FFFFF;
				const u32 unit = c16 ? address >> 1 : address >> 2;
				const u32 page = unit / page_units;
				const GSVector2i in_page = layout.at[unit % page_units];
				// Pages run left to right and then down. With a source buffer 128 wide there are
				// two across, so page 3 lies one page right and one down: its 32-bit pixels start
				// at 64, 32.
				const int px = static_cast<int>((page % across) * static_cast<u32>(layout.width)) + in_page.x;
				const int py = static_cast<int>((page / across) * static_cast<u32>(layout.height)) + in_page.y;
				// The scale maps a native pixel to the top left texel of its upscaled square.
				// Positions past the source are clamped by Fetch.
				const u32 colour = PackedColour(
					Fetch(src, static_cast<int>(std::floor(px * k.scale)), static_cast<int>(std::floor(py * k.scale))));
				const u32 value = c16 ? M::RGBA8ToColour5551(colour) : colour;
				const u32 shift = (c16 ? (address & 1) : (address & 3)) * 8;
				dst.Texels()[static_cast<size_t>(y) * dst.Pitch() + static_cast<size_t>(x)] = static_cast<u8>(value >> shift);
			}
		}
	}
} // namespace

// The logging sits here and not in Blit, so the copies that DoMerge and PresentRect make through
// Blit do not show up as stretches of their own.
void GSDeviceCPU::DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	ShaderConvertSelector selector, Filter filter)
{
	Log(fmt::format("DoStretchRect {} {} {} {} {:x} {}", Id(sTex), Rect(sRect), Id(dTex), Rect(dRect), selector.key,
		static_cast<int>(filter)));
	Blit(sTex, sRect, dTex, dRect, selector, filter);
}

// Both clears are resolved even when the blit then does nothing. An empty or reversed destination
// rectangle is refused, while a reversed source rectangle is allowed and gives a mirrored image.
void GSDeviceCPU::Blit(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	ShaderConvertSelector selector, Filter filter)
{
	if (!sTex || !dTex)
		return;
	auto* src = static_cast<GSTextureCPU*>(sTex);
	auto* dst = static_cast<GSTextureCPU*>(dTex);
	src->ResolveClear();
	dst->ResolveClear();
	if (src->IsCompressedFormat() || dst->IsCompressedFormat() || dRect.z <= dRect.x || dRect.w <= dRect.y)
		return;

	// Every destination pixel whose centre lies in the rectangle samples the source at the matching
	// point of the source rectangle.
	const int x0 = std::max(0, static_cast<int>(std::ceil(dRect.x - 0.5f))),
			  x1 = std::min(dst->GetWidth(), static_cast<int>(std::ceil(dRect.z - 0.5f)));
	// The left and top edges are inclusive, the right and bottom ones exclusive, so adjoining
	// rectangles share no pixel. An extent from 0.75 to 3.5 covers pixels 1 and 2: the centre of
	// pixel 3 lies on the far edge and is left out.
	const int y0 = std::max(0, static_cast<int>(std::ceil(dRect.y - 0.5f))),
			  y1 = std::min(dst->GetHeight(), static_cast<int>(std::ceil(dRect.w - 0.5f)));
	const ShaderConvert shader = selector.Shader();
	if (shader == ShaderConvert::RGBA_TO_8I || shader == ShaderConvert::RGB5A1_TO_8I)
	{
		// These address the source by pixel position, not by the source rectangle; a plain stretch
		// reads both textures as buffers of their own widths, the source unscaled.
		if (src->GetFormat() != TexFormat::RGBA8 || dst->GetFormat() != TexFormat::R8)
			return;
		const bool c16 = shader == ShaderConvert::RGB5A1_TO_8I;
		IndexedConstants k;
		// Rounded up to whole units of 64, because IndexedRead divides the widths by 64: a texture
		// 100 wide counts as a buffer of 128.
		k.sbw = static_cast<u32>(src->GetWidth() + 63) / 64 * 64;
		k.dbw = static_cast<u32>(dst->GetWidth() + 63) / 64 * 64;
		k.spsm = c16 ? 0x02 : 0x00;
		IndexedRead(*src, *dst, x0, x1, y0, y1, c16, k);
		return;
	}
	for (int y = y0; y < y1; y++)
	{
		// Measured from the unclipped rectangle, so cutting it to the destination's bounds does
		// not shift or stretch the image.
		const double v = sRect.y + (y + 0.5 - dRect.y) / (dRect.w - dRect.y) * (sRect.w - sRect.y);
		for (int x = x0; x < x1; x++)
		{
			const double u = sRect.x + (x + 0.5 - dRect.x) / (dRect.z - dRect.x) * (sRect.z - sRect.x);
			// Filtering comes before conversion: with a linear filter a depth source is blended as
			// depth, and the blend is then split into bytes.
			const std::optional<Texel> out = Convert(shader, Sample(*src, u, v, filter));
			if (!out)
				return;
			Store(*dst, x, y, *out, selector.WriteMask());
		}
	}
}

// The base class runs first, and the test's chosen profile is put in place after it, so the
// profile has the last word on features and the size limit.
bool GSDeviceCPU::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	if (!GSDevice::Create(vsync_mode, allow_present_throttle))
		return false;
	m_feature_flags = m_profile;
	m_max_texture_size = m_profile_max_texture_size;
	m_device_name = "CPU test device";
	Log("Create");
	return true;
}

void GSDeviceCPU::DestroySurface()
{
	Log("DestroySurface");
	m_has_surface = false;
}

// Restores the surface that DestroySurface takes away; without one BeginPresent skips the frame.
bool GSDeviceCPU::UpdateWindow()
{
	Log("UpdateWindow");
	m_has_surface = true;
	return true;
}

// PresentRect takes the size of its captured frame from these fields.
void GSDeviceCPU::ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale)
{
	Log(fmt::format("ResizeWindow {} {} {}", new_window_width, new_window_height, new_window_scale));
	m_window_info.surface_width = new_window_width;
	m_window_info.surface_height = new_window_height;
	m_window_info.surface_scale = new_window_scale;
}

// Device loss is tested first, so it is reported even for a frame that would be skipped. The
// presenting mark is set when the result is OK and not otherwise.
GSDevice::PresentResult GSDeviceCPU::BeginPresent(bool frame_skip)
{
	Log(fmt::format("BeginPresent {}", frame_skip));
	if (device_lost)
		return PresentResult::DeviceLost;
	if (frame_skip || !m_has_surface)
		return PresentResult::FrameSkipped;
	m_presenting = true;
	return PresentResult::OK;
}

void GSDeviceCPU::EndPresent()
{
	Log("EndPresent");
	m_presenting = false;
}

void GSDeviceCPU::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	Log(fmt::format("SetVSyncMode {} {}", static_cast<int>(mode), allow_present_throttle));
	m_vsync_mode = mode;
	m_allow_present_throttle = allow_present_throttle;
}

void GSDeviceCPU::PushDebugGroup(const char* fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	Log("PushDebugGroup " + Format(fmt, ap));
	va_end(ap);
}

void GSDeviceCPU::PopDebugGroup()
{
	Log("PopDebugGroup");
}

void GSDeviceCPU::InsertDebugMessage(DebugMessageCategory category, const char* fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	Log(fmt::format("InsertDebugMessage {} {}", static_cast<int>(category), Format(fmt, ap)));
	va_end(ap);
}

// fail_downloads makes creation fail, while fail_map lets it succeed and makes mapping fail later,
// so tests can reach both fallback paths.
std::unique_ptr<GSDownloadTexture> GSDeviceCPU::CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format)
{
	Log(fmt::format("CreateDownloadTexture {} {} {}", width, height, static_cast<int>(format)));
	if (fail_downloads)
		return nullptr;
	return std::make_unique<GSDownloadTextureCPU>(m_journal, width, height, format, fail_map);
}

void GSDeviceCPU::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY)
{
	Log(fmt::format("CopyRect {} {} {} {} {}", Id(sTex), Id(dTex), Rect(r), destX, destY));
	auto* src = static_cast<GSTextureCPU*>(sTex);
	auto* dst = static_cast<GSTextureCPU*>(dTex);
	// Recorded before any early return. RenderHW stores it with the draw, so a test can tell which
	// texture a draw's copied source came from.
	dst->copied_from = src->Id();
	if (src->GetState() == GSTexture::StateCleared)
	{
		// A full copy takes the whole source to the origin of a destination of equal size. If
		// ProcessClearsBeforeCopy returns true, the copy has been dealt with and no pixels are
		// moved.
		const bool full = r.eq(GSVector4i(0, 0, src->GetWidth(), src->GetHeight())) && destX == 0 && destY == 0 &&
			src->GetSize() == dst->GetSize();
		if (ProcessClearsBeforeCopy(src, dst, full))
			return;
	}
	src->ResolveClear();
	dst->ResolveClear();
	if (src->GetFormat() != dst->GetFormat())
		return;
	// Clipped to the destination alone: 64 pixels placed at 48 in a texture 100 wide become 52.
	// The rectangle must already lie inside the source.
	const int w = std::min(r.width(), dst->GetWidth() - static_cast<int>(destX));
	const int h = std::min(r.height(), dst->GetHeight() - static_cast<int>(destY));
	for (int y = 0; y < h; y++)
	{
		for (int x = 0; x < w; x++)
		{
			const int sx = r.x + x, sy = r.y + y, dx = static_cast<int>(destX) + x, dy = static_cast<int>(destY) + y;
			if (src->GetFormat() == GSTexture::Format::D32FS8)
				dst->SetDepth(dx, dy, src->Depth(sx, sy));
			else
			{
				const u32 bpp = src->GetCompressedBytesPerBlock();
				std::memcpy(dst->Texels() + static_cast<size_t>(dy) * dst->Pitch() + static_cast<size_t>(dx) * bpp,
					src->Texels() + static_cast<size_t>(sy) * src->Pitch() + static_cast<size_t>(sx) * bpp, bpp);
			}
		}
	}
}

// A null destination means the window, and the picture is then kept in presented for the test.
// With a destination this is a plain copy. A source that is missing or not RGBA8 leaves the
// earlier picture in place.
void GSDeviceCPU::PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	PresentShader shader, float shaderTime, Filter filter)
{
	Log(fmt::format("PresentRect {} {} {} {} {} {} {}", Id(sTex), Rect(sRect), Id(dTex), Rect(dRect), static_cast<int>(shader),
		shaderTime, static_cast<int>(filter)));
	if (dTex || !sTex || sTex->GetFormat() != GSTexture::Format::RGBA8)
	{
		if (dTex && sTex)
			Blit(sTex, sRect, dTex, dRect, ShaderConvertSelector(ShaderConvert::COPY, 0xF), filter);
		return;
	}
	// The swap chain is the window's size; what lies outside the rectangle is black.
	const GSVector2i size(std::max<int>(1, static_cast<int>(m_window_info.surface_width)),
		std::max<int>(1, static_cast<int>(m_window_info.surface_height)));
	// This temporary takes an id from the journal and leaves a DestroyTexture line at the end of
	// the function, with no CreateSurface line to match.
	GSTextureCPU frame(m_journal, &fail_map, UsageRenderTarget, size.x, size.y, 1, GSTexture::Format::RGBA8);
	Blit(sTex, sRect, &frame, dRect, ShaderConvertSelector(ShaderConvert::COPY, 0xF), filter);
	presented_size = size;
	// Each present to the window replaces the picture, so after several the last one remains.
	presented.clear();
	for (int y = 0; y < size.y; y++)
		for (int x = 0; x < size.x; x++)
			presented.push_back(frame.PixelRGBA8(x, y));
}

void GSDeviceCPU::UpdateCLUTTexture(
	GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize)
{
	Log(fmt::format("UpdateCLUTTexture {} {} {} {} {} {} {}", Id(sTex), sScale, offsetX, offsetY, Id(dTex), dOffset, dSize));
	auto* src = static_cast<GSTextureCPU*>(sTex);
	auto* dst = static_cast<GSTextureCPU*>(dTex);
	src->ResolveClear();
	dst->ResolveClear();
	if (src->GetFormat() != GSTexture::Format::RGBA8 || dst->GetFormat() != GSTexture::Format::RGBA8)
		return;
	// Texel x of row 0, for x below dSize, is palette entry x + dOffset, read where GS memory keeps it
	// from the source offset on: a 16-entry palette lies 8 x 2, a 256-entry one 16 x 16 with bits 3 and
	// 4 of the entry number traded (CSM1).
	const int count = std::min(static_cast<int>(dSize), dst->GetWidth());
	for (int x = 0; x < count; x++)
	{
		GSVector2i at;
		if (dSize == 16)
		{
			// Entries past 15 carry on down the rows: entry 16 is read at 0, 2.
			const u32 entry = static_cast<u32>(x) + dOffset;
			at = GSVector2i(static_cast<int>(entry & 7), static_cast<int>(entry >> 3));
		}
		else
		{
			// Entries past the end of the palette repeat the last one. As an example of the trade,
			// entry 8 is read at 0, 1 and entry 16 at 8, 0.
			const u32 entry = std::min(static_cast<u32>(x) + dOffset, 255u);
			const u32 csm1 = (entry & 0xE7u) | ((entry & 0x08u) << 1) | ((entry & 0x10u) >> 1);
			at = GSVector2i(static_cast<int>(csm1 & 15), static_cast<int>(csm1 >> 4));
		}
		// The offset counts native pixels and is added before scaling: offset 8 and column 3 at
		// scale 2 read source column 22.
		const int sx = static_cast<int>(std::floor((static_cast<float>(offsetX) + static_cast<float>(at.x)) * sScale));
		const int sy = static_cast<int>(std::floor((static_cast<float>(offsetY) + static_cast<float>(at.y)) * sScale));
		Store(*dst, x, 0, Fetch(*src, sx, sy), 0xF);
	}
}

void GSDeviceCPU::ConvertToIndexedTexture(
	GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW, u32 DPSM)
{
	Log(fmt::format("ConvertToIndexedTexture {} {} {} {} {} {} {} {} {}", Id(sTex), sScale, offsetX, offsetY, SBW, SPSM, Id(dTex),
		DBW, DPSM));
	auto* src = static_cast<GSTextureCPU*>(sTex);
	auto* dst = static_cast<GSTextureCPU*>(dTex);
	src->ResolveClear();
	dst->ResolveClear();
	constexpr u32 PSMT8 = 0x13;
	if (DPSM != PSMT8 || src->GetFormat() != GSTexture::Format::RGBA8 || dst->GetFormat() != GSTexture::Format::R8 ||
		sScale <= 0.0f)
		return;
	// As the device does: the 16-bit formats through RGB5A1_TO_8I, the others through RGBA_TO_8I, over
	// the whole destination; the offsets are not the conversion's.
	IndexedConstants k;
	k.scale = sScale;
	k.sbw = SBW;
	k.spsm = SPSM;
	k.dbw = DBW;
	// The 16-bit test uses the same bits as LayoutOf, so the way texels are split into bytes
	// matches the layout chosen for the source format.
	IndexedRead(*src, *dst, 0, dst->GetWidth(), 0, dst->GetHeight(), (SPSM & 0xE) != 0, k);
}

void GSDeviceCPU::FilteredDownsampleTexture(
	GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect)
{
	Log(fmt::format("FilteredDownsampleTexture {} {} {} {},{} {}", Id(sTex), Id(dTex), downsample_factor, clamp_min.x,
		clamp_min.y, Rect(dRect)));
	auto* src = static_cast<GSTextureCPU*>(sTex);
	auto* dst = static_cast<GSTextureCPU*>(dTex);
	src->ResolveClear();
	dst->ResolveClear();
	if (src->GetFormat() != GSTexture::Format::RGBA8 || dst->GetFormat() != GSTexture::Format::RGBA8 || downsample_factor == 0)
		return;
	// A box filter: each destination pixel is the mean of its factor x factor source block, whose
	// texels are taken no further up or left than clamp_min.
	const int f = static_cast<int>(downsample_factor);
	// The rectangle's edges are truncated to whole pixels and then clipped to the destination.
	const int x0 = std::max(0, static_cast<int>(dRect.x)), x1 = std::min(dst->GetWidth(), static_cast<int>(dRect.z));
	const int y0 = std::max(0, static_cast<int>(dRect.y)), y1 = std::min(dst->GetHeight(), static_cast<int>(dRect.w));
	for (int y = y0; y < y1; y++)
	{
		for (int x = x0; x < x1; x++)
		{
			u32 sum[4] = {};
			for (int j = 0; j < f; j++)
			{
				for (int i = 0; i < f; i++)
				{
					// The block starts at the destination pixel's own position times the factor,
					// whatever the rectangle's corner. With factor 2 and clamp_min.x 3, pixel 1
					// would read columns 2 and 3 and reads column 3 twice. clamp_min must lie
					// inside the source, as std::clamp needs ordered bounds.
					const int sx = std::clamp(x * f + i, clamp_min.x, src->GetWidth() - 1);
					const int sy = std::clamp(y * f + j, clamp_min.y, src->GetHeight() - 1);
					const u32 c = src->PixelRGBA8(sx, sy);
					for (int k = 0; k < 4; k++)
						sum[k] += (c >> (k * 8)) & 0xFF;
				}
			}
			const u32 n = static_cast<u32>(f * f);
			// Adding half the count rounds the mean to the nearest value: a sum of 10 over 4
			// texels gives 12 / 4 = 3.
			const u32 mean = M::PackRGBA((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n, (sum[3] + n / 2) / n);
			std::memcpy(dst->Texels() + static_cast<size_t>(y) * dst->Pitch() + static_cast<size_t>(x) * 4, &mean, 4);
		}
	}
}

void GSDeviceCPU::RenderHW(GSHWDrawConfig& config)
{
	// Without recording, a draw still resolves the clears of its targets, so their state
	// afterwards is the same in both modes. No pixels are drawn in either.
	if (!record_draws)
	{
		for (GSTexture* t : {config.render_target, config.depth_stencil})
			if (t)
				static_cast<GSTextureCPU*>(t)->ResolveClear();
		return;
	}
	Log(fmt::format(
		"RenderHW {} {} {} {}", Id(config.render_target), Id(config.depth_stencil), Id(config.texture), config.index_count));
	GSRecordedDraw& d = draws.emplace_back();
	// This copies the renderer's pointers as they are; they are replaced further down, once the
	// buffers have been copied.
	d.config = config;
	// Ids are kept beside the pointers because the textures may be gone by the time a test looks
	// at the draw.
	d.render_target_id = Id(config.render_target);
	d.depth_stencil_id = Id(config.depth_stencil);
	d.texture_id = Id(config.texture);
	d.palette_id = Id(config.palette);
	if (config.texture)
		d.texture_copied_from = static_cast<const GSTextureCPU*>(config.texture)->copied_from;
	if (config.vertices)
		d.vertices.assign(config.vertices, config.vertices + config.vertex_count);
	if (config.indices)
		d.indices.assign(config.indices, config.indices + config.index_count);
	d.has_draw_list = config.draw_list != nullptr;
	if (config.draw_list)
		d.draw_list = *config.draw_list;
	// The copy points at its own buffers, not at the renderer's, which the next draw overwrites.
	d.config.vertices = d.vertices.data();
	d.config.indices = d.indices.data();
	// This points at a member of the record itself, so it is good only while the record stays
	// where it is; a copy of the record would still point at the first one's list.
	d.config.draw_list = d.has_draw_list ? &d.draw_list : nullptr;
	d.config.draw_list_extra = nullptr;
	for (GSTexture* t : {config.render_target, config.depth_stencil})
		if (t)
			static_cast<GSTextureCPU*>(t)->ResolveClear();
}

// Recognises a quad of two triangles over four vertices. The index count must be checked before
// the comparison, which would otherwise read past the six expected values.
bool GSRecordedDraw::IsHandMade() const
{
	static constexpr u16 quad[6] = {0, 1, 2, 2, 1, 3};
	return !has_draw_list && vertices.size() == 4 && indices.size() == 6 && std::equal(indices.begin(), indices.end(), quad) &&
		config.topology == GSHWDrawConfig::Topology::Triangle && config.vs.fst;
}

// Takes vertices 0 and 3 as opposite corners, which suits the index order IsHandMade accepts.
// Positions have four fraction bits that the division drops: 1608 is 100.5 and gives 100. Other
// vertex counts give an empty rectangle.
GSVector4i GSRecordedDraw::QuadRect() const
{
	if (vertices.size() != 4)
		return GSVector4i::zero();
	return GSVector4i(vertices[0].XYZ.X / 16, vertices[0].XYZ.Y / 16, vertices[3].XYZ.X / 16, vertices[3].XYZ.Y / 16);
}

// The pointers lead into the list of draws, so they should be used before another draw is recorded
// or the list is cleared.
std::vector<const GSRecordedDraw*> GSDeviceCPU::HandMadeDraws() const
{
	std::vector<const GSRecordedDraw*> out;
	for (const GSRecordedDraw& d : draws)
		if (d.IsHandMade())
			out.push_back(&d);
	return out;
}

void GSDeviceCPU::ClearSamplerCache()
{
	Log("ClearSamplerCache");
}

// The requested renderer type is ignored, and the device gets its default features and limits.
std::unique_ptr<GSDevice> MakeGSDeviceCPU(GSRendererType)
{
	return std::make_unique<GSDeviceCPU>();
}
