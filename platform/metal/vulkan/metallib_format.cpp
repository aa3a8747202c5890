/*
 * Turns SPIR-V modules into the entries of a shader library, and converts such a library to and
 * from its bytes. reflect walks the instruction stream once, gathering types, decorations and
 * variables by id, and classifies constants and bindings only afterwards. It leaves the name
 * empty, so the caller has to set one before write lays the functions out. read takes the same
 * layout and gives the functions back, or stops at the first field that breaks a rule. Both sides
 * must agree on the offsets, the order of entry fields and the rising binding numbers.
 */
#include "metallib_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace jxo::mtl::lib {
namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;

enum : uint32_t {
    OpCapability = 17,
    OpEntryPoint = 15,
    OpExecutionMode = 16,
    OpTypeBool = 20,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpTypeImage = 25,
    OpTypeSampler = 26,
    OpTypeSampledImage = 27,
    OpTypeArray = 28,
    OpTypeRuntimeArray = 29,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpSpecConstantTrue = 48,
    OpSpecConstantFalse = 49,
    OpSpecConstant = 50,
    OpVariable = 59,
    OpDecorate = 71,
};

// Separate SPIR-V number spaces share this enum: ModeLocalSize and OpCapability are both 17, so a
// value means something only beside the operand it is compared with.
enum : uint32_t {
    DecorationSpecId = 1,
    DecorationBufferBlock = 3,
    DecorationBuiltIn = 11,
    DecorationBinding = 33,
    DecorationDescriptorSet = 34,
    BuiltInPrimitiveId = 7,
    StorageUniformConstant = 0,
    StorageUniform = 2,
    StorageStorageBuffer = 12,
    ModeLocalSize = 17,
};

void put(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

// The memcpy allows any alignment, but nothing checks bounds: the caller must know that at + 4
// lies within the buffer.
uint32_t get(const std::vector<uint8_t>& in, size_t at)
{
    uint32_t v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}

} // namespace

// The loop only records, so the checks after it do not depend on the order of types, decorations
// and variables. The workgroup size is the exception: it is taken only if the entry point it names
// has already been met.
std::optional<Function> reflect(const std::vector<uint32_t>& words, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<Function> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (words.size() < 5 || words[0] != kSpirvMagic)
        return fail("not a SPIR-V module");
    // operands leaves out the result id. For a pointer, operands[0] is therefore the storage class
    // and operands[1] the id of the pointee.
    struct Type {
        uint32_t op = 0;
        std::vector<uint32_t> operands;
    };
    std::map<uint32_t, Type> types;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> decorations; // id -> decoration -> first literal
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> variables;  // id -> (pointer type, storage class)
    std::vector<std::pair<uint32_t, uint32_t>> specConstants;     // (result type, result id)
    Function f;
    int entryPoints = 0;
    uint32_t entryId = 0;
    for (size_t i = 5; i < words.size();) {
        // The first word packs length and opcode: 0x00040015 is a 4-word instruction with opcode
        // 21, OpTypeInt. The length includes that word, so zero is refused, as it would keep the
        // loop in place for ever.
        const uint32_t count = words[i] >> 16, op = words[i] & 0xffff;
        if (count == 0 || i + count > words.size())
            return fail("a SPIR-V instruction runs past the module");
        const uint32_t* w = &words[i + 1];
        const uint32_t n = count - 1;
        switch (op) {
        case OpEntryPoint:
            if (n >= 2) {
                ++entryPoints;
                entryId = w[1];
                // SPIR-V numbers its execution models: 0 is Vertex, 4 Fragment and 5 GLCompute.
                if (w[0] == 0)
                    f.stage = Stage::Vertex;
                else if (w[0] == 4)
                    f.stage = Stage::Fragment;
                else if (w[0] == 5)
                    f.stage = Stage::Kernel;
                else
                    return fail("an entry point of an unsupported stage");
            }
            break;
        case OpExecutionMode:
            if (n >= 5 && w[1] == ModeLocalSize && w[0] == entryId) {
                f.workgroup[0] = w[2];
                f.workgroup[1] = w[3];
                f.workgroup[2] = w[4];
            }
            break;
        case OpDecorate:
            // A decoration without a literal, such as BufferBlock, is stored as 1 so that later
            // lookups find it. If one is repeated on an id, the last literal stays.
            if (n >= 2)
                decorations[w[0]][w[1]] = n >= 3 ? w[2] : 1;
            break;
        case OpTypeBool:
        case OpTypeInt:
        case OpTypeFloat:
        case OpTypeImage:
        case OpTypeSampler:
        case OpTypeSampledImage:
        case OpTypeArray:
        case OpTypeRuntimeArray:
        case OpTypeStruct:
        case OpTypePointer:
            if (n >= 1)
                types[w[0]] = Type{op, std::vector<uint32_t>(w + 1, w + n)};
            break;
        case OpVariable:
            if (n >= 3)
                variables[w[1]] = {w[0], w[2]};
            break;
        case OpSpecConstantTrue:
        case OpSpecConstantFalse:
        case OpSpecConstant:
            if (n >= 2)
                specConstants.emplace_back(w[0], w[1]);
            break;
        default: break;
        }
        i += count;
    }
    if (entryPoints != 1)
        return fail("a module must have exactly one entry point");

    for (const auto& [type, id] : specConstants) {
        auto d = decorations.find(id);
        if (d == decorations.end() || !d->second.count(DecorationSpecId))
            continue;
        const uint32_t specId = d->second.at(DecorationSpecId);
        if (specId >= kMaxConstantId)
            return fail("constant id " + std::to_string(specId) + " is out of range");
        // An integer type holds its width, then its signedness: {32, 0} becomes UInt and {32, 1}
        // Int. An id with no recorded type yields op 0 and ends in the failure below.
        const Type& t = types[type];
        ConstantKind kind;
        if (t.op == OpTypeBool)
            kind = ConstantKind::Bool;
        else if (t.op == OpTypeInt && t.operands.size() >= 2 && t.operands[0] == 32)
            kind = t.operands[1] ? ConstantKind::Int : ConstantKind::UInt;
        else if (t.op == OpTypeFloat && !t.operands.empty() && t.operands[0] == 32)
            kind = ConstantKind::Float;
        else
            return fail("constant " + std::to_string(specId) + " is not a 32-bit scalar");
        f.constants.push_back({specId, kind});
    }

    std::set<uint32_t> seen;
    for (const auto& [id, var] : variables) {
        auto d = decorations.find(id);
        // Built-in variables carry no Binding, so this test must come before the one that skips
        // variables without a binding.
        if (d != decorations.end() && d->second.count(DecorationBuiltIn)
            && d->second.at(DecorationBuiltIn) == BuiltInPrimitiveId && f.stage == Stage::Fragment)
            f.features |= kFeaturePrimitiveId;
        if (d == decorations.end() || !d->second.count(DecorationBinding))
            continue;
        // Without a DescriptorSet decoration the variable counts as set 0. A table entry has no
        // field for the set, so no other can be expressed.
        const uint32_t set = d->second.count(DecorationDescriptorSet) ? d->second.at(DecorationDescriptorSet) : 0;
        const uint32_t binding = d->second.at(DecorationBinding);
        if (set != 0)
            return fail("descriptor set " + std::to_string(set) + " is not set 0");
        if (binding >= kMaxBinding)
            return fail("binding " + std::to_string(binding) + " is out of range");
        const Type& ptr = types[var.first];
        if (ptr.op != OpTypePointer || ptr.operands.size() < 2)
            return fail("a resource variable is not a pointer");
        uint32_t pointee = ptr.operands[1];
        // Peels nested arrays as well, so an array of four images is classed as an image under one
        // binding number, and its length is not recorded. An unknown id has op 0, which ends the
        // loop.
        while (types[pointee].op == OpTypeArray || types[pointee].op == OpTypeRuntimeArray)
            pointee = types[pointee].operands.empty() ? 0 : types[pointee].operands[0];
        const Type& t = types[pointee];
        BindingKind kind;
        if (var.second == StorageStorageBuffer) {
            kind = BindingKind::StorageBuffer;
        } else if (var.second == StorageUniform) {
            // Storage buffers may also sit in the Uniform class, marked by BufferBlock on the
            // struct. That is why the lookup uses the pointee's id and not the variable's.
            auto pd = decorations.find(pointee);
            kind = pd != decorations.end() && pd->second.count(DecorationBufferBlock) ? BindingKind::StorageBuffer
                                                                                      : BindingKind::UniformBuffer;
        } else if (var.second == StorageUniformConstant && t.op == OpTypeImage && t.operands.size() >= 6) {
            // operands[5] is the image's Sampled operand, where 2 means that it is used without a
            // sampler.
            kind = t.operands[5] == 2 ? BindingKind::StorageImage : BindingKind::SampledImage;
        } else if (var.second == StorageUniformConstant && t.op == OpTypeSampler) {
            kind = BindingKind::Sampler;
        } else if (var.second == StorageUniformConstant && t.op == OpTypeSampledImage) {
            kind = BindingKind::CombinedImageSampler;
        } else {
            return fail("binding " + std::to_string(binding) + " has a resource type this format cannot carry");
        }
        if (!seen.insert(binding).second)
            return fail("binding " + std::to_string(binding) + " is declared twice");
        f.bindings.push_back({binding, kind});
    }
    // The map yields variables by id, not by binding number. read refuses a table whose numbers do
    // not rise, so write depends on this sort.
    std::sort(f.bindings.begin(), f.bindings.end(),
              [](const Binding& a, const Binding& b) { return a.binding < b.binding; });
    f.spirv = words;
    return f;
}

std::vector<uint8_t> write(const std::vector<Function>& functions)
{
    const uint32_t count = uint32_t(functions.size());
    // All offsets are settled before a byte is written, because the table points at data behind
    // it. One function with two bindings, one constant and a five-letter name gets bindings at 96,
    // constants at 112, the name at 120 and its module at 128.
    size_t at = kHeaderSize + size_t(count) * kEntrySize;
    struct Place {
        uint32_t bindings, constants, name, spirv;
    };
    std::vector<Place> places(count);
    for (uint32_t i = 0; i < count; ++i) {
        places[i].bindings = uint32_t(at);
        at += functions[i].bindings.size() * 8;
        places[i].constants = uint32_t(at);
        at += functions[i].constants.size() * 8;
        places[i].name = uint32_t(at);
        // Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays 8. This keeps the next offset
        // aligned, as read demands, while the entry records the true length.
        at += (functions[i].name.size() + 3) & ~size_t(3);
    }
    for (uint32_t i = 0; i < count; ++i) {
        places[i].spirv = uint32_t(at);
        at += functions[i].spirv.size() * 4;
    }
    // The zero fill matters: the header words at 24 and 28 and the last three words of each entry
    // are not written later, and read wants them to be zero.
    std::vector<uint8_t> out(at, 0);
    std::memcpy(out.data(), kMagic, 8);
    put(out, 8, kVersion);
    put(out, 12, count);
    put(out, 16, kHeaderSize);
    put(out, 20, uint32_t(out.size()));
    for (uint32_t i = 0; i < count; ++i) {
        const Function& f = functions[i];
        const size_t e = kHeaderSize + size_t(i) * kEntrySize;
        // This order is the file format. read picks the fields by the same index, such as fld[3]
        // for the module's offset and fld[12] for the constants'.
        const uint32_t fields[13] = {places[i].name,
                                     uint32_t(f.name.size()),
                                     uint32_t(f.stage),
                                     places[i].spirv,
                                     uint32_t(f.spirv.size() * 4),
                                     f.features,
                                     f.workgroup[0],
                                     f.workgroup[1],
                                     f.workgroup[2],
                                     uint32_t(f.bindings.size()),
                                     places[i].bindings,
                                     uint32_t(f.constants.size()),
                                     places[i].constants};
        for (int k = 0; k < 13; ++k)
            put(out, e + size_t(k) * 4, fields[k]);
        for (size_t b = 0; b < f.bindings.size(); ++b) {
            put(out, places[i].bindings + b * 8, f.bindings[b].binding);
            put(out, places[i].bindings + b * 8 + 4, uint32_t(f.bindings[b].kind));
        }
        for (size_t c = 0; c < f.constants.size(); ++c) {
            put(out, places[i].constants + c * 8, f.constants[c].id);
            put(out, places[i].constants + c * 8 + 4, uint32_t(f.constants[c].kind));
        }
        std::memcpy(out.data() + places[i].name, f.name.data(), f.name.size());
        std::memcpy(out.data() + places[i].spirv, f.spirv.data(), f.spirv.size() * 4);
    }
    return out;
}

std::optional<std::vector<Function>> read(const std::vector<uint8_t>& file, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<std::vector<Function>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const size_t size = file.size();
    if (size < kHeaderSize || std::memcmp(file.data(), kMagic, 8) != 0)
        return fail("not a shader library (bad magic)");
    if (get(file, 8) != kVersion)
        return fail("unsupported version " + std::to_string(get(file, 8)));
    const uint32_t count = get(file, 12), table = get(file, 16);
    if (get(file, 20) != size)
        return fail("the recorded file size " + std::to_string(get(file, 20)) + " is not the file's "
                    + std::to_string(size));
    if (get(file, 24) != 0 || get(file, 28) != 0)
        return fail("reserved header fields are not zero");
    if (count == 0)
        return fail("the library has no functions");
    // The 64-bit sum keeps a huge count from wrapping round. The check also bounds the allocation
    // of out, since each function needs 64 bytes of table in the file.
    if (table != kHeaderSize || uint64_t(table) + uint64_t(count) * kEntrySize > size)
        return fail("the function table lies outside the file");
    // Ranges inside the file, aligned, past the table.
    const uint64_t tableEnd = uint64_t(table) + uint64_t(count) * kEntrySize;
    // With one function the lowest accepted offset is 96. An empty binding or constant table still
    // needs a valid offset, which write supplies.
    auto range = [&](uint32_t offset, uint64_t length) {
        return offset % 4 == 0 && offset >= tableEnd && uint64_t(offset) + length <= size;
    };
    std::vector<Function> out(count);
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = table + size_t(i) * kEntrySize;
        uint32_t fld[16];
        for (int k = 0; k < 16; ++k)
            fld[k] = get(file, e + size_t(k) * 4);
        const std::string which = "function " + std::to_string(i);
        Function& f = out[i];
        if (fld[1] == 0 || fld[1] > 256 || !range(fld[0], fld[1]))
            return fail(which + ": bad name range");
        f.name.assign(reinterpret_cast<const char*>(file.data()) + fld[0], fld[1]);
        for (char c : f.name) {
            // isalnum is undefined for negative values, which a plain char can hold, hence the
            // cast.
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
                return fail(which + ": the name is not an identifier");
        }
        if (!names.insert(f.name).second)
            return fail(which + ": the name " + f.name + " is used twice");
        if (fld[2] < 1 || fld[2] > 3)
            return fail(f.name + ": bad stage " + std::to_string(fld[2]));
        f.stage = Stage(fld[2]);
        // 20 bytes are the five header words of SPIR-V, the same minimum as in reflect.
        if (fld[4] < 20 || fld[4] % 4 != 0 || !range(fld[3], fld[4]))
            return fail(f.name + ": bad SPIR-V range");
        f.spirv.resize(fld[4] / 4);
        std::memcpy(f.spirv.data(), file.data() + fld[3], fld[4]);
        if (f.spirv[0] != kSpirvMagic)
            return fail(f.name + ": the module is not SPIR-V");
        if (fld[5] & ~kFeaturePrimitiveId)
            return fail(f.name + ": unknown feature bits");
        f.features = fld[5];
        for (int k = 0; k < 3; ++k) {
            // A size of 8, 8, 1 passes for a kernel but fails for a vertex function; zero fails
            // for every stage.
            if (fld[6 + k] == 0 || fld[6 + k] > 1024 || (f.stage != Stage::Kernel && fld[6 + k] != 1))
                return fail(f.name + ": bad workgroup size");
            f.workgroup[k] = fld[6 + k];
        }
        if (fld[9] > kMaxBinding || !range(fld[10], uint64_t(fld[9]) * 8))
            return fail(f.name + ": bad binding table");
        for (uint32_t b = 0; b < fld[9]; ++b) {
            const uint32_t binding = get(file, fld[10] + size_t(b) * 8), kind = get(file, fld[10] + size_t(b) * 8 + 4);
            // Strictly rising numbers rule out duplicates without a set. The kind is tested before
            // the cast, so BindingKind holds only values it names.
            if (binding >= kMaxBinding || kind < 1 || kind > 6 || (b > 0 && binding <= f.bindings.back().binding))
                return fail(f.name + ": bad binding entry " + std::to_string(b));
            f.bindings.push_back({binding, BindingKind(kind)});
        }
        if (fld[11] > kMaxConstantId || !range(fld[12], uint64_t(fld[11]) * 8))
            return fail(f.name + ": bad constant table");
        for (uint32_t c = 0; c < fld[11]; ++c) {
            const uint32_t id = get(file, fld[12] + size_t(c) * 8), kind = get(file, fld[12] + size_t(c) * 8 + 4);
            // Constants have no order rule, as reflect lists them in the order of the module.
            if (id >= kMaxConstantId || kind < 1 || kind > 4)
                return fail(f.name + ": bad constant entry " + std::to_string(c));
            f.constants.push_back({id, ConstantKind(kind)});
        }
        if (fld[13] != 0 || fld[14] != 0 || fld[15] != 0)
            return fail(f.name + ": reserved fields are not zero");
    }
    return out;
}

} // namespace jxo::mtl::lib
