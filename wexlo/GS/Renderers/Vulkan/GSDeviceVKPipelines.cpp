// The Vulkan device's shaders and pipelines: the texts generated for the hardware draws' selectors and
// for the utility sources, the fixed pipelines of conversions, presentation, deinterlacing, merging,
// post-processing, sharpening and the overlay, built once at creation, and the TFX pipelines built on
// demand per pipeline selector.
#include "GSDeviceVK.h"
#include "VKBuilders.h"
#include "VKShaderCache.h"

#include "common/Console.h"
#include "wexlo/Host.h"
#include "common/Fnv1a.h"

#include <fmt/format.h>

#include <cstring>

namespace
{
	constexpr VkColorComponentFlags ALL_COMPONENTS =
		VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

	// The pixel selector's `date` values the selection relies on.
	constexpr u32 DATE_PRIMID_INIT_DATM0 = 1;
	// A `date` of 1 or 2 makes CreateTFXPipeline build a pipeline that fills the mark image
	// instead of drawing to the render target. It then takes its pass from
	// m_date_image_setup_render_passes and a minimum blend in place of the selector's own.
	constexpr u32 DATE_PRIMID_INIT_DATM1 = 2;
	// `afail` values.
	constexpr u32 AFAIL_FB_ONLY = 1;
	// This code and the two RGB-only codes below make IsFeedbackLoop report a read of the colour
	// target. AFAIL_FB_ONLY does not; it counts only for the depth feedback flag in
	// UpdateHWPipelineSelector.
	constexpr u32 AFAIL_ZB_ONLY = 2;
	constexpr u32 AFAIL_RGB_ONLY = 3;
	constexpr u32 AFAIL_RGB_ONLY_SW_Z = 5;
	constexpr u32 AA1_TRIANGLE_SW_Z = 3;
	// The depth-stencil selector's `ztst`.
	constexpr u32 ZTST_ALWAYS = 1;

	// Factor codes of the blend state, in code order.
	constexpr VkBlendFactor BLEND_FACTORS[16] = {VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
		VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC1_COLOR,
		VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
		VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA,
		VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO};
	// Indexed by the blend state's `op`. The array has three entries, so the lookup in
	// CreateTFXPipeline clamps the index to 2.
	constexpr VkBlendOp BLEND_OPS[3] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT};
	// Indexed by the depth-stencil selector's `ztst`: 0 never passes, 1 always passes, 2 is
	// greater-or-equal and 3 is greater. A key of all zero bits therefore means "reject
	// everything", not "no test".
	constexpr VkCompareOp DEPTH_COMPARE[4] = {
		VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_GREATER};

	// Appends one define line. Taking the value as u64 matters for flags: a bool passed straight
	// to fmt would print as "true", while here it is widened first and prints as 1 or 0, which the
	// preprocessor can compare.
	void AddMacro(std::string& text, const char* name, u64 value)
	{
		fmt::format_to(std::back_inserter(text), "#define {} {}\n", name, value);
	}

	bool IsOneOf(ShaderConvert shader, std::initializer_list<ShaderConvert> list)
	{
		for (ShaderConvert s : list)
		{
			if (s == shader)
				return true;
		}
		return false;
	}

	// These shaders have no colour result to keep. ConvertPrefix announces a stencil output for
	// them, and CompileConvertPipelines gives them the stencil-writing state and the
	// destination-alpha setup pass.
	bool IsDATMShader(ShaderConvert s)
	{
		return IsOneOf(s,
			{ShaderConvert::DATM_0, ShaderConvert::DATM_1, ShaderConvert::DATM_0_RTA_CORRECTION,
				ShaderConvert::DATM_1_RTA_CORRECTION});
	}

	// The colour format a conversion writes, used both for the render pass of its pipeline and for
	// the float-output macro. Shaders not listed fall through to RGBA8. That includes the DATM
	// shaders, whose pipelines never ask for a format because they use a pass of their own.
	VkFormat ConvertOutputFormat(ShaderConvert s)
	{
		if (s == ShaderConvert::COLCLIP_INIT)
			return VK_FORMAT_R16G16B16A16_UNORM;
		if (IsOneOf(s,
				{ShaderConvert::DEPTH_COPY, ShaderConvert::RGBA8_TO_DEPTH32, ShaderConvert::RGBA8_TO_DEPTH24,
					ShaderConvert::RGBA8_TO_DEPTH16, ShaderConvert::RGB5A1_TO_DEPTH16, ShaderConvert::DEPTH32_TO_DEPTH24}))
			return VK_FORMAT_R32_SFLOAT;
		if (IsOneOf(s, {ShaderConvert::RGB5A1_TO_16_BITS, ShaderConvert::DEPTH32_TO_16_BITS}))
			return VK_FORMAT_R16_UINT;
		if (s == ShaderConvert::DEPTH32_TO_32_BITS)
			return VK_FORMAT_R32_UINT;
		// The index conversions write the single-channel textures palette draws sample.
		if (IsOneOf(s, {ShaderConvert::RGBA_TO_8I, ShaderConvert::RGB5A1_TO_8I}))
			return VK_FORMAT_R8_UNORM;
		return VK_FORMAT_R8G8B8A8_UNORM;
	}

	// The six selector lines a conversion's fragment source starts with.
	std::string ConvertPrefix(ShaderConvertSelector sel)
	{
		const ShaderConvert s = sel.Shader();
		const bool integer =
			IsOneOf(s, {ShaderConvert::RGB5A1_TO_16_BITS, ShaderConvert::DEPTH32_TO_16_BITS, ShaderConvert::DEPTH32_TO_32_BITS});
		const bool float_in = IsOneOf(s,
			{ShaderConvert::DEPTH_COPY, ShaderConvert::DEPTH32_TO_16_BITS, ShaderConvert::DEPTH32_TO_32_BITS,
				ShaderConvert::DEPTH32_TO_RGBA8, ShaderConvert::DEPTH32_TO_RGB8, ShaderConvert::DEPTH16_TO_RGB5A1,
				ShaderConvert::DEPTH32_TO_DEPTH24});
		// Derived from the format function instead of a second list, so the macro in the shader
		// text and the attachment format of the pass can't drift apart. A shader added to the
		// R32_SFLOAT group there gets HAS_FLOAT32_OUTPUT 1 here with no further change.
		const bool float_out = ConvertOutputFormat(s) == VK_FORMAT_R32_SFLOAT;
		return fmt::format(
			"#define HAS_BILN {}\n#define HAS_STENCIL_OUTPUT {}\n#define HAS_INTEGER_OUTPUT {}\n#define HAS_DEPTH_OUTPUT {}\n"
			"#define HAS_FLOAT32_INPUT {}\n#define HAS_FLOAT32_OUTPUT {}\n",
			sel.Filtered() ? 1 : 0, IsDATMShader(s) ? 1 : 0, integer ? 1 : 0, sel.DepthOutput() ? 1 : 0, float_in ? 1 : 0,
			float_out ? 1 : 0);
	}

	// Reads a shader source of the resources folder; a missing file is reported under "GS".
	std::optional<std::string> ReadReported(const char* name)
	{
		std::optional<std::string> text = GSDevice::ReadShaderSource(name);
		if (!text.has_value())
			Host::ReportErrorAsync("GS", fmt::format("Failed to read {}.", name));
		return text;
	}
} // namespace

// Hashes the first 32 bytes of the selector as four raw words. Selectors that compare equal must
// therefore agree in all of these bits, unused ones included, or the map would look for them in
// different buckets. That is one reason why UpdateHWPipelineSelector writes whole keys before it
// sets single fields.
size_t GSDeviceVK::PipelineSelectorHash::operator()(const PipelineSelector& p) const
{
	u64 words[4];
	std::memcpy(words, &p, sizeof(words));
	u64 h = Fnv1a::kOffset64;
	for (u64 w : words)
	{
		h = Fnv1a::Step64(h, w);
		// The multiplication of an FNV step carries bits only upwards, so differences in the high
		// bits of a word would never reach the low bits of the hash. Folding the upper part down
		// after each word lets them take part in the bucket choice.
		h ^= h >> 29;
	}
	return static_cast<size_t>(h);
}

// Starts every shader text built here. It has to come first because GLSL accepts only comments and
// white space before #version, and #extension lines must precede real code. Callers append their
// defines after it and the source last.
std::string GSDeviceVK::GetShaderHeader() const
{
	std::string header = "#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n";
	// The two defines exclude each other: without texture barriers the feedback-loop layout is not
	// even asked about, and the shader is told to do without reading its own target through a
	// barrier.
	if (!m_feature_flags.texture_barrier)
		header += "#define DISABLE_TEXTURE_BARRIER 1\n";
	else if (UseFeedbackLoopLayout())
		header += "#define HAS_FEEDBACK_LOOP_LAYOUT 1\n";
	if (m_feature_flags.raster_order_views)
		header += "#extension GL_ARB_fragment_shader_interlock : require\n#extension GL_ARB_shader_image_load_store : require\n";
	return header;
}

// Turns a vertex selector into a complete shader text: header, stage define, one macro per
// selector field, then the shared TFX source. The macros must stand before the source, which is
// compiled according to them. The last macro comes from the device's features, not from the
// selector, so it is the same for all selectors of a device.
std::string GSDeviceVK::GetTFXVertexShaderText(GSHWDrawConfig::VSSelector sel) const
{
	std::string text = GetShaderHeader();
	text += "#define VERTEX_SHADER 1\n";
	AddMacro(text, "VS_TME", sel.tme);
	AddMacro(text, "VS_FST", sel.fst);
	AddMacro(text, "VS_IIP", sel.iip);
	AddMacro(text, "VS_JXO_SNAP", sel.jxo_snap);
	AddMacro(text, "VS_POINT_SIZE", sel.point_size);
	AddMacro(text, "VS_EXPAND", sel.expand);
	AddMacro(text, "VS_PROVOKING_VERTEX_LAST", m_feature_flags.provoking_vertex_last);
	text += m_tfx_source;
	return text;
}

// The fragment counterpart of the vertex text, built from the same m_tfx_source. A new field in
// the pixel selector needs a line here, otherwise two selectors that differ only in that field
// would get identical text. Some macro names differ from their fields: `channel` becomes
// PS_CHANNEL_FETCH, `real16src` PS_READ16_SRC, `rta_source_correction` PS_RTA_SRC_CORRECTION and
// `sw_aniso` PS_ANISOTROPIC_FILTERING.
std::string GSDeviceVK::GetTFXFragmentShaderText(const GSHWDrawConfig::PSSelector& sel) const
{
	std::string text = GetShaderHeader();
	text += "#define FRAGMENT_SHADER 1\n";
	AddMacro(text, "PS_FST", sel.fst);
	AddMacro(text, "PS_WMS", sel.wms);
	AddMacro(text, "PS_WMT", sel.wmt);
	AddMacro(text, "PS_ADJS", sel.adjs);
	AddMacro(text, "PS_ADJT", sel.adjt);
	AddMacro(text, "PS_AEM_FMT", sel.aem_fmt);
	AddMacro(text, "PS_PAL_FMT", sel.pal_fmt);
	AddMacro(text, "PS_DST_FMT", sel.dst_fmt);
	AddMacro(text, "PS_DEPTH_FMT", sel.depth_fmt);
	AddMacro(text, "PS_CHANNEL_FETCH", sel.channel);
	AddMacro(text, "PS_URBAN_CHAOS_HLE", sel.urban_chaos_hle);
	AddMacro(text, "PS_VESPARY_HLE", sel.vespary_hle);
	AddMacro(text, "PS_AEM", sel.aem);
	AddMacro(text, "PS_TFX", sel.tfx);
	AddMacro(text, "PS_TCC", sel.tcc);
	AddMacro(text, "PS_ATST", sel.atst);
	AddMacro(text, "PS_AFAIL", sel.afail);
	AddMacro(text, "PS_FOG", sel.fog);
	AddMacro(text, "PS_BLEND_HW", sel.blend_hw);
	AddMacro(text, "PS_A_MASKED", sel.a_masked);
	AddMacro(text, "PS_FBA", sel.fba);
	AddMacro(text, "PS_LTF", sel.ltf);
	AddMacro(text, "PS_SPRITE_COV", sel.sprite_cov);
	AddMacro(text, "PS_AUTOMATIC_LOD", sel.automatic_lod);
	AddMacro(text, "PS_MANUAL_LOD", sel.manual_lod);
	AddMacro(text, "PS_COLCLIP", sel.colclip);
	AddMacro(text, "PS_DATE", sel.date);
	AddMacro(text, "PS_TCOFFSETHACK", sel.tcoffsethack);
	AddMacro(text, "PS_REGION_RECT", sel.region_rect);
	AddMacro(text, "PS_BLEND_A", sel.blend_a);
	AddMacro(text, "PS_BLEND_B", sel.blend_b);
	AddMacro(text, "PS_BLEND_C", sel.blend_c);
	AddMacro(text, "PS_BLEND_D", sel.blend_d);
	AddMacro(text, "PS_BLEND_MIX", sel.blend_mix);
	AddMacro(text, "PS_ROUND_INV", sel.round_inv);
	AddMacro(text, "PS_FIXED_ONE_A", sel.fixed_one_a);
	AddMacro(text, "PS_IIP", sel.iip);
	AddMacro(text, "PS_SHUFFLE", sel.shuffle);
	AddMacro(text, "PS_SHUFFLE_SAME", sel.shuffle_same);
	AddMacro(text, "PS_PROCESS_BA", sel.process_ba);
	AddMacro(text, "PS_PROCESS_RG", sel.process_rg);
	AddMacro(text, "PS_SHUFFLE_ACROSS", sel.shuffle_across);
	AddMacro(text, "PS_READ16_SRC", sel.real16src);
	AddMacro(text, "PS_WRITE_RG", sel.write_rg);
	AddMacro(text, "PS_FBMASK", sel.fbmask);
	AddMacro(text, "PS_COLCLIP_HW", sel.colclip_hw);
	AddMacro(text, "PS_RTA_CORRECTION", sel.rta_correction);
	AddMacro(text, "PS_RTA_SRC_CORRECTION", sel.rta_source_correction);
	AddMacro(text, "PS_DITHER", sel.dither);
	AddMacro(text, "PS_DITHER_ADJUST", sel.dither_adjust);
	AddMacro(text, "PS_ZCLAMP", sel.zclamp);
	AddMacro(text, "PS_ZFLOOR", sel.zfloor);
	AddMacro(text, "PS_PABE", sel.pabe);
	AddMacro(text, "PS_SCANMSK", sel.scanmsk);
	AddMacro(text, "PS_TEX_IS_FB", sel.tex_is_fb);
	AddMacro(text, "PS_NO_COLOR", sel.no_color);
	AddMacro(text, "PS_NO_COLOR1", sel.no_color1);
	AddMacro(text, "PS_ZTST", sel.ztst);
	AddMacro(text, "PS_AA1", sel.aa1);
	AddMacro(text, "PS_ABE", sel.abe);
	AddMacro(text, "PS_ANISOTROPIC_FILTERING", sel.sw_aniso);
	AddMacro(text, "PS_ROV_COLOR", sel.rov_color);
	AddMacro(text, "PS_ROV_DEPTH", sel.rov_depth);
	text += m_tfx_source;
	return text;
}

// Returns the module for a selector, compiling it on first use. The map owns the module, so
// callers must not destroy it; DestroyPipelines does. A null result is stored as well, so a
// selector that failed to compile is not tried again on every draw.
VkShaderModule GSDeviceVK::GetTFXVertexShader(GSHWDrawConfig::VSSelector sel)
{
	const auto it = m_tfx_vertex_shaders.find(sel.key);
	if (it != m_tfx_vertex_shaders.end())
		return it->second;
	const VkShaderModule module = g_vulkan_shader_cache->GetVertexShader(GetTFXVertexShaderText(sel));
	m_tfx_vertex_shaders.emplace(sel.key, module);
	return module;
}

// Works like GetTFXVertexShader but is keyed by the whole pixel selector. CreateTFXPipeline passes
// in an adjusted copy, so several pipelines that differ only in blend state can share one module.
VkShaderModule GSDeviceVK::GetTFXFragmentShader(const GSHWDrawConfig::PSSelector& sel)
{
	const auto it = m_tfx_fragment_shaders.find(sel);
	if (it != m_tfx_fragment_shaders.end())
		return it->second;
	const VkShaderModule module = g_vulkan_shader_cache->GetFragmentShader(GetTFXFragmentShaderText(sel));
	m_tfx_fragment_shaders.emplace(sel, module);
	return module;
}

// Compiles a utility source as a vertex shader. With an `entry`, a define renames that function to
// main: "vs_main" yields "#define vs_main main", which matches the "main" the pipelines name as
// their stage entry. Null adds no rename, for sources that already provide main. The caller owns
// the returned module and must destroy it.
VkShaderModule GSDeviceVK::GetUtilityVertexShader(const std::string& source, const char* entry)
{
	std::string text = GetShaderHeader();
	text += "#define VERTEX_SHADER 1\n";
	if (entry)
		fmt::format_to(std::back_inserter(text), "#define {} main\n", entry);
	text += source;
	return g_vulkan_shader_cache->GetVertexShader(text);
}

// Same scheme for fragment shaders, where the rename picks one of several entries of a single
// source. Callers may put further defines at the front of `source`; they end up behind the header,
// so #version still comes first.
VkShaderModule GSDeviceVK::GetUtilityFragmentShader(const std::string& source, const char* entry)
{
	std::string text = GetShaderHeader();
	text += "#define FRAGMENT_SHADER 1\n";
	if (entry)
		fmt::format_to(std::back_inserter(text), "#define {} main\n", entry);
	text += source;
	return g_vulkan_shader_cache->GetFragmentShader(text);
}

namespace
{
	// The fixed state every utility graphics pipeline shares: the 32-byte utility vertex, strips,
	// the utility layout, dynamic viewport, scissor, blend constants and line width.
	void SetUtilityState(Vulkan::GraphicsPipelineBuilder& gpb, VkPipelineLayout layout, bool provoking_vertex_last)
	{
		// The builders are reused from one pipeline to the next, so everything left over from the
		// last one is dropped here. For the same reason, callers have to set their render pass,
		// shader stages, depth, stencil and blend state after this call, not before it.
		gpb.Clear();
		if (provoking_vertex_last)
			gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
		gpb.AddVertexBuffer(0, 32);
		gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
		gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 16);
		gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
		gpb.SetPipelineLayout(layout);
		gpb.SetDynamicViewportAndScissorState();
		gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
		gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
		gpb.SetNoCullRasterizationState();
		gpb.SetNoDepthTestState();
		gpb.SetNoStencilState();
		gpb.SetNoBlendingState();
	}

	// Accepts a null handle, which lets callers release both stages after a failure without
	// checking which one compiled. Vulkan allows a module to be destroyed once the pipelines using
	// it are created, so the utility modules live only as long as their Compile method runs.
	void DestroyModule(VkDevice dev, VkShaderModule module)
	{
		if (module != VK_NULL_HANDLE)
			vkDestroyShaderModule(dev, module, nullptr);
	}
} // namespace

// Builds one pipeline per conversion selector into m_convert, then the colour-clip variants for
// hardware-draw passes and the pipelines that set up the mark image. All share one vertex module.
// The first failure ends the work and returns false; pipelines already built stay in their
// members, where DestroyPipelines finds them.
bool GSDeviceVK::CompileConvertPipelines()
{
	const std::optional<std::string> source = ReadReported("shaders/vulkan/convert.glsl");
	if (!source.has_value())
		return false;

	const VkShaderModule vs = GetUtilityVertexShader(*source, nullptr);
	if (vs == VK_NULL_HANDLE)
		return false;

	const bool pvl = m_feature_flags.provoking_vertex_last;
	const VkFormat depth_format = LookupNativeFormat(GSTexture::Format::D32FS8);
	Vulkan::GraphicsPipelineBuilder gpb;
	bool ok = true;
	// All slots start as null, so a stop halfway leaves only valid or null handles behind.
	m_convert.assign(ShaderConvertSelector::NUM_TOTAL_SHADERS, VK_NULL_HANDLE);
	for (u32 i = 0; ok && i < ShaderConvertSelector::NUM_TOTAL_SHADERS; i++)
	{
		const ShaderConvertSelector sel = ShaderConvertSelector::SHADERS[i];
		const ShaderConvert shader = sel.Shader();
		SetUtilityState(gpb, m_utility_pipeline_layout, pvl);

		VkRenderPass rp;
		if (IsDATMShader(shader))
		{
			rp = m_date_setup_render_pass;
			// Each fragment the shader lets through replaces stencil bit 0 with the reference 1,
			// while discarded fragments leave it as it was. This is the bit that the `date`
			// stencil test in CreateTFXPipeline later compares with 1. Depth is neither tested nor
			// written.
			const VkStencilOpState s{
				VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 1u, 1u, 1u};
			gpb.SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
			gpb.SetStencilState(true, s, s);
		}
		else if (sel.DepthOutput())
		{
			rp = GetRenderPass(MakeRenderPassKey(VK_FORMAT_UNDEFINED, depth_format, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false));
			// The test has to be enabled although it always passes: Vulkan writes no depth while
			// the depth test is off.
			gpb.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
		}
		else
		{
			rp = GetRenderPass(MakeRenderPassKey(ConvertOutputFormat(shader), VK_FORMAT_UNDEFINED,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false));
		}
		if (rp == VK_NULL_HANDLE)
		{
			ok = false;
			break;
		}
		gpb.SetRenderPass(rp, 0);
		gpb.SetColorWriteMask(0, sel.WriteMask());

		// The selector macros go in front of the source, and the source gets its header inside the
		// call. The same text thus yields different modules for a filtered and an unfiltered
		// variant of one shader.
		const VkShaderModule ps = GetUtilityFragmentShader(ConvertPrefix(sel) + *source, ShaderEntryPoint(shader));
		if (ps == VK_NULL_HANDLE)
		{
			ok = false;
			break;
		}
		gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
		gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps, "main");
		m_convert[i] = gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
		ok = m_convert[i] != VK_NULL_HANDLE;

		// The colour-clip conversions also run inside an open hardware-draw pass.
		if (ok && (shader == ShaderConvert::COLCLIP_INIT || shader == ShaderConvert::COLCLIP_RESOLVE))
		{
			// The same shader stages and state are built again for four passes: with or without a
			// depth target, and with or without the colour feedback loop. Only the render pass
			// changes between them. Initialising uses the pass with the colour-clip target,
			// resolving the one with the normal target. The don't-care load operations are no
			// limit, since Vulkan ignores load and store operations when it decides whether a
			// pipeline fits a pass.
			const bool init = shader == ShaderConvert::COLCLIP_INIT;
			for (u32 ds = 0; ok && ds < 2; ds++)
			{
				for (u32 feedback = 0; ok && feedback < 2; feedback++)
				{
					const VkRenderPass tfx_rp = GetTFXRenderPass(true, ds != 0, init, 0, feedback != 0, false,
						VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
					gpb.SetRenderPass(tfx_rp, 0);
					VkPipeline& slot = init ? m_colclip_setup_pipelines[ds][feedback] : m_colclip_finish_pipelines[ds][feedback];
					slot = tfx_rp != VK_NULL_HANDLE ? gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false)
													: VK_NULL_HANDLE;
					ok = slot != VK_NULL_HANDLE;
				}
			}
		}
		DestroyModule(m_device, ps);
	}

	// The destination-alpha image setup: the mark image alone, or with the depth target loaded.
	if (ok)
	{
		// The key for a pass with an R32 float colour target. When there is no depth target, its
		// format is undefined and its load and store operations fall back to don't-care, whatever
		// the caller passes as `depth_load`.
		const auto date_key = [depth_format](bool depth, VkAttachmentLoadOp depth_load)
		{
			return MakeRenderPassKey(VK_FORMAT_R32_SFLOAT, depth ? depth_format : VK_FORMAT_UNDEFINED,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE,
				depth ? depth_load : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
				depth ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
				VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
		};
		// The first index tells whether a depth target is attached, the second whether that target
		// is cleared instead of loaded. Without depth there is nothing to clear, so both entries
		// of row 0 hold the same pass.
		m_date_image_setup_render_passes[0][0] = GetRenderPass(date_key(false, VK_ATTACHMENT_LOAD_OP_DONT_CARE));
		m_date_image_setup_render_passes[0][1] = m_date_image_setup_render_passes[0][0];
		m_date_image_setup_render_passes[1][0] = GetRenderPass(date_key(true, VK_ATTACHMENT_LOAD_OP_LOAD));
		m_date_image_setup_render_passes[1][1] = GetRenderPass(date_key(true, VK_ATTACHMENT_LOAD_OP_CLEAR));
		for (const auto& row : m_date_image_setup_render_passes)
			ok = ok && row[0] != VK_NULL_HANDLE && row[1] != VK_NULL_HANDLE;
	}
	// Four variants of the entry, ps_primid_image_init_0 to _3, each built without and with a
	// depth target. They write only the red channel, the single one the image has. The pass at
	// index 0 is enough for building, since the clearing variant differs only in its load
	// operation and so stays compatible.
	for (u32 j = 0; ok && j < 4; j++)
	{
		const VkShaderModule ps = GetUtilityFragmentShader(*source, fmt::format("ps_primid_image_init_{}", j).c_str());
		if (ps == VK_NULL_HANDLE)
		{
			ok = false;
			break;
		}
		SetUtilityState(gpb, m_utility_pipeline_layout, pvl);
		gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
		gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps, "main");
		gpb.SetColorWriteMask(0, VK_COLOR_COMPONENT_R_BIT);
		for (u32 ds = 0; ok && ds < 2; ds++)
		{
			gpb.SetRenderPass(m_date_image_setup_render_passes[ds][0], 0);
			m_date_image_setup_pipelines[ds][j] = gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
			ok = m_date_image_setup_pipelines[ds][j] != VK_NULL_HANDLE;
		}
		DestroyModule(m_device, ps);
	}

	DestroyModule(m_device, vs);
	return ok;
}

// Also sets m_swap_chain_render_pass, which CompileImGuiPipeline uses, so this has to run first.
// The pass loads the target instead of clearing it, which keeps what was drawn before.
bool GSDeviceVK::CompilePresentPipelines()
{
	const std::optional<std::string> source = ReadReported("shaders/vulkan/present.glsl");
	if (!source.has_value())
		return false;

	// The pipelines draw into the swap chain's images; without a swap chain into RGBA8 targets.
	const VkFormat format = m_swap_chain ? m_swap_chain->GetTextureFormat() : VK_FORMAT_R8G8B8A8_UNORM;
	m_swap_chain_render_pass = GetRenderPass(MakeRenderPassKey(format, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false));
	if (m_swap_chain_render_pass == VK_NULL_HANDLE)
		return false;

	const VkShaderModule vs = GetUtilityVertexShader(*source, nullptr);
	if (vs == VK_NULL_HANDLE)
		return false;

	Vulkan::GraphicsPipelineBuilder gpb;
	bool ok = true;
	for (u32 i = 0; ok && i < static_cast<u32>(PresentShader::Count); i++)
	{
		const VkShaderModule ps = GetUtilityFragmentShader(*source, ShaderEntryPoint(static_cast<PresentShader>(i)));
		if (ps == VK_NULL_HANDLE)
		{
			ok = false;
			break;
		}
		SetUtilityState(gpb, m_utility_pipeline_layout, m_feature_flags.provoking_vertex_last);
		gpb.SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
		gpb.SetRenderPass(m_swap_chain_render_pass, 0);
		gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
		gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps, "main");
		m_present[i] = gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
		ok = m_present[i] != VK_NULL_HANDLE;
		DestroyModule(m_device, ps);
	}
	DestroyModule(m_device, vs);
	return ok;
}

namespace
{
	// Builds `count` pipelines of the fragment entries "ps_main0".. of one source into `out`, with the
	// state `setup` gives.
	template <typename Setup>
	bool CompileNumbered(GSDeviceVK& dev, const std::string& source, VkPipeline* out, u32 count, const Setup& setup)
	{
		// One vertex module serves all entries. `out` must have room for `count` handles. After a
		// failure at entry 2, for example, out[0] and out[1] are valid and the later slots are
		// untouched.
		const VkShaderModule vs = dev.GetUtilityVertexShader(source, nullptr);
		if (vs == VK_NULL_HANDLE)
			return false;
		Vulkan::GraphicsPipelineBuilder gpb;
		bool ok = true;
		for (u32 i = 0; ok && i < count; i++)
		{
			const VkShaderModule ps = dev.GetUtilityFragmentShader(source, fmt::format("ps_main{}", i).c_str());
			if (ps == VK_NULL_HANDLE)
			{
				ok = false;
				break;
			}
			// `setup` runs for each pipeline and must reset the builder itself, as SetUtilityState
			// does. It comes before the shader stages because that reset would otherwise wipe
			// them.
			setup(gpb);
			gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
			gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps, "main");
			out[i] = gpb.Create(dev.GetDevice(), g_vulkan_shader_cache->GetPipelineCache(true), false);
			ok = out[i] != VK_NULL_HANDLE;
			DestroyModule(dev.GetDevice(), ps);
		}
		DestroyModule(dev.GetDevice(), vs);
		return ok;
	}
} // namespace

// Needs one fragment entry in the source for each slot of m_interlace. The pipelines write without
// blending.
bool GSDeviceVK::CompileInterlacePipelines()
{
	const std::optional<std::string> source = ReadReported("shaders/vulkan/interlace.glsl");
	if (!source.has_value())
		return false;
	const VkRenderPass rp = GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD);
	if (rp == VK_NULL_HANDLE)
		return false;
	return CompileNumbered(*this, *source, m_interlace.data(), static_cast<u32>(m_interlace.size()),
		[&](Vulkan::GraphicsPipelineBuilder& gpb)
		{
			SetUtilityState(gpb, m_utility_pipeline_layout, m_feature_flags.provoking_vertex_last);
			gpb.SetRenderPass(rp, 0);
		});
}

bool GSDeviceVK::CompileMergePipelines()
{
	const std::optional<std::string> source = ReadReported("shaders/vulkan/merge.glsl");
	if (!source.has_value())
		return false;
	const VkRenderPass rp = GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD);
	if (rp == VK_NULL_HANDLE)
		return false;
	return CompileNumbered(*this, *source, m_merge.data(), static_cast<u32>(m_merge.size()),
		[&](Vulkan::GraphicsPipelineBuilder& gpb)
		{
			SetUtilityState(gpb, m_utility_pipeline_layout, m_feature_flags.provoking_vertex_last);
			gpb.SetRenderPass(rp, 0);
			// Blends colour by the source alpha but takes the alpha channel straight from the
			// source. With source colour 0.8, source alpha 0.25 and target colour 0.4, the result
			// is 0.8 * 0.25 + 0.4 * 0.75 = 0.5, and the stored alpha is 0.25.
			gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
				VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL_COMPONENTS);
		});
}

// Builds the two full-screen filters one after the other against the same utility colour pass. If
// the second fails, the first stays in its member for DestroyPipelines to release.
bool GSDeviceVK::CompilePostProcessingPipelines()
{
	const VkRenderPass rp = GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD);
	if (rp == VK_NULL_HANDLE)
		return false;
	Vulkan::GraphicsPipelineBuilder gpb;

	{
		const std::optional<std::string> vsource = ReadReported("shaders/vulkan/convert.glsl");
		if (!vsource.has_value())
			return false;
		const std::optional<std::string> psource = ReadReported("shaders/common/fxaa.fx");
		if (!psource.has_value())
			return false;
		// The vertex stage comes from the conversion source and only the fragment stage from the
		// FXAA source. The extra define ends up between the header and the filter's text.
		const VkShaderModule vs = GetUtilityVertexShader(*vsource, nullptr);
		const VkShaderModule ps = GetUtilityFragmentShader("#define FXAA_GLSL_VK 1\n" + *psource, "ps_main");
		if (vs != VK_NULL_HANDLE && ps != VK_NULL_HANDLE)
		{
			SetUtilityState(gpb, m_utility_pipeline_layout, m_feature_flags.provoking_vertex_last);
			gpb.SetRenderPass(rp, 0);
			gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
			gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps, "main");
			m_fxaa_pipeline = gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
		}
		DestroyModule(m_device, vs);
		DestroyModule(m_device, ps);
		// This one check covers a failed vertex module, a failed fragment module and a failed
		// pipeline, because in the first two cases the pipeline member is never assigned.
		if (m_fxaa_pipeline == VK_NULL_HANDLE)
			return false;
	}

	{
		const std::optional<std::string> source = ReadReported("shaders/vulkan/shadeboost.glsl");
		if (!source.has_value())
			return false;
		const VkShaderModule vs = GetUtilityVertexShader(*source, nullptr);
		const VkShaderModule ps = GetUtilityFragmentShader(*source, nullptr);
		if (vs != VK_NULL_HANDLE && ps != VK_NULL_HANDLE)
		{
			SetUtilityState(gpb, m_utility_pipeline_layout, m_feature_flags.provoking_vertex_last);
			gpb.SetRenderPass(rp, 0);
			gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
			gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps, "main");
			m_shadeboost_pipeline = gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
		}
		DestroyModule(m_device, vs);
		DestroyModule(m_device, ps);
		if (m_shadeboost_pipeline == VK_NULL_HANDLE)
			return false;
	}
	return true;
}

// Builds the two compute pipelines from one module and records in the feature flags whether both
// exist. Unlike the methods that use ReadReported, it sends no error report of its own when the
// source can't be read; it only returns false.
bool GSDeviceVK::CompileCASPipelines()
{
	std::optional<std::string> source = ReadShaderSource("shaders/vulkan/cas.glsl");
	if (!source.has_value() || !GetCASShaderSource(&source.value()))
		return false;
	const VkShaderModule module = g_vulkan_shader_cache->GetComputeShader(*source);
	if (module == VK_NULL_HANDLE)
		return false;

	Vulkan::ComputePipelineBuilder cpb;
	for (u32 i = 0; i < 2; i++)
	{
		cpb.SetPipelineLayout(m_cas_pipeline_layout);
		cpb.SetShader(module, "main");
		// Specialization constant 0 is false for pipeline 0 and true for pipeline 1, so the shader
		// is compiled to SPIR-V once and the driver makes the two variants.
		cpb.SetSpecializationBool(0, i == 1);
		m_cas_pipelines[i] = cpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
		cpb.Clear();
	}
	vkDestroyShaderModule(m_device, module, nullptr);
	m_feature_flags.cas_sharpening = m_cas_pipelines[0] != VK_NULL_HANDLE && m_cas_pipelines[1] != VK_NULL_HANDLE;
	return m_feature_flags.cas_sharpening;
}

// Builds the overlay's pipeline for the swap chain's render pass, which CompilePresentPipelines
// must have set already. Errors go to the console with a message for each step, and no step leaves
// a shader module behind.
bool GSDeviceVK::CompileImGuiPipeline()
{
	const std::optional<std::string> source = ReadShaderSource("shaders/vulkan/imgui.glsl");
	if (!source.has_value())
	{
		Console.Error("VK: Failed to read imgui.glsl");
		return false;
	}
	const VkShaderModule vs = GetUtilityVertexShader(*source, "vs_main");
	if (vs == VK_NULL_HANDLE)
	{
		Console.Error("VK: Failed to compile ImGui vertex shader");
		return false;
	}
	const VkShaderModule ps = GetUtilityFragmentShader(*source, "ps_main");
	if (ps == VK_NULL_HANDLE)
	{
		Console.Error("VK: Failed to compile ImGui pixel shader");
		DestroyModule(m_device, vs);
		return false;
	}

	Vulkan::GraphicsPipelineBuilder gpb;
	if (m_feature_flags.provoking_vertex_last)
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	gpb.SetPipelineLayout(m_utility_pipeline_layout);
	gpb.SetRenderPass(m_swap_chain_render_pass, 0);
	// The vertex differs from that of the other utility pipelines, so SetUtilityState is not used.
	// It takes 20 bytes: position at 0, texture coordinates at 8 and a packed colour at 16. The
	// primitives are separate triangles instead of strips.
	gpb.AddVertexBuffer(0, 20);
	gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
	gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 8);
	gpb.AddVertexAttribute(2, 0, VK_FORMAT_R8G8B8A8_UNORM, 16);
	gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
	gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
	gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps, "main");
	gpb.SetNoCullRasterizationState();
	gpb.SetNoDepthTestState();
	gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL_COMPONENTS);
	gpb.SetDynamicViewportAndScissorState();
	gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	m_imgui_pipeline = gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
	DestroyModule(m_device, vs);
	DestroyModule(m_device, ps);
	if (m_imgui_pipeline == VK_NULL_HANDLE)
	{
		Console.Error("VK: Failed to compile ImGui pipeline");
		return false;
	}
	return true;
}

// Tells whether a pixel selector makes the shader read the colour target it is drawing to.
// UpdateHWPipelineSelector turns the answer into the flag that selects a pass with the target
// readable, so a new shader feature that reads the target has to be added here too.
bool GSDeviceVK::IsFeedbackLoop(const GSHWDrawConfig::PSSelector& ps)
{
	// An odd blend code stands for the destination. With a=0, b=1, c=0, d=0 the result is true.
	// With a=2, b=2, c=0, d=2 shader blending is on, but no code is odd, so it is false. With only
	// c=1 it is false as well, since a, b and d are all zero; that case counts only through the
	// a_masked test below.
	const bool blend_reads_destination =
		(ps.blend_a || ps.blend_b || ps.blend_d) && ((ps.blend_a | ps.blend_b | ps.blend_c | ps.blend_d) & 1);
	return ps.fbmask || ps.tex_is_fb || ps.date > 4 || blend_reads_destination || (ps.a_masked && (ps.blend_c & 1)) ||
		ps.afail == AFAIL_ZB_ONLY || ps.afail == AFAIL_RGB_ONLY || ps.afail == AFAIL_RGB_ONLY_SW_Z;
}

// Translates a draw's configuration into the key GetTFXPipeline looks up. State that can't affect
// the pipeline is reduced to one fixed value, so draws that differ only there share a pipeline.
void GSDeviceVK::UpdateHWPipelineSelector(GSHWDrawConfig& config, PipelineSelector& p)
{
	const GSHWDrawConfig::PSSelector& ps = config.ps;
	p.vs = config.vs;
	p.ps = ps;
	// When the shader handles depth itself, no depth target is attached and the fixed depth and
	// stencil state is dropped. The zero key alone would mean a test that never passes, so `ztst`
	// is set to always; with depth writes off, CreateTFXPipeline then disables the test.
	p.dss.key = ps.rov_depth ? 0 : config.depth.key;
	if (ps.rov_depth)
		p.dss.ztst = ZTST_ALWAYS;
	p.bs.key = ps.rov_color ? 0 : config.blend.key;
	// The blend constant is dynamic state, set while recording commands. Left in the key, each
	// constant would create another identical pipeline.
	p.bs.constant = 0;
	p.cms.key = ps.rov_color ? 0xF : config.colormask.key;

	// Has to come before the assignments below. The feedback flags are assigned only when the
	// barrier condition holds, yet the depth check further down reads them and may add to them, so
	// they must not carry over from an earlier draw.
	p.flags_key = 0;
	p.topology = static_cast<u32>(config.topology);
	p.rt = config.render_target != nullptr && !ps.rov_color;
	p.ds = config.depth_stencil != nullptr && ps.rov_depth == 0;
	p.line_width = config.line_expand;

	// The renderer asks for no barriers under framebuffer fetch, yet the shader still reads the target
	// there: it needs the pass that makes the target an input attachment all the same.
	if (m_feature_flags.texture_barrier &&
		(config.require_one_barrier || config.require_full_barrier || m_feature_flags.framebuffer_fetch))
	{
		const bool rt_feedback = IsFeedbackLoop(ps) || config.tex_hazard == GSHWDrawConfig::TextureHazard::RT;
		// Here `ztst` is the pixel selector's field, for a depth test done in the shader, and not
		// the one of the depth-stencil selector. Values 2 and 3 compare with the stored depth and
		// so have to read it.
		const bool depth_feedback = ps.afail == AFAIL_FB_ONLY || ps.afail == AFAIL_RGB_ONLY_SW_Z || ps.ztst == 2 ||
			ps.ztst == 3 || ps.aa1 == AA1_TRIANGLE_SW_Z || config.tex_hazard == GSHWDrawConfig::TextureHazard::DEPTH;
		p.feedback_loop_flags = (rt_feedback ? FEEDBACK_LOOP_RENDER_TARGET : 0) | (depth_feedback ? FEEDBACK_LOOP_DEPTH : 0);
	}
	// Covers a draw that samples its own depth target without the full depth feedback loop. It is
	// independent of barrier support, and the null check on the texture keeps an untextured draw
	// out.
	if (p.ds && !(p.feedback_loop_flags & FEEDBACK_LOOP_DEPTH) && config.texture && config.texture == config.depth_stencil)
		p.feedback_loop_flags |= FEEDBACK_LOOP_DEPTH_SAMPLED;

	// Vulkan expects the vertex shader to write a point size when points are drawn. The change
	// goes into the selector's copy of the vertex key, so config.vs stays as it was, and it must
	// follow the copy at the top.
	if (config.topology == GSHWDrawConfig::Topology::Point)
		p.vs.point_size = 1;
}

// Looks up the pipeline and builds it on first use, so the first draw with a new selector pays for
// the compilation. Failures are stored as null too: later draws with that selector get null at
// once, and callers must be ready for it.
VkPipeline GSDeviceVK::GetTFXPipeline(const PipelineSelector& p)
{
	const auto it = m_tfx_pipelines.find(p);
	if (it != m_tfx_pipelines.end())
		return it->second;
	const VkPipeline pipeline = CreateTFXPipeline(p);
	m_tfx_pipelines.emplace(p, pipeline);
	return pipeline;
}

// Builds the pipeline from the selector and the device's features. It works on copies of the pixel
// selector and blend state, so the map key in GetTFXPipeline stays as the caller gave it. The
// shader modules belong to the module maps and are not destroyed here.
VkPipeline GSDeviceVK::CreateTFXPipeline(const PipelineSelector& p)
{
	GSHWDrawConfig::PSSelector pps = p.ps;
	GSHWDrawConfig::BlendState pbs = p.bs;
	if (!pbs.IsEffective(p.cms.wrgba()))
	{
		// Nothing the blend would change is written: no second colour, no blending.
		pps.no_color1 = true;
		pbs.enable = false;
	}

	const VkShaderModule vs = GetTFXVertexShader(p.vs);
	const VkShaderModule fs = GetTFXFragmentShader(pps);
	if (vs == VK_NULL_HANDLE || fs == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	Vulkan::GraphicsPipelineBuilder gpb;
	if (m_feature_flags.provoking_vertex_last)
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	gpb.SetPipelineLayout(m_tfx_pipeline_layout);

	// Mark-image pipelines ignore `p.rt` and take the setup pass that matches their depth target.
	// The others get a TFX pass in which either depth flag, sampled or full feedback, asks for
	// readable depth. An attachment that is absent gets a don't-care load.
	const bool date_init = pps.date == DATE_PRIMID_INIT_DATM0 || pps.date == DATE_PRIMID_INIT_DATM1;
	const VkRenderPass rp = date_init
		? m_date_image_setup_render_passes[p.ds][0]
		: GetTFXRenderPass(p.rt, p.ds, pps.colclip_hw, p.dss.date, (p.feedback_loop_flags & FEEDBACK_LOOP_RENDER_TARGET) != 0,
			  (p.feedback_loop_flags & (FEEDBACK_LOOP_DEPTH_SAMPLED | FEEDBACK_LOOP_DEPTH)) != 0,
			  p.rt ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
			  p.ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE);
	if (rp == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;
	gpb.SetRenderPass(rp, 0);

	static constexpr VkPrimitiveTopology topologies[3] = {
		VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST};
	// Indexed by the topology: 0 points, 1 lines, 2 triangles. Larger values are clamped to
	// triangles, which keeps the lookup inside the table.
	gpb.SetPrimitiveTopology(topologies[std::min<u32>(p.topology, 2)]);
	gpb.SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
	if (p.topology == static_cast<u32>(GSHWDrawConfig::Topology::Line) && m_optional_extensions.vk_ext_line_rasterization)
		gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
	gpb.SetDynamicViewportAndScissorState();
	gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
	gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main");

	// The 32-byte hardware vertex, with no gaps: two floats at 0, four colour bytes at 8, a float
	// at 12, two 16-bit integers at 16, a 32-bit integer at 20, two more 16-bit integers at 24 and
	// four normalised bytes at 28. With vertex expansion no input is declared, so the shader has
	// to obtain its vertices by other means.
	if (p.vs.expand == 0)
	{
		gpb.AddVertexBuffer(0, 32);
		gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
		gpb.AddVertexAttribute(1, 0, VK_FORMAT_R8G8B8A8_UINT, 8);
		gpb.AddVertexAttribute(2, 0, VK_FORMAT_R32_SFLOAT, 12);
		gpb.AddVertexAttribute(3, 0, VK_FORMAT_R16G16_UINT, 16);
		gpb.AddVertexAttribute(4, 0, VK_FORMAT_R32_UINT, 20);
		gpb.AddVertexAttribute(5, 0, VK_FORMAT_R16G16_UINT, 24);
		gpb.AddVertexAttribute(6, 0, VK_FORMAT_R8G8B8A8_UNORM, 28);
	}

	// Enabled also when the test always passes but depth is written, as Vulkan skips the write
	// otherwise. With `ztst` 1 and `zwe` 0 the test is off altogether.
	gpb.SetDepthState(p.dss.ztst != ZTST_ALWAYS || p.dss.zwe, p.dss.zwe, DEPTH_COMPARE[p.dss.ztst]);
	if (p.dss.date)
	{
		// Only pixels whose stencil bit 0 is 1 pass. With `date_one`, a passing fragment also
		// clears the bit, so the next fragment on the same pixel fails and just the first one is
		// drawn.
		const VkStencilOpState s{VK_STENCIL_OP_KEEP, p.dss.date_one ? VK_STENCIL_OP_ZERO : VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
			VK_COMPARE_OP_EQUAL, 1u, 1u, 1u};
		gpb.SetStencilState(true, s, s);
	}

	if (date_init)
	{
		// Keeps the smallest value written to each pixel, whatever the order of the fragments:
		// outputs of 7 and then 3 leave 3. Vulkan ignores the colour factors for a minimum. The
		// draw's own blend state and colour mask play no part here.
		gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MIN, VK_BLEND_FACTOR_ONE,
			VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);
	}
	else if (pbs.enable)
	{
		gpb.SetBlendAttachment(0, true, BLEND_FACTORS[pbs.src_factor], BLEND_FACTORS[pbs.dst_factor],
			BLEND_OPS[std::min<u32>(pbs.op, 2)], BLEND_FACTORS[pbs.src_factor_alpha], BLEND_FACTORS[pbs.dst_factor_alpha],
			VK_BLEND_OP_ADD, p.cms.wrgba());
	}
	else
	{
		gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
			VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, p.cms.wrgba());
	}

	// Lets overlapping fragments read the colour attachment in rasterization order without
	// barriers between them. It is set only if the pass was also chosen with the colour feedback
	// loop.
	if (m_feature_flags.framebuffer_fetch && (p.feedback_loop_flags & FEEDBACK_LOOP_RENDER_TARGET))
		gpb.AddBlendFlags(VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT);

	return gpb.Create(m_device, g_vulkan_shader_cache->GetPipelineCache(true), false);
}

// Releases everything the Compile methods and the on-demand lookups created. Handles are reset to
// null and the maps emptied, so a second call does nothing and the pipelines can be built again.
// The caller has to make sure that no submitted work still uses them, as Vulkan requires.
void GSDeviceVK::DestroyPipelines()
{
	const auto destroy = [this](VkPipeline& p)
	{
		if (p != VK_NULL_HANDLE)
			vkDestroyPipeline(m_device, p, nullptr);
		p = VK_NULL_HANDLE;
	};
	for (VkPipeline& p : m_convert)
		destroy(p);
	m_convert.clear();
	for (VkPipeline& p : m_present)
		destroy(p);
	for (VkPipeline& p : m_merge)
		destroy(p);
	for (VkPipeline& p : m_interlace)
		destroy(p);
	for (auto& row : m_colclip_setup_pipelines)
		for (VkPipeline& p : row)
			destroy(p);
	for (auto& row : m_colclip_finish_pipelines)
		for (VkPipeline& p : row)
			destroy(p);
	for (auto& row : m_date_image_setup_pipelines)
		for (VkPipeline& p : row)
			destroy(p);
	destroy(m_fxaa_pipeline);
	destroy(m_shadeboost_pipeline);
	for (VkPipeline& p : m_cas_pipelines)
		destroy(p);
	destroy(m_imgui_pipeline);
	for (auto& [key, p] : m_tfx_pipelines)
		destroy(p);
	m_tfx_pipelines.clear();
	for (auto& [key, m] : m_tfx_vertex_shaders)
		DestroyModule(m_device, m);
	m_tfx_vertex_shaders.clear();
	for (auto& [key, m] : m_tfx_fragment_shaders)
		DestroyModule(m_device, m);
	m_tfx_fragment_shaders.clear();
	// The passes themselves belong to the render-pass cache.
	std::memset(m_date_image_setup_render_passes, 0, sizeof(m_date_image_setup_render_passes));
	// Only the handle is forgotten, as with the setup passes above; CompilePresentPipelines
	// fetches it again.
	m_swap_chain_render_pass = VK_NULL_HANDLE;
}
