/*
 * Hashes pixel selectors, decides whether a blend state has any effect, and renders a draw record
 * as indented text. DumpConfig takes the whole text from DumpText before it touches the disk.
 * DumpText creates one Writer, adds the common lines and lets each flag add a section; the helpers
 * share that Writer, so the order of calls is the order of lines. Many numeric fields become names
 * through tables indexed by the field's value, so those tables must keep step with the enums and
 * bit-fields of the record.
 */
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"

#include "common/FileSystem.h"
#include "wexlo/GS/GSUtil.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>

// Selectors that compare equal hash equal, because this reads just the two words that operator==
// compares. The arithmetic is unsigned, so overflow simply wraps.
size_t GSHWDrawConfig::PSSelectorHash::operator()(const PSSelector& s) const
{
	// Both words mixed so that selectors differing only in the upper word spread too.
	u64 h = s.key_lo * 0x9E3779B97F4A7C15ull;
	// The shifts use h as the line above left it, since the right side is evaluated before the
	// result is stored. The low word therefore enters the sum as well, and the two words are not
	// interchangeable.
	h ^= (s.key_hi + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2));
	return static_cast<size_t>(h);
}

// Colour and alpha are judged apart, each by its own factor pair and mask bits. Source times 1
// plus destination times 0 is the plain source, so such a pair counts as no blending. With mask
// 0x8, colour factors 6 and 7 and alpha factors 14 and 15 the result is false: the colour half
// would blend, but the mask writes no colour.
bool GSHWDrawConfig::BlendState::IsEffective(u8 colormask) const
{
	if (!enable)
		return false;
	// These are positions in s_factor, where entry 14 reads "1" and entry 15 reads "0".
	// Renumbering the factors means changing both places.
	constexpr u32 one = 14, zero = 15;
	// 0x7 covers the wr, wg and wb bits of ColorMaskSelector, and 0x8 in the next line is wa.
	const bool colour = (colormask & 0x7) != 0 && !(src_factor == one && dst_factor == zero);
	const bool alpha = (colormask & 0x8) != 0 && !(src_factor_alpha == one && dst_factor_alpha == zero);
	return colour || alpha;
}

namespace
{
	// Taking the table by reference lets N be deduced from it, so the bounds check follows the
	// table's length. A value past the end and a null entry both give the fallback text.
	template <size_t N>
	const char* Name(const char* const (&names)[N], u64 value, const char* unknown = "Unknown")
	{
		return value < N && names[value] ? names[value] : unknown;
	}

	// In this table and those below, the position of a string is the value it names. A new enum
	// value needs its string at the same index; inserting one in the middle shifts every name
	// after it.
	constexpr const char* s_topology[] = {"Point", "Line", "Triangle"};
	constexpr const char* s_hazard[] = {"NONE", "RT", "DEPTH"};
	constexpr const char* s_destination_alpha[] = {"Off", "Stencil", "StencilOne", "PrimIDTracking", "Full"};
	constexpr const char* s_datm[] = {"DATM0", "DATM1", "DATM0_RTA_CORRECTION", "DATM1_RTA_CORRECTION"};
	constexpr const char* s_dst_fmt[] = {"32bit", "24bit", "16bit"};
	constexpr const char* s_depth_fmt[] = {"None", "32bit", "16bit", "RGBA"};
	// Value 4 has no name, and its null entry keeps 5 and 6 at their own positions. The field is
	// three bits wide, so 7 can occur too and falls past the end; 4 and 7 both print as Unknown.
	constexpr const char* s_date[] = {
		"Off", "PrimID Init DATM=0", "PrimID Init DATM=1", "PrimID Main", nullptr, "Barrier DATM=0", "Barrier DATM=1"};
	constexpr const char* s_atst[] = {"NONE", "LEQUAL", "GEQUAL", "EQUAL", "NOTEQUAL"};
	constexpr const char* s_afail[] = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY", "RGB_ONLY_DSB", "RGB_ONLY_SW_Z"};
	constexpr const char* s_blend_colour[] = {"Cs", "Cd", "0"};
	constexpr const char* s_blend_alpha[] = {"As", "Ad", "Af"};
	// The same blend_hw number has two readings: this table applies when blend_mix is 0,
	// s_blend_hw_mix when it is not.
	constexpr const char* s_blend_hw_mix0[] = {"Off", "SRC_ONE_DST_FACTOR", "SRC_ALPHA_DST_FACTOR", "SRC_DOUBLE",
		"SRC_HALF_ONE_DST_FACTOR", "SRC_INV_DST_BLEND_HALF", "INV_SRC_DST_BLEND_HALF"};
	constexpr const char* s_blend_hw_mix[] = {"Off", "BMIX1_ALPHA_HIGH_ONE", "BMIX1_SRC_HALF", "BMIX2_OVERFLOW"};
	// Entry 0 is null here, unlike "Off" in s_blend_hw_mix0, so a multi-pass blend_hw of 0 prints
	// as Unknown (0).
	constexpr const char* s_multi_pass_blend_hw[] = {nullptr, "SRC_ONE_DST_FACTOR", "SRC_ALPHA_DST_FACTOR", "SRC_DOUBLE",
		"SRC_HALF_ONE_DST_FACTOR", "SRC_INV_DST_BLEND_HALF", "INV_SRC_DST_BLEND_HALF"};
	constexpr const char* s_channel[] = {"None", "FetchRed", "FetchGreen", "FetchBlue", "FetchAlpha", "FetchRGB", "FetchGXBY"};
	constexpr const char* s_dither[] = {"None", "Standard", "ReciprocalScaled"};
	constexpr const char* s_aa1[] = {"NONE", "LINE", "TRIANGLE", "TRIANGLE_SW_Z"};
	constexpr const char* s_rov_depth[] = {"NONE", "READ_WRITE", "READ_ONLY"};
	constexpr const char* s_expand[] = {"None", "Point", "Line", "Sprite", "LineAA1", "TriangleAA1"};
	constexpr const char* s_triln[] = {
		"Nearest", "Linear", "Nearest_Mipmap_Nearest", "Nearest_Mipmap_Linear", "Linear_Mipmap_Nearest", "Linear_Mipmap_Linear"};
	// Sixteen entries, one for each value of a four-bit factor field. DumpBlend relies on that and
	// indexes the table without a bounds check.
	constexpr const char* s_factor[] = {"Cs", "(1 - Cs)", "Cd", "(1 - Cd)", "Cs1", "(1 - Cs1)", "As", "(1 - As)", "Ad",
		"(1 - Ad)", "As1", "(1 - As1)", "Cf", "(1 - Cf)", "1", "0"};

	// Collects the text in memory, one line per call, with the current indent in front of each.
	class Writer
	{
	public:
		// Only saves the first few reallocations; longer text grows the string as usual.
		Writer() { m_text.reserve(500); }

		template <typename... T>
		void Line(fmt::format_string<T...> format, T&&... args)
		{
			// The cast turns a negative indent into an enormous count, so each Unindent must
			// follow an Indent of its own.
			m_text.append(static_cast<size_t>(m_indent), '\t');
			fmt::format_to(std::back_inserter(m_text), format, std::forward<T>(args)...);
			m_text.push_back('\n');
		}
		void Indent() { m_indent++; }
		void Unindent() { m_indent--; }
		// Moves the text out and leaves the writer's string unspecified, so this has to be the
		// last call on it.
		std::string Take() { return std::move(m_text); }

	private:
		std::string m_text;
		int m_indent = 0;
	};

	// Unknown values print as the name with their number beside it, like known ones.
	template <size_t N>
	void Named(Writer& w, const char* key, const char* const (&names)[N], u64 value, const char* unknown = "Unknown")
	{
		// A date of 3 gives "date: PrimID Main (3)" and a date of 4 gives "date: Unknown (4)", so
		// the raw number survives even where the name is missing.
		w.Line("{}: {} ({})", key, Name(names, value, unknown), value);
	}

	// Serves both the main pixel selector and that of the alpha second pass, so the two sections
	// list the same keys in the same order and can be compared line by line.
	void DumpPS(Writer& w, const GSHWDrawConfig::PSSelector& ps)
	{
		// The cast hands Line a plain u32 value instead of a reference to a bit-field, and one-bit
		// flags print as 0 or 1.
		w.Line("aem_fmt: {}", static_cast<u32>(ps.aem_fmt));
		w.Line("pal_fmt: {}", static_cast<u32>(ps.pal_fmt));
		Named(w, "dst_fmt", s_dst_fmt, ps.dst_fmt);
		Named(w, "depth_fmt", s_depth_fmt, ps.depth_fmt);
		w.Line("aem: {}", static_cast<u32>(ps.aem));
		w.Line("fba: {}", static_cast<u32>(ps.fba));
		w.Line("fog: {}", static_cast<u32>(ps.fog));
		w.Line("iip: {}", static_cast<u32>(ps.iip));
		Named(w, "date", s_date, ps.date);
		Named(w, "atst", s_atst, ps.atst, "UNKNOWN");
		Named(w, "afail", s_afail, ps.afail, "UNKNOWN");
		w.Line("fst: {}", static_cast<u32>(ps.fst));
		w.Line("tfx: {}", static_cast<u32>(ps.tfx));
		w.Line("tcc: {} ({})", GSUtil::GetTCCName(static_cast<u32>(ps.tcc)), static_cast<u32>(ps.tcc));
		w.Line("wms: {} ({})", GSUtil::GetWMName(static_cast<u32>(ps.wms)), static_cast<u32>(ps.wms));
		w.Line("wmt: {} ({})", GSUtil::GetWMName(static_cast<u32>(ps.wmt)), static_cast<u32>(ps.wmt));
		w.Line("adjs: {}", static_cast<u32>(ps.adjs));
		w.Line("adjt: {}", static_cast<u32>(ps.adjt));
		w.Line("ltf: {}", static_cast<u32>(ps.ltf));
		w.Line("shuffle: {}", static_cast<u32>(ps.shuffle));
		w.Line("shuffle_same: {}", static_cast<u32>(ps.shuffle_same));
		w.Line("real16src: {}", static_cast<u32>(ps.real16src));
		w.Line("process_ba: {}", static_cast<u32>(ps.process_ba));
		w.Line("process_rg: {}", static_cast<u32>(ps.process_rg));
		w.Line("shuffle_across: {}", static_cast<u32>(ps.shuffle_across));
		w.Line("write_rg: {}", static_cast<u32>(ps.write_rg));
		w.Line("fbmask: {}", static_cast<u32>(ps.fbmask));
		// With blend_a 0, blend_b 1, blend_c 0 and blend_d 1 this prints "blend: (Cs - Cd) * As +
		// Cd". Each selector is two bits wide while its table has three entries, so a 3 prints as
		// Unknown.
		w.Line("blend: ({} - {}) * {} + {}", Name(s_blend_colour, ps.blend_a), Name(s_blend_colour, ps.blend_b),
			Name(s_blend_alpha, ps.blend_c), Name(s_blend_colour, ps.blend_d));
		w.Line("fixed_one_a: {}", static_cast<u32>(ps.fixed_one_a));
		// blend_mix picks the table: a blend_hw of 1 is SRC_ONE_DST_FACTOR when blend_mix is 0 and
		// BMIX1_ALPHA_HIGH_ONE otherwise.
		if (ps.blend_mix == 0)
			Named(w, "blend_hw", s_blend_hw_mix0, ps.blend_hw);
		else
			Named(w, "blend_hw", s_blend_hw_mix, ps.blend_hw);
		w.Line("a_masked: {}", static_cast<u32>(ps.a_masked));
		w.Line("colclip_hw: {}", static_cast<u32>(ps.colclip_hw));
		w.Line("rta_correction: {}", static_cast<u32>(ps.rta_correction));
		w.Line("rta_source_correction: {}", static_cast<u32>(ps.rta_source_correction));
		w.Line("colclip: {}", static_cast<u32>(ps.colclip));
		w.Line("blend_mix: {}", static_cast<u32>(ps.blend_mix));
		w.Line("round_inv: {}", static_cast<u32>(ps.round_inv));
		w.Line("pabe: {}", static_cast<u32>(ps.pabe));
		w.Line("no_color: {}", static_cast<u32>(ps.no_color));
		w.Line("no_color1: {}", static_cast<u32>(ps.no_color1));
		Named(w, "channel", s_channel, ps.channel);
		Named(w, "dither", s_dither, ps.dither);
		w.Line("dither_adjust: {}", static_cast<u32>(ps.dither_adjust));
		w.Line("zclamp: {}", static_cast<u32>(ps.zclamp));
		w.Line("tcoffsethack: {}", static_cast<u32>(ps.tcoffsethack));
		w.Line("urban_chaos_hle: {}", static_cast<u32>(ps.urban_chaos_hle));
		w.Line("vespary_hle: {}", static_cast<u32>(ps.vespary_hle));
		w.Line("tex_is_fb: {}", static_cast<u32>(ps.tex_is_fb));
		w.Line("automatic_lod: {}", static_cast<u32>(ps.automatic_lod));
		w.Line("manual_lod: {}", static_cast<u32>(ps.manual_lod));
		w.Line("point_sampler: {}", static_cast<u32>(ps.point_sampler));
		w.Line("region_rect: {}", static_cast<u32>(ps.region_rect));
		w.Line("scanmsk: {} ({})", GSUtil::GetSCANMSKName(static_cast<u32>(ps.scanmsk)), static_cast<u32>(ps.scanmsk));
		Named(w, "aa1", s_aa1, ps.aa1);
		w.Line("abe: {}", static_cast<u32>(ps.abe));
		w.Line("sw_aniso: {}", static_cast<u32>(ps.sw_aniso));
		w.Line("rov_color: {}", static_cast<u32>(ps.rov_color));
		Named(w, "rov_depth", s_rov_depth, ps.rov_depth);
		w.Line("ztst: {} ({})", GSUtil::GetZTSTName(static_cast<u32>(ps.ztst)), static_cast<u32>(ps.ztst));
		w.Line("zfloor: {}", static_cast<u32>(ps.zfloor));
	}

	void DumpDepth(Writer& w, const GSHWDrawConfig::DepthStencilSelector& d)
	{
		w.Line("ztst: {} ({})", GSUtil::GetZTSTName(d.ztst), static_cast<u32>(d.ztst));
		w.Line("zwe: {}", static_cast<u32>(d.zwe));
		w.Line("date: {}", static_cast<u32>(d.date));
		w.Line("date_one: {}", static_cast<u32>(d.date_one));
	}

	// Used for the main blend state and for the one of the multi-pass section. The equation is
	// printed even when enable is 0, so read the enable line first.
	void DumpBlend(Writer& w, const GSHWDrawConfig::BlendState& b)
	{
		w.Line("enable: {}", static_cast<u32>(b.enable));
		w.Line("constant_enable: {}", static_cast<u32>(b.constant_enable));
		w.Line("constant: {}", static_cast<u32>(b.constant));
		// Op 2 swaps the operands, so it needs a format of its own. With source factor 6 and
		// destination factor 7, op 0 prints "Cs * As + Cd * (1 - As)", op 1 puts a minus between
		// the terms, and op 2 prints "Cd * (1 - As) - Cs * As".
		if (b.op == 2)
			w.Line("equation: Cd * {} - Cs * {}", s_factor[b.dst_factor], s_factor[b.src_factor]);
		else
			w.Line("equation: Cs * {} {} Cd * {}", s_factor[b.src_factor], b.op == 1 ? "-" : "+", s_factor[b.dst_factor]);
		// Printed as a sum whatever op holds; the state has separate factors for alpha but no
		// separate operation.
		w.Line("equation_alpha: Cs * {} + Cd * {}", s_factor[b.src_factor_alpha], s_factor[b.dst_factor_alpha]);
	}

	void Vec4(Writer& w, const char* key, const GSVector4& v)
	{
		w.Line("{}: [{}, {}, {}, {}]", key, v.x, v.y, v.z, v.w);
	}
	// The integer overload keeps rectangles and masks as whole numbers instead of passing them
	// through float.
	void Vec4(Writer& w, const char* key, const GSVector4i& v)
	{
		w.Line("{}: [{}, {}, {}, {}]", key, v.x, v.y, v.z, v.w);
	}
	void Vec2(Writer& w, const char* key, const GSVector2& v)
	{
		w.Line("{}: [{}, {}]", key, v.x, v.y);
	}
} // namespace

// The flags choose sections by request, not by what the draw uses. Sections come out in a fixed
// order that differs from the parameter order: sampler precedes depth in the text but follows it
// in the arguments, which are all bool, so a swapped pair would still compile.
std::string GSHWDrawConfig::DumpText(const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth, bool sampler,
	bool alpha_second_pass, bool blend_multi_pass, bool cb_vs, bool cb_ps)
{
	Writer w;
	Named(w, "topology", s_topology, static_cast<u64>(conf.topology));
	// A real bool, so it prints as true or false, unlike the bit-field flags further down.
	w.Line("require_one_barrier: {}", conf.require_one_barrier);
	w.Line("require_full_barrier: {}", conf.require_full_barrier);
	Vec4(w, "drawarea", conf.drawarea);
	Vec4(w, "samplearea", conf.samplearea);
	w.Line("tex_hazard: {}", Name(s_hazard, static_cast<u64>(conf.tex_hazard)));
	Named(w, "destination_alpha", s_destination_alpha, static_cast<u64>(conf.destination_alpha));
	Named(w, "datm", s_datm, static_cast<u64>(conf.datm));
	w.Line("line_expand: {}", conf.line_expand);
	// Hexadecimal without a prefix: a mask that writes all four channels prints as f.
	w.Line("colormask: {:x}", static_cast<u32>(conf.colormask.wrgba()));

	if (ps)
	{
		w.Line("ps:");
		w.Indent();
		DumpPS(w, conf.ps);
		w.Unindent();
	}
	if (vs)
	{
		w.Line("vs:");
		w.Indent();
		w.Line("fst: {}", static_cast<u32>(conf.vs.fst));
		w.Line("tme: {}", static_cast<u32>(conf.vs.tme));
		w.Line("iip: {}", static_cast<u32>(conf.vs.iip));
		w.Line("point_size: {}", static_cast<u32>(conf.vs.point_size));
		Named(w, "expand", s_expand, conf.vs.expand);
		w.Unindent();
	}
	if (blend)
	{
		w.Line("blend:");
		w.Indent();
		DumpBlend(w, conf.blend);
		w.Unindent();
	}
	if (sampler)
	{
		w.Line("sampler:");
		w.Indent();
		w.Line("tau: {}", static_cast<u32>(conf.sampler.tau));
		w.Line("tav: {}", static_cast<u32>(conf.sampler.tav));
		w.Line("biln: {}", static_cast<u32>(conf.sampler.biln));
		Named(w, "triln", s_triln, conf.sampler.triln);
		w.Line("lodclamp: {}", static_cast<u32>(conf.sampler.lodclamp));
		w.Unindent();
	}
	if (depth)
	{
		w.Line("depth:");
		w.Indent();
		DumpDepth(w, conf.depth);
		w.Unindent();
	}
	if (alpha_second_pass)
	{
		// Printed in full even when enable is 0. The ps and dss blocks sit one level deeper, which
		// is why two Unindent calls close the section.
		const AlphaSecondPass& a = conf.alpha_second_pass;
		w.Line("alpha_second_pass:");
		w.Indent();
		w.Line("enable: {}", static_cast<u32>(a.enable));
		w.Line("require_one_barrier: {}", static_cast<u32>(a.require_one_barrier));
		w.Line("require_full_barrier: {}", static_cast<u32>(a.require_full_barrier));
		w.Line("colormask: {:x}", static_cast<u32>(a.colormask.wrgba()));
		w.Line("ps_aref: {}", a.ps_aref);
		w.Line("ps:");
		w.Indent();
		DumpPS(w, a.ps);
		w.Unindent();
		w.Line("dss:");
		w.Indent();
		DumpDepth(w, a.depth);
		w.Unindent();
		w.Unindent();
	}
	if (blend_multi_pass)
	{
		const BlendMultiPass& b = conf.blend_multi_pass;
		w.Line("blend_multi_pass:");
		w.Indent();
		w.Line("enable: {}", static_cast<u32>(b.enable));
		w.Line("no_color1: {}", static_cast<u32>(b.no_color1));
		// Goes through its own table, independent of the blend_mix in the main pixel selector.
		Named(w, "blend_hw", s_multi_pass_blend_hw, b.blend_hw);
		w.Line("dither: {}", static_cast<u32>(b.dither));
		w.Line("blend:");
		w.Indent();
		DumpBlend(w, b.blend);
		w.Unindent();
		w.Unindent();
	}
	if (cb_vs)
	{
		const VSConstantBuffer& c = conf.cb_vs;
		w.Line("cb_vs:");
		w.Indent();
		Vec2(w, "vertex_scale", c.vertex_scale);
		Vec2(w, "vertex_offset", c.vertex_offset);
		Vec2(w, "texture_scale", c.texture_scale);
		Vec2(w, "texture_offset", c.texture_offset);
		Vec2(w, "point_size", c.point_size);
		w.Line("max_depth: {}", c.max_depth);
		w.Line("line_aa1_width: {}", c.line_aa1_width);
		w.Unindent();
	}
	if (cb_ps)
	{
		const PSConstantBuffer& c = conf.cb_ps;
		w.Line("cb_ps:");
		w.Indent();
		Vec4(w, "FogColor_AREF", c.FogColor_AREF);
		Vec4(w, "WH", c.WH);
		Vec4(w, "TA_MaxDepth_Af", c.TA_MaxDepth_Af);
		Vec4(w, "FbMask", c.FbMask);
		Vec4(w, "HalfTexel", c.HalfTexel);
		Vec4(w, "MinMax", c.MinMax);
		Vec4(w, "LODParams", c.LODParams);
		Vec4(w, "STRange", c.STRange);
		Vec4(w, "ChannelShuffle", c.ChannelShuffle);
		Vec2(w, "ChannelShuffleOffset", c.ChannelShuffleOffset);
		Vec2(w, "TCOffsetHack", c.TCOffsetHack);
		Vec2(w, "STScale", c.STScale);
		Vec4(w, "DitherMatrix_0", c.DitherMatrix[0]);
		Vec4(w, "DitherMatrix_1", c.DitherMatrix[1]);
		Vec4(w, "DitherMatrix_2", c.DitherMatrix[2]);
		Vec4(w, "DitherMatrix_3", c.DitherMatrix[3]);
		Vec4(w, "ScaleFactor", c.ScaleFactor);
		// The line-coverage scale; the vector's second float belongs to the sprite coverage.
		w.Line("LineCovScale: {}", c.LineCovScale.x);
		w.Unindent();
	}
	return w.Take();
}

// The text is complete before any file is opened. Until the final rename succeeds, a dump already
// stored under the path keeps its contents.
void GSHWDrawConfig::DumpConfig(const std::string& path, const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth,
	bool sampler, bool alpha_second_pass, bool blend_multi_pass, bool cb_vs, bool cb_ps)
{
	const std::string text = DumpText(conf, ps, vs, blend, depth, sampler, alpha_second_pass, blend_multi_pass, cb_vs, cb_ps);
	// Written beside the final name first, so that a crash or a full disk never leaves a cut dump there.
	const std::string partial = path + ".partial";
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(partial.c_str(), "w");
	if (!fp)
		return;
	// The item size is 1, so fwrite returns a byte count that can be compared with the text size.
	// The flush forces buffered bytes out, so that a full disk shows up here; it is skipped when
	// the write already fell short.
	const bool written = std::fwrite(text.data(), 1, text.size(), fp.get()) == text.size() && std::fflush(fp.get()) == 0;
	// release() gives up ownership, so the smart pointer does not close the file a second time.
	// Closing by hand is what makes the result available, and it happens before the rename.
	const bool closed = std::fclose(fp.release()) == 0;
	// The tests run left to right, so the rename is tried only after a complete write and a clean
	// close. If any of the three fails, the partial file is deleted.
	if (!written || !closed || !FileSystem::RenamePath(partial.c_str(), path.c_str()))
		FileSystem::DeleteFilePath(partial.c_str());
}
