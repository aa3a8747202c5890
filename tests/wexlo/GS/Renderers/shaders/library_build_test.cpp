// The one library file the build writes holds the functions of both manifests, and a function that
// does not compile stops a library's build with its name.
#include "shader_kit.h"

#include "tests/support/subprocess.h"
#include "wexlo/GS/GSDevice.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <sstream>

using namespace shader_kit;

namespace
{

	// Takes the first word of each line as a function name. Comments and blank lines add nothing,
	// and a file that cannot be opened gives an empty list.
	std::vector<std::string> manifestNames(const std::string& path)
	{
		std::ifstream in(path);
		std::vector<std::string> names;
		std::string line;
		while (std::getline(in, line))
		{
			// Without a '#', find returns npos and substr keeps the whole line.
			line = line.substr(0, line.find('#'));
			std::istringstream words(line);
			std::string name;
			if (words >> name)
				names.push_back(name);
		}
		return names;
	}

	class LibraryTest : public ShaderTest
	{
	};

	TEST_F(LibraryTest, HoldsTheFunctionsOfBothManifests)
	{
		const auto product = manifestNames(QUOREL_SOURCE_DIR "/wexlo/GS/Renderers/shaders/manifest.txt");
		const auto standIn = manifestNames(QUOREL_SOURCE_DIR "/platform/metal/shaders/manifest.txt");
		// The lower bounds stop the test from passing on manifests that were not found or read.
		ASSERT_GE(product.size(), 27u);
		ASSERT_GE(standIn.size(), 10u);
		std::vector<std::string> all = product;
		all.insert(all.end(), standIn.begin(), standIn.end());
		for (const std::string& name : all)
		{
			// The caller owns what a "new" method returns, hence the release below.
			MTLFunction* f = library->newFunctionWithName(name);
			EXPECT_NE(f, nullptr) << name;
			if (f)
				f->release();
		}
		// The loop shows that no listed name is missing; equal counts then show that the library
		// holds nothing the manifests don't list. A name listed twice would raise the expected
		// count and fail here.
		EXPECT_EQ(library->functionNames().size(), all.size());
	}

	// The conversion functions the device names by `ShaderEntryPoint` are all there.
	TEST_F(LibraryTest, HoldsEveryConversionTheDeviceNames)
	{
		// Count ends the enumeration, so a conversion added before it is checked without a change
		// here.
		for (u32 i = 0; i < static_cast<u32>(ShaderConvert::Count); ++i)
		{
			const char* name = GSDevice::ShaderEntryPoint(static_cast<ShaderConvert>(i));
			MTLFunction* f = library->newFunctionWithName(name);
			EXPECT_NE(f, nullptr) << i << " " << name;
			if (f)
			{
				EXPECT_EQ(f->functionType(), MTLFunctionTypeFragment) << name;
				f->release();
			}
		}
	}

	// A library of its own: one good function and one that does not compile.
	TEST(ShaderLibraryBuild, BrokenSourceStopsTheBuildNamingTheFunction)
	{
		quorel::testing::TempDir dir;
		quorel::testing::writeFile(
			dir / "fine.glsl", "#version 450\nlayout(location = 0) out vec4 o;\nvoid ps_fine() { o = vec4(1.0); }\n");
		// The missing semicolon after vec4(1.0) is deliberate: it is the compile error the test
		// needs.
		quorel::testing::writeFile(
			dir / "broken.glsl", "#version 450\nlayout(location = 0) out vec4 o;\nvoid ps_broken() { o = vec4(1.0) }\n");
		quorel::testing::writeFile(
			dir / "manifest.txt", "ps_fine frag fine.glsl entry=ps_fine\nps_broken frag broken.glsl entry=ps_broken\n");
		// Project language NONE lets the configure step run without looking for a compiler. The
		// packer comes in as an imported program that is already built, so only the shader library
		// is left to build.
		quorel::testing::writeFile(dir / "CMakeLists.txt",
			"cmake_minimum_required(VERSION 3.25)\nproject(broken_library NONE)\n"
			"list(APPEND CMAKE_MODULE_PATH \"" QUOREL_SOURCE_DIR "/cmake\")\n"
			"add_executable(jxo_metallib_pack IMPORTED)\n"
			"set_target_properties(jxo_metallib_pack PROPERTIES IMPORTED_LOCATION \"" METALLIB_PACK "\")\n"
			"include(QuorelMetalLibrary)\n"
			"quorel_metal_library(broken OUTPUT \"${CMAKE_BINARY_DIR}/broken.metallib\"\n"
			"  MANIFEST \"${CMAKE_SOURCE_DIR}/manifest.txt\")\n");
		quorel::testing::ProcessOptions options;
		options.timeout = std::chrono::milliseconds(120000);
		const auto configure = quorel::testing::runProgram(CMAKE_COMMAND,
			{"-S", dir.path().string(), "-B", (dir / "build").string(), "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM},
			options);
		// Configuring has to succeed, otherwise the failure expected below could come from the
		// project setup and not from the shader.
		ASSERT_EQ(configure.exitCode, 0) << configure.out << configure.err;
		const auto build = quorel::testing::runProgram(CMAKE_COMMAND, {"--build", (dir / "build").string()}, options);
		EXPECT_NE(build.exitCode, 0);
		// Joins both streams, so the test does not depend on which one carries the message.
		const std::string log = build.out + build.err;
		EXPECT_NE(log.find("Shader function ps_broken does not compile"), std::string::npos) << log;
		// The good function must not be blamed along with the broken one.
		EXPECT_EQ(log.find("Shader function ps_fine"), std::string::npos) << log;
		// A failed build must leave no library behind that a later step could take for a finished
		// one.
		EXPECT_FALSE(std::filesystem::exists(dir / "build" / "broken.metallib"));
	}

} // namespace
