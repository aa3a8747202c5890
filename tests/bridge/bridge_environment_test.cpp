// The environment table: each variable and value against the options, knobs, printed lines and
// failure text that creation gets from it.
#include "bridge/BridgeEnvironment.h"

#include "bridge/jxo_wexlo_gs_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

	using bridge::EnvConfig;
	using bridge::EnvRequest;
	using Env = std::map<std::string, std::string>;

	// Stands in for the process environment: the context pointer is the row's map. A missing name
	// gives null, while a name set to nothing gives an empty string, so rows can tell the two
	// apart. The returned pointer belongs to the map and holds only while the map is alive and
	// unchanged.
	const char* TableLookup(const char* name, void* ctx)
	{
		const Env& env = *static_cast<const Env*>(ctx);
		const auto it = env.find(name);
		return it == env.end() ? nullptr : it->second.c_str();
	}

	// Makes the request that creation would make and resolves it against the given table, so a row
	// does not depend on the variables of the shell that runs the tests.
	EnvConfig Build(const Env& env, uint32_t mode, uint32_t renderer = 0, bool direct = false)
	{
		EnvRequest request;
		request.renderer_kind = renderer;
		request.render_mode = mode;
		request.direct_presentation = direct;
		// The callback's context is a plain void pointer, so const has to be cast away here;
		// TableLookup puts it back before it reads the map, and nothing is written through it.
		return bridge::BuildEnvConfig(request, TableLookup, const_cast<Env*>(&env));
	}

	// Short names keep the rows readable. In the renderer column 0 leaves the choice to
	// JXO_WEXLO_GS_RENDERER, with software when that is unset, and a renderer given in the request
	// wins over the variable.
	constexpr uint32_t FIELD = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD;
	constexpr uint32_t FULL = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL;
	constexpr uint32_t METAL = JXO_WEXLO_GS_BRIDGE_RENDERER_METAL;

	// One case: the variables and request that go in, then what must come out. An empty list of
	// lines demands nothing about the output, so a row that needs silence has to check that the
	// config's lines are empty.
	struct Row
	{
		const char* name;
		Env env;
		uint32_t mode;
		uint32_t renderer;
		// Direct presentation gates some variables: vsync, FXAA and CAS are ignored without it,
		// while the aspect ratio is taken either way.
		bool direct;
		// Expected failure text, or empty.
		std::string error;
		// Lines that must appear, in this order (other lines may lie between them).
		std::vector<std::string> lines;
		// Looks at the options and knobs after the texts have been compared. It may be null, and
		// it is not called for a row that expects a failure.
		std::function<void(const EnvConfig&)> check;
	};

	// The strings are compared exactly, so a change to a printed line or a failure text has to be
	// made here as well. Two kinds of bad value occur: some fail creation with an error, others
	// print an "ignoring" line and keep the default.
	std::vector<Row> Rows()
	{
		// The closing summary of full mode with nothing overridden. It is shared by several rows,
		// among them the one that sets the HPO variable to an empty string, which counts as unset.
		const std::string full_summary_default =
			"[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=2 InterlaceMode=Off field OFY 0x7908->0x7900 HalfPixelOffset=2 "
			"RoundSprite=1 (minified sprites: V on progressive grid)\n";
		return {
			// Renderer and isolation.
			{"renderer default", {}, FIELD, 0, false, "", {},
				[](const EnvConfig& c)
				{
					// With neither a request nor a variable the result is the software renderer,
					// and nothing is printed, not even a line about the defaults.
					EXPECT_EQ(c.renderer_kind, JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE);
					EXPECT_FALSE(c.fp_isolation);
					EXPECT_TRUE(c.lines.empty());
				}},
			{"renderer auto", {{"JXO_WEXLO_GS_RENDERER", "auto"}}, FIELD, 0, false, "",
				{"[wexlo-gs-bridge] KV4 Metal profile: TextureInsideRt=1 (InsideTargets) CPUSpriteRenderBW=1 CPUSpriteRenderLevel=1 "
				 "RewriteLargeST=1 GPUPaletteConversion=1\n"},
				[](const EnvConfig& c)
				{
					// The automatic choice is kept as its own kind and not resolved to Metal here,
					// yet it already gets the Metal profile and its printed line.
					EXPECT_EQ(c.renderer_kind, JXO_WEXLO_GS_BRIDGE_RENDERER_AUTOMATIC);
					EXPECT_EQ(c.options.UserHacks_TextureInsideRt, 1);
					EXPECT_TRUE(c.options.RewriteLargeST);
					EXPECT_TRUE(c.options.paltex);
				}},
			{"renderer metal", {{"JXO_WEXLO_GS_RENDERER", "metal"}}, FIELD, 0, false, "", {},
				[](const EnvConfig& c) { EXPECT_EQ(c.renderer_kind, JXO_WEXLO_GS_BRIDGE_RENDERER_METAL); }},
			{"renderer from record ignores the variable", {{"JXO_WEXLO_GS_RENDERER", "bogus"}}, FIELD, 1, false, "", {}, nullptr},
			{"renderer vulkan", {{"JXO_WEXLO_GS_RENDERER", "vulkan"}}, FIELD, 0, false,
				"JXO_WEXLO_GS_RENDERER=vulkan is not available on macOS (use metal)", {}, nullptr},
			{"renderer d3d11", {{"JXO_WEXLO_GS_RENDERER", "d3d11"}}, FIELD, 0, false,
				"JXO_WEXLO_GS_RENDERER=d3d11 is only available on Windows", {}, nullptr},
			{"renderer word", {{"JXO_WEXLO_GS_RENDERER", "Metal"}}, FIELD, 0, false,
				"invalid JXO_WEXLO_GS_RENDERER='Metal' (expected software, metal, vulkan, d3d11, or auto)", {}, nullptr},
			{"fp isolated", {{"JXO_WEXLO_GS_FP_ISOLATED", "1"}}, FIELD, 0, false, "", {},
				[](const EnvConfig& c) { EXPECT_TRUE(c.fp_isolation); }},
			{"fp isolated invalid", {{"JXO_WEXLO_GS_FP_ISOLATED", "11"}}, FIELD, 0, false, "",
				{"[wexlo-gs-bridge:fpcr] ignoring invalid JXO_WEXLO_GS_FP_ISOLATED=11 (expected 1)\n"},
				[](const EnvConfig& c) { EXPECT_FALSE(c.fp_isolation); }},
			{"fp isolated empty is unset", {{"JXO_WEXLO_GS_FP_ISOLATED", ""}}, FIELD, 0, false, "", {},
				[](const EnvConfig& c) { EXPECT_TRUE(c.lines.empty()); }},

			// Metal profile.
			{"profile overrides",
				{{"JXO_WEXLO_GS_METAL_TEXTURE_INSIDE_RT", "2"}, {"JXO_WEXLO_GS_CPU_SPRITE_BW", "0"},
					{"JXO_WEXLO_GS_PALTEX", "0"}},
				FIELD, METAL, false, "",
				{"[wexlo-gs-bridge] KV4 Metal profile: TextureInsideRt=2 (MergeTargets) [env override] CPUSpriteRenderBW=0 [diagnostic override] "
				 "CPUSpriteRenderLevel=1 RewriteLargeST=1 GPUPaletteConversion=0 [env override]\n"},
				[](const EnvConfig& c)
				{
					// Each override replaces just its own setting and is tagged in the profile
					// line. The sprite level has no variable in this row, so it keeps the
					// profile's 1 although the BW value beside it goes to 0.
					EXPECT_EQ(c.options.UserHacks_TextureInsideRt, 2);
					EXPECT_EQ(c.options.UserHacks_CPUSpriteRenderBW, 0);
					EXPECT_EQ(c.options.UserHacks_CPUSpriteRenderLevel, 1);
					EXPECT_FALSE(c.options.paltex);
				}},
			{"profile invalid values warn", {{"JXO_WEXLO_GS_METAL_TEXTURE_INSIDE_RT", "3"}, {"JXO_WEXLO_GS_PALTEX", "x"}}, FIELD,
				METAL, false, "",
				{"[wexlo-gs-bridge] ignoring invalid JXO_WEXLO_GS_METAL_TEXTURE_INSIDE_RT=3 (expected 0=Disabled, 1=InsideTargets, or 2=MergeTargets)\n",
					"[wexlo-gs-bridge] ignoring invalid JXO_WEXLO_GS_PALTEX=x (expected 0 or 1)\n",
					"[wexlo-gs-bridge] KV4 Metal profile: TextureInsideRt=1 (InsideTargets) CPUSpriteRenderBW=1 CPUSpriteRenderLevel=1 "
					"RewriteLargeST=1 GPUPaletteConversion=1\n"},
				nullptr},
			{"software has no profile", {{"JXO_WEXLO_GS_METAL_TEXTURE_INSIDE_RT", "2"}}, FIELD, 1, false, "", {},
				[](const EnvConfig& c)
				{
					// The value 2 is valid for Metal, but with software the profile is not applied
					// at all: there is no profile line, no warning, and RewriteLargeST stays off.
					EXPECT_TRUE(c.lines.empty());
					EXPECT_FALSE(c.options.RewriteLargeST);
				}},

			// Full mode.
			{"full defaults", {}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: sprite filter even (texel coverage on point-sampled sprites)\n",
					"[wexlo-gs-bridge] render mode=full: DoF native-size blur ON (scratch block 0x1a40)\n",
					"[wexlo-gs-bridge] render mode=full: large-ST mode=2\n",
					"[wexlo-gs-bridge] render mode=full: NativeScaling=0 AlignSprite=0 MergeSprite=0 BilinearHack=0\n",
					full_summary_default},
				[](const EnvConfig& c)
				{
					EXPECT_EQ(c.options.upscale_multiplier, 2.0f);
					// Mode 1 is what the summary line prints as InterlaceMode=Off; full mode does
					// not deinterlace and refuses JXO_WEXLO_GS_INTERLACE unless it is empty.
					EXPECT_EQ(c.options.deinterlace_mode, 1);
					EXPECT_TRUE(c.options.HWAA1);
					// The two values differ by 8, which is half a line in the GS's 12.4 fixed
					// point: 0x7908 is 1936.5 and 0x7900 is 1936. Offsets of the one field are
					// thus moved onto the other's.
					EXPECT_EQ(c.knobs.ofy_from, 0x7908u);
					EXPECT_EQ(c.knobs.ofy_to, 0x7900u);
					EXPECT_TRUE(c.knobs.round_sprite_u_only);
					// The sprite filter is held twice, in the knobs and in the config itself, and
					// the two must agree. The default "even" sets both, and "ps2" clears both.
					EXPECT_TRUE(c.knobs.sprite_coverage);
					EXPECT_TRUE(c.sprite_coverage);
					// The block number is also the switch for the native-size blur: 0 means off,
					// as the rows for scale 1 and for JXO_WEXLO_GS_FULL_DOF_NATIVE=0 show.
					EXPECT_EQ(c.knobs.native_blur_block, 0x1A40u);
					// Large-ST mode 2, the default with the Metal profile, both rewrites and drops
					// triangles. Mode 1 only rewrites, and mode 0 does neither.
					EXPECT_TRUE(c.knobs.drop_large_st_triangles);
					EXPECT_TRUE(c.options.RewriteLargeST);
					EXPECT_FALSE(c.dof_log);
				}},
			{"full scale 1", {{"JXO_WEXLO_GS_FULL_SCALE", "1"}}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=1 [diagnostic override]\n",
					"[wexlo-gs-bridge] render mode=full: DoF native-size blur off (scale 1)\n"},
				[](const EnvConfig& c)
				{
					EXPECT_EQ(c.options.upscale_multiplier, 1.0f);
					// At scale 1 the blur goes off without its own variable being set. The rows
					// below try 9 and 10 because a parser that looked at the first digit alone
					// would take 10 for a valid 1.
					EXPECT_EQ(c.knobs.native_blur_block, 0u);
				}},
			{"full scale 4", {{"JXO_WEXLO_GS_FULL_SCALE", "4"}}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=4\n"}, nullptr},
			{"full scale 9", {{"JXO_WEXLO_GS_FULL_SCALE", "9"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_SCALE=9 (expected 1..8)", {}, nullptr},
			{"full scale 10", {{"JXO_WEXLO_GS_FULL_SCALE", "10"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_SCALE=10 (expected 1..8)", {}, nullptr},
			{"full mipmap and aa1", {{"JXO_WEXLO_GS_FULL_HWMIPMAP", "0"}, {"JXO_WEXLO_GS_FULL_HWAA1", "0"}}, FULL, METAL, false,
				"",
				{"[wexlo-gs-bridge] render mode=full: HWMipmap=0 [override]\n",
					"[wexlo-gs-bridge] render mode=full: HWAA1=0 [override]\n"},
				[](const EnvConfig& c)
				{
					// Here 0 is a real choice and not the same as unset. Other values, such as 2
					// or "on", fail creation, unlike the Metal profile's variables, which only
					// warn.
					EXPECT_FALSE(c.options.hw_mipmap);
					EXPECT_FALSE(c.options.HWAA1);
				}},
			{"full mipmap invalid", {{"JXO_WEXLO_GS_FULL_HWMIPMAP", "2"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_HWMIPMAP=2 (expected 0 or 1)", {}, nullptr},
			{"full aa1 invalid", {{"JXO_WEXLO_GS_FULL_HWAA1", "on"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_HWAA1=on (expected 0 or 1)", {}, nullptr},
			{"full interlace", {{"JXO_WEXLO_GS_INTERLACE", "3"}}, FULL, METAL, false,
				"JXO_WEXLO_GS_INTERLACE is a field-mode option; full-frame mode never deinterlaces", {}, nullptr},
			{"full interlace empty", {{"JXO_WEXLO_GS_INTERLACE", ""}}, FULL, METAL, false, "", {}, nullptr},
			{"full ofy off", {{"JXO_GS_FULL_OFY_CANONICAL", "0"}}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: field OFY canonicalization OFF [A/B override]\n", full_summary_default},
				[](const EnvConfig& c)
				{
					// Both ends of the pair must be 0 when canonicalization is off, the same state
					// that field mode leaves them in.
					EXPECT_EQ(c.knobs.ofy_from, 0u);
					EXPECT_EQ(c.knobs.ofy_to, 0u);
				}},
			{"full ofy invalid", {{"JXO_GS_FULL_OFY_CANONICAL", "2"}}, FULL, METAL, false,
				"invalid JXO_GS_FULL_OFY_CANONICAL=2 (expected 0 or 1)", {}, nullptr},
			{"full u only off", {{"JXO_GS_FULL_ROUND_SPRITE_U_ONLY", "0"}}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=2 InterlaceMode=Off field OFY 0x7908->0x7900 HalfPixelOffset=2 "
				 "RoundSprite=1 (U and V) [matrix override]\n"},
				[](const EnvConfig& c) { EXPECT_FALSE(c.knobs.round_sprite_u_only); }},
			{"full u only invalid", {{"JXO_GS_FULL_ROUND_SPRITE_U_ONLY", "x"}}, FULL, METAL, false,
				"invalid JXO_GS_FULL_ROUND_SPRITE_U_ONLY=x (expected 0 or 1)", {}, nullptr},
			{"full sprite filter ps2", {{"JXO_WEXLO_GS_SPRITE_FILTER", "ps2"}}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: sprite filter ps2 [JXO_WEXLO_GS_SPRITE_FILTER]\n"},
				[](const EnvConfig& c)
				{
					EXPECT_FALSE(c.knobs.sprite_coverage);
					// The copy outside the knobs has to follow the variable too, or its readers
					// would still see the default filter.
					EXPECT_FALSE(c.sprite_coverage);
				}},
			{"full sprite filter invalid", {{"JXO_WEXLO_GS_SPRITE_FILTER", "odd"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_SPRITE_FILTER=odd (expected even or ps2)", {}, nullptr},
			{"full dof off and log", {{"JXO_WEXLO_GS_FULL_DOF_NATIVE", "0"}, {"JXO_WEXLO_GS_FULL_DOF_LOG", "1"}}, FULL, METAL,
				false, "", {"[wexlo-gs-bridge] render mode=full: DoF native-size blur off [JXO_WEXLO_GS_FULL_DOF_NATIVE=0]\n"},
				[](const EnvConfig& c)
				{
					// The scale is still 2 here, so it is the variable alone that clears the
					// block. Logging is a separate switch and stays on with the blur off.
					EXPECT_EQ(c.knobs.native_blur_block, 0u);
					EXPECT_TRUE(c.dof_log);
				}},
			{"full dof invalid", {{"JXO_WEXLO_GS_FULL_DOF_NATIVE", "2"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_DOF_NATIVE=2 (expected 0 or 1)", {}, nullptr},
			{"full dof log invalid", {{"JXO_WEXLO_GS_FULL_DOF_LOG", "2"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_DOF_LOG=2 (expected 0 or 1)", {}, nullptr},
			{"full large st 1", {{"JXO_WEXLO_GS_FULL_LARGE_ST", "1"}}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: large-ST mode=1\n"},
				[](const EnvConfig& c)
				{
					// Mode 1 keeps the rewrite and gives up only the dropping of triangles, so
					// this option must not be tied to mode 2.
					EXPECT_TRUE(c.options.RewriteLargeST);
					EXPECT_FALSE(c.knobs.drop_large_st_triangles);
					// Without direct presentation the summary is the last line printed, so back()
					// finds it. The tag marks a run whose settings differ from the full-mode
					// defaults.
					EXPECT_NE(c.lines.back().find("[matrix override]"), std::string::npos);
				}},
			{"full large st default without profile", {}, FULL, 1, false, "",
				{"[wexlo-gs-bridge] render mode=full: large-ST mode=0\n"},
				[](const EnvConfig& c)
				{
					// The request asks for renderer 1, which gets no Metal profile, so the default
					// mode falls from 2 to 0. A default of 2 for all renderers would break this
					// row.
					EXPECT_FALSE(c.options.RewriteLargeST);
					EXPECT_FALSE(c.knobs.drop_large_st_triangles);
				}},
			{"full large st invalid", {{"JXO_WEXLO_GS_FULL_LARGE_ST", "3"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_LARGE_ST=3 (expected 0..2)", {}, nullptr},
			{"full hpo 5", {{"JXO_WEXLO_GS_FULL_HPO", "5"}}, FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=2 InterlaceMode=Off field OFY 0x7908->0x7900 HalfPixelOffset=5 "
				 "RoundSprite=1 (minified sprites: V on progressive grid) [matrix override]\n"},
				nullptr},
			{"full hpo 6", {{"JXO_WEXLO_GS_FULL_HPO", "6"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_HPO=6 (expected 0..5)", {}, nullptr},
			{"full hpo 2x", {{"JXO_WEXLO_GS_FULL_HPO", "2x"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_HPO=2x (expected 0..5)", {}, nullptr},
			{"full hpo empty", {{"JXO_WEXLO_GS_FULL_HPO", ""}}, FULL, METAL, false, "", {full_summary_default}, nullptr},
			{"full round sprite", {{"JXO_WEXLO_GS_FULL_ROUND_SPRITE", "2"}}, FULL, METAL, false, "", {},
				[](const EnvConfig& c) { EXPECT_EQ(c.options.UserHacks_round_sprite_offset, 2); }},
			{"full round sprite invalid", {{"JXO_WEXLO_GS_FULL_ROUND_SPRITE", "3"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_ROUND_SPRITE=3 (expected 0..2)", {}, nullptr},
			{"full hacks",
				{{"JXO_WEXLO_GS_FULL_NATIVE_SCALING", "4"}, {"JXO_WEXLO_GS_FULL_ALIGN_SPRITE", "1"},
					{"JXO_WEXLO_GS_FULL_MERGE_SPRITE", "1"}, {"JXO_WEXLO_GS_FULL_BILINEAR", "2"}},
				FULL, METAL, false, "",
				{"[wexlo-gs-bridge] render mode=full: NativeScaling=4 AlignSprite=1 MergeSprite=1 BilinearHack=2\n"},
				[](const EnvConfig& c)
				{
					// 4 and 2 are the upper ends of the native scaling and bilinear ranges, and
					// the rows below show that 5 and 3 fail. These numbers are read strictly: "-1"
					// is refused here, and "2x" for the HPO variable above.
					EXPECT_EQ(c.options.UserHacks_native_scaling, 4);
					EXPECT_TRUE(c.options.UserHacks_align_sprite_X);
					EXPECT_TRUE(c.options.UserHacks_merge_pp_sprite);
					EXPECT_EQ(c.options.UserHacks_BilinearHack, 2);
				}},
			{"full native scaling invalid", {{"JXO_WEXLO_GS_FULL_NATIVE_SCALING", "5"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_NATIVE_SCALING=5 (expected 0..4)", {}, nullptr},
			{"full align invalid", {{"JXO_WEXLO_GS_FULL_ALIGN_SPRITE", "2"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_ALIGN_SPRITE=2 (expected 0..1)", {}, nullptr},
			{"full merge invalid", {{"JXO_WEXLO_GS_FULL_MERGE_SPRITE", "-1"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_MERGE_SPRITE=-1 (expected 0..1)", {}, nullptr},
			{"full bilinear invalid", {{"JXO_WEXLO_GS_FULL_BILINEAR", "3"}}, FULL, METAL, false,
				"invalid JXO_WEXLO_GS_FULL_BILINEAR=3 (expected 0..2)", {}, nullptr},

			// Field mode.
			{"field interlace 3", {{"JXO_WEXLO_GS_INTERLACE", "3"}}, FIELD, 0, false, "", {"[wexlo-gs-bridge] InterlaceMode=3\n"},
				[](const EnvConfig& c)
				{
					EXPECT_EQ(c.options.deinterlace_mode, 3);
					// The offset pair and sprite coverage belong to full mode and must stay off
					// here, so that field rendering is unchanged by them. An interlace value out
					// of range, such as 12, only warns and leaves the default mode.
					EXPECT_EQ(c.knobs.ofy_from, 0u);
					EXPECT_FALSE(c.knobs.sprite_coverage);
				}},
			{"field interlace 12", {{"JXO_WEXLO_GS_INTERLACE", "12"}}, FIELD, 0, false, "",
				{"[wexlo-gs-bridge] ignoring invalid JXO_WEXLO_GS_INTERLACE=12\n"},
				[](const EnvConfig& c) { EXPECT_EQ(c.options.deinterlace_mode, WexloConfig::GSOptions().deinterlace_mode); }},

			// Draw dumps.
			{"draw dump",
				{{"JXO_WEXLO_GS_DRAWDUMP", "/tmp/dd"}, {"JXO_WEXLO_GS_DRAWDUMP_TEX", "1"}, {"JXO_WEXLO_GS_DRAWDUMP_DEPTH", "2"},
					{"JXO_WEXLO_GS_DRAWDUMP_DRAWS", "10,20"}, {"JXO_WEXLO_GS_DRAWDUMP_FRAMES", "x"}},
				FIELD, 0, false, "", {"[wexlo-gs-bridge] draw dump -> /tmp/dd (frames 0 count -1)\n"},
				[](const EnvConfig& c)
				{
					// Setting the path is what turns dumping on, along with the info and render
					// target files; the other dump variables only refine it.
					EXPECT_TRUE(c.options.DumpGSData);
					EXPECT_TRUE(c.options.SaveInfo);
					EXPECT_TRUE(c.options.SaveRT);
					EXPECT_TRUE(c.options.SaveTexture);
					// Only some values switch depth saving on: the 2 given here leaves it off,
					// while the 1 given for textures turns them on.
					EXPECT_FALSE(c.options.SaveDepth);
					EXPECT_EQ(c.options.HWDumpDirectory, "/tmp/dd");
					EXPECT_EQ(c.options.SWDumpDirectory, "/tmp/dd");
					// "10,20" is a start and a count, not a first and last draw. A start alone, as
					// in the next row, leaves the count at -1.
					EXPECT_EQ(c.options.SaveDrawStart, 10);
					EXPECT_EQ(c.options.SaveDrawCount, 20);
					// Text that is not a number does not fail creation: "x" gives start 0 and
					// count -1, the pair shown in the printed line.
					EXPECT_EQ(c.options.SaveFrameStart, 0);
					EXPECT_EQ(c.options.SaveFrameCount, -1);
					EXPECT_EQ(c.options.SaveFrameBy, 1);
				}},
			{"draw dump start only", {{"JXO_WEXLO_GS_DRAWDUMP", "d"}, {"JXO_WEXLO_GS_DRAWDUMP_FRAMES", "7"}}, FIELD, 0, false, "",
				{"[wexlo-gs-bridge] draw dump -> d (frames 7 count -1)\n"},
				[](const EnvConfig& c) { EXPECT_EQ(c.options.SaveDrawCount, -1); }},
			{"draw dump options need the path", {{"JXO_WEXLO_GS_DRAWDUMP_TEX", "1"}}, FIELD, 0, false, "", {},
				[](const EnvConfig& c)
				{
					// With no path the texture switch has no effect, so a leftover dump variable
					// cannot start writing files.
					EXPECT_FALSE(c.options.DumpGSData);
					EXPECT_FALSE(c.options.SaveRT);
				}},

			// Presentation.
			{"vsync needs direct", {{"JXO_WEXLO_GS_VSYNC", "1"}, {"JXO_WEXLO_GS_FXAA", "1"}, {"JXO_WEXLO_GS_CAS", "101"}}, FIELD,
				0, false, "", {},
				[](const EnvConfig& c)
				{
					EXPECT_FALSE(c.vsync_requested);
					EXPECT_FALSE(c.options.fxaa);
					// 101 is out of range, yet there is no error: without direct presentation the
					// value is not even checked. The last row gives the same value with direct
					// presentation and expects the failure.
					EXPECT_EQ(c.options.CASMode, 0);
					EXPECT_TRUE(c.lines.empty());
				}},
			{"vsync direct with fast forward", {{"JXO_WEXLO_GS_VSYNC", "yes"}, {"JXO_GATE3_FAST_FORWARD", "500x"}}, FIELD, 0,
				true, "", {},
				[](const EnvConfig& c)
				{
					// For vsync a word such as "yes" counts as on, unlike the strict 0 or 1 of the
					// full-mode switches.
					EXPECT_TRUE(c.vsync_requested);
					// Fast forward takes the leading digits, so "500x" is 500, where the full-mode
					// numbers would refuse the trailing letter.
					EXPECT_EQ(c.fast_forward_field, 500u);
				}},
			{"vsync 0 is off", {{"JXO_WEXLO_GS_VSYNC", "0"}, {"JXO_GATE3_FAST_FORWARD", "500"}}, FIELD, 0, true, "", {},
				[](const EnvConfig& c)
				{
					EXPECT_FALSE(c.vsync_requested);
					// Fast forward depends on vsync: a valid 500 is dropped when vsync is off,
					// even with direct presentation.
					EXPECT_EQ(c.fast_forward_field, 0u);
				}},
			{"display sync", {{"JXO_WEXLO_GS_DISPLAY_SYNC", "mailbox"}}, FIELD, 0, false, "", {},
				[](const EnvConfig& c) { EXPECT_EQ(c.display_sync_mode, 2); }},
			{"display sync invalid", {{"JXO_WEXLO_GS_DISPLAY_SYNC", "immediate"}}, FIELD, 0, false, "",
				{"[wexlo-gs-bridge] ignoring JXO_WEXLO_GS_DISPLAY_SYNC=immediate (expected fifo or mailbox)\n"},
				[](const EnvConfig& c) { EXPECT_EQ(c.display_sync_mode, 1); }},
			{"aspect 16:10 direct", {{"JXO_WEXLO_GS_ASPECT", "16:10"}, {"JXO_WEXLO_GS_INTEGER_SCALING", "1"}}, FIELD, 0, true, "",
				{"[wexlo-gs-bridge] presentation fxaa=0 cas=0\n",
					"[wexlo-gs-bridge] presentation aspect=Auto 4:3/3:2 custom=1.6000 integer-scaling=1\n"},
				[](const EnvConfig& c)
				{
					// 16:10 has no aspect type of its own here. The type stays automatic and the
					// ratio travels beside it as a custom number, 16 / 10 = 1.6; the row for 21:9
					// checks its ratio in the same way.
					EXPECT_EQ(c.aspect_ratio, AspectRatioType::RAuto4_3_3_2);
					EXPECT_EQ(c.custom_aspect_ratio, 1.6f);
					EXPECT_TRUE(c.options.IntegerScaling);
				}},
			{"aspect 21:9", {{"JXO_WEXLO_GS_ASPECT", "21:9"}}, FIELD, 0, false, "", {},
				[](const EnvConfig& c) { EXPECT_EQ(c.custom_aspect_ratio, 21.0f / 9.0f); }},
			{"aspect stretch and 16:9", {{"JXO_WEXLO_GS_ASPECT", "stretch"}}, FIELD, 0, false, "", {},
				[](const EnvConfig& c) { EXPECT_EQ(c.options.AspectRatio, AspectRatioType::Stretch); }},
			{"aspect invalid", {{"JXO_WEXLO_GS_ASPECT", "16/9"}}, FIELD, 0, false,
				"JXO_WEXLO_GS_ASPECT must be auto, 4:3, 16:9, 16:10, 21:9 or stretch, got 16/9", {}, nullptr},
			{"aniso 16", {{"JXO_WEXLO_GS_ANISO", "16"}}, FIELD, 0, false, "", {"[wexlo-gs-bridge] anisotropic filtering=16x\n"},
				[](const EnvConfig& c) { EXPECT_EQ(c.options.MaxAnisotropy, 16); }},
			{"aniso 6", {{"JXO_WEXLO_GS_ANISO", "6"}}, FIELD, 0, false, "JXO_WEXLO_GS_ANISO must be 0, 2, 4, 8 or 16, got 6", {},
				nullptr},
			{"texture filter", {{"JXO_WEXLO_GS_TEXTURE_FILTER", "bilinear"}}, FIELD, 0, false, "",
				{"[wexlo-gs-bridge] texture filter=bilinear\n"}, [](const EnvConfig& c) { EXPECT_EQ(c.options.filter, 3); }},
			{"texture filter invalid", {{"JXO_WEXLO_GS_TEXTURE_FILTER", "trilinear"}}, FIELD, 0, false,
				"JXO_WEXLO_GS_TEXTURE_FILTER must be ps2 or bilinear, got trilinear", {}, nullptr},
			{"cas 100 direct", {{"JXO_WEXLO_GS_CAS", "100"}, {"JXO_WEXLO_GS_FXAA", "1"}}, FIELD, 0, true, "",
				{"[wexlo-gs-bridge] presentation fxaa=1 cas=100\n"},
				[](const EnvConfig& c)
				{
					// Sharpness and mode are set together: 100, the top of the range, selects mode
					// 2, while 0 in the next row means no sharpening and leaves mode 0.
					EXPECT_EQ(c.options.CASMode, 2);
					EXPECT_EQ(c.options.CASSharpness, 100);
					EXPECT_TRUE(c.options.fxaa);
				}},
			{"cas 0 direct", {{"JXO_WEXLO_GS_CAS", "0"}}, FIELD, 0, true, "", {"[wexlo-gs-bridge] presentation fxaa=0 cas=0\n"},
				[](const EnvConfig& c) { EXPECT_EQ(c.options.CASMode, 0); }},
			{"cas 101 direct", {{"JXO_WEXLO_GS_CAS", "101"}}, FIELD, 0, true, "JXO_WEXLO_GS_CAS must be 0 to 100, got 101", {},
				nullptr},
		};
	}

	// Runs the rows one by one, each with a config of its own. The checks here do not stop the
	// test, so one run reports all the rows that differ.
	TEST(BridgeEnvironment, Table)
	{
		for (const Row& row : Rows())
		{
			// Puts the row's name into each failure message inside this pass, including those from
			// the row's own check, which would otherwise not say which case they belong to.
			SCOPED_TRACE(row.name);
			const EnvConfig c = Build(row.env, row.mode, row.renderer, row.direct);
			// An empty expected text means that creation must succeed, so this one comparison
			// covers both outcomes.
			EXPECT_EQ(c.error, row.error);
			// The position is kept from one expected line to the next, which is what enforces the
			// order. For scale 1 the search passes the profile line, matches the scale line, then
			// passes the sprite filter line to reach the one about the blur.
			size_t at = 0;
			for (const std::string& expected : row.lines)
			{
				bool found = false;
				for (; at < c.lines.size(); at++)
				{
					if (c.lines[at] == expected)
					{
						found = true;
						// Stepping past the match keeps one printed line from satisfying two
						// expected ones.
						at++;
						break;
					}
				}
				// After a miss the position is at the end of the list, so the expected lines that
				// follow are reported too; the first message is the one to look at.
				EXPECT_TRUE(found) << "missing or out of order: " << expected;
			}
			// A failed config is not meant to be inspected, and calling an empty std::function
			// would throw. The test is on the expected error, so a check still runs when creation
			// fails unexpectedly.
			if (row.check && row.error.empty())
				row.check(c);
		}
	}

	// The table lets unlisted lines pass. This test compares the whole list, so a line that is
	// added, lost, repeated or moved shows up here.
	TEST(BridgeEnvironment, FullModeLinesInOrder)
	{
		// Every line of a full-mode Metal creation with a few overrides, exactly.
		const EnvConfig c = Build({{"JXO_WEXLO_GS_FULL_SCALE", "3"}, {"JXO_WEXLO_GS_FULL_HPO", "1"}}, FULL, METAL, true);
		// Stops with the failure text, since a comparison of lines after a failed creation would
		// only hide the cause.
		ASSERT_TRUE(c.ok()) << c.error;
		// Direct presentation adds the last two lines, after the summary. Scale 3 appears both in
		// its own line and in the summary, and the changed HPO gives the summary its tag. With no
		// aspect variable the custom ratio prints as 0.0000.
		const std::vector<std::string> expected = {
			"[wexlo-gs-bridge] KV4 Metal profile: TextureInsideRt=1 (InsideTargets) CPUSpriteRenderBW=1 CPUSpriteRenderLevel=1 "
			"RewriteLargeST=1 GPUPaletteConversion=1\n",
			"[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=3\n",
			"[wexlo-gs-bridge] render mode=full: sprite filter even (texel coverage on point-sampled sprites)\n",
			"[wexlo-gs-bridge] render mode=full: DoF native-size blur ON (scratch block 0x1a40)\n",
			"[wexlo-gs-bridge] render mode=full: large-ST mode=2\n",
			"[wexlo-gs-bridge] render mode=full: NativeScaling=0 AlignSprite=0 MergeSprite=0 BilinearHack=0\n",
			"[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=3 InterlaceMode=Off field OFY 0x7908->0x7900 HalfPixelOffset=1 "
			"RoundSprite=1 (minified sprites: V on progressive grid) [matrix override]\n",
			"[wexlo-gs-bridge] presentation fxaa=0 cas=0\n",
			"[wexlo-gs-bridge] presentation aspect=Auto 4:3/3:2 custom=0.0000 integer-scaling=0\n",
		};
		EXPECT_EQ(c.lines, expected);
	}

} // namespace
