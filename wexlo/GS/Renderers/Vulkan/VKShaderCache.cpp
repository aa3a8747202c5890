/*
 * Turns shader source into Vulkan shader modules, keeping compiled SPIR-V on disk so that a source
 * seen before needs no compiler. A request hashes the source into a key; a hit reads the words
 * from the blob file, a miss compiles and appends to the blob and index files. Beside this it
 * keeps the driver's pipeline cache, read from its own file at start and written back on a flush.
 * Create and Destroy must both run while g_gs_device holds a live Vulkan device, since opening and
 * closing the cache call into it.
 */
#include "VKShaderCache.h"

#include "GSDeviceVK.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Null before Create and after Destroy. The destructor needs the device, so the cache must be
// ended by Destroy and not left to static destruction.
std::unique_ptr<VKShaderCache> g_vulkan_shader_cache;

// The run-time compiler, loaded on the first compilation. On this platform it is the small library
// built beside the bridge under its own name; it offers the compiler's calls with their meanings.
namespace dyn_shaderc
{
	// Incomplete types: the library's objects are handled through pointers alone, and separate
	// types keep the three kinds from being mixed up.
	struct shaderc_compiler;
	struct shaderc_compile_options;
	struct shaderc_compilation_result;
	using shaderc_compiler_t = shaderc_compiler*;
	using shaderc_compile_options_t = shaderc_compile_options*;
	using shaderc_compilation_result_t = shaderc_compilation_result*;

	using PFN_compiler_initialize = shaderc_compiler_t (*)();
	using PFN_compiler_release = void (*)(shaderc_compiler_t);
	using PFN_compile_options_initialize = shaderc_compile_options_t (*)();
	using PFN_compile_options_release = void (*)(shaderc_compile_options_t);
	using PFN_compile_options_set_source_language = void (*)(shaderc_compile_options_t, int);
	using PFN_compile_options_set_generate_debug_info = void (*)(shaderc_compile_options_t);
	using PFN_compile_options_set_optimization_level = void (*)(shaderc_compile_options_t, int);
	using PFN_compile_options_set_target_env = void (*)(shaderc_compile_options_t, int, u32);
	using PFN_compile_into_spv = shaderc_compilation_result_t (*)(
		const shaderc_compiler_t, const char*, size_t, int, const char*, const char*, const shaderc_compile_options_t);
	using PFN_result_release = void (*)(shaderc_compilation_result_t);
	using PFN_result_get_length = size_t (*)(const shaderc_compilation_result_t);
	using PFN_result_get_num_warnings = size_t (*)(const shaderc_compilation_result_t);
	using PFN_result_get_bytes = const char* (*)(const shaderc_compilation_result_t);
	using PFN_result_get_error_message = const char* (*)(const shaderc_compilation_result_t);
	using PFN_result_get_compilation_status = int (*)(const shaderc_compilation_result_t);

// One list, expanded to declare the pointers, to clear them and to look them up. The first
// argument is both the variable and the symbol in the library, so it must keep the library's
// spelling; the second must match the real signature, which a symbol lookup cannot check.
#define SHADERC_FUNCTIONS(X)                                                                                                     \
	X(shaderc_compiler_initialize, PFN_compiler_initialize)                                                                      \
	X(shaderc_compiler_release, PFN_compiler_release)                                                                            \
	X(shaderc_compile_options_initialize, PFN_compile_options_initialize)                                                        \
	X(shaderc_compile_options_release, PFN_compile_options_release)                                                              \
	X(shaderc_compile_options_set_source_language, PFN_compile_options_set_source_language)                                      \
	X(shaderc_compile_options_set_generate_debug_info, PFN_compile_options_set_generate_debug_info)                              \
	X(shaderc_compile_options_set_optimization_level, PFN_compile_options_set_optimization_level)                                \
	X(shaderc_compile_options_set_target_env, PFN_compile_options_set_target_env)                                                \
	X(shaderc_compile_into_spv, PFN_compile_into_spv)                                                                            \
	X(shaderc_result_release, PFN_result_release)                                                                                \
	X(shaderc_result_get_length, PFN_result_get_length)                                                                          \
	X(shaderc_result_get_num_warnings, PFN_result_get_num_warnings)                                                              \
	X(shaderc_result_get_bytes, PFN_result_get_bytes)                                                                            \
	X(shaderc_result_get_error_message, PFN_result_get_error_message)                                                            \
	X(shaderc_result_get_compilation_status, PFN_result_get_compilation_status)

#define DECLARE(name, type) static type name;
	SHADERC_FUNCTIONS(DECLARE)
#undef DECLARE

	static DynamicLibrary s_library;
	// Made by Open and shared by the compilations that follow.
	static shaderc_compiler_t s_compiler = nullptr;
	static bool s_close_registered = false;

	// Undoes a complete or a partial Open, so it serves failed loads as well as process exit. The
	// compiler object is released first, while its function can still be called, and the pointers
	// are cleared because they would lead into unloaded code.
	static void Close()
	{
		if (s_compiler)
		{
			shaderc_compiler_release(s_compiler);
			s_compiler = nullptr;
		}
#define CLEAR(name, type) name = nullptr;
		SHADERC_FUNCTIONS(CLEAR)
#undef CLEAR
		s_library.Close();
	}

	// Loads the library, its functions and the compiler object, or leaves nothing loaded. A
	// failure is not remembered, so the next compilation tries again.
	static bool Open()
	{
		// An open library means that the pointers and the compiler object are set too, because
		// each failure after the load closes it again.
		if (s_library.IsOpen())
			return true;

		Error error;
		const std::string name = DynamicLibrary::GetVersionedFilename("quorel_shaderc", 1, -1);
		if (!s_library.Open(name.c_str(), &error))
		{
			Console.Error("%s", fmt::format("Failed to load shaderc: {}", error.GetDescription()).c_str());
			return false;
		}

// One missing symbol gives up the whole library. The return leaves Open itself, after Close has
// dropped the pointers already found.
#define LOAD(name, type)                                                                                                         \
	if (!s_library.GetSymbol(#name, &name))                                                                                      \
	{                                                                                                                            \
		Console.Error("%s", fmt::format("Failed to find function {}", #name).c_str());                                           \
		Close();                                                                                                                 \
		return false;                                                                                                            \
	}
		SHADERC_FUNCTIONS(LOAD)
#undef LOAD

		s_compiler = shaderc_compiler_initialize();
		if (!s_compiler)
		{
			Console.Error("shaderc_compiler_initialize() failed");
			Close();
			return false;
		}

		// Reached only after a full success; failed attempts have already cleaned up through
		// Close.
		if (!s_close_registered)
		{
			s_close_registered = true;
			std::atexit(&Close);
		}
		return true;
	}
} // namespace dyn_shaderc

namespace
{
	// The compiler's enum values as plain ints, because its interface is declared by hand above.
	constexpr int SHADERC_GLSL = 0;
	constexpr int SHADERC_TARGET_VULKAN = 0;
	constexpr int OPTIMIZATION_ZERO = 0;
	constexpr int OPTIMIZATION_PERFORMANCE = 2;

	std::atomic<u32> s_bad_shader_count{0};

	// Names a failed status for the error line. Success, 0, is handled before this is called.
	const char* CompilationStatusName(int status)
	{
		switch (status)
		{
			case 1: return "invalid_stage";
			case 2: return "compilation_error";
			case 3: return "internal_error";
			case 4: return "null_result_object";
			case 5: return "invalid_assembly";
			case 6: return "validation_error";
			case 7: return "transformation_error";
			case 8: return "configuration_error";
			default: return "unknown_error";
		}
	}

	// An index entry as it lies in the file.
	struct IndexFileEntry
	{
		u64 source_hash_low;
		u64 source_hash_high;
		u32 source_length;
		u32 shader_type;
		// In bytes from the start of the blob file.
		u32 file_offset;
		// In 32-bit words, unlike the offset.
		u32 blob_size;
	};
	// Two u64 and four u32 fill 32 bytes without padding. Entries are read and written as raw
	// bytes, so a change to the fields calls for a new SHADER_CACHE_VERSION, or old files would be
	// read under the wrong layout.
	static_assert(sizeof(IndexFileEntry) == 32);

	// The cast checks nothing at run time: the active device must be the Vulkan one whenever this
	// is used.
	GSDeviceVK* Device()
	{
		return static_cast<GSDeviceVK*>(g_gs_device.get());
	}
} // namespace

// The hash alone does not decide. The same text used as a vertex and as a fragment shader has
// equal hashes and lengths but another type, and so stays two entries.
bool VKShaderCache::CacheIndexKey::operator==(const CacheIndexKey& key) const
{
	return source_hash_low == key.source_hash_low && source_hash_high == key.source_hash_high &&
		source_length == key.source_length && shader_type == key.shader_type;
}

// Folds the four key fields into one value, mixing what has gathered so far into each round. Two
// keys with the same result cost a slower lookup, not a wrong shader, since operator== decides.
// The value is not written to any file.
size_t VKShaderCache::CacheIndexEntryHasher::operator()(const CacheIndexKey& e) const noexcept
{
	u64 h = 0;
	for (const u64 v :
		{e.source_hash_low, e.source_hash_high, static_cast<u64>(e.source_length), static_cast<u64>(e.shader_type)})
		h ^= v + 0x9e3779b9ull + (h << 6) + (h >> 2);
	return static_cast<size_t>(h);
}

VKShaderCache::VKShaderCache()
{
	m_index.max_load_factor(1.0f);
}

// The flush must come before the pipeline cache is destroyed, as it reads the data out of that
// object.
VKShaderCache::~VKShaderCache()
{
	CloseShaderCache();
	FlushPipelineCache();
	if (m_pipeline_cache != VK_NULL_HANDLE)
	{
		vkDestroyPipelineCache(Device()->GetDevice(), m_pipeline_cache, nullptr);
		m_pipeline_cache = VK_NULL_HANDLE;
	}
	m_index.clear();
}

void VKShaderCache::Create()
{
	// The old cache must be gone before the new one opens: its destructor closes the files and
	// saves the pipeline cache that Open then reads.
	g_vulkan_shader_cache.reset();
	g_vulkan_shader_cache.reset(new VKShaderCache());
	g_vulkan_shader_cache->Open();
}

void VKShaderCache::Destroy()
{
	g_vulkan_shader_cache.reset();
}

// Describes the present device in the form of the header that starts Vulkan's pipeline cache data.
// The shader index carries a copy as well, so a change of GPU or of the driver's UUID discards
// both caches.
VK_PIPELINE_CACHE_HEADER VKShaderCache::DeviceHeader()
{
	const VkPhysicalDeviceProperties& props = Device()->GetDeviceProperties();
	VK_PIPELINE_CACHE_HEADER header{};
	header.header_length = sizeof(VK_PIPELINE_CACHE_HEADER);
	header.header_version = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
	header.vendor_id = props.vendorID;
	header.device_id = props.deviceID;
	std::memcpy(header.uuid, props.pipelineCacheUUID, VK_UUID_SIZE);
	return header;
}

bool VKShaderCache::ValidatePipelineCacheHeader(const VK_PIPELINE_CACHE_HEADER& header)
{
	return ValidatePipelineCacheHeader(header, DeviceHeader());
}

// Compares a header from a file with a device's and stops at the first mismatch. A stated length
// above the structure's size passes, a smaller one does not. Both headers are arguments, so this
// form needs no device.
bool VKShaderCache::ValidatePipelineCacheHeader(const VK_PIPELINE_CACHE_HEADER& header, const VK_PIPELINE_CACHE_HEADER& device)
{
	if (header.header_length < sizeof(VK_PIPELINE_CACHE_HEADER))
	{
		Console.Error("Pipeline cache failed validation: Invalid header length");
		return false;
	}
	if (header.header_version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE)
	{
		Console.Error("Pipeline cache failed validation: Invalid header version");
		return false;
	}
	if (header.vendor_id != device.vendor_id)
	{
		Console.Error("Pipeline cache failed validation: Incorrect vendor ID (file: 0x%X, device: 0x%X)", header.vendor_id,
			device.vendor_id);
		return false;
	}
	if (header.device_id != device.device_id)
	{
		Console.Error("Pipeline cache failed validation: Incorrect device ID (file: 0x%X, device: 0x%X)", header.device_id,
			device.device_id);
		return false;
	}
	if (std::memcmp(header.uuid, device.uuid, VK_UUID_SIZE) != 0)
	{
		Console.Error("Pipeline cache failed validation: Incorrect UUID");
		return false;
	}
	return true;
}

// Debug shaders are compiled with other options, and the cache key does not record that, so the
// two kinds must live in separate files.
std::string VKShaderCache::GetShaderCacheBaseFileName(bool debug)
{
	return Path::Combine(EmuFolders::Cache, debug ? "vulkan_shaders_debug" : "vulkan_shaders");
}

std::string VKShaderCache::GetPipelineCacheBaseFileName(bool debug)
{
	return Path::Combine(EmuFolders::Cache, debug ? "vulkan_pipelines_debug.bin" : "vulkan_pipelines.bin");
}

// The key is the source's 128-bit MD5 in two halves, its length and its stage. Any change to the
// text, even one space, gives another key and a new compilation.
VKShaderCache::CacheIndexKey VKShaderCache::GetCacheKey(ShaderType type, std::string_view source)
{
	u8 digest[16];
	MD5Digest md5;
	md5.Update(source.data(), static_cast<u32>(source.length()));
	md5.Final(digest);

	CacheIndexKey key{};
	std::memcpy(&key.source_hash_low, &digest[0], sizeof(key.source_hash_low));
	std::memcpy(&key.source_hash_high, &digest[8], sizeof(key.source_hash_high));
	key.source_length = static_cast<u32>(source.length());
	key.shader_type = static_cast<u32>(type);
	return key;
}

// Sets up both caches from disk and starts afresh where that fails. With caching off or no folder,
// the file name stays empty and no file is opened: the pipeline cache lives in memory only, and
// shaders are compiled on each request.
void VKShaderCache::Open()
{
	// Without a cache folder there is nowhere to keep files: the working folder is not one.
	if (!GSConfig.DisableShaderCache && !EmuFolders::Cache.empty())
	{
		m_pipeline_cache_filename = GetPipelineCacheBaseFileName(GSConfig.UseDebugDevice);
		const std::string base = GetShaderCacheBaseFileName(GSConfig.UseDebugDevice);
		const std::string index_filename = base + ".idx";
		const std::string blob_filename = base + ".bin";
		if (!ReadExistingShaderCache(index_filename, blob_filename))
			CreateNewShaderCache(index_filename, blob_filename);
		if (!ReadExistingPipelineCache())
			CreateNewPipelineCache();
	}
	else
	{
		CreateNewPipelineCache();
	}
}

// Reads a version, a device header and then entries up to the end of the file. The blob is opened
// through the callback, and only after version and header have matched, so an outdated index does
// not touch it. On Corrupt the map is emptied, so no half-read index is used.
VKShaderCache::IndexReadResult VKShaderCache::ReadIndex(std::FILE* index, const std::function<std::optional<u64>()>& open_blob,
	const VK_PIPELINE_CACHE_HEADER& expected, IndexMap* entries, const char* index_name)
{
	u32 file_version = 0;
	if (std::fread(&file_version, sizeof(file_version), 1, index) != 1 || file_version != SHADER_CACHE_VERSION)
	{
		Console.Error("Bad file/data version in '%s'", index_name);
		return IndexReadResult::BadVersion;
	}

	VK_PIPELINE_CACHE_HEADER header;
	if (std::fread(&header, sizeof(header), 1, index) != 1 || !ValidatePipelineCacheHeader(header, expected))
	{
		Console.Error("Mismatched pipeline cache header in '%s' (GPU/driver changed?)", index_name);
		return IndexReadResult::BadHeader;
	}

	const std::optional<u64> blob = open_blob();
	if (!blob.has_value())
		return IndexReadResult::BlobMissing;
	// In bytes, while the entry's field of the same name counts words: an entry at offset 4096
	// with 256 words needs a blob of at least 5120 bytes.
	const u64 blob_size = *blob;

	bool entry_past_blob = false;
	s64 entry_start = FileSystem::FTell64(index);
	for (;;)
	{
		IndexFileEntry entry;
		// Noted before each read, so that after the loop it tells where the last, unfinished read
		// began.
		entry_start = FileSystem::FTell64(index);
		if (std::fread(&entry, sizeof(entry), 1, index) != 1)
			break;
		// Words are only ever read inside the blob file; an entry pointing past it means the files
		// do not belong together, even when it is the last one. Nothing compiles to no words, and an
		// empty module is not one the driver may be handed.
		if (entry.blob_size == 0 ||
			static_cast<u64>(entry.file_offset) + static_cast<u64>(entry.blob_size) * sizeof(u32) > blob_size)
		{
			entry_past_blob = true;
			break;
		}
		const CacheIndexKey key{entry.source_hash_low, entry.source_hash_high, entry.source_length, entry.shader_type};
		entries->emplace(key, CacheIndexData{entry.file_offset, entry.blob_size});
	}

	// A failed read ended the loop either at the end of the file or in the middle of an entry.
	std::clearerr(index);
	const s64 position = entry_start;
	// This seek also readies the file for appending: new entries are written from here without
	// another seek, and C demands a positioning call between reading and writing one stream.
	FileSystem::FSeek64(index, 0, SEEK_END);
	const s64 size = FileSystem::FTell64(index);
	// Whole entries up to the end make the last entry_start equal to the file size. Ten stray
	// bytes after the second entry leave it ten short, and the index is refused.
	if (position == size && !entry_past_blob)
		return IndexReadResult::Ok;

	Console.Error("Failed to read entry from '%s', corrupt file?", index_name);
	entries->clear();
	return IndexReadResult::Corrupt;
}

// Opens the files and fills the index. False tells Open to build new files; by then both handles
// are closed and the index is empty, so CreateNewShaderCache can delete and reopen the same paths.
bool VKShaderCache::ReadExistingShaderCache(const std::string& index_filename, const std::string& blob_filename)
{
	m_index_file = std::fopen(index_filename.c_str(), "r+b");
	if (!m_index_file)
	{
		// Another process holds the files: work without them.
		if (errno == EACCES)
		{
			Console.WriteLn("Failed to open shader cache index with EACCES, are you running two instances?");
			// Success is reported so that Open does not delete and replace the files. Both handles
			// stay null, so this run compiles what it needs and stores nothing.
			return true;
		}
		return false;
	}

	const auto open_blob = [this, &blob_filename]() -> std::optional<u64>
	{
		// In append mode each write lands at the end of the file, wherever the last read left the
		// position.
		m_blob_file = std::fopen(blob_filename.c_str(), "a+b");
		if (!m_blob_file)
		{
			Console.Error("Blob file '%s' is missing", blob_filename.c_str());
			return std::nullopt;
		}
		// Each read and write is one whole blob: a buffer would only hold stale words.
		std::setvbuf(m_blob_file, nullptr, _IONBF, 0);
		FileSystem::FSeek64(m_blob_file, 0, SEEK_END);
		// A failed position query counts as an empty blob, so entries fail the range check; a
		// negative value cast to u64 would let them pass.
		return static_cast<u64>(std::max<s64>(FileSystem::FTell64(m_blob_file), 0));
	};
	if (ReadIndex(m_index_file, open_blob, DeviceHeader(), &m_index, index_filename.c_str()) == IndexReadResult::Ok)
	{
		Console.WriteLn("Read %zu entries from '%s'", m_index.size(), index_filename.c_str());
		return true;
	}

	m_index.clear();
	if (m_blob_file)
	{
		std::fclose(m_blob_file);
		m_blob_file = nullptr;
	}
	std::fclose(m_index_file);
	m_index_file = nullptr;
	return false;
}

// Starts both files anew. They must be replaced together, because entries of an old index would
// point at the wrong words in a new blob.
bool VKShaderCache::CreateNewShaderCache(const std::string& index_filename, const std::string& blob_filename)
{
	if (FileSystem::FileExists(index_filename.c_str()))
	{
		Console.Warning("Removing existing index file '%s'", index_filename.c_str());
		FileSystem::DeleteFilePath(index_filename.c_str());
	}
	if (FileSystem::FileExists(blob_filename.c_str()))
	{
		Console.Warning("Removing existing blob file '%s'", blob_filename.c_str());
		FileSystem::DeleteFilePath(blob_filename.c_str());
	}

	// Writing is enough here, since lookups are answered from the map in memory.
	m_index_file = std::fopen(index_filename.c_str(), "wb");
	if (!m_index_file)
	{
		Console.Error("Failed to open index file '%s' for writing", index_filename.c_str());
		return false;
	}

	const u32 file_version = SHADER_CACHE_VERSION;
	const VK_PIPELINE_CACHE_HEADER header = DeviceHeader();
	// Flushed at once, so that if the process dies soon after, the file is already a valid index
	// without entries.
	bool ok = std::fwrite(&file_version, sizeof(file_version), 1, m_index_file) == 1 &&
		std::fwrite(&header, sizeof(header), 1, m_index_file) == 1 && std::fflush(m_index_file) == 0;
	if (!ok)
	{
		Console.Error("Failed to write header to index file '%s'", index_filename.c_str());
	}
	else
	{
		// Opened for reading too, because GetShaderSPV reads stored shaders back through this
		// handle.
		m_blob_file = std::fopen(blob_filename.c_str(), "w+b");
		if (!m_blob_file)
		{
			Console.Error("Failed to open blob file '%s' for writing", blob_filename.c_str());
			ok = false;
		}
		else
		{
			std::setvbuf(m_blob_file, nullptr, _IONBF, 0);
		}
	}

	if (!ok)
	{
		// An index without its blob is of no use, so it is removed and the cache goes on without
		// files.
		std::fclose(m_index_file);
		m_index_file = nullptr;
		FileSystem::DeleteFilePath(index_filename.c_str());
		return false;
	}
	return true;
}

void VKShaderCache::CloseShaderCache()
{
	if (m_index_file)
	{
		std::fclose(m_index_file);
		m_index_file = nullptr;
	}
	if (m_blob_file)
	{
		std::fclose(m_blob_file);
		m_blob_file = nullptr;
	}
}

// Hands the saved data to the driver, after the checks on size and header have kept out data from
// another GPU or driver. On false Open calls CreateNewPipelineCache, which deletes the file.
bool VKShaderCache::ReadExistingPipelineCache()
{
	const std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(m_pipeline_cache_filename.c_str());
	if (!data.has_value())
		return false;

	if (data->size() < sizeof(VK_PIPELINE_CACHE_HEADER))
	{
		Console.Error("Pipeline cache at '%s' is too small", m_pipeline_cache_filename.c_str());
		return false;
	}

	VK_PIPELINE_CACHE_HEADER header;
	std::memcpy(&header, data->data(), sizeof(header));
	if (!ValidatePipelineCacheHeader(header))
		return false;

	VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
	ci.initialDataSize = data->size();
	ci.pInitialData = data->data();
	const VkResult res = vkCreatePipelineCache(Device()->GetDevice(), &ci, nullptr, &m_pipeline_cache);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("ReadExistingPipelineCache", res, "vkCreatePipelineCache() failed: ");
		m_pipeline_cache = VK_NULL_HANDLE;
		return false;
	}
	// The driver holds what the file holds, so there is nothing to write until a caller marks the
	// cache as changed.
	m_pipeline_cache_dirty = false;
	return true;
}

bool VKShaderCache::CreateNewPipelineCache()
{
	if (!m_pipeline_cache_filename.empty() && FileSystem::FileExists(m_pipeline_cache_filename.c_str()))
	{
		Console.Warning("Removing existing pipeline cache '%s'", m_pipeline_cache_filename.c_str());
		FileSystem::DeleteFilePath(m_pipeline_cache_filename.c_str());
	}

	const VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
	const VkResult res = vkCreatePipelineCache(Device()->GetDevice(), &ci, nullptr, &m_pipeline_cache);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateNewPipelineCache", res, "vkCreatePipelineCache() failed: ");
		m_pipeline_cache = VK_NULL_HANDLE;
		return false;
	}
	// Marked as changed so that the next flush writes a file even if no pipeline has been added.
	m_pipeline_cache_dirty = true;
	return true;
}

// False means either a failure or nothing to write. After a failure the dirty flag stays set, so a
// later flush tries again.
bool VKShaderCache::FlushPipelineCache()
{
	if (m_pipeline_cache == VK_NULL_HANDLE || !m_pipeline_cache_dirty || m_pipeline_cache_filename.empty())
		return false;

	const VkDevice device = Device()->GetDevice();
	size_t data_size = 0;
	// This call asks for the size alone. The second one may return fewer bytes, hence the resize
	// after it; if the cache grew in between, Vulkan answers VK_INCOMPLETE, which counts as a
	// failure here.
	VkResult res = vkGetPipelineCacheData(device, m_pipeline_cache, &data_size, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("FlushPipelineCache", res, "vkGetPipelineCacheData() failed: ");
		return false;
	}

	std::vector<u8> data(data_size);
	res = vkGetPipelineCacheData(device, m_pipeline_cache, &data_size, data.data());
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("FlushPipelineCache", res, "vkGetPipelineCacheData() (2) failed: ");
		return false;
	}
	data.resize(data_size);

	// The same bytes need no write; new contents of the old size do.
	const std::optional<std::vector<u8>> existing = FileSystem::ReadBinaryFile(m_pipeline_cache_filename.c_str());
	if (existing.has_value() && *existing == data)
	{
		Console.WriteLn("Skipping updating pipeline cache '%s' due to no changes.", m_pipeline_cache_filename.c_str());
		m_pipeline_cache_dirty = false;
		return true;
	}

	// Written beside the old file and renamed over it, so that a crash leaves one whole file or the other.
	Console.WriteLn("Writing %zu bytes to '%s'", data.size(), m_pipeline_cache_filename.c_str());
	const std::string temp_filename = m_pipeline_cache_filename + ".tmp";
	if (!FileSystem::WriteBinaryFile(temp_filename.c_str(), data.data(), data.size()) ||
		!FileSystem::RenamePath(temp_filename.c_str(), m_pipeline_cache_filename.c_str()))
	{
		// No partial temporary file may stay behind; the file under the real name has not been
		// touched.
		FileSystem::DeleteFilePath(temp_filename.c_str());
		Console.Error("Failed to write pipeline cache to '%s'", m_pipeline_cache_filename.c_str());
		return false;
	}
	m_pipeline_cache_dirty = false;
	return true;
}

// Pass true when the handle is about to be used to create pipelines. False does not take back an
// earlier mark; a completed flush does.
VkPipelineCache VKShaderCache::GetPipelineCache(bool set_dirty)
{
	if (m_pipeline_cache == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;
	m_pipeline_cache_dirty |= set_dirty;
	return m_pipeline_cache;
}

// Compiles GLSL into SPIR-V words, or logs the error, dumps the source and returns nothing. The
// stage goes to the compiler unchanged, so the values of ShaderType must be the compiler's own
// stage numbers.
VKShaderCache::OptionalSPIRVCodeVector VKShaderCache::CompileShaderToSPV(u32 stage, std::string_view source, bool debug)
{
	if (!dyn_shaderc::Open())
		return std::nullopt;

	GSShaderCompileIndicator::CompileTimer timer;

	const dyn_shaderc::shaderc_compile_options_t options = dyn_shaderc::shaderc_compile_options_initialize();
	pxAssertRel(options, "shaderc_compile_options_initialize() failed");

	dyn_shaderc::shaderc_compile_options_set_source_language(options, SHADERC_GLSL);
	dyn_shaderc::shaderc_compile_options_set_target_env(options, SHADERC_TARGET_VULKAN, 0);
	if (debug)
	{
		dyn_shaderc::shaderc_compile_options_set_generate_debug_info(options);
		dyn_shaderc::shaderc_compile_options_set_optimization_level(options, OPTIMIZATION_ZERO);
	}
	else
	{
		dyn_shaderc::shaderc_compile_options_set_optimization_level(options, OPTIMIZATION_PERFORMANCE);
	}

	const dyn_shaderc::shaderc_compilation_result_t result = dyn_shaderc::shaderc_compile_into_spv(
		dyn_shaderc::s_compiler, source.data(), source.length(), static_cast<int>(stage), "source", "main", options);

	// A null result is given the code that the status table names for it, so both kinds of failure
	// share one error path.
	const int status = result ? dyn_shaderc::shaderc_result_get_compilation_status(result) : 4;
	OptionalSPIRVCodeVector spv;
	if (status == 0)
	{
		if (dyn_shaderc::shaderc_result_get_num_warnings(result) != 0)
		{
			Console.Warning("%s",
				fmt::format("Shader compiled with warnings:\n{}", dyn_shaderc::shaderc_result_get_error_message(result)).c_str());
		}
		const size_t length = dyn_shaderc::shaderc_result_get_length(result);
		// The length is in bytes and SPIR-V consists of 32-bit words: 1024 bytes become 256 words.
		// They are copied because the bytes belong to the result, which is released below.
		SPIRVCodeVector words(length / sizeof(u32));
		std::memcpy(words.data(), dyn_shaderc::shaderc_result_get_bytes(result), words.size() * sizeof(u32));
		spv = std::move(words);
	}
	else
	{
		const std::string message = result ? dyn_shaderc::shaderc_result_get_error_message(result) : "null result object";
		Console.Error(
			"%s", fmt::format("Failed to compile shader to SPIR-V: {}\n{}", CompilationStatusName(status), message).c_str());

		// Counting starts at 1 in each process, so a run overwrites dumps that an earlier one left
		// under the same numbers.
		const u32 number = ++s_bad_shader_count;
		const std::string filename = Path::Combine(EmuFolders::Logs, fmt::format("wexlo_bad_shader_{}.txt", number));
		if (FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(filename.c_str(), "wb"))
		{
			static constexpr char separator[] = "\n\n**** ERRORS ****\n";
			std::fwrite(source.data(), source.length(), 1, fp.get());
			// One less than the array, to keep the terminating zero out of the file.
			std::fwrite(separator, sizeof(separator) - 1, 1, fp.get());
			std::fwrite(message.data(), message.length(), 1, fp.get());
		}
	}

	if (result)
		dyn_shaderc::shaderc_result_release(result);
	dyn_shaderc::shaderc_compile_options_release(options);
	return spv;
}

// Compiles a source that the index lacks and stores it when the files are open. A failed store
// does not fail the call: the words are returned all the same, and the source is compiled again
// when next asked for.
VKShaderCache::OptionalSPIRVCodeVector VKShaderCache::CompileAndAddShaderSPV(const CacheIndexKey& key, std::string_view source)
{
	OptionalSPIRVCodeVector spv = CompileShaderToSPV(key.shader_type, source, GSConfig.UseDebugDevice);
	if (!spv.has_value())
		return std::nullopt;

	if (!m_blob_file || FileSystem::FSeek64(m_blob_file, 0, SEEK_END) != 0)
		return spv;

	const s64 offset = FileSystem::FTell64(m_blob_file);
	// The index keeps a blob's place in 32 bits: a shader that would end past 4 GiB is used but not
	// stored, rather than filed under an offset that wrapped round to another shader's words.
	if (offset >= 0 && static_cast<u64>(offset) + static_cast<u64>(spv->size()) * sizeof(u32) > (u64{1} << 32))
	{
		// A shader may end exactly at the limit: at offset 4294966272, 256 words still fit and 257
		// do not.
		Console.Warning("Shader cache blob is full (4 GiB), not storing the shader");
		return spv;
	}
	const IndexFileEntry entry{key.source_hash_low, key.source_hash_high, key.source_length, key.shader_type,
		static_cast<u32>(offset), static_cast<u32>(spv->size())};
	// The words are written and flushed before the entry that points to them. If the process dies
	// in between, the blob has unused words at its end, which is harmless, and no entry points at
	// missing data.
	if (offset < 0 || std::fwrite(spv->data(), sizeof(u32), spv->size(), m_blob_file) != spv->size() ||
		std::fflush(m_blob_file) != 0 || !m_index_file || std::fwrite(&entry, sizeof(entry), 1, m_index_file) != 1 ||
		std::fflush(m_index_file) != 0)
	{
		Console.Error("Failed to write shader blob to file");
		return spv;
	}

	// Added last, so the map names only shaders whose words and entry have both been written.
	m_index.emplace(key, CacheIndexData{entry.file_offset, entry.blob_size});
	return spv;
}

// Serves a known source from the blob file and compiles an unknown one. The index holds just place
// and size, so each hit reads the words from disk again.
VKShaderCache::OptionalSPIRVCodeVector VKShaderCache::GetShaderSPV(ShaderType type, std::string_view source)
{
	const CacheIndexKey key = GetCacheKey(type, source);
	const auto it = m_index.find(key);
	if (it == m_index.end())
		return CompileAndAddShaderSPV(key, source);

	SPIRVCodeVector spv(it->second.blob_size);
	if (!m_blob_file || FileSystem::FSeek64(m_blob_file, it->second.file_offset, SEEK_SET) != 0 ||
		std::fread(spv.data(), sizeof(u32), it->second.blob_size, m_blob_file) != it->second.blob_size)
	{
		Console.Error("Read blob from file failed, recompiling");
		// Compiled without storing, because the key already has an entry and emplace would not
		// replace it.
		return CompileShaderToSPV(static_cast<u32>(type), source, GSConfig.UseDebugDevice);
	}
	return spv;
}

// Makes a new module on each call and keeps no record of it, so destroying it is up to the caller.
// A null handle means that compiling or module creation failed, and the reason has been logged.
VkShaderModule VKShaderCache::GetShaderModule(ShaderType type, std::string_view source)
{
	const OptionalSPIRVCodeVector spv = GetShaderSPV(type, source);
	if (!spv.has_value())
		return VK_NULL_HANDLE;

	VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
	// Vulkan takes the size in bytes although pCode points at words.
	ci.codeSize = spv->size() * sizeof(u32);
	ci.pCode = spv->data();
	VkShaderModule module = VK_NULL_HANDLE;
	const VkResult res = vkCreateShaderModule(Device()->GetDevice(), &ci, nullptr, &module);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("GetShaderModule", res, "vkCreateShaderModule() failed: ");
		return VK_NULL_HANDLE;
	}
	return module;
}

// This and the two getters below differ in the stage alone. The stage is part of the key, so one
// source used for two stages is compiled and stored twice.
VkShaderModule VKShaderCache::GetVertexShader(std::string_view source)
{
	return GetShaderModule(ShaderType::Vertex, source);
}

VkShaderModule VKShaderCache::GetFragmentShader(std::string_view source)
{
	return GetShaderModule(ShaderType::Fragment, source);
}

VkShaderModule VKShaderCache::GetComputeShader(std::string_view source)
{
	return GetShaderModule(ShaderType::Compute, source);
}
