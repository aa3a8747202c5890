#include "metal_test_support.h"

#include "platform/metal/vulkan/metallib_format.h"

#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>

using namespace metal_test;
namespace lib = jxo::mtl::lib;

namespace {

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

class MetalLibraryTest : public MetalTest {};

TEST_F(MetalLibraryTest, StandInLibraryHoldsItsFunctions)
{
    MTLLibrary* library = device->newLibraryWithFile(METAL_STANDIN_LIBRARY);
    ASSERT_NE(library, nullptr);
    for (const char* name :
         {"fs_triangle", "primid_test", "fbfetch_test", "ps_clear", "ps_primid_init_datm0", "ps_primid_init_datm1",
          "ps_primid_rta_init_datm0", "ps_primid_rta_init_datm1", "waste_time", "metal_version_23"}) {
        MTLFunction* f = library->newFunctionWithName(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->name(), name);
        f->release();
    }
    EXPECT_EQ(library->newFunctionWithName("metal_version_22"), nullptr);
    NSError* error = nullptr;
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
    error = nullptr;
    MTLRenderPipelineState* pipeline = device->newRenderPipelineStateWithDescriptor(desc, &error);
    EXPECT_NE(pipeline, nullptr);
    EXPECT_EQ(error, nullptr);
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
    size_t withBoth = 0;
    for (size_t i = 0; i < functions->size(); ++i) {
        if (!(*functions)[i].bindings.empty() && !(*functions)[i].constants.empty())
            withBoth = i;
    }
    ASSERT_NE(withBoth, 0u);
    const size_t e2 = lib::kHeaderSize + withBoth * lib::kEntrySize;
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
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("damaged-" + std::to_string(getpid()) + ".metallib");
    auto tryLoad = [&](const std::vector<uint8_t>& bytes, std::string* log) {
        {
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
    ASSERT_FALSE(tryLoad(good, &log)) << "the undamaged file loads";
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        ASSERT_LE(d.at + 4, bad.size());
        std::memcpy(bad.data() + d.at, &d.value, 4);
        EXPECT_TRUE(tryLoad(bad, &log));
        EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
        EXPECT_NE(log.find(path.string()), std::string::npos) << log;
    }
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    EXPECT_TRUE(tryLoad(cut, &log)) << "a truncated file";
    std::filesystem::remove(path);
    EXPECT_TRUE(tryLoad({}, &log)) << "an empty file";
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(device->newLibraryWithFile(path.string()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
}

} // namespace
