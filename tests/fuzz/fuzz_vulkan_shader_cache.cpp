// The Vulkan shader cache's index and blob files against a device's header: the input is a 4-byte
// index length, the index bytes, then the blob bytes. They load or are refused (each refusal logs
// its line); every entry loaded lies inside the blob, and its words read back whole from there.
#include "fuzz_target.h"

#include "wexlo/GS/Renderers/Vulkan/VKShaderCache.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::uint32_t index_length;
    std::memcpy(&index_length, data, 4);
    if (index_length > size - 4)
        index_length = static_cast<std::uint32_t>(size - 4);
    const std::uint8_t* const index_bytes = data + 4;
    const std::uint8_t* const blob_bytes = index_bytes + index_length;
    const std::size_t blob_length = size - 4 - index_length;

    // The header the seeds are written for: another one is refused, as another GPU's would be.
    VK_PIPELINE_CACHE_HEADER device{};
    device.header_length = 32;
    device.header_version = 1;
    device.vendor_id = 0x10005;
    device.device_id = 0;
    for (unsigned i = 0; i < VK_UUID_SIZE; i++)
        device.uuid[i] = static_cast<std::uint8_t>(i);

    std::FILE* index = tmpfile();
    std::FILE* blob = tmpfile();
    if (!index || !blob)
        quorel::fuzz::broken("vulkan shader cache: no temporary files");
    if (index_length)
        std::fwrite(index_bytes, 1, index_length, index);
    if (blob_length)
        std::fwrite(blob_bytes, 1, blob_length, blob);
    std::rewind(index);

    VKShaderCache::IndexMap entries;
    const VKShaderCache::IndexReadResult result = VKShaderCache::ReadIndex(
        index, [blob_length]() -> std::optional<u64> { return blob_length; }, device, &entries, "fuzz.idx");
    if (result != VKShaderCache::IndexReadResult::Ok && !entries.empty())
        quorel::fuzz::broken("vulkan shader cache: a refused index kept entries");
    for (const auto& [key, entry] : entries) {
        if (static_cast<u64>(entry.file_offset) + static_cast<u64>(entry.blob_size) * 4 > blob_length)
            quorel::fuzz::broken("vulkan shader cache: an entry outside the blob");
        std::vector<u32> words(entry.blob_size);
        if (std::fseek(blob, static_cast<long>(entry.file_offset), SEEK_SET) != 0
            || std::fread(words.data(), 4, words.size(), blob) != words.size())
            quorel::fuzz::broken("vulkan shader cache: an entry's words did not read back");
    }
    std::fclose(index);
    std::fclose(blob);
    return 0;
}
