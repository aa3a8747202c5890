// The shader library file of the Metal stand-in ("JXOMTLB1"): a header, a table of functions (name,
// stage, SPIR-V range, features, bindings, constants, workgroup size) and the SPIR-V modules. The
// packer writes it from modules it reflects; the device reads it back, checking every field.
//
// Layout, little-endian, every offset from the start of the file and 4-byte aligned:
//   header (32 bytes): "JXOMTLB1", u32 version (1), u32 function count, u32 table offset,
//                      u32 file size, u32 0, u32 0
//   table: one 64-byte entry per function: u32 name offset, u32 name length, u32 stage,
//          u32 SPIR-V offset, u32 SPIR-V size, u32 features, u32 workgroup x, y, z,
//          u32 binding count, u32 bindings offset, u32 constant count, u32 constants offset, 3 x u32 0
//   bindings: (u32 binding, u32 kind) pairs; constants: (u32 id, u32 kind) pairs; names; modules
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jxo::mtl::lib {

constexpr char kMagic[8] = {'J', 'X', 'O', 'M', 'T', 'L', 'B', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kEntrySize = 64;
// Binding numbers of the stand-in's one descriptor set run below this.
constexpr uint32_t kMaxBinding = 40;
// Constant ids run below this: the device's function constants (up to 71) and the stand-in's own.
constexpr uint32_t kMaxConstantId = 80;
// The stand-in's own constant: a fragment function that declares it (a 32-bit unsigned integer) gets
// the bits colour attachment 0 holds of an unsigned integer output (0xFFFF for R16Uint, 0xFF for
// R8Uint, all others all ones), so that it can keep the low bits of what it writes as Metal's narrow
// integer attachments do, where Vulkan leaves such a value to the driver.
constexpr uint32_t kColorIntegerMaskConstant = 79;

enum class Stage : uint32_t { Vertex = 1, Fragment = 2, Kernel = 3 };

enum class BindingKind : uint32_t {
    StorageBuffer = 1,
    UniformBuffer = 2,
    SampledImage = 3,
    CombinedImageSampler = 4,
    Sampler = 5,
    StorageImage = 6,
};

enum class ConstantKind : uint32_t { Bool = 1, UInt = 2, Int = 3, Float = 4 };

// Feature bits: what a module needs of the device.
constexpr uint32_t kFeaturePrimitiveId = 1; // the fragment stage reads the primitive id

struct Binding {
    uint32_t binding;
    BindingKind kind;
};
struct Constant {
    uint32_t id;
    ConstantKind kind;
};

struct Function {
    std::string name;
    Stage stage = Stage::Vertex;
    uint32_t features = 0;
    uint32_t workgroup[3] = {1, 1, 1};
    std::vector<Binding> bindings;
    std::vector<Constant> constants;
    std::vector<uint32_t> spirv;
};

// What a module declares: its stage, descriptor bindings (set 0 only), specialisation constants,
// workgroup size and features. Null with `error` set when the words are not a module this format
// can carry (not SPIR-V, no or several entry points, a set other than 0, a binding out of range).
std::optional<Function> reflect(const std::vector<uint32_t>& spirv, std::string* error);

std::vector<uint8_t> write(const std::vector<Function>& functions);

// Every field checked: null with `error` naming the first fault.
std::optional<std::vector<Function>> read(const std::vector<uint8_t>& file, std::string* error);

} // namespace jxo::mtl::lib
