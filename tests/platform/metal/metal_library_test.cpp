/*
 * Checks metallib files at two levels and the fixing of SPIR-V specialisation constants. The table
 * test hands a file's raw bytes to lib::read and compares the parsed functions, while the
 * fixture's tests go through the device, which loads a file by path and reports faults as an
 * NSError and a line on stderr. The damage test joins the two: it parses the good file to find
 * where its tables lie, overwrites one word at a time and loads each result from a temporary file.
 * The specialiser test needs neither file nor device, since it builds its modules word by word in
 * memory and decodes what fixConstants returns.
 */
#include "metal_test_support.h"

#include "platform/metal/vulkan/metallib_format.h"
#include "platform/metal/vulkan/pipeline_store.h"

#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <map>

using namespace metal_test;
namespace lib = jxo::mtl::lib;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so callers find out
// from the parse result or from a size check.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads 32 bits in the host's byte order. The memcpy lets `at` be unaligned, but nothing checks
// the range: at + 4 must not pass the end of `f`.
uint32_t word(const std::vector<uint8_t>& f, size_t at)
{
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

// The packer's table says what each module declares.
TEST(MetalLibraryFile, TableDescribesEachFunction)
{
    std::string error;
    auto functions = lib::read(readFile(METAL_TEST_LIBRARY), &error);
    ASSERT_TRUE(functions) << error;
    // The pointer returned points into `functions`, so it holds only while that vector is alive
    // and unchanged. An unknown name gives null.
    auto find = [&](const std::string& name) -> const lib::Function* {
        for (const auto& f : *functions) {
            if (f.name == name)
                return &f;
        }
        return nullptr;
    };
    struct Expect {
        const char* name;
        lib::Stage stage;
        std::vector<std::pair<uint32_t, lib::BindingKind>> bindings;
        std::vector<std::pair<uint32_t, lib::ConstantKind>> constants;
        uint32_t features;
        uint32_t workgroupX;
    };
    // Bindings and constants are compared by index below, so each list here must be in the order
    // the file stores it. For cs_write that means bindings 0 and 1, then the constant with id 2
    // and a workgroup 4 wide; the vertex and fragment functions are expected to report a width of
    // 1.
    const Expect table[] = {
        {"vs_rect", lib::Stage::Vertex, {{0, lib::BindingKind::StorageBuffer}}, {}, 0, 1},
        {"vs_color", lib::Stage::Vertex, {}, {}, 0, 1},
        {"fs_select", lib::Stage::Fragment, {}, {{0, lib::ConstantKind::Bool}, {1, lib::ConstantKind::UInt}}, 0, 1},
        {"fs_primid", lib::Stage::Fragment, {}, {}, lib::kFeaturePrimitiveId, 1},
        {"fs_split_second", lib::Stage::Fragment, {{16, lib::BindingKind::CombinedImageSampler}}, {}, 0, 1},
        {"cs_write",
         lib::Stage::Kernel,
         {{0, lib::BindingKind::StorageBuffer}, {1, lib::BindingKind::StorageBuffer}},
         {{2, lib::ConstantKind::UInt}},
         0,
         4},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        const lib::Function* f = find(e.name);
        // This has to be an ASSERT, because `f` is dereferenced next. The size checks below are
        // ASSERTs for the same reason: they guard the indexing that follows them.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->stage, e.stage);
        ASSERT_EQ(f->bindings.size(), e.bindings.size());
        for (size_t i = 0; i < e.bindings.size(); ++i) {
            EXPECT_EQ(f->bindings[i].binding, e.bindings[i].first);
            EXPECT_EQ(f->bindings[i].kind, e.bindings[i].second);
        }
        ASSERT_EQ(f->constants.size(), e.constants.size());
        for (size_t i = 0; i < e.constants.size(); ++i) {
            EXPECT_EQ(f->constants[i].id, e.constants[i].first);
            EXPECT_EQ(f->constants[i].kind, e.constants[i].second);
        }
        EXPECT_EQ(f->features, e.features);
        EXPECT_EQ(f->workgroup[0], e.workgroupX);
    }
}

// Adds nothing to MetalTest; it gives the tests that need a device a suite name of their own.
class MetalLibraryTest : public MetalTest {};

TEST_F(MetalLibraryTest, StandInLibraryHoldsItsFunctions)
{
    MTLLibrary* library = device->newLibraryWithFile(METAL_STANDIN_LIBRARY);
    ASSERT_NE(library, nullptr);
    for (const char* name :
         {"fs_triangle", "primid_test", "fbfetch_test", "ps_clear", "ps_primid_init_datm0", "ps_primid_init_datm1",
          "ps_primid_rta_init_datm0", "ps_primid_rta_init_datm1", "waste_time", "metal_version_23"}) {
        // The caller owns the function it gets here, hence the release at the end of each round.
        MTLFunction* f = library->newFunctionWithName(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->name(), name);
        f->release();
    }
    // A near miss of a name that is present (metal_version_23) must give nil, not the closest
    // match.
    EXPECT_EQ(library->newFunctionWithName("metal_version_22"), nullptr);
    NSError* error = nullptr;
    // The capture only keeps the failed lookup's output out of the test log; its text is dropped,
    // and the check is made on the NSError instead.
    testing::internal::CaptureStderr();
    EXPECT_EQ(library->newFunctionWithName("ps_nothing", nullptr, &error), nullptr);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->localizedDescription().find("ps_nothing"), std::string::npos);

    // The device's primitive-id probe: this device's fragment stage has primitive ids.
    MTLFunction* vs = library->newFunctionWithName("fs_triangle");
    MTLFunction* fs = library->newFunctionWithName("primid_test");
    auto* desc = new MTLRenderPipelineDescriptor;
    desc->setVertexFunction(vs);
    desc->setFragmentFunction(fs);
    desc->colorAttachments()[0]->setPixelFormat(MTLPixelFormatR8Uint);
    // `error` still points at the failed lookup's error. Without this reset the check for a null
    // error below could fail although the pipeline was built.
    error = nullptr;
    MTLRenderPipelineState* pipeline = device->newRenderPipelineStateWithDescriptor(desc, &error);
    EXPECT_NE(pipeline, nullptr);
    EXPECT_EQ(error, nullptr);
    // The checks on the pipeline are EXPECTs, so the test gets here even when it is null; the null
    // test lets the other objects still be released.
    for (NSObject* o : std::initializer_list<NSObject*>{pipeline, desc, vs, fs, library})
        if (o)
            o->release();
}

// Every header and table field, damaged, makes the file load as nil with a line naming the fault.
TEST_F(MetalLibraryTest, DamagedFilesLoadAsNil)
{
    const std::vector<uint8_t> good = readFile(METAL_TEST_LIBRARY);
    ASSERT_GT(good.size(), 64u);
    const uint32_t size = uint32_t(good.size());
    const size_t entry = lib::kHeaderSize; // the first function's table entry
    // One overwrite: the four bytes at file offset `at` become `value`. Each case changes a single
    // word, so a rejection can be put down to that field.
    struct Damage {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // The first function is vs_color (no bindings, no constants); the binding and constant entries
    // are damaged in the function that has them.
    std::string error;
    auto functions = lib::read(good, &error);
    ASSERT_TRUE(functions);
    // 0 doubles as "none found", which works because function 0 has neither list. The loop doesn't
    // stop at a match, so the last function with both lists is used.
    size_t withBoth = 0;
    for (size_t i = 0; i < functions->size(); ++i) {
        if (!(*functions)[i].bindings.empty() && !(*functions)[i].constants.empty())
            withBoth = i;
    }
    ASSERT_NE(withBoth, 0u);
    // Table entries have a fixed size and follow the header directly, so entry n starts at
    // kHeaderSize + n * kEntrySize.
    const size_t e2 = lib::kHeaderSize + withBoth * lib::kEntrySize;
    // Small offsets are in the header, `entry` is the first function's record and `e2` the record
    // with both lists. A record holds file offsets, not the lists themselves: the word at e2 + 40
    // says where the bindings start, so word(good, e2 + 40) is the place of the first binding's
    // number and 4 bytes on is its kind. The constants work the same way through e2 + 48, and the
    // module through entry + 12. Values built from `size` point at or past the end of the file.
    const Damage damages[] = {
        {"magic", 0, 0x584f4a00},
        {"version", 8, 2},
        {"no functions", 12, 0},
        {"too many functions", 12, 100000},
        {"table offset", 16, 36},
        {"file size", 20, size + 4},
        {"reserved header", 24, 1},
        {"name offset", entry + 0, 3},
        {"name length", entry + 4, 0},
        {"name past the end", entry + 4, size},
        {"stage", entry + 8, 9},
        {"module offset", entry + 12, size},
        {"module size", entry + 16, 6},
        {"features", entry + 20, 0x80},
        {"workgroup", entry + 24, 0},
        {"workgroup of a vertex function", entry + 28, 2},
        {"binding count", e2 + 36, 41},
        {"binding offset", e2 + 40, size},
        {"binding number", word(good, e2 + 40), 45},
        {"binding kind", word(good, e2 + 40) + 4, 9},
        {"constant count", e2 + 44, lib::kMaxConstantId + 1},
        {"constant offset", e2 + 48, 2},
        {"constant id", word(good, e2 + 48), 99},
        {"constant kind", word(good, e2 + 48) + 4, 0},
        {"reserved entry", entry + 52, 1},
        {"module magic", word(good, entry + 12), 0x12345678},
    };
    // The process id keeps test processes running at the same time from writing over each other's
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("damaged-" + std::to_string(getpid()) + ".metallib");
    // True only when the load gave nil and also set an error; nil alone doesn't count as a proper
    // refusal. `log` receives what the load wrote to stderr.
    auto tryLoad = [&](const std::vector<uint8_t>& bytes, std::string* log) {
        {
            // The inner scope closes the stream, and so flushes it, before the device opens the
            // same path.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        NSError* err = nullptr;
        testing::internal::CaptureStderr();
        MTLLibrary* l = device->newLibraryWithFile(path.string(), &err);
        *log = testing::internal::GetCapturedStderr();
        if (l) {
            l->release();
            return false;
        }
        return err != nullptr;
    };
    std::string log;
    // Without this baseline the cases below would prove nothing, as a file that is refused anyway
    // would pass them.
    ASSERT_FALSE(tryLoad(good, &log)) << "the undamaged file loads";
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // A fresh copy each round, so that damage from earlier cases doesn't add up.
        std::vector<uint8_t> bad = good;
        // Some offsets were read from the file itself, so they are checked before the memcpy
        // writes there.
        ASSERT_LE(d.at + 4, bad.size());
        std::memcpy(bad.data() + d.at, &d.value, 4);
        EXPECT_TRUE(tryLoad(bad, &log));
        EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
        EXPECT_NE(log.find(path.string()), std::string::npos) << log;
    }
    // The header is left as it was, so the size it records is now four bytes more than the file
    // has.
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    EXPECT_TRUE(tryLoad(cut, &log)) << "a truncated file";
    std::filesystem::remove(path);
    EXPECT_TRUE(tryLoad({}, &log)) << "an empty file";
    // tryLoad wrote the path again as a zero-length file. Removing it makes the last load meet a
    // missing file, which must be reported as "cannot open" and not as damage.
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(device->newLibraryWithFile(path.string()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
}

// A module's constants as the specialiser fixes them, in words: the constants given values take
// them (a boolean any bits but 0 as true), the others keep their defaults, each operation on them
// that the SPIR-V rules define on 32-bit scalars becomes its value under its own id (signed and
// unsigned comparisons apart), an operation outside that set stays for the optimiser, and a constant
// wider than 32 bits or a cut module is refused.
TEST(MetalSpecialiser, FixesConstantsAndTheOperationsOnThem)
{
    // Result ids count up from 1, since 0 is not a valid id in SPIR-V. Bound comes last because a
    // module's header must state a number greater than every id in use; a new id goes before it.
    enum : uint32_t { Bool = 1, UInt, Int, Float, U64, Seven, Zero, A, B, C, D, E, F, G, H, I, J, K, L, Bound };
    // Encodes one instruction. The first word holds the total word count, itself included, in its
    // upper 16 bits and the opcode in the lower 16: a decoration with three operands starts with
    // (4 << 16) | 71, or 0x00040047.
    auto op = [](uint32_t code, std::vector<uint32_t> operands) {
        operands.insert(operands.begin(), (uint32_t(operands.size() + 1) << 16) | code);
        return operands;
    };
    constexpr uint32_t kDecorate = 71, kSpecId = 1, kTypeBool = 20, kTypeInt = 21, kTypeFloat = 22, kConstantTrue = 41,
                       kConstantFalse = 42, kConstant = 43, kSpecTrue = 48, kSpecFalse = 49, kSpec = 50, kSpecOp = 52,
                       kIAdd = 128, kUDiv = 134, kSelect = 169, kIEqual = 170, kSLessThan = 177, kULessThan = 176,
                       kLogicalNot = 168;
    // Puts the five header words (magic, version 1.3, generator, bound, schema) before the body.
    // The SpecId decorations are inserted at the front because SPIR-V wants annotations before
    // types and constants. Each SpecId is ten times the result id, so code that mixes up the two
    // kinds of id fails.
    auto module = [&](std::vector<std::vector<uint32_t>> body) {
        std::vector<uint32_t> m = {0x07230203, 0x00010300, 0, Bound, 0};
        for (uint32_t id : {A, B, C, D, K})
            body.insert(body.begin(), op(kDecorate, {id, kSpecId, id * 10}));
        for (const auto& i : body)
            m.insert(m.end(), i.begin(), i.end());
        return m;
    };
    // An operation may only name ids declared above it, so the order matters. D shows why
    // signedness counts: 0xFFFFFFFD is -3 to the signed comparison and so below 0, but a huge
    // number to the unsigned one. E depends on the given value: B's default of 5 would make it
    // false, the given 7 makes it true.
    const std::vector<std::vector<uint32_t>> declarations = {
        op(kTypeBool, {Bool}),
        op(kTypeInt, {UInt, 32, 0}),
        op(kTypeInt, {Int, 32, 1}),
        op(kTypeFloat, {Float, 32}),
        op(kConstant, {UInt, Seven, 7}),
        op(kConstant, {Int, Zero, 0}),
        op(kSpecFalse, {Bool, A}),                    // given 2: true
        op(kSpec, {UInt, B, 5}),                      // given 7
        op(kSpecTrue, {Bool, C}),                     // not given: true
        op(kSpec, {Int, D, 0xFFFFFFFDu}),             // not given: -3
        op(kSpec, {Float, K, 0x3F800000u}),           // given 2.0
        op(kSpecOp, {Bool, E, kIEqual, B, Seven}),    // true
        op(kSpecOp, {UInt, F, kSelect, A, B, Seven}), // 7
        op(kSpecOp, {Bool, G, kSLessThan, D, Zero}),  // true
        op(kSpecOp, {Bool, H, kULessThan, D, Zero}),  // false
        op(kSpecOp, {Int, I, kIAdd, D, D}),           // -6
        op(kSpecOp, {Bool, J, kLogicalNot, C}),       // false
        op(kSpecOp, {Float, L, kSelect, J, K, K}),    // 2.0
    };
    // Keyed by SpecId, not by result id. No constant has SpecId 99, so that value must be ignored
    // without an error.
    const std::unordered_map<uint32_t, uint32_t> values = {{A * 10, 2}, {B * 10, 7}, {K * 10, 0x40000000u}, {99, 1}};

    // The constants the words define: id -> (opcode, value), and whether any SpecId is left.
    auto read = [&](const std::vector<uint32_t>& m, bool* specIds) {
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> out;
        *specIds = false;
        // Starts after the five header words and steps by each instruction's own word count, so it
        // relies on no count being 0.
        for (size_t at = 5; at < m.size(); at += m[at] >> 16) {
            const uint32_t code = m[at] & 0xFFFF, count = m[at] >> 16;
            // In a decoration, word 1 is the target and word 2 the kind of decoration.
            if (code == kDecorate && m[at + 2] == kSpecId)
                *specIds = true;
            for (uint32_t c : {kConstantTrue, kConstantFalse, kConstant, kSpecTrue, kSpecFalse, kSpec, kSpecOp}) {
                // In a constant, word 1 is the type, word 2 the result id and word 3 the value.
                // Booleans have no word 3 and are recorded with 0; for an operation left in place,
                // word 3 is the opcode it wraps.
                if (code == c)
                    out[m[at + 2]] = {code, count > 3 ? m[at + 3] : 0};
            }
        }
        return out;
    };
    // The maps are compared whole, so a constant lost, added or left as a specialisation constant
    // fails the test.
    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> expected = {
        {Seven, {kConstant, 7}},       {Zero, {kConstant, 0}},        {A, {kConstantTrue, 0}},
        {B, {kConstant, 7}},           {C, {kConstantTrue, 0}},       {D, {kConstant, 0xFFFFFFFDu}},
        {K, {kConstant, 0x40000000u}}, {E, {kConstantTrue, 0}},       {F, {kConstant, 7}},
        {G, {kConstantTrue, 0}},       {H, {kConstantFalse, 0}},      {I, {kConstant, 0xFFFFFFFAu}},
        {J, {kConstantFalse, 0}},      {L, {kConstant, 0x40000000u}},
    };
    std::string error;
    // `whole` starts as the opposite of what is expected, so a call that never sets it is caught.
    bool whole = false, specIds = true;
    const auto fixed = jxo::mtl::fixConstants(module(declarations), values, &whole, &error);
    ASSERT_TRUE(fixed) << error;
    EXPECT_TRUE(whole);
    EXPECT_EQ(read(*fixed, &specIds), expected);
    EXPECT_FALSE(specIds);

    // An unsigned division (left to the optimiser, which knows what a division by 0 leaves) stays.
    auto withDivision = declarations;
    withDivision.push_back(op(kSpecOp, {UInt, Bound - 1, kUDiv, B, Seven}));
    const auto divided = jxo::mtl::fixConstants(module(withDivision), values, &whole, &error);
    ASSERT_TRUE(divided) << error;
    // False tells the caller that specialisation operations remain.
    EXPECT_FALSE(whole);
    const auto kept = read(*divided, &specIds);
    EXPECT_EQ(kept.at(Bound - 1), (std::pair<uint32_t, uint32_t>{kSpecOp, kUDiv}));

    auto wide = declarations;
    // The type goes near the front because it must be declared before the constant that uses it.
    wide.insert(wide.begin() + 1, op(kTypeInt, {U64, 64, 0}));
    // A 64-bit literal takes two words, the low one first, so this default is 1.
    wide.push_back(op(kSpec, {U64, Bound - 1, 1, 0}));
    // Cleared so that text from an earlier call can't satisfy the search below.
    error.clear();
    EXPECT_FALSE(jxo::mtl::fixConstants(module(wide), values, &whole, &error));
    EXPECT_NE(error.find("32-bit"), std::string::npos) << error;
    auto cut = module(declarations);
    // The last instruction, L's select, claims seven words in its first word but now has six, so
    // its count runs past the end.
    cut.pop_back();
    error.clear();
    EXPECT_FALSE(jxo::mtl::fixConstants(cut, values, &whole, &error));
    EXPECT_NE(error.find("past the module's end"), std::string::npos) << error;
}

} // namespace
