// The Vulkan device's shader and pipeline cache on the machine's Vulkan driver (skipped without one):
// compilation through the run-time compiler library, the cache files as outside input, the pipeline
// cache's write, the bad-shader dumps, and a compiler library that lacks a call.
#include "vk_device_kit.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/GS/Renderers/Vulkan/VKShaderCache.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	using quorel::testing::ChildOutput;

	// One small shader per stage, none of them among the device's own, so each adds one entry to
	// the index.
	const char* const kVertex = "#version 450\nlayout(location = 0) in vec4 a_pos;\nvoid main() { gl_Position = a_pos; }\n";
	const char* const kFragment =
		"#version 450\nlayout(location = 0) out vec4 o_col;\nvoid main() { o_col = vec4(gl_FragCoord.xy * 0.5, 0.0, 1.0); }\n";
	const char* const kCompute =
		"#version 450\nlayout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer B { uint v[]; };\n"
		"void main() { v[gl_GlobalInvocationID.x] = 7u; }\n";

	// Each test gets a folder of its own, so it starts without cache files and decides itself what
	// a later device finds there.
	class VKShaderCacheTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
			// An empty TMPDIR counts as unset; otherwise the folder would be made in the file
			// system's root.
			const char* tmp = std::getenv("TMPDIR");
			m_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vkcacheXXXXXX";
			// mkdtemp overwrites the six X characters in place, so it needs a writable, terminated
			// buffer; the finished name is copied back afterwards.
			std::vector<char> buf(m_dir.begin(), m_dir.end());
			buf.push_back('\0');
			ASSERT_NE(mkdtemp(buf.data()), nullptr);
			m_dir = buf.data();
		}

		// A device whose cache and log folders are this test's folder.
		ChildOutput Run(const std::function<void()>& settings, const std::function<void(GSDeviceVK&)>& body)
		{
			const std::string dir = m_dir;
			return vktest::OnDevice(
				[&]
				{
					EmuFolders::Cache = dir;
					EmuFolders::Logs = dir;
					// The test's settings run after the folders are set, so they may override
					// them; a null function leaves the defaults.
					if (settings)
						settings();
				},
				nullptr, body);
		}

		std::string File(const char* name) const { return Path::Combine(m_dir, name); }

		std::string m_dir;
	};

	// A missing or unreadable file reads as an empty vector, so a size check on the result also
	// covers a file that was never written.
	std::vector<u8> Read(const std::string& path)
	{
		return FileSystem::ReadBinaryFile(path.c_str()).value_or(std::vector<u8>());
	}

	void Write(const std::string& path, const std::vector<u8>& data)
	{
		FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size());
	}

	// The device compiles its fixed pipelines' shaders and the spin shader at creation: the index's
	// first entries (69 distinct texts of the fixed pipelines and the spin kernel).
	constexpr u32 kOwnEntries = 70;

	// Asks the cache for vertex, fragment and compute in that order, which fixes their places in a
	// new index: entries 70, 71 and 72, after the device's own. Tests that edit the index rely on
	// this order. The modules belong to the caller, so they are destroyed here.
	void CompileThree(GSDeviceVK& device)
	{
		for (VkShaderModule m : {g_vulkan_shader_cache->GetVertexShader(kVertex),
				 g_vulkan_shader_cache->GetFragmentShader(kFragment), g_vulkan_shader_cache->GetComputeShader(kCompute)})
		{
			VK_CHECK(m != VK_NULL_HANDLE);
			if (m)
				vkDestroyShaderModule(device.GetDevice(), m, nullptr);
		}
	}

	TEST_F(VKShaderCacheTest, ASecondDeviceFindsEveryShaderInTheFiles)
	{
		// Debug and release devices use separate file names, so the second round also starts from
		// nothing although the folder is the same.
		for (const bool debug : {true, false})
		{
			SCOPED_TRACE(debug);
			const auto settings = [debug] { GSConfig.UseDebugDevice = debug; };
			const ChildOutput first = Run(settings,
				[](GSDeviceVK& device)
				{
					// The device has already compiled its own shaders by now, so only the
					// difference from this reading belongs to the three below.
					const u32 before = GSShaderCompileIndicator::s_count.load();
					CompileThree(device);
					std::fprintf(stderr, "COMPILED %u\n", GSShaderCompileIndicator::s_count.load() - before);
					VK_CHECK_EQ(g_vulkan_shader_cache->GetIndexSize(), kOwnEntries + 3);
				});
			EXPECT_EQ(first.exitCode, 0) << first.output;
			EXPECT_TRUE(vktest::Has(first.output, "COMPILED 3")) << first.output;
			EXPECT_FALSE(vktest::ValidationComplained(first.output)) << first.output;

			const char* const idx = debug ? "vulkan_shaders_debug.idx" : "vulkan_shaders.idx";
			const char* const bin = debug ? "vulkan_shaders_debug.bin" : "vulkan_shaders.bin";
			const char* const pipelines = debug ? "vulkan_pipelines_debug.bin" : "vulkan_pipelines.bin";
			// The index is 4 bytes of version, a 32-byte pipeline cache header and 32 bytes per
			// entry: 36 + 73 * 32 = 2372 bytes.
			EXPECT_EQ(Read(File(idx)).size(), 36u + (kOwnEntries + 3) * 32) << "version, header and the entries";
			EXPECT_GT(Read(File(bin)).size(), 0u);
			// 32 bytes is the size of the header that Vulkan puts before any pipeline cache data.
			EXPECT_GE(Read(File(pipelines)).size(), 32u);

			// The debug build carries line information; the optimised one does not.
			const std::vector<u8> blob = Read(File(bin));
			bool has_line = false;
			// Starts past the five-word header of the first SPIR-V module and looks at every word,
			// without following instruction lengths.
			for (size_t i = 20; i + 4 <= blob.size(); i += 4)
			{
				u32 word;
				std::memcpy(&word, &blob[i], 4);
				// The low half of an instruction's first word is its opcode and the high half its
				// length in words, so an OpLine, opcode 8 and four words long, begins with
				// 0x00040008.
				has_line |= (word & 0xFFFF) == 8 && (word >> 16) == 4; // OpLine
			}
			EXPECT_EQ(has_line, debug);

			// A new device on the same files: its own shaders and the three others must all come
			// from disk, so the counter stays where it was.
			const ChildOutput second = Run(settings,
				[](GSDeviceVK& device)
				{
					const u32 before = GSShaderCompileIndicator::s_count.load();
					CompileThree(device);
					std::fprintf(stderr, "COMPILED %u\n", GSShaderCompileIndicator::s_count.load() - before);
				});
			EXPECT_EQ(second.exitCode, 0) << second.output;
			EXPECT_TRUE(vktest::Has(second.output, "COMPILED 0")) << second.output;
			EXPECT_TRUE(
				vktest::Has(second.output, "Read " + std::to_string(kOwnEntries + 3) + " entries from '" + File(idx) + "'"))
				<< second.output;
			EXPECT_FALSE(vktest::ValidationComplained(second.output)) << second.output;
		}
	}

	TEST_F(VKShaderCacheTest, BadIndexFilesAreReplaced)
	{
		// A good pair of files first, from which the cases are made.
		ASSERT_EQ(Run(nullptr, CompileThree).exitCode, 0);
		// Kept in memory because every case below causes the files on disk to be replaced.
		const std::vector<u8> good_index = Read(File("vulkan_shaders.idx"));
		const std::vector<u8> good_blob = Read(File("vulkan_shaders.bin"));
		// The cases write at fixed offsets, so the test stops here if the index does not have the
		// expected size.
		ASSERT_EQ(good_index.size(), 36u + (kOwnEntries + 3) * 32);

		struct Case
		{
			const char* name;
			// Changes copies of the good files in place; it may also shorten them.
			std::function<void(std::vector<u8>& index, std::vector<u8>& blob)> spoil;
			// Every one of these must appear in the log; a case may list several when one fault is
			// reported in stages.
			std::vector<std::string> lines;
		};
		// Overwrites four bytes in the machine's own byte order; the caller keeps the offset at
		// least four bytes before the end.
		auto poke = [](std::vector<u8>& v, size_t at, u32 value) { std::memcpy(&v[at], &value, 4); };
		// Offset 0 holds the version, 4 the header length, 8 the header version, 12 the vendor, 16
		// the device and 20 the UUID. Entries start at 36, and each keeps its word count in its
		// last four bytes. For the last entry that is 36 + 72 * 32 + 28 = 2368. The torn file has
		// 2367 bytes: 72 whole entries and 27 bytes of the next.
		const Case cases[] = {
			{"version 108", [&](std::vector<u8>& i, std::vector<u8>&) { poke(i, 0, 108); }, {"Bad file/data version in '"}},
			{"another vendor", [&](std::vector<u8>& i, std::vector<u8>&) { poke(i, 12, 0x1234); },
				{"Pipeline cache failed validation: Incorrect vendor ID (file: 0x1234, device: 0x",
					"Mismatched pipeline cache header in '"}},
			{"another device", [&](std::vector<u8>& i, std::vector<u8>&) { poke(i, 16, 0xBEEF); },
				{"Pipeline cache failed validation: Incorrect device ID (file: 0xBEEF, device: 0x"}},
			{"another UUID", [&](std::vector<u8>& i, std::vector<u8>&) { i[20] ^= 0xFF; },
				{"Pipeline cache failed validation: Incorrect UUID"}},
			{"header version", [&](std::vector<u8>& i, std::vector<u8>&) { poke(i, 8, 2); },
				{"Pipeline cache failed validation: Invalid header version"}},
			{"short header length", [&](std::vector<u8>& i, std::vector<u8>&) { poke(i, 4, 16); },
				{"Pipeline cache failed validation: Invalid header length"}},
			{"last entry past the blob",
				[&](std::vector<u8>& i, std::vector<u8>& b)
				{ poke(i, 36 + (kOwnEntries + 2) * 32 + 28, static_cast<u32>(b.size())); },
				{"Failed to read entry from '"}},
			{"entry of no words", [&](std::vector<u8>& i, std::vector<u8>&) { poke(i, 36 + (kOwnEntries + 1) * 32 + 28, 0); },
				{"Failed to read entry from '"}},
			{"torn entry", [&](std::vector<u8>& i, std::vector<u8>&) { i.resize(i.size() - 5); },
				{"Failed to read entry from '"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Fresh copies for each case, so that one case's damage does not carry over into the
			// next.
			std::vector<u8> index = good_index, blob = good_blob;
			c.spoil(index, blob);
			Write(File("vulkan_shaders.idx"), index);
			Write(File("vulkan_shaders.bin"), blob);
			// One bad entry discards the whole index, not just that entry: only the 70 shaders the
			// device compiles again are left.
			const ChildOutput out =
				Run(nullptr, [](GSDeviceVK&) { VK_CHECK_EQ(g_vulkan_shader_cache->GetIndexSize(), kOwnEntries); });
			EXPECT_EQ(out.exitCode, 0) << out.output;
			for (const std::string& line : c.lines)
				EXPECT_TRUE(vktest::Has(out.output, line)) << line << "\n" << out.output;
			EXPECT_TRUE(vktest::Has(out.output, "Removing existing index file '" + File("vulkan_shaders.idx") + "'"))
				<< out.output;
			// The index holds places in the blob, so neither file is of use without the other and
			// both must go.
			EXPECT_TRUE(vktest::Has(out.output, "Removing existing blob file '" + File("vulkan_shaders.bin") + "'"))
				<< out.output;
			// After the child has ended, the replacement on disk holds 36 + 70 * 32 = 2276 bytes.
			EXPECT_EQ(Read(File("vulkan_shaders.idx")).size(), 36u + kOwnEntries * 32)
				<< "a new index with the device's own shader";
		}
	}

	TEST_F(VKShaderCacheTest, DuplicateKeysShortBlobsAndNoFiles)
	{
		ASSERT_EQ(Run(nullptr, CompileThree).exitCode, 0);
		std::vector<u8> index = Read(File("vulkan_shaders.idx"));
		// A copy of the vertex entry with the fragment shader's words: the first one stays.
		const size_t vertex_entry = 36 + kOwnEntries * 32;
		// The first 24 bytes of an entry are its key, the last 8 its place in the blob and its
		// word count. The copy keeps the vertex key.
		std::vector<u8> duplicate(index.begin() + vertex_entry, index.begin() + vertex_entry + 32);
		// The fragment entry follows the vertex entry directly, so its last 8 bytes are found 32
		// bytes further on.
		std::memcpy(&duplicate[24], &index[vertex_entry + 32 + 24], 8);
		index.insert(index.end(), duplicate.begin(), duplicate.end());
		Write(File("vulkan_shaders.idx"), index);

		const ChildOutput dup = Run(nullptr,
			[](GSDeviceVK&)
			{
				// Compiles the vertex shader without the cache, as a reference; had the appended
				// entry won, the cache would return the fragment shader's words instead.
				const auto vertex = VKShaderCache::CompileShaderToSPV(0, kVertex, false);
				const auto cached = g_vulkan_shader_cache->GetShaderSPV(VKShaderCache::ShaderType::Vertex, kVertex);
				VK_CHECK(vertex.has_value() && cached.has_value() && *vertex == *cached);
				VK_CHECK_EQ(g_vulkan_shader_cache->GetIndexSize(), kOwnEntries + 3);
			});
		EXPECT_EQ(dup.exitCode, 0) << dup.output;
		// The file now holds 74 entries, but only 73 distinct keys are counted as read.
		EXPECT_TRUE(vktest::Has(dup.output, "Read " + std::to_string(kOwnEntries + 3) + " entries from '")) << dup.output;

		const std::string blob_path = File("vulkan_shaders.bin");
		const ChildOutput out = Run(nullptr,
			[blob_path](GSDeviceVK&)
			{
				// A blob cut short under the open cache: the words are compiled again and not stored.
				VK_CHECK(truncate(blob_path.c_str(), 8) == 0);
				// The index was read and accepted before the cut, so the damage first shows when
				// this shader's words are fetched.
				const u32 before = GSShaderCompileIndicator::s_count.load();
				const auto again = g_vulkan_shader_cache->GetShaderSPV(VKShaderCache::ShaderType::Fragment, kFragment);
				VK_CHECK(again.has_value() && !again->empty());
				VK_CHECK_EQ(GSShaderCompileIndicator::s_count.load() - before, 1u);
				VK_CHECK_EQ(g_vulkan_shader_cache->GetIndexSize(), kOwnEntries + 3);
				// The blob keeps its 8 bytes: the recompiled words are returned to the caller but
				// not appended.
				VK_CHECK_EQ(FileSystem::GetPathFileSize(blob_path.c_str()), 8);
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_TRUE(vktest::Has(out.output, "Read " + std::to_string(kOwnEntries + 3) + " entries from '")) << out.output;
		EXPECT_TRUE(vktest::Has(out.output, "Read blob from file failed, recompiling")) << out.output;

		// Without the cache nothing is read or written.
		const std::string empty_dir = m_dir + "/none";
		ASSERT_EQ(mkdir(empty_dir.c_str(), 0755), 0);
		const ChildOutput off = vktest::OnDevice(
			[empty_dir]
			{
				// The log folder is left alone here, so anything found in the empty folder
				// afterwards came from the cache.
				EmuFolders::Cache = empty_dir;
				GSConfig.DisableShaderCache = true;
			},
			nullptr,
			[](GSDeviceVK& device)
			{
				CompileThree(device);
				// Pipelines can still be created through a pipeline cache held in memory, even
				// when no file stands behind it.
				VK_CHECK(g_vulkan_shader_cache->GetPipelineCache(true) != VK_NULL_HANDLE);
			});
		EXPECT_EQ(off.exitCode, 0) << off.output;
		FileSystem::FindResultsArray found;
		// Hidden files and folders are searched for too, so a left-over temporary file would also
		// fail the test.
		FileSystem::FindFiles(empty_dir.c_str(), "*", FINDFILES_FILES | FINDFILES_DIRECTORIES | FINDFILES_HIDDEN, &found);
		EXPECT_TRUE(found.empty()) << found.size();
	}

	// The index keeps a blob's place in 32 bits: a shader that would be stored past 4 GiB of blob is
	// compiled and used but not stored, instead of being filed under an offset that wrapped round to
	// another shader's words.
	TEST_F(VKShaderCacheTest, AShaderPastFourGiBOfBlobIsNotStored)
	{
		ASSERT_EQ(Run(nullptr, CompileThree).exitCode, 0);
		const std::string blob_path = File("vulkan_shaders.bin");
		const ChildOutput out = Run(nullptr,
			[blob_path](GSDeviceVK&)
			{
				// Sparse: the blob as it is, then zeros up to 16 bytes past 4 GiB.
				const off_t past = static_cast<off_t>((u64{1} << 32) + 16);
				VK_CHECK(truncate(blob_path.c_str(), past) == 0);
				// A text not used elsewhere, so that the cache has no entry for it and would have
				// to append one.
				const char* const other =
					"#version 450\nlayout(location = 0) out vec4 o_col;\nvoid main() { o_col = vec4(0.25, 0.5, 0.75, 1.0); }\n";
				const auto direct = VKShaderCache::CompileShaderToSPV(1, other, false);
				const auto first = g_vulkan_shader_cache->GetShaderSPV(VKShaderCache::ShaderType::Fragment, other);
				// Since nothing was stored, the second request has to compile again, and it must
				// still yield the right words instead of zeros or another shader.
				const auto again = g_vulkan_shader_cache->GetShaderSPV(VKShaderCache::ShaderType::Fragment, other);
				VK_CHECK(direct.has_value() && first.has_value() && again.has_value());
				VK_CHECK(*first == *direct);
				VK_CHECK(*again == *direct);
				VK_CHECK_EQ(g_vulkan_shader_cache->GetIndexSize(), kOwnEntries + 3);
				VK_CHECK_EQ(FileSystem::GetPathFileSize(blob_path.c_str()), static_cast<s64>(past));
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		// The index on disk must not have grown either, or a later device would read an entry that
		// points to the wrong place.
		EXPECT_EQ(Read(File("vulkan_shaders.idx")).size(), 36u + (kOwnEntries + 3) * 32);
		::unlink(blob_path.c_str());
	}

	TEST_F(VKShaderCacheTest, AnIndexThisUserMayNotOpenLeavesTheFilesAlone)
	{
		// Only root can give its identity away, so for other users the case is skipped rather than
		// failed.
		if (geteuid() != 0)
			GTEST_SKIP() << "the case needs root, to hand the folder to another user";
		ASSERT_EQ(Run(nullptr, CompileThree).exitCode, 0);
		const std::vector<u8> index = Read(File("vulkan_shaders.idx"));
		// With mode 0600 only the owner, root, can open the index. The folder itself is opened up
		// to 0755 because mkdtemp creates it with 0700, which would stop the other user before the
		// index.
		ASSERT_EQ(chmod(File("vulkan_shaders.idx").c_str(), 0600), 0);
		ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
		const std::string dir = m_dir;
		const ChildOutput out = vktest::OnDevice(
			[dir]
			{
				// The identity changes before the device and its cache are created. The group is
				// given up first, because after setuid the process may no longer change it. If
				// either call fails, exit code 91 fails the test.
				EmuFolders::Cache = dir;
				// Another user, who can read the folder but not the index.
				if (setgid(65534) != 0 || setuid(65534) != 0)
					std::_Exit(91);
			},
			nullptr,
			[](GSDeviceVK& device)
			{
				// Shaders must still work without an index: this one is compiled and handed out
				// although nothing can be filed.
				const VkShaderModule m = g_vulkan_shader_cache->GetFragmentShader("#version 450\nvoid main() {}\n");
				VK_CHECK(m != VK_NULL_HANDLE);
				vkDestroyShaderModule(device.GetDevice(), m, nullptr);
				// Not even the device's own shaders are counted when the index could not be
				// opened.
				VK_CHECK_EQ(g_vulkan_shader_cache->GetIndexSize(), 0u);
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_TRUE(vktest::Has(out.output, "Failed to open shader cache index with EACCES, are you running two instances?"))
			<< out.output;
		// Access denied must not be treated like a damaged file, which would be removed and
		// replaced; the bytes have to be the same as before.
		EXPECT_EQ(Read(File("vulkan_shaders.idx")), index);
	}

	// The driver's pipeline cache data as the test says, to show what is written.
	std::vector<u8> s_pipeline_data;
	// Holds the driver's function while the fake is in place, so that a test can put it back.
	PFN_vkGetPipelineCacheData s_real_data;
	// Follows Vulkan's two-call pattern: with a null data pointer it reports only the size,
	// otherwise it copies at most as many bytes as the caller made room for.
	VKAPI_ATTR VkResult VKAPI_CALL FakeData(VkDevice, VkPipelineCache, size_t* size, void* data)
	{
		if (data)
			std::memcpy(data, s_pipeline_data.data(), std::min(*size, s_pipeline_data.size()));
		*size = s_pipeline_data.size();
		return VK_SUCCESS;
	}

	TEST_F(VKShaderCacheTest, ThePipelineCacheFileIsWrittenWholeWhenItsBytesChange)
	{
		// Too small: replaced by the driver's data.
		Write(File("vulkan_pipelines.bin"), std::vector<u8>(10, 0xAB));
		// No settings and no body: creating and shutting down a device is enough to replace the
		// file.
		const ChildOutput small = Run(nullptr, nullptr);
		EXPECT_EQ(small.exitCode, 0) << small.output;
		EXPECT_TRUE(vktest::Has(small.output, "Pipeline cache at '" + File("vulkan_pipelines.bin") + "' is too small"))
			<< small.output;
		EXPECT_TRUE(vktest::Has(small.output, "Removing existing pipeline cache '" + File("vulkan_pipelines.bin") + "'"))
			<< small.output;
		// The driver's own first 32 bytes are reused below, so the made-up files carry a header
		// that fits this device.
		const std::vector<u8> header = Read(File("vulkan_pipelines.bin"));
		ASSERT_GE(header.size(), 32u);

		// The same size with other bytes is written; the same bytes are not.
		struct Case
		{
			u8 file_fill, driver_fill;
			const char* line;
		};
		// In the first case only the last 32 bytes differ and the size is equal, so comparing
		// sizes alone would miss the change. In the second the file and the data are identical.
		for (const Case& c : {Case{1, 2, "Writing 64 bytes to '"}, Case{3, 3, "Skipping updating pipeline cache '"}})
		{
			SCOPED_TRACE(c.line);
			std::vector<u8> file(header.begin(), header.begin() + 32);
			file.resize(64, c.file_fill);
			Write(File("vulkan_pipelines.bin"), file);
			std::vector<u8> driver(header.begin(), header.begin() + 32);
			driver.resize(64, c.driver_fill);
			const ChildOutput out = Run(nullptr,
				[driver](GSDeviceVK&)
				{
					// The fake goes in after the device has been created, so it affects only what
					// is written at the end. The file is not written by this body but when the
					// cache is destroyed.
					s_pipeline_data = driver;
					s_real_data = vkGetPipelineCacheData;
					vkGetPipelineCacheData = FakeData;
					g_vulkan_shader_cache->GetPipelineCache(true);
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_TRUE(vktest::Has(out.output, c.line)) << out.output;
			// Holds in both cases: either the driver's bytes were written or they were already
			// there.
			EXPECT_EQ(Read(File("vulkan_pipelines.bin")), driver);
		}

		// A write killed part-way leaves the old file or the new one, whole.
		std::vector<u8> old_data(header.begin(), header.begin() + 32);
		// Files of 32 and 48 MiB take long enough to write for a kill to land in the middle, and
		// their sizes and fill bytes tell the old one from the new.
		old_data.resize(32 * 1024 * 1024, 0x11);
		std::vector<u8> new_data(header.begin(), header.begin() + 32);
		new_data.resize(48 * 1024 * 1024, 0x22);
		const std::string dir = m_dir;
		// The delays are spread from an immediate kill to a full second, as the time a write takes
		// depends on the machine.
		for (const int delay_ms : {0, 20, 50, 100, 150, 200, 300, 500, 1000})
		{
			SCOPED_TRACE(delay_ms);
			Write(File("vulkan_pipelines.bin"), old_data);
			const ChildOutput out = Run(nullptr,
				[&new_data, delay_ms](GSDeviceVK&)
				{
					s_pipeline_data = new_data;
					s_real_data = vkGetPipelineCacheData;
					vkGetPipelineCacheData = FakeData;
					g_vulkan_shader_cache->GetPipelineCache(true);
					// The forked process inherits the cache, the fake and the new data, and does
					// the writing, so that it can be killed while this process goes on.
					const pid_t writer = fork();
					if (writer == 0)
					{
						VKShaderCache::Destroy();
						// Leaves at once, without running the exit handlers inherited from the
						// parent.
						std::_Exit(0);
					}
					usleep(static_cast<useconds_t>(delay_ms) * 1000);
					// SIGKILL cannot be caught, so the writer gets no chance to tidy up. A writer
					// that has already finished stays a zombie until waitpid, so its process ID
					// cannot have passed to another process.
					kill(writer, SIGKILL);
					int status = 0;
					waitpid(writer, &status, 0);
					// The parent's cache must not write too.
					vkGetPipelineCacheData = s_real_data;
					// Gives up the pointer without running the destructor, so nothing is written
					// when this process ends.
					g_vulkan_shader_cache.release();
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			const std::vector<u8> now = Read(File("vulkan_pipelines.bin"));
			// Comparing whole contents also catches a file of the right size with a mix of both
			// fills.
			EXPECT_TRUE(now == old_data || now == new_data) << now.size();
			// An interrupted write leaves its bytes in this file next to the real one; the size is
			// logged to show where the kill landed.
			const s64 partial = FileSystem::GetPathFileSize((File("vulkan_pipelines.bin") + ".tmp").c_str());
			std::fprintf(stderr, "KILLED AFTER %d ms: %s file, temporary file of %lld bytes\n", delay_ms,
				now == new_data ? "new" : "old", static_cast<long long>(partial));
			// Removed so that the next delay does not report this round's left-over.
			FileSystem::DeleteFilePath((File("vulkan_pipelines.bin") + ".tmp").c_str());
		}
	}

	TEST_F(VKShaderCacheTest, FailedCompilationsAreDumpedInTurn)
	{
		// Two different errors, an unknown function and a syntax error, so the two dumps can be
		// told apart.
		const char* const bad[] = {
			"#version 450\nvoid main() { undefined_call(); }\n", "#version 450\nvoid main() { int x = ; }\n"};
		const ChildOutput out = Run(nullptr,
			[&bad](GSDeviceVK&)
			{
				for (const char* source : bad)
					VK_CHECK(g_vulkan_shader_cache->GetFragmentShader(source) == VK_NULL_HANDLE);
				// Failed shaders are not filed, so the index holds just the device's own entries.
				VK_CHECK_EQ(g_vulkan_shader_cache->GetIndexSize(), kOwnEntries);
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_TRUE(vktest::Has(out.output, "Failed to compile shader to SPIR-V: compilation_error\n")) << out.output;
		for (int i = 0; i < 2; i++)
		{
			// Dumps are numbered from 1 in the order of the failures, and land in this folder
			// because Run points the logs there as well.
			const std::vector<u8> dump = Read(File(i == 0 ? "wexlo_bad_shader_1.txt" : "wexlo_bad_shader_2.txt"));
			const std::string text(dump.begin(), dump.end());
			// A dump begins with the source exactly as given, then the marker, then the compiler's
			// message.
			const std::string head = std::string(bad[i]) + "\n\n**** ERRORS ****\n";
			EXPECT_EQ(text.substr(0, head.size()), head) << text;
			EXPECT_GT(text.size(), head.size()) << "the compiler's message follows";
			EXPECT_NE(out.output.find(text.substr(head.size(), 20)), std::string::npos) << "the logged message is the dumped one";
		}
	}

	// Run by the next test in a process whose library path finds the fake compiler first.
	TEST(VKShaderCacheChild, DISABLED_CompileTwiceWithTheLibraryOnThePath)
	{
		const ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				// One attempt would not show whether the first failure is remembered; the second
				// has to try the library again.
				for (int i = 0; i < 2; i++)
				{
					// A compilation that succeeds means the incomplete library was accepted, which
					// is reported as exit code 1.
					if (VKShaderCache::CompileShaderToSPV(1, "#version 450\nvoid main() {}\n", false).has_value())
						return 1;
				}
				return 0;
			});
		// Passes the captured log on to this process's own output, where the test that started it
		// looks for the message.
		std::fprintf(stderr, "%s", out.output.c_str());
		EXPECT_EQ(out.exitCode, 0);
	}

	TEST(VKShaderCacheLoader, ACompilerLibraryWithoutOneCallIsRefusedAndRetried)
	{
		const ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				// The dynamic linker reads this variable when a program starts, so setting it does
				// nothing for the running process; the test program has to be started anew.
				setenv("LD_LIBRARY_PATH", VK_FAKE_SHADERC_DIR, 1);
				char self[4096];
				// readlink does not terminate the string, so one byte is kept free for the zero
				// added below.
				const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
				if (n <= 0)
					return 90;
				self[n] = '\0';
				// The arguments are arrays because execv takes pointers to non-const char. The
				// filter picks the one child test, and the second flag is needed because its name
				// begins with DISABLED_.
				char filter[] = "--gtest_filter=VKShaderCacheChild.DISABLED_CompileTwiceWithTheLibraryOnThePath";
				char disabled[] = "--gtest_also_run_disabled_tests";
				char* argv[] = {self, filter, disabled, nullptr};
				execv(self, argv);
				// Reached only if execv fails; on success the new program's exit code takes its
				// place.
				return 91;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		const std::string line = "Failed to find function shaderc_result_get_compilation_status";
		const size_t first = out.output.find(line);
		EXPECT_NE(first, std::string::npos) << out.output;
		// Searching from just behind the first hit demands a second message, one for each of the
		// child's two attempts.
		EXPECT_NE(out.output.find(line, first + 1), std::string::npos) << "the load is tried again at the next compilation\n"
																	   << out.output;
	}
} // namespace
