// The Vulkan device's GLSL compiled to SPIR-V at run time, kept across runs in an index and a blob
// file keyed by the source's MD5 digest, and the Vulkan pipeline cache that every pipeline creation
// passes to the driver, loaded at start and written back at the end. One process-wide instance, made
// and destroyed by the device.
#pragma once

#include "VKLoader.h"

#include "common/Types.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The version-one header Vulkan puts at the start of pipeline cache data.
struct VK_PIPELINE_CACHE_HEADER
{
	u32 header_length;
	u32 header_version;
	u32 vendor_id;
	u32 device_id;
	u8 uuid[VK_UUID_SIZE];
};
static_assert(sizeof(VK_PIPELINE_CACHE_HEADER) == 32);

class VKShaderCache
{
public:
	// Shader types of the index.
	enum class ShaderType : u32
	{
		Vertex = 0,
		Fragment = 1,
		Compute = 2,
	};

	struct CacheIndexKey
	{
		u64 source_hash_low;
		u64 source_hash_high;
		u32 source_length;
		u32 shader_type;

		bool operator==(const CacheIndexKey& key) const;
	};
	static_assert(sizeof(CacheIndexKey) == 24);

	struct CacheIndexData
	{
		u32 file_offset;
		u32 blob_size; // in words
	};

	struct CacheIndexEntryHasher
	{
		size_t operator()(const CacheIndexKey& e) const noexcept;
	};

	using SPIRVCodeVector = std::vector<u32>;
	using OptionalSPIRVCodeVector = std::optional<SPIRVCodeVector>;

	static constexpr u32 SHADER_CACHE_VERSION = 109;

	~VKShaderCache();

	static void Create();
	static void Destroy();

	// Pipeline creators pass true: every creation may add data.
	VkPipelineCache GetPipelineCache(bool set_dirty = true);

	OptionalSPIRVCodeVector GetShaderSPV(ShaderType type, std::string_view source);
	// The caller owns the module.
	VkShaderModule GetVertexShader(std::string_view source);
	VkShaderModule GetFragmentShader(std::string_view source);
	VkShaderModule GetComputeShader(std::string_view source);

	static OptionalSPIRVCodeVector CompileShaderToSPV(u32 stage, std::string_view source, bool debug);
	// The header the device writes and accepts: its vendor, device and pipeline cache UUID.
	static VK_PIPELINE_CACHE_HEADER DeviceHeader();
	static bool ValidatePipelineCacheHeader(const VK_PIPELINE_CACHE_HEADER& header);
	static bool ValidatePipelineCacheHeader(const VK_PIPELINE_CACHE_HEADER& header, const VK_PIPELINE_CACHE_HEADER& device);

	using IndexMap = std::unordered_map<CacheIndexKey, CacheIndexData, CacheIndexEntryHasher>;
	enum class IndexReadResult
	{
		Ok,
		BadVersion,
		BadHeader,
		BlobMissing,
		Corrupt,
	};
	// The entries of an index file read from its start, each within the blob whose size `open_blob`
	// gives once the header has passed (nothing: the blob is missing); the refusals are logged with
	// `index_name`. Left at the file's end when Ok.
	static IndexReadResult ReadIndex(std::FILE* index, const std::function<std::optional<u64>()>& open_blob,
		const VK_PIPELINE_CACHE_HEADER& expected, IndexMap* entries, const char* index_name);

	// For tests: what the index holds.
	size_t GetIndexSize() const { return m_index.size(); }
	const std::string& GetPipelineCacheFilename() const { return m_pipeline_cache_filename; }

private:
	VKShaderCache();

	static std::string GetShaderCacheBaseFileName(bool debug);
	static std::string GetPipelineCacheBaseFileName(bool debug);
	static CacheIndexKey GetCacheKey(ShaderType type, std::string_view source);

	void Open();
	bool ReadExistingShaderCache(const std::string& index_filename, const std::string& blob_filename);
	bool CreateNewShaderCache(const std::string& index_filename, const std::string& blob_filename);
	bool ReadExistingPipelineCache();
	bool CreateNewPipelineCache();
	bool FlushPipelineCache();
	VkShaderModule GetShaderModule(ShaderType type, std::string_view source);
	OptionalSPIRVCodeVector CompileAndAddShaderSPV(const CacheIndexKey& key, std::string_view source);
	void CloseShaderCache();

	std::FILE* m_index_file = nullptr;
	std::FILE* m_blob_file = nullptr;
	std::string m_pipeline_cache_filename;
	IndexMap m_index;
	VkPipelineCache m_pipeline_cache = VK_NULL_HANDLE;
	bool m_pipeline_cache_dirty = false;
};

extern std::unique_ptr<VKShaderCache> g_vulkan_shader_cache;
