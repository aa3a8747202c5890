// The pipeline file's format and the SPIR-V specialiser.
#include "pipeline_store.h"
#include "common/Fnv1a.h"

#include <spirv-tools/optimizer.hpp>

#include <cstring>

namespace jxo::mtl {
namespace {

constexpr char kMagic[8] = {'J', 'X', 'O', 'M', 'T', 'L', 'P', 'C'};
constexpr uint32_t kFormat = 1;
// Header: magic, format, vendor, device, driver version, cache UUID, shader set, payload size and
// payload digest.
constexpr size_t kHeader = 8 + 4 * 4 + VK_UUID_SIZE + 8 + 8 + 8;

class Writer {
public:
    void u32(uint32_t v) { bytes(&v, 4); }
    void u64(uint64_t v) { bytes(&v, 8); }
    void bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    std::vector<uint8_t> out;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_left(n) {}
    bool u32(uint32_t* v) { return bytes(v, 4); }
    bool u64(uint64_t* v) { return bytes(v, 8); }
    bool bytes(void* out, size_t n)
    {
        if (n > m_left)
            return false;
        std::memcpy(out, m_p, n);
        m_p += n;
        m_left -= n;
        return true;
    }
    size_t left() const { return m_left; }
    bool done() const { return m_left == 0; }

private:
    const uint8_t* m_p;
    size_t m_left;
};

} // namespace

uint64_t digestBytes(const void* data, size_t size, uint64_t seed) { return Fnv1a::Hash64(data, size, seed); }

std::optional<std::vector<uint32_t>> specialiseSpirv(const std::vector<uint32_t>& words,
                                                     const VkSpecializationInfo& spec, std::string* error)
{
    std::unordered_map<uint32_t, std::vector<uint32_t>> values;
    for (uint32_t i = 0; i < spec.mapEntryCount; ++i) {
        const VkSpecializationMapEntry& e = spec.pMapEntries[i];
        if (e.size != 4 || e.offset + 4 > spec.dataSize) {
            *error = "a constant is not 4 bytes";
            return std::nullopt;
        }
        uint32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(spec.pData) + e.offset, 4);
        values[e.constantID] = {v};
    }
    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
    optimizer.SetMessageConsumer(
        [error](spv_message_level_t level, const char*, const spv_position_t&, const char* message) {
            if (level <= SPV_MSG_ERROR && error->empty())
                *error = message;
        });
    // Only passes that remove what cannot run: the program's arithmetic stays as written.
    optimizer.RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(values));
    optimizer.RegisterPass(spvtools::CreateFreezeSpecConstantValuePass());
    optimizer.RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass());
    optimizer.RegisterPass(spvtools::CreateDeadBranchElimPass());
    optimizer.RegisterPass(spvtools::CreateAggressiveDCEPass());
    optimizer.RegisterPass(spvtools::CreateEliminateDeadFunctionsPass());
    optimizer.RegisterPass(spvtools::CreateBlockMergePass());
    optimizer.RegisterPass(spvtools::CreateDeadVariableEliminationPass());
    optimizer.RegisterPass(spvtools::CreateEliminateDeadConstantPass());
    std::vector<uint32_t> out;
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);
    if (!optimizer.Run(words.data(), words.size(), &out, options) || out.empty()) {
        if (error->empty())
            *error = "the optimiser refused the module";
        return std::nullopt;
    }
    return out;
}

PipelineStore::Driver PipelineStore::driverOf(const VkPhysicalDeviceProperties& properties)
{
    Driver d;
    d.vendor = properties.vendorID;
    d.device = properties.deviceID;
    d.version = properties.driverVersion;
    std::memcpy(d.uuid, properties.pipelineCacheUUID, VK_UUID_SIZE);
    return d;
}

bool PipelineStore::parse(const std::vector<uint8_t>& file, const Driver& driver, std::vector<uint8_t>* driverCache,
                          std::string* why)
{
    Reader header(file.data(), file.size());
    char magic[8];
    uint32_t format = 0;
    Driver got;
    uint64_t set = 0, size = 0, digest = 0;
    if (!header.bytes(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 || !header.u32(&format) || format != kFormat
        || !header.u32(&got.vendor) || !header.u32(&got.device) || !header.u32(&got.version)
        || !header.bytes(got.uuid, VK_UUID_SIZE) || !header.u64(&set) || !header.u64(&size) || !header.u64(&digest)) {
        *why = "it is not a pipeline file of this version";
        return false;
    }
    if (size != header.left() || digestBytes(file.data() + kHeader, file.size() - kHeader) != digest) {
        *why = "it is damaged";
        return false;
    }
    if (got.vendor != driver.vendor || got.device != driver.device || got.version != driver.version
        || std::memcmp(got.uuid, driver.uuid, VK_UUID_SIZE) != 0) {
        *why = "it is of another driver";
        return false;
    }
    if (set != shaderSet) {
        *why = "it is of another shader set";
        return false;
    }
    Reader body(file.data() + kHeader, file.size() - kHeader);
    uint64_t cacheBytes = 0, count = 0, noteBytes = 0;
    if (!body.u64(&cacheBytes) || cacheBytes > body.left()) {
        *why = "it is damaged";
        return false;
    }
    std::vector<uint8_t> cache(cacheBytes);
    body.bytes(cache.data(), cache.size());
    std::unordered_map<uint64_t, std::vector<uint32_t>> read;
    if (!body.u64(&count) || count > body.left() / 12) {
        *why = "it is damaged";
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t key = 0, n = 0;
        if (!body.u64(&key) || !body.u64(&n) || n == 0 || n > body.left() / 4) {
            *why = "it is damaged";
            return false;
        }
        std::vector<uint32_t> words(n);
        body.bytes(words.data(), n * 4);
        read[key] = std::move(words);
    }
    if (!body.u64(&noteBytes) || noteBytes != body.left()) {
        *why = "it is damaged";
        return false;
    }
    std::vector<uint8_t> readNotes(noteBytes);
    body.bytes(readNotes.data(), readNotes.size());
    modules = std::move(read);
    notes = std::move(readNotes);
    *driverCache = std::move(cache);
    return true;
}

std::vector<uint8_t> PipelineStore::serialise(const Driver& driver, const std::vector<uint8_t>& driverCache) const
{
    Writer body;
    body.u64(driverCache.size());
    body.bytes(driverCache.data(), driverCache.size());
    body.u64(modules.size());
    for (const auto& [key, words] : modules) {
        body.u64(key);
        body.u64(words.size());
        body.bytes(words.data(), words.size() * 4);
    }
    body.u64(notes.size());
    body.bytes(notes.data(), notes.size());
    Writer file;
    file.bytes(kMagic, 8);
    file.u32(kFormat);
    file.u32(driver.vendor);
    file.u32(driver.device);
    file.u32(driver.version);
    file.bytes(driver.uuid, VK_UUID_SIZE);
    file.u64(shaderSet);
    file.u64(body.out.size());
    file.u64(digestBytes(body.out.data(), body.out.size()));
    file.bytes(body.out.data(), body.out.size());
    return file.out;
}

} // namespace jxo::mtl
