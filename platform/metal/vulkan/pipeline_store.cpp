// The pipeline file's format and the SPIR-V specialiser.
#include "pipeline_store.h"
#include "common/Fnv1a.h"

#include <spirv-tools/optimizer.hpp>

#include <cstring>

namespace jxo::mtl {
namespace {

constexpr char kMagic[8] = {'J', 'X', 'O', 'M', 'T', 'L', 'P', 'C'};
constexpr uint32_t kFormat = 2;
// Header: magic, format, vendor, device, driver version, cache UUID, shader set, payload size and
// payload digest.
constexpr size_t kHeader = 8 + 4 * 4 + VK_UUID_SIZE + 8 + 8 + 8;

// Appends raw bytes in the host's order without padding, so the layout is simply the order of the
// calls in serialise. parse must read in that same order.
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

// Walks over a buffer that it does not own and that must outlive it. A read succeeds in full, or
// returns false and leaves both cursor and target untouched.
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

// serialise stores this digest and parse computes it again, so both must use the same bytes and
// seed.
uint64_t digestBytes(const void* data, size_t size, uint64_t seed) { return Fnv1a::Hash64(data, size, seed); }

namespace {

enum Op : uint32_t {
    OpTypeBool = 20,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpConstantTrue = 41,
    OpConstantFalse = 42,
    OpConstant = 43,
    OpSpecConstantTrue = 48,
    OpSpecConstantFalse = 49,
    OpSpecConstant = 50,
    OpSpecConstantComposite = 51,
    OpSpecConstantOp = 52,
    OpFunction = 54,
    OpDecorate = 71,
    OpSNegate = 126,
    OpIAdd = 128,
    OpISub = 130,
    OpIMul = 132,
    OpLogicalEqual = 164,
    OpLogicalNotEqual = 165,
    OpLogicalOr = 166,
    OpLogicalAnd = 167,
    OpLogicalNot = 168,
    OpSelect = 169,
    OpIEqual = 170,
    OpINotEqual = 171,
    OpUGreaterThan = 172,
    OpSGreaterThan = 173,
    OpUGreaterThanEqual = 174,
    OpSGreaterThanEqual = 175,
    OpULessThan = 176,
    OpSLessThan = 177,
    OpULessThanEqual = 178,
    OpSLessThanEqual = 179,
    OpBitwiseOr = 197,
    OpBitwiseXor = 198,
    OpBitwiseAnd = 199,
    OpNot = 200,
};

// The value of a specialisation constant operation on 32-bit scalars, as the SPIR-V rules define it;
// nothing for an operation outside that set (which the optimiser's folding pass then takes).
std::optional<uint32_t> foldScalar(uint32_t op, const uint32_t* a, size_t n)
{
    // The signed view of the same bits: 0xFFFFFFFF is greater than 1 as unsigned, but as signed it
    // is -1 and therefore less.
    const auto s = [&](size_t i) { return int32_t(a[i]); };
    if (n == 1) {
        switch (op) {
        // Unsigned subtraction wraps, so negation needs no signed overflow: 5 becomes 0xFFFFFFFB
        // and 0x80000000 stays itself.
        case OpSNegate: return 0u - a[0];
        case OpNot: return ~a[0];
        case OpLogicalNot: return a[0] ? 0u : 1u;
        default: return std::nullopt;
        }
    }
    if (n == 3)
        return op == OpSelect ? std::optional<uint32_t>(a[0] ? a[1] : a[2]) : std::nullopt;
    if (n != 2)
        return std::nullopt;
    switch (op) {
    case OpIAdd: return a[0] + a[1];
    case OpISub: return a[0] - a[1];
    case OpIMul: return a[0] * a[1];
    case OpBitwiseOr: return a[0] | a[1];
    case OpBitwiseXor: return a[0] ^ a[1];
    case OpBitwiseAnd: return a[0] & a[1];
    // Booleans are compared by truth and not by bits, so 1 and 2 count as equal.
    case OpLogicalEqual: return uint32_t((a[0] != 0) == (a[1] != 0));
    case OpLogicalNotEqual: return uint32_t((a[0] != 0) != (a[1] != 0));
    case OpLogicalOr: return uint32_t(a[0] || a[1]);
    case OpLogicalAnd: return uint32_t(a[0] && a[1]);
    case OpIEqual: return uint32_t(a[0] == a[1]);
    case OpINotEqual: return uint32_t(a[0] != a[1]);
    case OpUGreaterThan: return uint32_t(a[0] > a[1]);
    case OpSGreaterThan: return uint32_t(s(0) > s(1));
    case OpUGreaterThanEqual: return uint32_t(a[0] >= a[1]);
    case OpSGreaterThanEqual: return uint32_t(s(0) >= s(1));
    case OpULessThan: return uint32_t(a[0] < a[1]);
    case OpSLessThan: return uint32_t(s(0) < s(1));
    case OpULessThanEqual: return uint32_t(a[0] <= a[1]);
    case OpSLessThanEqual: return uint32_t(s(0) <= s(1));
    // Division, remainder, shifts and float arithmetic end here.
    default: return std::nullopt;
    }
}

} // namespace

// Turns specialisation constants into ordinary ones under the same ids, so their uses stay valid.
// values maps constant ids to raw 32-bit values. Neither whole nor error may be null; whole
// becomes false when an operation or composite is left for the optimiser to fold.
std::optional<std::vector<uint32_t>> fixConstants(const std::vector<uint32_t>& words,
                                                  const std::unordered_map<uint32_t, uint32_t>& values, bool* whole,
                                                  std::string* error)
{
    constexpr uint32_t kMagic = 0x07230203, kDecorationSpecId = 1;
    *whole = true;
    if (words.size() < 5 || words[0] != kMagic) {
        *error = "it is not a SPIR-V module";
        return std::nullopt;
    }
    const auto isSpecId = [&](size_t at, uint32_t count) {
        // The words are opcode, target id, decoration and literal, so the length is tested before
        // words[at + 2] is read.
        return (words[at] & 0xFFFF) == OpDecorate && count >= 4 && words[at + 2] == kDecorationSpecId;
    };
    // Every instruction's length first, so that the rewrite below reads only whole instructions; the
    // decorations all come before the first function.
    std::unordered_map<uint32_t, uint32_t> specIdOf; // result id -> constant id
    bool inFunctions = false;
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16;
        if (count == 0 || count > words.size() - at) {
            *error = "an instruction runs past the module's end";
            return std::nullopt;
        }
        inFunctions = inFunctions || (words[at] & 0xFFFF) == OpFunction;
        if (!inFunctions && isSpecId(at, count))
            specIdOf[words[at + 1]] = words[at + 3];
        at += count;
    }
    // The types of 32-bit scalars (booleans, integers, floats) and the values of the constants of
    // those types, in the order the module defines them (a definition comes before its uses there).
    enum class Scalar { Bool, Int, Float };
    std::unordered_map<uint32_t, Scalar> scalarType;
    std::unordered_map<uint32_t, uint32_t> known;
    std::vector<uint32_t> out(words.begin(), words.begin() + 5);
    // The output never outgrows the input: a constant keeps its length, a folded operation shrinks
    // from at least 5 words to 3 or 4, and SpecId decorations are dropped.
    out.reserve(words.size());
    // Emits a constant and records its value for later operations. The type must already be in
    // scalarType, or at() throws. A boolean takes 3 words, its value being the opcode; others take
    // 4, starting with 0x0004002B.
    const auto constant = [&](uint32_t type, uint32_t id, uint32_t bits) {
        known[id] = bits;
        if (scalarType.at(type) == Scalar::Bool)
            out.insert(out.end(), {(3u << 16) | (bits ? OpConstantTrue : OpConstantFalse), type, id});
        else
            out.insert(out.end(), {(4u << 16) | OpConstant, type, id, bits});
    };
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
        const uint32_t* w = &words[at];
        if (op == OpFunction) {
            out.insert(out.end(), words.begin() + at, words.end());
            break;
        }
        // Advancing here lets every continue below move on to the next instruction. w still points
        // at the current one, which starts at at - count.
        at += count;
        // SpecId may decorate only specialisation constants, and these ids become ordinary
        // constants, so the decoration has to go.
        if (isSpecId(at - count, count))
            continue;
        if (op == OpTypeBool && count == 2)
            scalarType[w[1]] = Scalar::Bool;
        else if ((op == OpTypeInt && count == 4) || (op == OpTypeFloat && count == 3)) {
            // Other widths stay out of scalarType. A 64-bit specialisation constant is therefore
            // refused below, while an ordinary 64-bit constant is copied unchanged.
            if (w[2] == 32)
                scalarType[w[1]] = op == OpTypeInt ? Scalar::Int : Scalar::Float;
        } else if ((op == OpConstantTrue || op == OpConstantFalse) && count == 3)
            known[w[2]] = op == OpConstantTrue;
        else if (op == OpConstant && count == 4 && scalarType.count(w[1]))
            known[w[2]] = w[3];
        if (op == OpSpecConstantTrue || op == OpSpecConstantFalse || op == OpSpecConstant) {
            if (count < 3 || !scalarType.count(w[1]) || (op == OpSpecConstant) != (count == 4)) {
                *error = "a constant is not a 32-bit scalar";
                return std::nullopt;
            }
            // A given value wins over the module's default: with SpecId 7 and values {7: 3}, a
            // default of 1 becomes 3. Without a SpecId or a given value the default stays, but the
            // constant is made ordinary all the same.
            const auto id = specIdOf.find(w[2]);
            const auto value = id == specIdOf.end() ? values.end() : values.find(id->second);
            const uint32_t preset = op == OpSpecConstant ? w[3] : uint32_t(op == OpSpecConstantTrue);
            const uint32_t bits = value == values.end() ? preset : value->second;
            constant(w[1], w[2], scalarType.at(w[1]) == Scalar::Bool ? uint32_t(bits != 0) : bits);
            continue;
        }
        // Operands start at word 4, after the header, type, result id and opcode. Lengths of 5 to
        // 7 thus mean one to three operands, as many as the array holds.
        if (op == OpSpecConstantOp && count >= 5 && count <= 7 && scalarType.count(w[1])) {
            // Integer arithmetic and comparisons; a select of any scalar.
            uint32_t operands[3];
            bool all = true;
            for (uint32_t i = 4; i < count; ++i) {
                const auto v = known.find(w[i]);
                // One operand of unknown value, such as a vector, keeps all false from then on,
                // and the operation is not folded here.
                all = all && v != known.end();
                operands[i - 4] = all ? v->second : 0;
            }
            const bool integer = scalarType.at(w[1]) != Scalar::Float || w[3] == OpSelect;
            // constant records each result, so chains collapse in one pass: adding 2 and 3 gives
            // 5, and a later comparison of that id with 5 gives true.
            if (const auto bits = all && integer ? foldScalar(w[3], operands, count - 4) : std::nullopt) {
                constant(w[1], w[2], *bits);
                continue;
            }
        }
        // Composites always come here, even if all their parts are known.
        if (op == OpSpecConstantOp || op == OpSpecConstantComposite)
            *whole = false;
        out.insert(out.end(), w, w + count);
    }
    return out;
}

// Pass error pointing at an empty string: the optimiser's message and the fallback text are stored
// only while it is empty.
std::optional<std::vector<uint32_t>> specialiseSpirv(const std::vector<uint32_t>& words,
                                                     const VkSpecializationInfo& spec, std::string* error)
{
    std::unordered_map<uint32_t, uint32_t> values;
    for (uint32_t i = 0; i < spec.mapEntryCount; ++i) {
        const VkSpecializationMapEntry& e = spec.pMapEntries[i];
        // Four bytes fit the 32-bit scalars that fixConstants handles, and VkBool32 too.
        if (e.size != 4 || e.offset + 4 > spec.dataSize) {
            *error = "a constant is not 4 bytes";
            return std::nullopt;
        }
        uint32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(spec.pData) + e.offset, 4);
        values[e.constantID] = v;
    }
    bool whole = false;
    const auto fixed = fixConstants(words, values, &whole, error);
    if (!fixed)
        return std::nullopt;
    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
    optimizer.SetMessageConsumer(
        [error](spv_message_level_t level, const char*, const spv_position_t&, const char* message) {
            // Lower levels are more severe, so warnings and information are skipped. The first
            // error is the one kept.
            if (level <= SPV_MSG_ERROR && error->empty())
                *error = message;
        });
    // Only the branches that the constants rule out are taken out: the program's arithmetic stays as
    // written, and what else is left dead is the driver's to drop.
    if (!whole)
        optimizer.RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass());
    // Has to follow the folding pass, because a branch can be removed only once its condition is a
    // plain constant.
    optimizer.RegisterPass(spvtools::CreateDeadBranchElimPass());
    std::vector<uint32_t> out;
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);
    if (!optimizer.Run(fixed->data(), fixed->size(), &out, options) || out.empty()) {
        if (error->empty())
            *error = "the optimiser refused the module";
        return std::nullopt;
    }
    return out;
}

// serialise records this identity and parse compares every field, so a new driver version makes an
// older file unusable.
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
    // The digest covers what follows the 64-byte header. Past this point the payload's bytes are
    // those that were digested, but its inner lengths are still checked one by one.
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
    // Checking the length before allocating keeps a wrong value from asking for more memory than
    // the file has bytes.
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
        // Dividing what is left avoids an overflow in n * 4. An empty module is refused, so one
        // held in modules during serialise would make the whole file unreadable.
        if (!body.u64(&key) || !body.u64(&n) || n == 0 || n > body.left() / 4) {
            *why = "it is damaged";
            return false;
        }
        std::vector<uint32_t> words(n);
        body.bytes(words.data(), n * 4);
        read[key] = std::move(words);
    }
    if (!body.u64(&noteBytes) || noteBytes > body.left()) {
        *why = "it is damaged";
        return false;
    }
    std::vector<uint8_t> readNotes(noteBytes);
    body.bytes(readNotes.data(), readNotes.size());
    uint64_t drawCount = 0, drawBytes = 0;
    // The draws must fill the rest exactly: if FirstDraw took 40 bytes, a record would take 48,
    // and 96 remaining bytes would need a count of 2. A new FirstDraw layout of the same size
    // passes this test, so it needs a new kFormat.
    if (!body.u64(&drawCount) || !body.u64(&drawBytes) || drawBytes != sizeof(FirstDraw)
        || drawCount != body.left() / (8 + sizeof(FirstDraw)) || body.left() % (8 + sizeof(FirstDraw)) != 0) {
        *why = "it is damaged";
        return false;
    }
    std::unordered_map<uint64_t, FirstDraw> readDraws;
    for (uint64_t i = 0; i < drawCount; ++i) {
        uint64_t key = 0;
        FirstDraw draw;
        // The results can be ignored, as the check above has accounted for every byte.
        body.u64(&key);
        body.bytes(&draw, sizeof(draw));
        readDraws[key] = draw;
    }
    // Members change only after the last check, so a failed parse leaves the store and driverCache
    // as they were.
    modules = std::move(read);
    notes = std::move(readNotes);
    firstDraws = std::move(readDraws);
    *driverCache = std::move(cache);
    return true;
}

std::vector<uint8_t> PipelineStore::serialise(const Driver& driver, const std::vector<uint8_t>& driverCache) const
{
    // The payload is built first because the header in front of it holds its size and digest.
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
    body.u64(firstDraws.size());
    body.u64(sizeof(FirstDraw));
    for (const auto& [key, draw] : firstDraws) {
        body.u64(key);
        // Copied as raw memory, so FirstDraw must stay trivially copyable and hold no pointers,
        // which would mean nothing in another run.
        body.bytes(&draw, sizeof(draw));
    }
    Writer file;
    file.bytes(kMagic, 8);
    file.u32(kFormat);
    file.u32(driver.vendor);
    file.u32(driver.device);
    file.u32(driver.version);
    file.bytes(driver.uuid, VK_UUID_SIZE);
    // parse compares this with the store's own shaderSet, which must therefore be set before
    // either method is called.
    file.u64(shaderSet);
    file.u64(body.out.size());
    file.u64(digestBytes(body.out.data(), body.out.size()));
    file.bytes(body.out.data(), body.out.size());
    return file.out;
}

} // namespace jxo::mtl
