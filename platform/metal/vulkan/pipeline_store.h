// What outlives a run of the program for a device's pipelines: the driver's pipeline cache and the
// functions' specialised SPIR-V, in one file of the device user's cache folder, and the specialiser
// that makes that SPIR-V.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include "common/Fnv1a.h"

namespace jxo::mtl {

// The module with every specialisation constant made a plain constant, its SpecId decoration
// dropped: `values`' bits where it names the constant's id (a boolean is true when they are not 0),
// else its default; and each constant operation on 32-bit scalars (integer arithmetic, comparisons,
// logic, a select) made the constant it gives, under the same id. `*whole` tells whether no
// specialisation constant is left (a composite or another operation stays for the optimiser).
// Nothing when the words are not a module or a constant is not a 32-bit scalar.
std::optional<std::vector<uint32_t>> fixConstants(const std::vector<uint32_t>& words,
                                                  const std::unordered_map<uint32_t, uint32_t>& values, bool* whole,
                                                  std::string* error);

// A function's SPIR-V with its specialisation constants fixed at `spec`'s values (the others at
// their defaults) and the code that the values leave unreachable taken out. The driver compiles it
// many times faster than the whole module with constants, to the same program. Nothing when the
// optimiser refuses the module.
std::optional<std::vector<uint32_t>> specialiseSpirv(const std::vector<uint32_t>& words,
                                                     const VkSpecializationInfo& spec, std::string* error);

// A 64-bit FNV-1a digest of bytes, chained from `seed`.
uint64_t digestBytes(const void* data, size_t size, uint64_t seed = Fnv1a::kOffset64);

// What a render pipeline's first draw of a run had bound beside the pipeline, as far as the driver
// compiles a variant of the pipeline for it (formats, texture shapes, sampler and depth-stencil
// states): the next run draws once with the like when it makes the pipeline, off the thread that
// will draw with it, so that the driver has the variant before the first real draw asks for it.
// Plain bytes, compared and kept whole (every byte is set, padding included).
struct FirstDraw {
    struct Texture {
        uint32_t format; // MTLPixelFormat; 0: the slot was empty
        uint16_t width, height;
        uint16_t levels, usage;
    };
    struct Sampler {
        uint32_t present;
        uint32_t magFilter, minFilter, mipmapMode, addressU, addressV, addressW, anisotropy;
        float minLod, maxLod, maxAnisotropy;
    };
    struct Stencil {
        uint32_t compare, fail, depthFail, pass, readMask, writeMask;
    };
    uint32_t primitive; // MTLPrimitiveType
    uint32_t hasDepth, hasStencil, depthWrite, depthCompare, stencilEnabled;
    Stencil front, back;
    Texture textures[8];
    Sampler samplers[8];
};

// The file's contents in memory. The file holds a header naming the driver (vendor, device and driver
// version, the pipeline cache's UUID) and the shader set (a library's digest), then the driver's
// pipeline cache, the specialised modules by key, and the device user's notes; a digest of all that
// follows the header, so a damaged file is told from a whole one.
struct PipelineStore {
    std::mutex mutex;
    std::string path;       // empty: nothing is read or written
    uint64_t shaderSet = 0; // the digest of the library whose functions are kept
    std::unordered_map<uint64_t, std::vector<uint32_t>> modules;
    std::vector<uint8_t> notes;
    // By pipeline (the digest of what its driver pipeline is made from).
    std::unordered_map<uint64_t, FirstDraw> firstDraws;
    bool dirty = false;

    // The header's driver fields for `properties`.
    struct Driver {
        uint32_t vendor = 0, device = 0, version = 0;
        uint8_t uuid[VK_UUID_SIZE] = {};
    };
    static Driver driverOf(const VkPhysicalDeviceProperties& properties);

    // Reads `file`'s bytes into the store and the driver's cache into `driverCache`; false with the
    // reason when the bytes are damaged or belong to another driver or shader set.
    bool parse(const std::vector<uint8_t>& file, const Driver& driver, std::vector<uint8_t>* driverCache,
               std::string* why);
    // The file's bytes for the driver's cache `driverCache`.
    std::vector<uint8_t> serialise(const Driver& driver, const std::vector<uint8_t>& driverCache) const;
};

} // namespace jxo::mtl
