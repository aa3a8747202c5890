// The shader set as the Vulkan device builds it: one text of the device's header and selector lines
// followed by the source with its includes in place, for every function of the manifest, compiles to
// valid SPIR-V that reads only the device's utility layout (the combined image sampler at set 0,
// binding 0; everything else pushed). No GPU is needed. Also: the Metal header's hardware-draw
// constants compile and keep their ids.
#include "platform/metal/vulkan/metallib_format.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace
{

	namespace lib = jxo::mtl::lib;
	using quorel::testing::TempDir;

	const std::string kShaders = QUOREL_SOURCE_DIR "/wexlo/GS/Renderers/shaders/";
	const std::string kStandIn = QUOREL_SOURCE_DIR "/platform/metal/shaders/";

	std::string readText(const std::string& path)
	{
		std::ifstream in(path);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}

	// The source with each `#include "name"` replaced by the file, looked up beside the sources and
	// among the stand-in's shared headers.
	std::string flatten(const std::string& path)
	{
		std::istringstream in(readText(path));
		std::string out, line;
		while (std::getline(in, line))
		{
			const size_t at = line.find("#include \"");
			if (at == std::string::npos)
			{
				out += line + "\n";
				continue;
			}
			const std::string name = line.substr(at + 10, line.rfind('"') - at - 10);
			std::ifstream probe(kShaders + name);
			out += flatten(probe ? kShaders + name : kStandIn + name);
		}
		return out;
	}

	std::optional<lib::Function> compile(
		const TempDir& dir, const std::string& name, const std::string& stage, const std::string& text)
	{
		const std::string src = (dir / (name + "." + stage)).string(), spv = (dir / (name + ".spv")).string();
		quorel::testing::writeFile(src, text);
		const auto c = quorel::testing::runProgram(GLSLANG, {"-V", "--target-env", "vulkan1.1", "-o", spv, src});
		EXPECT_EQ(c.exitCode, 0) << name << ":\n" << c.out << c.err;
		if (c.exitCode != 0)
			return std::nullopt;
		const auto v = quorel::testing::runProgram(SPIRV_VAL, {"--target-env", "vulkan1.1", spv});
		EXPECT_EQ(v.exitCode, 0) << name << ":\n" << v.out << v.err;
		const auto bytes = quorel::testing::readFile(spv);
		std::vector<uint32_t> words(bytes.size() / 4);
		std::memcpy(words.data(), bytes.data(), words.size() * 4);
		std::string error;
		auto f = lib::reflect(words, &error);
		EXPECT_TRUE(f) << name << ": " << error;
		return f;
	}

	TEST(ShaderSetVulkanForm, EveryFunctionBuildsForTheUtilityLayout)
	{
		std::ifstream manifest(kShaders + "manifest.txt");
		std::string line;
		// Each Metal entry file metal_X.glsl has the Vulkan device's vulkan_X.glsl beside it.
		std::map<std::string, std::string> bodies;
		const std::set<std::string> integerOut = {"ps_convert_rgb5a1_16bits", "ps_convert_depth32_32bits"};
		const std::set<std::string> depthOut = {"ps_depth_copy", "ps_convert_rgba8_depth32", "ps_convert_rgba8_depth24",
			"ps_convert_rgba8_depth16", "ps_convert_rgb5a1_depth16", "ps_convert_depth32_depth24"};
		const std::set<std::string> filtered = {
			"ps_convert_rgba8_depth32", "ps_convert_rgba8_depth24", "ps_convert_rgba8_depth16", "ps_convert_rgb5a1_depth16"};
		TempDir dir;
		int built = 0;
		while (std::getline(manifest, line))
		{
			std::istringstream words(line.substr(0, line.find('#')));
			std::string name, stage, source;
			// The hardware-draw vertex functions have their selectors' own test below.
			if (!(words >> name >> stage >> source) || source == "metal_tfx.glsl")
				continue;
			const std::string vulkanSource = "vulkan_" + source.substr(source.find('_') + 1);
			if (!bodies.count(vulkanSource))
				bodies[vulkanSource] = flatten(kShaders + vulkanSource);
			const std::string& body = bodies[vulkanSource];
			for (int biln = 0; biln < (filtered.count(name) ? 2 : 1); ++biln)
			{
				for (int depth = 0; depth < (depthOut.count(name) ? 2 : 1); ++depth)
				{
					SCOPED_TRACE(name + " HAS_BILN " + std::to_string(biln) + " HAS_DEPTH_OUTPUT " + std::to_string(depth));
					std::string text = "#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n";
					if (stage == "vert")
					{
						text += "#define VERTEX_SHADER 1\n"; // the vertex module has its own main
					}
					else if (stage == "comp")
					{
						text += "#define COMPUTE_SHADER 1\n"; // so has the kernel
					}
					else
					{
						text += "#define FRAGMENT_SHADER 1\n#define " + name + " main\n";
						text += "#define HAS_BILN " + std::to_string(biln) + "\n";
						text += std::string("#define HAS_STENCIL_OUTPUT ") + (name.rfind("ps_datm", 0) == 0 ? "1" : "0") + "\n";
						text += std::string("#define HAS_INTEGER_OUTPUT ") + (integerOut.count(name) ? "1" : "0") + "\n";
						text += "#define HAS_DEPTH_OUTPUT " + std::to_string(depth) + "\n";
					}
					auto f = compile(dir, name + std::to_string(biln) + std::to_string(depth), stage, text + body);
					if (!f)
						continue;
					++built;
					EXPECT_TRUE(f->constants.empty()) << "selectors are the device's macros";
					for (const lib::Binding& b : f->bindings)
					{
						if (stage == "comp")
						{
							// The kernel reads its source by texel and writes its destination image.
							EXPECT_EQ(b.kind, b.binding == 0 ? lib::BindingKind::SampledImage : lib::BindingKind::StorageImage);
							EXPECT_LE(b.binding, 1u);
							continue;
						}
						EXPECT_EQ(b.binding, 0u);
						EXPECT_EQ(b.kind, lib::BindingKind::CombinedImageSampler);
					}
				}
			}
		}
		// The conversions with their filtered and depth forms built each way, then the display side.
		EXPECT_EQ(built, 21 + 4 * 4 + 2 * 2 + 20);
	}

	// The hardware-draw vertex shader as the Vulkan device builds it for every vertex selector: valid
	// SPIR-V that reads cb_vs at set 0, binding 0 and, when it expands, the vertex stream at binding 2 and,
	// for AA1 triangles, their index stream at binding 3, with its selectors as macros.
	TEST(ShaderSetVulkanForm, EveryVertexSelectorBuildsForTheDrawLayout)
	{
		const std::string body = flatten(kShaders + "vulkan_tfx.glsl");
		TempDir dir;
		int built = 0;
		for (int expand = 0; expand < 6; ++expand)
		{
			for (int bits = 0; bits < 32; ++bits)
			{
				const int tme = bits & 1, fst = (bits >> 1) & 1, iip = (bits >> 2) & 1, snap = (bits >> 3) & 1,
						  ps = (bits >> 4) & 1;
				if (expand && ps)
					continue;
				const std::string name = "tfx_vs_" + std::to_string(expand) + "_" + std::to_string(bits);
				SCOPED_TRACE(name);
				std::string text =
					"#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n#define VERTEX_SHADER 1\n";
				for (const auto& [macro, value] :
					std::initializer_list<std::pair<const char*, int>>{{"VS_TME", tme}, {"VS_FST", fst}, {"VS_IIP", iip},
						{"VS_JXO_SNAP", snap}, {"VS_POINT_SIZE", ps}, {"VS_EXPAND", expand}, {"VS_PROVOKING_VERTEX_LAST", 0}})
					text += std::string("#define ") + macro + " " + std::to_string(value) + "\n";
				auto f = compile(dir, name, "vert", text + body);
				if (!f)
					continue;
				++built;
				EXPECT_TRUE(f->constants.empty());
				std::map<uint32_t, lib::BindingKind> bindings;
				for (const lib::Binding& b : f->bindings)
					bindings[b.binding] = b.kind;
				std::map<uint32_t, lib::BindingKind> want = {{0, lib::BindingKind::UniformBuffer}};
				if (expand)
					want[2] = lib::BindingKind::StorageBuffer;
				// Only AA1 triangles read the index list: the layout has its binding only with AA1.
				if (expand == 5)
					want[3] = lib::BindingKind::StorageBuffer;
				EXPECT_EQ(bindings, want);
			}
		}
		EXPECT_EQ(built, 32 + 5 * 16);
	}

	// A hardware-draw source gets the device's constants at the indices the Metal device sets.
	TEST(ShaderSetMetalHeader, HardwareDrawConstantsKeepTheirIds)
	{
		TempDir dir;
		const std::string header = flatten(kShaders + "metal_bindings.glsl");
		auto fragment = compile(dir, "hw_fragment", "frag",
			"#version 450\n#define HW_DRAW_FRAGMENT 1\n" + header +
				"layout(location = 0) out vec4 o;\n"
				"void main() { o = vec4(bool(PS_FST) ? 1.0 : 0.0, float(uint(PS_TFX)), bool(PS_SPRITE_COV) ? 1.0 : 0.0,"
				" float(uint(PS_ROV_DEPTH))); }\n");
		ASSERT_TRUE(fragment);
		std::map<uint32_t, lib::ConstantKind> ids;
		for (const lib::Constant& c : fragment->constants)
			ids[c.id] = c.kind;
		EXPECT_EQ(ids.size(), 2u + 4u + 63u); // conversion 0-1, capabilities 3-6, the pixel selector 7-8 and 11-71
		EXPECT_EQ(ids.at(7), lib::ConstantKind::Bool);
		EXPECT_EQ(ids.at(22), lib::ConstantKind::UInt);
		EXPECT_EQ(ids.at(55), lib::ConstantKind::UInt);
		EXPECT_EQ(ids.at(71), lib::ConstantKind::Bool);
		EXPECT_EQ(ids.count(9), 0u);
		auto vertex = compile(dir, "hw_vertex", "vert",
			"#version 450\n#define HW_DRAW_VERTEX 1\n" + header +
				"void main() { gl_Position = vec4(bool(VS_FST) ? 1.0 : 0.0, float(uint(VS_EXPAND)), 0.0, 1.0); }\n");
		ASSERT_TRUE(vertex);
		std::set<uint32_t> vids;
		for (const lib::Constant& c : vertex->constants)
			vids.insert(c.id);
		EXPECT_EQ(vids, (std::set<uint32_t>{0, 1, 7, 8, 9, 10}));
	}

} // namespace
