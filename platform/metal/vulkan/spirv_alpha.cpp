// The rewrite: each chosen output variable becomes a private variable of the same type (with the
// access chains into it), a new output variable takes its location, and before every return of the
// entry point the private value is stored into the new output with its alpha in the first component.
#include "spirv_alpha.h"

#include <map>
#include <set>

namespace jxo::mtl::spirv {

namespace {

constexpr uint32_t kMagic = 0x07230203;
enum Op : uint32_t {
    OpEntryPoint = 15,
    OpTypeFloat = 22,
    OpTypeVector = 23,
    OpTypePointer = 32,
    OpFunction = 54,
    OpFunctionEnd = 56,
    OpVariable = 59,
    OpLoad = 61,
    OpStore = 62,
    OpAccessChain = 65,
    OpInBoundsAccessChain = 66,
    OpDecorate = 71,
    OpVectorShuffle = 79,
    OpReturn = 253,
};
constexpr uint32_t kStorageOutput = 3, kStoragePrivate = 6;
constexpr uint32_t kDecorationLocation = 30, kDecorationComponent = 31, kDecorationIndex = 32;
// From this version on an entry point lists every global variable it uses, private ones too.
constexpr uint32_t kVersionListingAllGlobals = 0x00010400;

uint32_t instruction(uint32_t count, Op op) { return (count << 16) | op; }

} // namespace

std::optional<std::vector<uint32_t>> alphaIntoRed(const std::vector<uint32_t>& m, uint32_t locations,
                                                  std::string* error)
{
    auto fail = [&](const char* why) -> std::optional<std::vector<uint32_t>> {
        *error = why;
        return std::nullopt;
    };
    if (m.size() < 5 || m[0] != kMagic)
        return fail("not a SPIR-V module");

    struct Pointer {
        uint32_t storage, pointee;
    };
    std::map<uint32_t, uint32_t> location; // variable → its location
    std::set<uint32_t> floats;             // 32-bit float types
    std::set<uint32_t> vec4s;              // four-component vectors of them
    std::map<uint32_t, Pointer> pointers;  // pointer types
    std::map<uint32_t, uint32_t> outputs;  // global output variable → its pointer type
    uint32_t entry = 0;
    size_t entries = 0;
    int depth = 0; // inside a function
    for (size_t at = 5; at < m.size();) {
        const uint32_t count = m[at] >> 16, op = m[at] & 0xFFFF;
        if (count == 0 || at + count > m.size())
            return fail("a SPIR-V instruction runs past the module's end");
        const uint32_t* w = &m[at];
        if (op == OpEntryPoint && count >= 3) {
            entry = w[2];
            ++entries;
        } else if (op == OpDecorate && count >= 4 && w[2] == kDecorationLocation) {
            location[w[1]] = w[3];
        } else if (op == OpTypeFloat && count >= 3 && w[2] == 32) {
            floats.insert(w[1]);
        } else if (op == OpTypeVector && count >= 4 && floats.count(w[2]) && w[3] == 4) {
            vec4s.insert(w[1]);
        } else if (op == OpTypePointer && count >= 4) {
            pointers[w[1]] = {w[2], w[3]};
        } else if (op == OpVariable && count >= 4 && depth == 0 && w[3] == kStorageOutput) {
            outputs[w[2]] = w[1];
        } else if (op == OpFunction) {
            ++depth;
        } else if (op == OpFunctionEnd) {
            --depth;
        }
        at += count;
    }
    if (entries != 1)
        return fail("the module has no or several entry points");

    uint32_t bound = m[3];
    // The chosen outputs: variable → (its new output twin, its vector type).
    struct Chosen {
        uint32_t twin, vector;
    };
    std::map<uint32_t, Chosen> chosen;
    for (auto [var, type] : outputs) {
        const auto loc = location.find(var);
        const auto p = pointers.find(type);
        if (loc == location.end() || loc->second >= 32 || !(locations & (1u << loc->second)) || p == pointers.end()
            || !vec4s.count(p->second.pointee))
            continue;
        chosen[var] = {bound++, p->second.pointee};
    }
    if (chosen.empty())
        return m;

    // A private pointer type for every output pointer type the rewritten variables and chains use,
    // declared right after it (pointer types may repeat, and one the module has may come later).
    std::map<uint32_t, uint32_t> privateOf; // output pointer type → private pointer type
    auto privateType = [&](uint32_t outputType) {
        if (const auto i = privateOf.find(outputType); i != privateOf.end())
            return i->second;
        return privateOf[outputType] = bound++;
    };
    for (const auto& [var, c] : chosen)
        privateType(outputs[var]);
    // Access chains into them, and chains into those, in the module's order.
    std::set<uint32_t> rewritten;
    for (const auto& [var, c] : chosen)
        rewritten.insert(var);
    std::map<uint32_t, uint32_t> chainType; // chain result → its new pointer type
    for (size_t at = 5; at < m.size(); at += m[at] >> 16) {
        const uint32_t count = m[at] >> 16, op = m[at] & 0xFFFF;
        if ((op == OpAccessChain || op == OpInBoundsAccessChain) && count >= 4 && rewritten.count(m[at + 3])) {
            const auto p = pointers.find(m[at + 1]);
            if (p == pointers.end() || p->second.storage != kStorageOutput)
                return fail("an access chain into an output has no output pointer type");
            rewritten.insert(m[at + 2]);
            chainType[m[at + 2]] = privateType(m[at + 1]);
        }
    }

    std::vector<uint32_t> out(m.begin(), m.begin() + 5);
    out.reserve(m.size() + 32);
    bool inEntry = false;
    for (size_t at = 5; at < m.size();) {
        const uint32_t count = m[at] >> 16, op = m[at] & 0xFFFF;
        std::vector<uint32_t> w(m.begin() + at, m.begin() + at + count);
        at += count;
        if (op == OpEntryPoint) {
            std::vector<uint32_t> privates;
            // Operands: model, function, a nul-terminated name in words, then the interface ids.
            size_t i = 3;
            while (i < w.size() && (w[i] >> 24) != 0)
                ++i;
            for (++i; i < w.size(); ++i) {
                if (const auto c = chosen.find(w[i]); c != chosen.end()) {
                    privates.push_back(w[i]);
                    w[i] = c->second.twin;
                }
            }
            if (m[1] >= kVersionListingAllGlobals)
                w.insert(w.end(), privates.begin(), privates.end());
            w[0] = instruction(uint32_t(w.size()), OpEntryPoint);
        } else if (op == OpDecorate && count >= 3 && chosen.count(w[1])
                   && (w[2] == kDecorationLocation || w[2] == kDecorationIndex || w[2] == kDecorationComponent)) {
            w[1] = chosen[w[1]].twin;
        } else if (op == OpVariable && chosen.count(w[2])) {
            const uint32_t outputType = w[1];
            w[1] = privateOf[outputType];
            w[3] = kStoragePrivate;
            out.insert(out.end(), w.begin(), w.end());
            w = {instruction(4, OpVariable), outputType, chosen[w[2]].twin, kStorageOutput};
        } else if ((op == OpAccessChain || op == OpInBoundsAccessChain) && chainType.count(w[2])) {
            w[1] = chainType[w[2]];
        } else if (op == OpFunction) {
            inEntry = w[2] == entry;
        } else if (op == OpFunctionEnd) {
            inEntry = false;
        } else if (op == OpReturn && inEntry) {
            for (const auto& [var, c] : chosen) {
                const uint32_t value = bound++, swizzled = bound++;
                out.insert(out.end(), {instruction(4, OpLoad), c.vector, value, var});
                out.insert(out.end(), {instruction(9, OpVectorShuffle), c.vector, swizzled, value, value, 3, 1, 2, 3});
                out.insert(out.end(), {instruction(3, OpStore), c.twin, swizzled});
            }
        }
        out.insert(out.end(), w.begin(), w.end());
        if (op == OpTypePointer) {
            if (const auto d = privateOf.find(w[1]); d != privateOf.end())
                out.insert(out.end(),
                           {instruction(4, OpTypePointer), d->second, kStoragePrivate, pointers[w[1]].pointee});
        }
    }
    out[3] = bound;
    return out;
}

} // namespace jxo::mtl::spirv
