// Draw and transfer dumps: text files describing a draw (environment, vertices, vertex trace, the
// transfers before it), images of those transfers and the counters a draw added.
#include "GSState.h"

#include "GS.h"
#include "GSUtil.h"
#include "common/Path.h"
#include "common/StringUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace
{
	// The mode "w" replaces an existing file of that name. A path that can't be opened is skipped
	// silently, so a dump that fails never interrupts the draw.
	void WriteFile(const std::string& path, const std::string& text)
	{
		FILE* f = std::fopen(path.c_str(), "w");
		if (!f)
			return;
		std::fwrite(text.data(), 1, text.size(), f);
		std::fclose(f);
	}

	// Returns the raw bit pattern of a float, copied with memcpy because reading it through a cast
	// pointer would break the aliasing rules. 1.0f gives 0x3f800000.
	u32 Bits(float f)
	{
		u32 u;
		std::memcpy(&u, &f, sizeof(u));
		return u;
	}
} // namespace

// The printf-style arguments build only the file name; the directory follows the renderer in use.
// Nothing converts the variadic arguments, so each must match its format specifier exactly.
std::string GSState::GetDrawDumpPath(const char* format, ...)
{
	std::va_list ap;
	va_start(ap, format);
	const std::string name = StringUtil::StdStringFromFormatV(format, ap);
	va_end(ap);
	return Path::Combine(GSIsHardwareRenderer() ? GSConfig.HWDumpDirectory : GSConfig.SWDumpDirectory, name);
}

void GSState::DumpDrawInfo(bool context, bool vertices, bool transfers)
{
	// The cast makes the argument match %lld whatever the type of s_n. Padding to five digits, 42
	// becoming 00042, keeps the files sorted by draw.
	const long long n = static_cast<long long>(s_n);
	if (context)
	{
		const std::string path = GetDrawDumpPath("%05lld_context.txt", n);
		m_active_env->Dump(path.c_str());
		m_active_context->Dump(path.c_str());
	}
	if (vertices)
		DumpVertices(GetDrawDumpPath("%05lld_vertex.txt", n));
	if (transfers)
		DumpTransferList(GetDrawDumpPath("%05lld_transfers.txt", n));
}

void GSState::DumpVertices(const std::string& path)
{
	std::ostringstream os;
	// The classic locale keeps the decimal point a '.' and adds no digit grouping, whatever the
	// global locale is.
	os.imbue(std::locale::classic());
	const GSVertexTrace& vt = m_vertex_trace;
	const GS_PRIM_CLASS cls = vt.m_primclass;
	// Indices per primitive: 1 for points, 3 for triangles and 2 for the remaining classes. It
	// only controls where blank lines separate primitives.
	const u32 per = cls == GS_POINT_CLASS ? 1 : cls == GS_TRIANGLE_CLASS ? 3 : 2;
	const char* name = GSUtil::GetPrimClassName(cls);
	const GIFRegPRIM& prim = *m_active_prim;
	const GSDrawingContext& ctx = *m_active_context;
	const float ofx = static_cast<float>(ctx.XYOFFSET.OFX), ofy = static_cast<float>(ctx.XYOFFSET.OFY);
	// TW and TH hold base-2 logarithms of the texture size, so a TW of 8 gives 256 texels.
	const float tw = static_cast<float>(1u << ctx.TEX0.TW), th = static_cast<float>(1u << ctx.TEX0.TH);
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 count = m_active_indices->tail;

	// These helpers return the stream so that calls can be chained. A width applies to one output
	// only, while the float format persists, so each helper sets both every time.
	auto fixed4 = [&](float f) -> std::ostream&
	{ return os << std::right << std::setw(10) << std::fixed << std::setprecision(4) << f; };
	auto float4 = [&](float f) -> std::ostream&
	{ return os << std::right << std::setw(15) << std::defaultfloat << std::setprecision(4) << f; };
	auto dec = [&](u32 x, int w) -> std::ostream& { return os << std::right << std::setw(w) << std::dec << x; };
	auto hex = [&](u32 x) -> std::ostream&
	{
		os << std::right << std::setfill('0') << std::setw(10) << std::showbase << std::hex << x;
		// The fill character and base prefix persist on the stream; left in place, they would
		// zero-pad the decimal columns written later.
		os << std::noshowbase << std::dec << std::setfill(' ');
		return os;
	};

	os << "flush_reason: \"" << GetFlushReasonString(m_flush_reason);
	// The suffix is added only when the flush had another reason but registers were also dirty, as
	// the draw may then have been split by either.
	if (m_flush_reason != FLUSH_CONTEXT_CHANGE && m_dirty_regs != 0)
		os << " AND POSSIBLE CONTEXT CHANGE";
	os << "\"\n\n";

	os << "vertex: # " << name << "\n";
	for (u32 i = 0; i < count; i++)
	{
		if (per > 1 && i > 0 && i % per == 0)
			os << "\n";
		// Vertices are fetched through the index buffer, so a shared vertex is printed once per
		// use, and the trailing number is the index position, not the slot in the vertex buffer.
		const GSVertex& q = v[idx[i]];
		os << "  - {X: ";
		// Positions and the offset are in sixteenths of a pixel. With X 32776 and OFX 32768, the
		// result is 8 / 16 = 0.5.
		fixed4((static_cast<float>(q.XYZ.X) - ofx) / 16.0f) << ", Y: ";
		fixed4((static_cast<float>(q.XYZ.Y) - ofy) / 16.0f) << ", Z: ";
		dec(q.XYZ.Z, 10);
		if (prim.TME)
		{
			if (prim.FST)
			{
				os << ", U: ";
				fixed4(q.UV.U / 16.0f) << ", V: ";
				fixed4(q.UV.V / 16.0f);
			}
			else
			{
				os << ", U: ";
				// Dividing by Q undoes the perspective term before scaling to texels: S 0.5, Q 1
				// and a width of 256 give U 128. A zero Q yields an infinity or NaN, which is
				// printed as such.
				float4(q.ST.S / q.RGBAQ.Q * tw) << ", V: ";
				float4(q.ST.T / q.RGBAQ.Q * th);
			}
		}
		os << ", R: ";
		dec(q.RGBAQ.R, 3) << ", G: ";
		dec(q.RGBAQ.G, 3) << ", B: ";
		dec(q.RGBAQ.B, 3) << ", A: ";
		dec(q.RGBAQ.A, 3);
		if (prim.FGE)
		{
			os << ", F: ";
			dec(q.FOG, 3);
		}
		os << "} # " << std::dec << i << "\n";
	}
	os << "\n";

	// The raw coordinates get their own section, with bit patterns beside them because four
	// significant digits can hide small differences.
	if (prim.TME && !prim.FST)
	{
		os << "vertex_stq: # " << name << "\n";
		for (u32 i = 0; i < count; i++)
		{
			if (per > 1 && i > 0 && i % per == 0)
				os << "\n";
			const GSVertex& q = v[idx[i]];
			os << "  - {S: ";
			float4(q.ST.S) << ", T: ";
			float4(q.ST.T) << ", Q: ";
			float4(q.RGBAQ.Q) << ", Si: ";
			hex(Bits(q.ST.S)) << ", Ti: ";
			hex(Bits(q.ST.T)) << ", Qi: ";
			hex(Bits(q.RGBAQ.Q)) << "} # " << std::dec << i << "\n";
		}
		os << "\n";
	}

	auto label = [&](const char* l) -> std::ostream& { return os << "  " << std::left << std::setw(10) << l << std::right; };
	os << "vertex_trace:\n";
	for (int m = 0; m < 2; m++)
	{
		const GSVertexTrace::Vertex& t = m ? vt.m_max : vt.m_min;
		label(m ? "max_xyz: " : "min_xyz: ") << "{X: ";
		fixed4(t.p.x) << ", Y: ";
		fixed4(t.p.y) << ", Z: ";
		dec(static_cast<u32>(t.p.z), 10) << "}\n";
	}
	if (prim.TME)
	{
		for (int m = 0; m < 2; m++)
		{
			const GSVertexTrace::Vertex& t = m ? vt.m_max : vt.m_min;
			if (prim.FST)
			{
				label(m ? "max_uv: " : "min_uv: ") << "{U: ";
				fixed4(t.t.x) << ", V: ";
				fixed4(t.t.y) << "}\n";
			}
			else
			{
				label(m ? "max_uvq: " : "min_uvq: ") << "{S: ";
				float4(t.t.x) << ", T: ";
				float4(t.t.y) << ", Q: ";
				float4(t.t.z) << "}\n";
			}
		}
	}
	for (int m = 0; m < 2; m++)
	{
		const GSVertexTrace::Vertex& t = m ? vt.m_max : vt.m_min;
		label(m ? "max_rgba: " : "min_rgba: ") << "{R: ";
		dec(t.c.U32[0], 3) << ", G: ";
		dec(t.c.U32[1], 3) << ", B: ";
		dec(t.c.U32[2], 3) << ", A: ";
		dec(t.c.U32[3], 3) << "}\n";
	}
	if (prim.FGE)
	{
		for (int m = 0; m < 2; m++)
		{
			const GSVertexTrace::Vertex& t = m ? vt.m_max : vt.m_min;
			label(m ? "max_f: " : "min_f: ") << "{F: " << std::setw(3) << static_cast<int>(t.p.w) << "}\n";
		}
	}
	os << "\n";
	const u32 eq = vt.m_eq;
	// Layout of the equality mask as read here: bits 0-15 colour, four per channel, 16-18 X, Y and
	// Z, 19 fog, 20-22 texture coordinates.
	auto bit = [&](int b) { return (eq >> b) & 1; };
	label("eq_xyz: ") << "{X: " << bit(16) << ", Y: " << bit(17) << ", Z: " << bit(18) << "}\n";
	if (prim.TME)
	{
		if (prim.FST)
			label("eq_uv: ") << "{U: " << bit(20) << ", V: " << bit(21) << "}\n";
		else
			label("eq_uvq: ") << "{U: " << bit(20) << ", V: " << bit(21) << ", Q: " << bit(22) << "}\n";
	}
	// Folds a channel's four bits into one flag, set if any of them is. A mask of 0x00F0 reports G
	// as 1 and the other channels as 0.
	auto chan = [&](int c) { return ((eq >> (4 * c)) & 0xF) != 0 ? 1 : 0; };
	label("eq_rgba: ") << "{R: " << chan(0) << ", G: " << chan(1) << ", B: " << chan(2) << ", A: " << chan(3) << "}\n";
	if (prim.FGE)
		label("eq_f: ") << "{F: " << bit(19) << "}\n";

	WriteFile(path, os.str());
}

void GSState::DumpTransferList(const std::string& path)
{
	std::ostringstream os;
	os.imbue(std::locale::classic());
	bool any = false;
	for (const GSUploadQueue& q : m_upload_queue)
	{
		// Only entries tagged with the number just below the current s_n are listed; at 42, those
		// tagged 41.
		if (q.draw != s_n - 1)
			continue;
		if (any)
			os << "\n";
		any = true;
		GIFRegBITBLTBUF b;
		std::memcpy(&b, &q.blit, sizeof(b));
		os << "- type: " << (q.kind == 0 ? "EE_to_GS" : q.kind == 3 ? "clear" : "GS_to_GS") << "\n";
		os << "  BITBLTBUF: {" << std::hex;
		if (q.kind == 1)
			os << "SBP: 0x" << b.SBP << ", SBW: " << std::dec << b.SBW << ", SPSM: 0x" << std::hex << b.SPSM << ", ";
		// The hex and dec manipulators persist, so the base is switched around each field and left
		// decimal for the rectangle that follows.
		os << "DBP: 0x" << b.DBP << ", DBW: " << std::dec << b.DBW << ", DPSM: 0x" << std::hex << b.DPSM << std::dec << "} # ";
		if (q.kind == 1)
			os << GSUtil::GetPSMName(static_cast<int>(b.SPSM)) << " -> ";
		os << GSUtil::GetPSMName(static_cast<int>(b.DPSM)) << "\n";
		os << "  rect: [" << q.rect.x << ", " << q.rect.y << ", " << q.rect.z << ", " << q.rect.w << "]\n";
	}
	// Without a matching transfer no file is created.
	if (any)
		WriteFile(path, os.str());
}

// The pixels come from local memory as it stands at this call, not from the queue, so where
// transfers overlap, their images show the same final contents.
void GSState::DumpTransferImages()
{
	int k = 0;
	for (const GSUploadQueue& q : m_upload_queue)
	{
		if (q.draw != s_n - 1)
			continue;
		GIFRegBITBLTBUF b;
		std::memcpy(&b, &q.blit, sizeof(b));
		const GSVector4i& r = q.rect;
		const long long n = static_cast<long long>(s_n);
		std::string path;
		if (q.kind != 0 && q.kind != 3)
		{
			path = GetDrawDumpPath("%05lld_transfer%02d_GS_to_GS_%04x_%d_%s_%04x_%d_%s_%d_%d_%d_%d.bmp", n, k,
				static_cast<u32>(b.SBP), static_cast<int>(b.SBW), GSUtil::GetPSMName(static_cast<int>(b.SPSM)),
				static_cast<u32>(b.DBP), static_cast<int>(b.DBW), GSUtil::GetPSMName(static_cast<int>(b.DPSM)), r.x, r.y, r.z,
				r.w);
		}
		else
		{
			path = GetDrawDumpPath("%05lld_transfer%02d_%s_%04x_%d_%s_%d_%d_%d_%d.png", n, k, q.kind == 3 ? "clear" : "EE_to_GS",
				static_cast<u32>(b.DBP), static_cast<int>(b.DBW), GSUtil::GetPSMName(static_cast<int>(b.DPSM)), r.x, r.y, r.z,
				r.w);
		}
		// The rectangle stores left, top, right and bottom, while the call takes a size and an
		// origin: [16, 32, 80, 96] becomes 64 by 64 at 16, 32.
		m_local_memory.SaveBMP(
			path, static_cast<u32>(b.DBP), static_cast<u32>(b.DBW), static_cast<u32>(b.DPSM), r.z - r.x, r.w - r.y, r.x, r.y);
		// Counts matching entries only, under the same filter as DumpTransferList, so image k
		// belongs to the k-th entry of the text list, counting from zero.
		k++;
	}
}
