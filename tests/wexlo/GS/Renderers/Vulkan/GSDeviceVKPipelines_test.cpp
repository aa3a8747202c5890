// The Vulkan device's fixed pipelines, its generated TFX texts and its TFX pipelines on the machine's
// Vulkan driver (skipped without one), with the validation layer on.
#include "vk_device_kit.h"

#include "tests/support/temp_dir.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace
{
	using quorel::testing::ChildOutput;

	// GTEST_SKIP in SetUp also keeps the test body from running, so no test here has to check for
	// a device itself.
	class GSDeviceVKPipelinesTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// Collects whole lines in the order they were printed. getline drops the line end, so expected
	// strings are written without one.
	std::vector<std::string> Lines(const std::string& output, const std::string& prefix)
	{
		std::vector<std::string> found;
		std::istringstream in(output);
		for (std::string line; std::getline(in, line);)
		{
			// With a start position of 0, rfind can match only at the front of the line. Text that
			// merely contains the prefix further on is left out.
			if (line.rfind(prefix, 0) == 0)
				found.push_back(line);
		}
		return found;
	}

	// The search resumes one character after each hit, so overlapping matches would count too:
	// "aa" is found twice in "aaa".
	size_t Count(const std::string& output, const std::string& text)
	{
		size_t n = 0;
		for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
			n++;
		return n;
	}

	// Every fixed pipeline exists after creation, the conversions in table order.
	void CheckFixedPipelines(GSDeviceVK& device)
	{
		VK_CHECK_EQ(device.GetConvertPipelines().size(), 72u);
		for (VkPipeline p : device.GetConvertPipelines())
			VK_CHECK(p != VK_NULL_HANDLE);
		for (u32 i = 0; i < 8; i++)
			VK_CHECK(device.GetPresentPipeline(i) != VK_NULL_HANDLE);
		for (u32 i = 0; i < 5; i++)
			VK_CHECK(device.GetInterlacePipeline(i) != VK_NULL_HANDLE);
		for (u32 i = 0; i < 2; i++)
		{
			VK_CHECK(device.GetMergePipeline(i) != VK_NULL_HANDLE);
			VK_CHECK(device.GetCASPipeline(i) != VK_NULL_HANDLE);
			for (u32 j = 0; j < 2; j++)
			{
				VK_CHECK(device.GetColClipSetupPipeline(i, j) != VK_NULL_HANDLE);
				VK_CHECK(device.GetColClipFinishPipeline(i, j) != VK_NULL_HANDLE);
				VK_CHECK(device.GetDATEImageSetupRenderPass(i, j) != VK_NULL_HANDLE);
			}
			for (u32 j = 0; j < 4; j++)
				VK_CHECK(device.GetDATEImageSetupPipeline(i, j) != VK_NULL_HANDLE);
		}
		VK_CHECK(device.GetFXAAPipeline() != VK_NULL_HANDLE);
		VK_CHECK(device.GetShadeBoostPipeline() != VK_NULL_HANDLE);
		VK_CHECK(device.GetImGuiPipeline() != VK_NULL_HANDLE);
		VK_CHECK(device.GetSwapChainRenderPass() != VK_NULL_HANDLE);
		VK_CHECK(device.Features().cas_sharpening);
	}

	// The pipeline lines the conversion step prints, in creation order: entry i as SHADERS[i] asks
	// (its write mask, the stencil test of the destination-alpha setups, the depth test of depth
	// output), with the four colour-clip variants after each colour-clip entry.
	std::vector<std::string> ExpectedConvertLines()
	{
		std::vector<std::string> lines;
		for (u32 i = 0; i < ShaderConvertSelector::NUM_TOTAL_SHADERS; i++)
		{
			const ShaderConvertSelector s = ShaderConvertSelector::SHADERS[i];
			const ShaderConvert sh = s.Shader();
			// A destination-alpha setup is expected with stencil=1 and depth=0 whatever its
			// DepthOutput() says, because datm is tested first in both fields.
			const bool datm = sh == ShaderConvert::DATM_0 || sh == ShaderConvert::DATM_1 ||
				sh == ShaderConvert::DATM_0_RTA_CORRECTION || sh == ShaderConvert::DATM_1_RTA_CORRECTION;
			char line[96];
			std::snprintf(line, sizeof(line), "WRAP PIPELINE mask=%x blend=0 depth=%d stencil=%d", s.WriteMask(),
				(!datm && s.DepthOutput()) ? 1 : 0, datm ? 1 : 0);
			// Five is the entry itself plus its four variants. They share the mask and the depth
			// and stencil states, so the same line is expected five times in a row.
			const int copies = (sh == ShaderConvert::COLCLIP_INIT || sh == ShaderConvert::COLCLIP_RESOLVE) ? 5 : 1;
			for (int c = 0; c < copies; c++)
				lines.push_back(line);
		}
		return lines;
	}

	TEST_F(GSDeviceVKPipelinesTest, CreateBuildsEveryFixedPipelineInEachProfile)
	{
		const struct
		{
			const char* name;
			// May be null, which leaves the configuration as the kit sets it up. The caller tests
			// it before the call, since calling an empty std::function throws.
			std::function<void()> settings;
			// An empty string hides nothing. It also decides the expected FETCH line further down.
			const char* hidden_extension;
		} cases[] = {
			{"framebuffer fetch, AA1 off", nullptr, ""},
			{"framebuffer fetch, AA1 on", [] { GSConfig.HWAA1 = true; }, ""},
			{"no framebuffer fetch, no vertex expansion", [] { GSConfig.DisableVertexShaderExpand = true; },
				"VK_EXT_rasterization_order_attachment_access"},
			{"no framebuffer fetch, AA1 on", [] { GSConfig.HWAA1 = true; }, "VK_EXT_rasterization_order_attachment_access"},
		};
		const std::vector<std::string> expected = ExpectedConvertLines();
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			bool fetch = false;
			const ChildOutput out = vktest::OnDevice(
				[&c]
				{
					GSConfig.UseDebugDevice = true;
					if (c.settings)
						c.settings();
				},
				[&c](VkWrapControl& control)
				{
					// Makes the wrapped driver print the "WRAP PIPELINE" lines that are compared
					// with ExpectedConvertLines().
					control.print_pipelines = true;
					std::snprintf(
						control.hidden_device_extension, sizeof(control.hidden_device_extension), "%s", c.hidden_extension);
				},
				[&fetch](GSDeviceVK& device)
				{
					CheckFixedPipelines(device);
					// Printed rather than checked here, because the expected value depends on the
					// case. The test reads it back from the child's output.
					std::fprintf(stderr, "FETCH %d\n", device.Features().framebuffer_fetch ? 1 : 0);
				});
			ASSERT_EQ(out.exitCode, 0) << out.output;
			EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
			// A first character other than the terminator means the case hid the extension, and
			// then fetch has to be off. The two cases that hide nothing need a driver that offers
			// framebuffer fetch.
			EXPECT_TRUE(vktest::Has(out.output, c.hidden_extension[0] ? "FETCH 0" : "FETCH 1")) << out.output;
			std::vector<std::string> lines = Lines(out.output, "WRAP PIPELINE");
			// This has to stop the test before the resize below, which would pad a list that is
			// too short with empty strings.
			ASSERT_GE(lines.size(), expected.size());
			// The conversion pipelines are the first ones created, so the lines past the expected
			// count belong to later steps and are cut off.
			lines.resize(expected.size());
			EXPECT_EQ(lines, expected);
			(void)fetch;
		}
	}

	// A copy of the product's shader sources without one file, or with one file replaced.
	class ResourcesCopy
	{
	public:
		ResourcesCopy()
		{
			// The tree keeps its "shaders" folder under the temporary directory, so the names
			// given to Remove and Append are the same relative paths the device reports. The
			// product's own files are never touched. A failed copy throws and ends the test.
			std::filesystem::copy(VK_PRODUCT_RESOURCES "/shaders", m_dir / "shaders", std::filesystem::copy_options::recursive);
		}
		std::string Path() const { return m_dir.path().string(); }
		// Removing a name that does not exist is no error here. A misspelt name shows up only
		// later, when the device is created after all and the exit code is not the expected one.
		void Remove(const std::string& name) { std::filesystem::remove(m_dir / name); }
		// The stream is a temporary, so it is flushed and closed by the end of the statement and
		// the text is on disk before a device reads it. Append mode would create a file that is
		// not there.
		void Append(const std::string& name, const std::string& text) { std::ofstream(m_dir / name, std::ios::app) << text; }

	private:
		quorel::testing::TempDir m_dir;
	};

	TEST_F(GSDeviceVKPipelinesTest, EachMissingSourceEndsCreationAtItsStep)
	{
		const struct
		{
			const char* file;
			const char* report;  // under "GS", or empty
			const char* console; // a console line, or empty
			// True where the failure is reported a second time, as a failure of the utility
			// pipelines as a whole.
			bool utility_step;
		} cases[] = {
			{"shaders/vulkan/tfx.glsl", "REPORT GS: Failed to read shaders/vulkan/tfx.glsl.", "", false},
			{"shaders/vulkan/convert.glsl", "REPORT GS: Failed to read shaders/vulkan/convert.glsl.", "", true},
			{"shaders/vulkan/present.glsl", "REPORT GS: Failed to read shaders/vulkan/present.glsl.", "", true},
			{"shaders/vulkan/interlace.glsl", "REPORT GS: Failed to read shaders/vulkan/interlace.glsl.", "", true},
			{"shaders/vulkan/merge.glsl", "REPORT GS: Failed to read shaders/vulkan/merge.glsl.", "", true},
			{"shaders/common/fxaa.fx", "REPORT GS: Failed to read shaders/common/fxaa.fx.", "", true},
			{"shaders/vulkan/shadeboost.glsl", "REPORT GS: Failed to read shaders/vulkan/shadeboost.glsl.", "", true},
			{"shaders/vulkan/cas.glsl", "", "", false},
			{"shaders/common/ffx_cas.h", "", "", false},
			{"shaders/vulkan/imgui.glsl", "", "VK: Failed to read imgui.glsl", false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.file);
			// A fresh copy for each case, so that exactly one file is missing at a time.
			ResourcesCopy copy;
			copy.Remove(c.file);
			const std::string folder = copy.Path();
			// The folder has to be switched in the settings callback, which comes before the
			// device reads its sources. There is no device callback, since creation is expected to
			// fail.
			const ChildOutput out = vktest::OnDevice([&folder] { EmuFolders::Resources = folder; }, nullptr, nullptr);
			EXPECT_EQ(out.exitCode, 100) << out.output;
			if (c.report[0])
			{
				EXPECT_TRUE(vktest::Has(out.output, c.report)) << out.output;
			}
			if (c.console[0])
			{
				EXPECT_TRUE(vktest::Has(out.output, c.console)) << out.output;
			}
			// Compares both ways: the message must appear for the utility steps and must be absent
			// for the others.
			EXPECT_EQ(vktest::Has(out.output, "REPORT GS: Failed to compile utility pipelines"), c.utility_step) << out.output;
			// Nothing after the failing step is reported.
			EXPECT_FALSE(vktest::Has(out.output, "Failed to create persistent descriptor sets")) << out.output;
			// Catches reports that the checks above do not name. A missing convert.glsl gives 1 +
			// 1 = 2, tfx.glsl gives 1 + 0 = 1, and cas.glsl or imgui.glsl give 0.
			EXPECT_EQ(Count(out.output, "REPORT "), (c.report[0] ? 1u : 0u) + (c.utility_step ? 1u : 0u)) << out.output;
		}
	}

	// The selector macros of a generated text, in order: the lines after the stage line up to the source.
	std::vector<std::pair<std::string, u64>> Macros(const std::string& text, const char* stage_line)
	{
		std::vector<std::pair<std::string, u64>> macros;
		const size_t start = text.find(stage_line);
		// The empty result makes the callers' size checks fail, so a text without its stage line
		// cannot pass.
		if (start == std::string::npos)
			return macros;
		// The stage line is passed with its line end, so the stream starts right at the first
		// macro.
		std::istringstream in(text.substr(start + std::strlen(stage_line)));
		// The first line that is not a #define ends the list, so #defines further down in the
		// shader source are not picked up.
		for (std::string line; std::getline(in, line) && line.rfind("#define ", 0) == 0;)
		{
			// Eight is the length of "#define " with its space. "#define PS_TFX 7" becomes the
			// pair PS_TFX and 7.
			std::istringstream words(line.substr(8));
			std::string name;
			u64 value = 0;
			words >> name >> value;
			macros.emplace_back(name, value);
		}
		return macros;
	}

	struct Field
	{
		const char* macro;
		// The bit is counted over the whole key. For the pixel selector, 0 to 63 lie in key_lo and
		// 64 upwards in key_hi.
		u32 bit, width;
	};

	// The pixel selector's macros in text order with their bits.
	constexpr Field PS_FIELDS[] = {{"PS_FST", 23, 1}, {"PS_WMS", 28, 2}, {"PS_WMT", 30, 2}, {"PS_ADJS", 32, 1},
		{"PS_ADJT", 33, 1}, {"PS_AEM_FMT", 0, 2}, {"PS_PAL_FMT", 2, 2}, {"PS_DST_FMT", 4, 2}, {"PS_DEPTH_FMT", 6, 2},
		{"PS_CHANNEL_FETCH", 68, 3}, {"PS_URBAN_CHAOS_HLE", 77, 1}, {"PS_VESPARY_HLE", 78, 1}, {"PS_AEM", 8, 1},
		{"PS_TFX", 24, 3}, {"PS_TCC", 27, 1}, {"PS_ATST", 15, 3}, {"PS_AFAIL", 18, 3}, {"PS_FOG", 10, 1}, {"PS_BLEND_HW", 54, 3},
		{"PS_A_MASKED", 57, 1}, {"PS_FBA", 9, 1}, {"PS_LTF", 34, 1}, {"PS_SPRITE_COV", 97, 1}, {"PS_AUTOMATIC_LOD", 80, 1},
		{"PS_MANUAL_LOD", 81, 1}, {"PS_COLCLIP", 61, 1}, {"PS_DATE", 12, 3}, {"PS_TCOFFSETHACK", 76, 1},
		{"PS_REGION_RECT", 83, 1}, {"PS_BLEND_A", 45, 2}, {"PS_BLEND_B", 47, 2}, {"PS_BLEND_C", 49, 2}, {"PS_BLEND_D", 51, 2},
		{"PS_BLEND_MIX", 62, 2}, {"PS_ROUND_INV", 64, 1}, {"PS_FIXED_ONE_A", 53, 1}, {"PS_IIP", 11, 1}, {"PS_SHUFFLE", 35, 1},
		{"PS_SHUFFLE_SAME", 36, 1}, {"PS_PROCESS_BA", 38, 2}, {"PS_PROCESS_RG", 40, 2}, {"PS_SHUFFLE_ACROSS", 42, 1},
		{"PS_READ16_SRC", 37, 1}, {"PS_WRITE_RG", 43, 1}, {"PS_FBMASK", 44, 1}, {"PS_COLCLIP_HW", 58, 1},
		{"PS_RTA_CORRECTION", 59, 1}, {"PS_RTA_SRC_CORRECTION", 60, 1}, {"PS_DITHER", 71, 2}, {"PS_DITHER_ADJUST", 73, 1},
		{"PS_ZCLAMP", 74, 1}, {"PS_ZFLOOR", 75, 1}, {"PS_PABE", 65, 1}, {"PS_SCANMSK", 84, 2}, {"PS_TEX_IS_FB", 79, 1},
		{"PS_NO_COLOR", 66, 1}, {"PS_NO_COLOR1", 67, 1}, {"PS_ZTST", 21, 2}, {"PS_AA1", 86, 2}, {"PS_ABE", 88, 1},
		{"PS_ANISOTROPIC_FILTERING", 89, 5}, {"PS_ROV_COLOR", 94, 1}, {"PS_ROV_DEPTH", 95, 2}};
	// The order is that of the generated text and not of the bits: VS_TME at bit 1 comes before
	// VS_FST at bit 0. Together the six fields fill all 8 bits of the key.
	constexpr Field VS_FIELDS[] = {{"VS_TME", 1, 1}, {"VS_FST", 0, 1}, {"VS_IIP", 2, 1}, {"VS_JXO_SNAP", 7, 1},
		{"VS_POINT_SIZE", 3, 1}, {"VS_EXPAND", 4, 3}};

	// Builds a selector in which one field has all its bits set and no other field is touched, so
	// a wrong offset or width shows up in a neighbouring macro.
	GSHWDrawConfig::PSSelector PSWith(const Field& f)
	{
		GSHWDrawConfig::PSSelector s;
		// A width of 3 gives 7, a width of 5 gives 31.
		const u64 value = (1ull << f.width) - 1;
		// Shifting a 64-bit value by 64 or more is undefined, hence the two halves.
		// PS_CHANNEL_FETCH at bit 68 with width 3 becomes 7 << 4 = 0x70 in key_hi. A field must
		// not straddle bit 64, because its upper bits would be lost.
		if (f.bit < 64)
			s.key_lo = value << f.bit;
		else
			s.key_hi = value << (f.bit - 64);
		return s;
	}

	TEST_F(GSDeviceVKPipelinesTest, EachSelectorFieldGivesExactlyItsMacro)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				// Pins the size of the table. A macro added to the generated text needs an entry
				// at the matching place in PS_FIELDS, or the size check below fails for every
				// field.
				VK_CHECK_EQ(std::size(PS_FIELDS), 63u);
				for (const Field& f : PS_FIELDS)
				{
					// The pixel source builds with each field at its highest value.
					if (device.GetTFXFragmentShader(PSWith(f)) == VK_NULL_HANDLE)
					{
						std::fprintf(stderr, "FAIL %s at its highest value does not build\n", f.macro);
						vktest::s_failures++;
					}
					const auto macros = Macros(device.GetTFXFragmentShaderText(PSWith(f)), "#define FRAGMENT_SHADER 1\n");
					VK_CHECK_EQ(macros.size(), std::size(PS_FIELDS));
					// Bounded by both sizes, so a text with too few or too many macros is still
					// compared as far as it goes without reading past either end.
					for (size_t i = 0; i < macros.size() && i < std::size(PS_FIELDS); i++)
					{
						// Comparing pointers is enough, as f refers to an element of this same
						// array. For PS_TFX the expected value is 7 at its own place and 0 at all
						// others.
						const u64 want = PS_FIELDS[i].macro == f.macro ? (1ull << f.width) - 1 : 0;
						if (macros[i].first != PS_FIELDS[i].macro || macros[i].second != want)
						{
							std::fprintf(stderr, "FAIL with %s: line %zu is %s %llu\n", f.macro, i, macros[i].first.c_str(),
								static_cast<unsigned long long>(macros[i].second));
							vktest::s_failures++;
						}
					}
				}
				// This macro follows a device feature and not a selector field, so it is no part
				// of VS_FIELDS and is expected as a seventh line after them.
				const u64 pvl = device.Features().provoking_vertex_last ? 1 : 0;
				for (const Field& f : VS_FIELDS)
				{
					GSHWDrawConfig::VSSelector sel;
					// VS_EXPAND at bit 4 with width 3 gives 7 << 4 = 0x70.
					sel.key = static_cast<u8>(((1u << f.width) - 1) << f.bit);
					const std::string text = device.GetTFXVertexShaderText(sel);
					const auto macros = Macros(text, "#define VERTEX_SHADER 1\n");
					VK_CHECK_EQ(macros.size(), std::size(VS_FIELDS) + 1);
					for (size_t i = 0; i < macros.size() && i < std::size(VS_FIELDS); i++)
					{
						const u64 want = VS_FIELDS[i].macro == f.macro ? (1u << f.width) - 1 : 0;
						VK_CHECK(macros[i].first == VS_FIELDS[i].macro && macros[i].second == want);
					}
					// The size is tested first because macros[6] may be read only when there are
					// seven entries.
					VK_CHECK(macros.size() == 7 && macros[6].first == "VS_PROVOKING_VERTEX_LAST" && macros[6].second == pvl);
					VK_CHECK(
						text.rfind("#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n", 0) == 0);
				}
			});
		// Failures inside the device callback cannot reach gtest directly. They arrive as the exit
		// code and as "FAIL " lines in the output.
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
	}

	TEST_F(GSDeviceVKPipelinesTest, TheHeaderFollowsTheBarrierFeatures)
	{
		const struct
		{
			const char* name;
			std::function<void()> settings;
			const char* hidden_extension;
			// Carries its own line end, so an empty string adds no blank line to the expected
			// header.
			const char* line; // the header's third line, or empty
		} cases[] = {
			{"texture barriers with rasterization-order access", nullptr, "", ""},
			{"no texture barriers", [] { GSConfig.OverrideTextureBarriers = 0; }, "", "#define DISABLE_TEXTURE_BARRIER 1\n"},
			{"feedback-loop layout", nullptr, "VK_EXT_rasterization_order_attachment_access",
				"#define HAS_FEEDBACK_LOOP_LAYOUT 1\n"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			const ChildOutput out = vktest::OnDevice(
				c.settings,
				[&c](VkWrapControl& control) {
					std::snprintf(
						control.hidden_device_extension, sizeof(control.hidden_device_extension), "%s", c.hidden_extension);
				},
				[&c](GSDeviceVK& device)
				{
					// The expected header is the two fixed lines, then the line of the case, then
					// the interlock pair if the device has raster order views. The last part is
					// taken from the device because it depends on the driver and not on the case.
					const std::string expected =
						std::string("#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n") + c.line +
						(device.Features().raster_order_views
								? "#extension GL_ARB_fragment_shader_interlock : require\n#extension GL_ARB_shader_image_load_store : require\n"
								: "");
					VK_CHECK(device.GetShaderHeader() == expected);
					// The stage line has to follow the header directly, which is also where
					// Macros() starts reading.
					VK_CHECK(device.GetTFXFragmentShaderText(GSHWDrawConfig::PSSelector())
								 .rfind(expected + "#define FRAGMENT_SHADER 1\n", 0) == 0);
					if (device.GetShaderHeader() != expected)
						std::fprintf(stderr, "HEADER [%s]\n", device.GetShaderHeader().c_str());
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
		}
	}

	struct FeedbackCase
	{
		const char* name;
		std::function<void(GSHWDrawConfig&)> set;
		// The expected feedback_loop_flags as a sum of bits. In the cases below 1 goes with the
		// shader reading the colour target, 4 with it reading the depth under a barrier, and 2
		// with depth that is only sampled.
		u32 flags;
	};

	TEST_F(GSDeviceVKPipelinesTest, FeedbackFlagsOfTheSelector)
	{
		// These are static so that the setters can use them without a capture. They are still null
		// when the table is built and are filled in by the device callback before any setter runs.
		static GSTextureVK* s_rt;
		static GSTextureVK* s_ds;
		const auto barrier = [](GSHWDrawConfig& c) { c.require_one_barrier = true; };
		const FeedbackCase cases[] = {
			{"no barrier asked", [](GSHWDrawConfig& c) { c.ps.fbmask = 1; }, 0},
			{"fbmask",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.fbmask = 1;
				},
				1},
			{"texture is the frame",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.tex_is_fb = 1;
				},
				1},
			{"barrier DATE",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.date = 5;
				},
				1},
			{"primitive-ID DATE",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.date = 3;
				},
				0},
			{"blend reads Cd",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.blend_a = 1;
				},
				1},
			{"blend of Cs and 0 with As",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.blend_a = 2;
					// With blend_c at 0 and blend_a at 2 no term reads the target, so the barrier
					// alone must not raise a flag. The case before differs in blend_a = 1, which
					// does read it.
					c.ps.blend_c = 0;
				},
				0},
			{"a_masked with Ad",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.a_masked = 1;
					c.ps.blend_c = 1;
				},
				1},
			{"afail ZB_ONLY",
				[&](GSHWDrawConfig& c)
				{
					// The full barrier has to count just like the single one that the other cases
					// ask for.
					c.require_full_barrier = true;
					c.ps.afail = 2;
				},
				1},
			{"afail FB_ONLY",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.afail = 1;
				},
				4},
			{"afail RGB_ONLY_SW_Z",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					// Both reads at once: 1 for the colour target plus 4 for the depth gives 5.
					c.ps.afail = 5;
				},
				5},
			{"shader depth test",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.ztst = 2;
				},
				4},
			{"AA1 with shader depth",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.ps.aa1 = 3;
				},
				4},
			{"hazard on the target",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.tex_hazard = GSHWDrawConfig::TextureHazard::RT;
				},
				1},
			{"hazard on the depth",
				[&](GSHWDrawConfig& c)
				{
					barrier(c);
					c.tex_hazard = GSHWDrawConfig::TextureHazard::DEPTH;
				},
				4},
			{"depth sampled while tested", [](GSHWDrawConfig& c) { c.texture = s_ds; }, 2},
			{"depth sampled and read-written",
				[&](GSHWDrawConfig& c)
				{
					// The expected value is 4 and not 6, because the read-write flag replaces the
					// sampling flag when the same depth texture is used both ways.
					barrier(c);
					c.ps.ztst = 3;
					c.texture = s_ds;
				},
				4},
		};
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[&cases](GSDeviceVK& device)
			{
				// The expected flags hold only with texture barriers. The second run at the end of
				// this test covers a device without them.
				VK_CHECK(device.Features().texture_barrier);
				std::unique_ptr<GSTextureVK> rt = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 8, 8, 1);
				std::unique_ptr<GSTextureVK> ds = GSTextureVK::Create(UsageDepthStencil, GSTexture::Format::D32FS8, 8, 8, 1);
				s_rt = rt.get();
				s_ds = ds.get();
				for (const FeedbackCase& c : cases)
				{
					// A new config for each case, so that no field set by one case carries over
					// into the next.
					GSHWDrawConfig config;
					config.render_target = s_rt;
					config.depth_stencil = s_ds;
					config.topology = GSHWDrawConfig::Topology::Triangle;
					// The setter runs after the targets are attached and may override anything set
					// above.
					c.set(config);
					GSDeviceVK::PipelineSelector p;
					device.UpdateHWPipelineSelector(config, p);
					// Under framebuffer fetch the renderer asks for no barriers, and the shader reads the target all the same.
					const u32 want =
						(c.flags == 0 && std::strcmp(c.name, "no barrier asked") == 0 && device.Features().framebuffer_fetch)
						? 1
						: c.flags;
					// Also checks that both attachments are recorded and that a triangle list
					// becomes topology 2.
					if (p.feedback_loop_flags != want || !p.rt || !p.ds || p.topology != 2)
					{
						std::fprintf(stderr, "FAIL %s: flags %u\n", c.name, static_cast<u32>(p.feedback_loop_flags));
						vktest::s_failures++;
					}
				}

				// Points always get their size; the blend constant and a ROV target stay out of the key.
				GSHWDrawConfig config;
				config.render_target = s_rt;
				config.topology = GSHWDrawConfig::Topology::Point;
				config.blend.enable = 1;
				config.blend.constant = 0x80;
				config.colormask.key = 0x3;
				GSDeviceVK::PipelineSelector p;
				device.UpdateHWPipelineSelector(config, p);
				// The config never sets point_size, so the 1 must come from the point topology. No
				// depth texture is attached yet, hence !p.ds.
				VK_CHECK(p.vs.point_size == 1 && p.topology == 0 && p.bs.constant == 0 && p.bs.enable == 1 && p.cms.key == 0x3 &&
					!p.ds);
				const std::string text = device.GetTFXVertexShaderText(p.vs);
				VK_CHECK(vktest::Has(text, "#define VS_POINT_SIZE 1\n"));
				config.ps.rov_color = 1;
				config.ps.rov_depth = 1;
				config.depth_stencil = s_ds;
				config.depth.key = 0x6;
				// The same selector object is filled again, so this also shows that the values
				// left from the point draw are overwritten.
				device.UpdateHWPipelineSelector(config, p);
				// With both targets written by the shader, the key takes fixed values whatever the
				// config says: the mask is 0xF although 0x3 was set, the depth state is 1 although
				// 0x6 was set, and neither attachment is recorded.
				VK_CHECK(p.bs.key == 0 && p.cms.key == 0xF && p.dss.key == 1 && !p.rt && !p.ds);

				rt.reset();
				ds.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;

		// Without texture barriers only the depth-sampling flag remains.
		const ChildOutput none = vktest::OnDevice([] { GSConfig.OverrideTextureBarriers = 0; }, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> ds = GSTextureVK::Create(UsageDepthStencil, GSTexture::Format::D32FS8, 8, 8, 1);
				GSHWDrawConfig config;
				config.depth_stencil = ds.get();
				config.texture = ds.get();
				config.require_full_barrier = true;
				// With barriers, fbmask would give 1 and ztst 4. Here neither may appear, although
				// a full barrier is asked for.
				config.ps.fbmask = 1;
				config.ps.ztst = 2;
				GSDeviceVK::PipelineSelector p;
				device.UpdateHWPipelineSelector(config, p);
				VK_CHECK_EQ(static_cast<u32>(p.feedback_loop_flags), 2u);
			});
		EXPECT_EQ(none.exitCode, 0) << none.output;
	}

	TEST_F(GSDeviceVKPipelinesTest, TFXPipelinesAreSharedAndCached)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; },
			[](VkWrapControl& control) { control.print_pipelines = true; },
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 8, 8, 1);
				GSHWDrawConfig config;
				config.render_target = rt.get();
				config.topology = GSHWDrawConfig::Topology::Triangle;
				config.vs.tme = 1;
				config.ps.tfx = 0;
				config.colormask.key = 0xF;
				config.blend.enable = 1;
				config.blend.src_factor = 6; // source alpha
				config.blend.dst_factor = 7;
				config.blend.src_factor_alpha = 14;
				config.blend.dst_factor_alpha = 15;

				// Two draws differing only in the blend constant: one pipeline.
				std::fprintf(stderr, "MARK blended\n");
				config.blend.constant = 0x40;
				GSDeviceVK::PipelineSelector a;
				device.UpdateHWPipelineSelector(config, a);
				config.blend.constant = 0x80;
				GSDeviceVK::PipelineSelector b;
				device.UpdateHWPipelineSelector(config, b);
				// If the constant were part of the key, every new constant would create another
				// pipeline.
				VK_CHECK(a == b);
				const VkPipeline pa = device.GetTFXPipeline(a);
				VK_CHECK(pa != VK_NULL_HANDLE);
				VK_CHECK(device.GetTFXPipeline(b) == pa);
				VK_CHECK_EQ(device.GetTFXPipelineCount(), 1u);

				// Blending that changes nothing the mask writes: no second colour and no blending.
				std::fprintf(stderr, "MARK ineffective\n");
				config.colormask.key = 0x8; // alpha only, which the alpha factors leave as it is
				GSDeviceVK::PipelineSelector c;
				device.UpdateHWPipelineSelector(config, c);
				// The selector itself still asks for the second colour. It is dropped only when
				// GetTFXPipeline builds the pipeline.
				VK_CHECK(c.ps.no_color1 == 0);
				VK_CHECK(device.GetTFXPipeline(c) != VK_NULL_HANDLE);
				GSHWDrawConfig::PSSelector with_no_color1 = c.ps;
				with_no_color1.no_color1 = 1;
				// Taken after the pipeline exists. If building it had compiled the variant without
				// the second colour, the request below finds it in the cache and the count stays
				// the same.
				const size_t shaders = device.GetTFXFragmentShaderCount();
				device.GetTFXFragmentShader(with_no_color1);
				VK_CHECK_EQ(device.GetTFXFragmentShaderCount(), shaders);
				VK_CHECK(vktest::Has(device.GetTFXFragmentShaderText(with_no_color1), "#define PS_NO_COLOR1 1\n"));
				rt.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
		const size_t blended = out.output.find("MARK blended"), ineffective = out.output.find("MARK ineffective");
		// Both marks must be found before substr uses them, since a position of npos would make it
		// throw.
		ASSERT_NE(blended, std::string::npos);
		ASSERT_NE(ineffective, std::string::npos);
		// Two requests were made between the marks, and exactly one line means that the driver was
		// asked to create only one pipeline.
		EXPECT_EQ(Lines(out.output.substr(blended, ineffective - blended), "WRAP PIPELINE"),
			std::vector<std::string>{"WRAP PIPELINE mask=f blend=1 depth=1 stencil=0"});
		// blend=0 although blend.enable is still 1, because the alpha-only mask leaves nothing for
		// the blending to change.
		EXPECT_EQ(Lines(out.output.substr(ineffective), "WRAP PIPELINE"),
			std::vector<std::string>{"WRAP PIPELINE mask=8 blend=0 depth=1 stencil=0"});
	}

	TEST_F(GSDeviceVKPipelinesTest, AFailedCompilationIsCachedAsNull)
	{
		// The #error is limited to the fragment stage with PS_FOG at 1, so the device is still
		// created and the vertex shader and other pixel selectors still build.
		ResourcesCopy copy;
		// Fog breaks the pixel text of this copy.
		copy.Append("shaders/vulkan/tfx.glsl",
			"\n#if defined(FRAGMENT_SHADER) && PS_FOG == 1\n#error this selector does not build\n#endif\n");
		const std::string folder = copy.Path();
		const ChildOutput out = vktest::OnDevice([&folder] { EmuFolders::Resources = folder; }, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 8, 8, 1);
				GSHWDrawConfig config;
				config.render_target = rt.get();
				config.topology = GSHWDrawConfig::Topology::Triangle;
				config.colormask.key = 0xF;
				config.ps.fog = 1;
				GSDeviceVK::PipelineSelector p;
				device.UpdateHWPipelineSelector(config, p);
				std::fprintf(stderr, "MARK first\n");
				VK_CHECK(device.GetTFXPipeline(p) == VK_NULL_HANDLE);
				std::fprintf(stderr, "MARK again\n");
				VK_CHECK(device.GetTFXPipeline(p) == VK_NULL_HANDLE);
				// The pipeline asked for the shader without the second colour (nothing is blended).
				GSHWDrawConfig::PSSelector asked = config.ps;
				// This must match the selector the pipeline used. A different one would be
				// compiled anew and print a second failure after "MARK again", which the last
				// check forbids.
				asked.no_color1 = 1;
				VK_CHECK(device.GetTFXFragmentShader(asked) == VK_NULL_HANDLE);
				// The failed pipeline counts as an entry, so a null result is remembered just like
				// a real one.
				VK_CHECK_EQ(device.GetTFXPipelineCount(), 1u);
				// A selector without fog still builds.
				config.ps.fog = 0;
				device.UpdateHWPipelineSelector(config, p);
				VK_CHECK(device.GetTFXPipeline(p) != VK_NULL_HANDLE);
				rt.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		const size_t first = out.output.find("MARK first"), again = out.output.find("MARK again");
		// "MARK first" is printed earlier by the same callback, so finding this mark means that
		// both are there.
		ASSERT_NE(again, std::string::npos);
		// The first request must fail exactly once. The part after "MARK again" must hold no
		// failure at all, which covers the repeated pipeline request, the direct shader request
		// and the selector without fog.
		EXPECT_EQ(Count(out.output.substr(first, again - first), "Failed to compile shader to SPIR-V"), 1u) << out.output;
		EXPECT_EQ(Count(out.output.substr(again), "Failed to compile shader to SPIR-V"), 0u) << out.output;
	}
} // namespace
