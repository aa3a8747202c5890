// Shader libraries, functions with constant values, and render and compute pipelines.
#include "vk_objects.h"

#include "spirv_alpha.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace jxo::mtl {
namespace {

// Failures in this file that reach the caller as an NSError come through here. The text is logged
// first, so a caller that passes a null `error` still leaves a trace.
void setError(NSError** error, NSInteger code, const std::string& text)
{
    logLine("%s", text.c_str());
    if (error)
        *error = [&] {
            // Autoreleased: the caller gets the error without owning it and has to retain it to
            // keep it past the pool.
            auto* e = new NSError("MTLLibraryErrorDomain", code, text);
            e->autorelease();
            return e;
        }();
}

// Turns a library binding's kind into the descriptor type that `BindingLayout::make` puts into the
// set layout. The switch has no default, so a compiler that checks enum switches can report a new
// kind; the return after it only serves values outside the enum.
VkDescriptorType descriptorType(lib::BindingKind k)
{
    switch (k) {
    case lib::BindingKind::StorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case lib::BindingKind::UniformBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case lib::BindingKind::SampledImage: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case lib::BindingKind::CombinedImageSampler: return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case lib::BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case lib::BindingKind::StorageImage: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

// Translates a vertex attribute's format. On false `*out` is left untouched, so the caller must
// not read it; the pipeline is then refused rather than built with a guessed format.
bool vertexFormat(MTLVertexFormat f, VkFormat* out)
{
    switch (f) {
    case MTLVertexFormatUChar4: *out = VK_FORMAT_R8G8B8A8_UINT; return true;
    case MTLVertexFormatUChar4Normalized: *out = VK_FORMAT_R8G8B8A8_UNORM; return true;
    case MTLVertexFormatUShort2: *out = VK_FORMAT_R16G16_UINT; return true;
    case MTLVertexFormatFloat: *out = VK_FORMAT_R32_SFLOAT; return true;
    case MTLVertexFormatFloat2: *out = VK_FORMAT_R32G32_SFLOAT; return true;
    case MTLVertexFormatFloat3: *out = VK_FORMAT_R32G32B32_SFLOAT; return true;
    case MTLVertexFormatFloat4: *out = VK_FORMAT_R32G32B32A32_SFLOAT; return true;
    case MTLVertexFormatUInt: *out = VK_FORMAT_R32_UINT; return true;
    default: return false;
    }
}

VkBlendFactor blendFactor(MTLBlendFactor f)
{
    // Indexed directly by the Metal factor's number, so the order of the entries is the mapping: 0
    // gives ZERO, 1 gives ONE, 4 gives SRC_ALPHA. An entry moved or inserted here shifts the
    // meaning of those after it.
    static const VkBlendFactor table[] = {
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_CONSTANT_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
        VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    // A number past the table's end gives ONE instead of a read outside the array.
    return f < std::size(table) ? table[f] : VK_BLEND_FACTOR_ONE;
}

// Add is the answer both for Metal's add and for a number that is none of the five operations.
VkBlendOp blendOp(MTLBlendOperation op)
{
    switch (op) {
    case MTLBlendOperationSubtract: return VK_BLEND_OP_SUBTRACT;
    case MTLBlendOperationReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case MTLBlendOperationMin: return VK_BLEND_OP_MIN;
    case MTLBlendOperationMax: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_ADD;
    }
}

// Metal's mask has red in bit 3; an A8 target keeps its alpha in Vulkan's red channel.
VkColorComponentFlags writeMask(MTLColorWriteMask m, MTLPixelFormat format)
{
    // Only the mask's alpha bit counts for A8. A mask of red, green and blue without alpha gives 0
    // here, so the target is not written at all, although its Vulkan channel is red.
    if (format == MTLPixelFormatA8Unorm)
        return (m & MTLColorWriteMaskAlpha) ? VK_COLOR_COMPONENT_R_BIT : 0;
    // The two masks number their channels in opposite directions, so the bits are moved one by
    // one. Metal's 0x8 (red) becomes Vulkan's 0x1, and Metal's 0x3 (blue and alpha) becomes 0xC.
    VkColorComponentFlags out = 0;
    if (m & MTLColorWriteMaskRed)
        out |= VK_COLOR_COMPONENT_R_BIT;
    if (m & MTLColorWriteMaskGreen)
        out |= VK_COLOR_COMPONENT_G_BIT;
    if (m & MTLColorWriteMaskBlue)
        out |= VK_COLOR_COMPONENT_B_BIT;
    if (m & MTLColorWriteMaskAlpha)
        out |= VK_COLOR_COMPONENT_A_BIT;
    return out;
}

VkShaderStageFlagBits vkStage(lib::Stage s)
{
    switch (s) {
    case lib::Stage::Vertex: return VK_SHADER_STAGE_VERTEX_BIT;
    case lib::Stage::Fragment: return VK_SHADER_STAGE_FRAGMENT_BIT;
    case lib::Stage::Kernel: return VK_SHADER_STAGE_COMPUTE_BIT;
    }
    return VK_SHADER_STAGE_VERTEX_BIT;
}

// Refuses a function that needs what the device lacks before anything is built from it. `*error`
// is written only on false.
bool checkFeatures(DeviceVk* d, const FunctionVk* f, std::string* error)
{
    // Vulkan lets a fragment shader read the primitive id through the geometry capability, hence
    // the test of the device's geometry shader support for a function that has no geometry stage.
    if ((f->info->features & lib::kFeaturePrimitiveId) && !d->geometryShader) {
        *error = "function " + f->info->name + " reads the primitive id, which this device's fragment stage lacks";
        return false;
    }
    return true;
}

} // namespace

// Folds a draw's primitive type into the class that pipeline variants are kept by: a line strip
// shares the line variant, and a triangle strip takes the default branch to the triangle one. The
// exact topology is dynamic state.
MTLPrimitiveTopologyClass topologyClass(MTLPrimitiveType type)
{
    switch (type) {
    case MTLPrimitiveTypePoint: return MTLPrimitiveTopologyClassPoint;
    case MTLPrimitiveTypeLine:
    case MTLPrimitiveTypeLineStrip: return MTLPrimitiveTopologyClassLine;
    default: return MTLPrimitiveTopologyClassTriangle;
    }
}

// A function's SPIR-V for a set of A8 targets. Bit i of `alphaTargets` stands for colour
// attachment i; 0 gives the library's own words, copied. Nothing comes back, after a log line,
// when the rewrite fails. It takes no lock, which lets `module` call it with `mutex` held.
std::optional<std::vector<uint32_t>> LibraryVk::words(size_t index, uint32_t alphaTargets)
{
    if (!alphaTargets)
        return functions[index].spirv;
    std::string error;
    auto r = spirv::alphaIntoRed(functions[index].spirv, alphaTargets, &error);
    if (!r)
        logLine("cannot write alpha into the A8 targets of %s: %s", functions[index].name.c_str(), error.c_str());
    return r;
}

// The default bits of a function's specialisation constants by constant id, read out of its SPIR-V
// on the first call and kept. `newFunctionWithName` compares given values with these to leave out
// the ones that change nothing.
const std::unordered_map<uint32_t, uint32_t>& LibraryVk::constantDefaults(size_t index)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = defaults.find(index); it != defaults.end())
        return it->second;
    constexpr uint32_t kOpDecorate = 71, kDecorationSpecId = 1, kOpSpecConstantTrue = 48, kOpSpecConstantFalse = 49,
                       kOpSpecConstant = 50;
    const std::vector<uint32_t>& w = functions[index].spirv;
    // The module ties a constant to its default in two separate instructions, a decoration and a
    // definition, which share only the result id. Both halves are gathered first and joined after
    // the walk.
    std::unordered_map<uint32_t, uint32_t> specIds; // result id -> constant id
    std::unordered_map<uint32_t, uint32_t> values;  // result id -> default bits
    // The first five words are the SPIR-V header; instructions follow, each led by a word with its
    // length in the high half and its opcode in the low half. 0x00040047 is thus four words of
    // opcode 71, an OpDecorate.
    for (size_t at = 5; at < w.size();) {
        const uint32_t count = w[at] >> 16, op = w[at] & 0xFFFFu;
        // A length of 0 would keep the walk in place for ever, and one that runs past the end
        // would read outside the vector. The walk stops there and the defaults found so far are
        // used.
        if (count == 0 || at + count > w.size())
            break;
        // Operands here are the target id, the decoration and its value. The words 0x00040047, 7,
        // 1, 3 say that result id 7 is constant 3, so `specIds[7]` becomes 3.
        if (op == kOpDecorate && count == 4 && w[at + 2] == kDecorationSpecId)
            specIds[w[at + 1]] = w[at + 3];
        else if ((op == kOpSpecConstantTrue || op == kOpSpecConstantFalse) && count == 3)
            values[w[at + 2]] = op == kOpSpecConstantTrue ? 1u : 0u;
        else if (op == kOpSpecConstant && count == 4)
            values[w[at + 2]] = w[at + 3];
        at += count;
    }
    // The entry is made even when there is nothing to put into it, so a function without constants
    // is walked once and found empty afterwards.
    std::unordered_map<uint32_t, uint32_t>& out = defaults[index];
    for (const auto& [id, constant] : specIds) {
        if (auto v = values.find(id); v != values.end())
            out[constant] = v->second;
    }
    return out;
}

// The unspecialised Vulkan module of a function, made on first use and owned by the library.
// Modules with A8 targets are kept by function and target mask, since the rewritten code differs
// for each mask.
VkShaderModule LibraryVk::module(size_t index, uint32_t alphaTargets)
{
    // Held while the module is made, so two threads cannot make the same one twice. The mutex is
    // not recursive: a caller must not hold it, which is why `stageModule` lets go of it before it
    // comes here.
    std::lock_guard<std::mutex> lock(mutex);
    // A reference to the slot itself, so the handle written below is kept. A failure leaves the
    // slot null and the next call tries again.
    VkShaderModule& m = alphaTargets ? alphaModules[{index, alphaTargets}] : modules[index];
    if (!m) {
        const auto source = words(index, alphaTargets);
        if (!source)
            return VK_NULL_HANDLE;
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // Vulkan wants the size in bytes, while the vector counts 32-bit words.
        info.codeSize = source->size() * 4;
        info.pCode = source->data();
        if (vkCreateShaderModule(owner->device, &info, nullptr, &m) != VK_SUCCESS)
            m = VK_NULL_HANDLE;
    }
    return m;
}

// The module a pipeline stage is built from. It looks among this library's specialised modules,
// then in the pipeline store, then runs the specialiser, and falls back to the whole module when
// that fails. `*frozen` true means that the values are already in the code and the caller must
// pass no specialisation info; false means that it still has to.
VkShaderModule LibraryVk::stageModule(size_t index, uint32_t alphaTargets, const VkSpecializationInfo& spec,
                                      bool* frozen)
{
    *frozen = false;
    const lib::Function& f = functions[index];
    if (f.constants.empty())
        return module(index, alphaTargets);
    // The key: the specialiser's passes (their version), the function, the targets and the values by
    // constant id.
    std::vector<std::pair<uint32_t, uint32_t>> values;
    for (uint32_t i = 0; i < spec.mapEntryCount; ++i) {
        uint32_t v = 0;
        // Each value is read as 4 bytes at its entry's offset, so each map entry must describe a
        // 32-bit value.
        std::memcpy(&v, static_cast<const uint8_t*>(spec.pData) + spec.pMapEntries[i].offset, 4);
        values.emplace_back(spec.pMapEntries[i].constantID, v);
    }
    // Sorted so that the order in which the values were given does not matter: constants 3=1 and
    // 0=7 are digested as 0, 7, 3, 1 either way round. Unsorted, the same function could be
    // specialised and kept twice.
    std::sort(values.begin(), values.end());
    // Part of the key because kept modules outlive the run: with another number here, modules kept
    // by an earlier specialiser are no longer found and are made anew.
    constexpr uint32_t kSpecialiserVersion = 2;
    uint64_t key = digestBytes(&kSpecialiserVersion, 4);
    key = digestBytes(f.name.data(), f.name.size(), key);
    key = digestBytes(&alphaTargets, 4, key);
    key = digestBytes(values.data(), values.size() * sizeof(values[0]), key);
    {
        // Held for the lookup alone. Specialising below can take long and runs without it, at the
        // price that two threads may make the same module; the insertion at the end settles that.
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = specialisedModules.find(key); it != specialisedModules.end()) {
            *frozen = true;
            return it->second;
        }
    }
    // From the pipeline file when it keeps this library's functions, else specialised now (and
    // kept there).
    PipelineStore& store = owner->store;
    std::vector<uint32_t> specialised;
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        // The store keeps the functions of one library, told by its digest. The key has the
        // function's name but not the library, so without this test a function of the same name in
        // another library could be given this one's code.
        kept = !store.path.empty() && store.shaderSet == digest;
        if (kept) {
            // Copied out, since the map may change once the store's lock is gone.
            if (auto it = store.modules.find(key); it != store.modules.end())
                specialised = it->second;
        }
    }
    // Empty stands for not found in the store, or no store to look in.
    if (specialised.empty()) {
        const auto source = words(index, alphaTargets);
        if (!source)
            return VK_NULL_HANDLE;
        std::string error;
        auto made = specialiseSpirv(*source, spec, &error);
        if (!made) {
            logLine("function %s is compiled whole: %s", f.name.c_str(), error.c_str());
            // Not an error for the caller: `*frozen` is still false, so the driver applies the
            // constants itself to the whole module.
            return module(index, alphaTargets);
        }
        specialised = std::move(*made);
        if (kept) {
            // The store was unlocked while the specialiser ran, so its lock is taken again for the
            // write. `dirty` marks that the contents in memory now differ from the file.
            std::lock_guard<std::mutex> lock(store.mutex);
            store.modules[key] = specialised;
            store.dirty = true;
        }
    }
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = specialised.size() * 4;
    info.pCode = specialised.data();
    VkShaderModule m = VK_NULL_HANDLE;
    // The whole module serves here too, so a specialised module that the driver will not take, be
    // it kept or new, does not fail the pipeline.
    if (vkCreateShaderModule(owner->device, &info, nullptr, &m) != VK_SUCCESS)
        return module(index, alphaTargets);
    std::lock_guard<std::mutex> lock(mutex);
    // `emplace` leaves an entry that is already there alone. Pipelines may be using that handle,
    // so this thread's duplicate is destroyed and the first one is returned.
    auto [it, inserted] = specialisedModules.emplace(key, m);
    if (!inserted)
        vkDestroyShaderModule(owner->device, m, nullptr); // made meanwhile on another thread
    *frozen = true;
    return it->second;
}

// Destroys the modules through the owner's device, which the library's reference still keeps alive
// here. The first two loops skip null slots, left by functions never asked for or not made;
// `specialisedModules` takes in only modules that were created.
LibraryVk::~LibraryVk()
{
    for (VkShaderModule m : modules) {
        if (m)
            vkDestroyShaderModule(owner->device, m, nullptr);
    }
    for (const auto& [key, m] : alphaModules) {
        if (m)
            vkDestroyShaderModule(owner->device, m, nullptr);
    }
    for (const auto& [key, m] : specialisedModules)
        vkDestroyShaderModule(owner->device, m, nullptr);
}

// Merges the bindings of a pipeline's functions into one descriptor set layout and makes the
// pipeline layout over it. On false `*error` says why and handles made so far stay in the object,
// for `destroy` to free.
bool BindingLayout::make(DeviceVk* d, const std::vector<const lib::Function*>& functions, VkShaderStageFlags stages,
                         std::string* error)
{
    for (const lib::Function* f : functions) {
        for (const lib::Binding& b : f->bindings) {
            // Each kind has its range of Metal slots: buffers 0-15, textures 16-23 (read) and 32-39
            // (write), samplers 24-31.
            const bool buffer = b.kind == lib::BindingKind::StorageBuffer || b.kind == lib::BindingKind::UniformBuffer;
            const bool ok = buffer                                     ? b.binding < 16
                            : b.kind == lib::BindingKind::Sampler      ? (b.binding >= 24 && b.binding < 32)
                            : b.kind == lib::BindingKind::StorageImage ? (b.binding >= 32 && b.binding < 40)
                                                                       : (b.binding >= 16 && b.binding < 24);
            if (!ok) {
                *error = f->name + ": binding " + std::to_string(b.binding) + " is outside the slots of its kind";
                return false;
            }
            // A slot used by both functions gets one entry, as long as both use it as the same
            // kind. A storage buffer at slot 2 in the vertex function and a uniform buffer at slot
            // 2 in the fragment function is refused, for one descriptor cannot be both.
            auto it = std::find_if(bindings.begin(), bindings.end(),
                                   [&](const lib::Binding& x) { return x.binding == b.binding; });
            if (it == bindings.end())
                bindings.push_back(b);
            else if (it->kind != b.kind) {
                *error = "binding " + std::to_string(b.binding) + " has two kinds across the pipeline's functions";
                return false;
            }
        }
    }
    // In slot order whatever the order of the functions, both for the layout below and for later
    // readers of `bindings`.
    std::sort(bindings.begin(), bindings.end(),
              [](const lib::Binding& a, const lib::Binding& b) { return a.binding < b.binding; });
    std::vector<VkDescriptorSetLayoutBinding> list;
    for (const lib::Binding& b : bindings)
        list.push_back({b.binding, descriptorType(b.kind), 1, stages, nullptr});
    VkDescriptorSetLayoutCreateInfo s{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Push descriptors are written straight into the command buffer, so no descriptor set is
    // allocated from a pool for this layout.
    s.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    s.bindingCount = uint32_t(list.size());
    s.pBindings = list.data();
    if (vkCreateDescriptorSetLayout(d->device, &s, nullptr, &set) != VK_SUCCESS) {
        *error = "cannot create a descriptor set layout";
        return false;
    }
    VkPipelineLayoutCreateInfo l{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    l.setLayoutCount = 1;
    l.pSetLayouts = &set;
    if (vkCreatePipelineLayout(d->device, &l, nullptr, &layout) != VK_SUCCESS) {
        *error = "cannot create a pipeline layout";
        return false;
    }
    return true;
}

// Takes a layout that `make` left half made: a handle that was not created is null and is skipped.
// The handles are not cleared, so this is to be called once.
void BindingLayout::destroy(VkDevice d)
{
    if (layout)
        vkDestroyPipelineLayout(d, layout, nullptr);
    if (set)
        vkDestroyDescriptorSetLayout(d, set, nullptr);
}

namespace {

// Tells whether a function has a given specialisation constant, so that `variant` adds a value
// only where the shader can take it.
bool declaresConstant(const lib::Function& f, uint32_t id)
{
    return std::any_of(f.constants.begin(), f.constants.end(), [&](const lib::Constant& c) { return c.id == id; });
}

// The bits of an unsigned integer colour that an attachment of this format holds.
uint32_t integerMask(VkFormat format)
{
    // An R8_UINT target gives 0xFF and an R16_UINT one 0xFFFF. The default covers other formats,
    // including those that are no integers, with a mask that removes nothing.
    switch (format) {
    case VK_FORMAT_R8_UINT: return 0xFFu;
    case VK_FORMAT_R16_UINT: return 0xFFFFu;
    default: return 0xFFFFFFFFu;
    }
}

} // namespace

// The driver pipeline for one topology class, compiled on the first call for that class and kept
// until the state is destroyed. Null with `*error` set when a module cannot be made or the driver
// refuses. It also works out `identity[cls]`, the key under which first draws are noted.
VkPipeline RenderPipelineVk::variant(MTLPrimitiveTopologyClass cls, std::string* error)
{
    // Unspecified shares the triangle slot. `newRenderPipelineStateWithDescriptor` makes the same
    // replacement when it reads `identity`, and the two have to agree.
    if (cls == MTLPrimitiveTopologyClassUnspecified)
        cls = MTLPrimitiveTopologyClassTriangle;
    // Held through the compile: a second thread that wants the same class waits and finds it made,
    // while one that wants another class of this pipeline waits as well.
    std::lock_guard<std::mutex> lock(mutex);
    if (variants[cls])
        return variants[cls];
    DeviceVk* d = owner.get();
    VkPipelineShaderStageCreateInfo stages[2]{};
    // Indexed like `stages`. The vertex function is always present and comes first, so index 1 can
    // only be the fragment function.
    VkSpecializationInfo spec[2] = {vertex->specialization(),
                                    fragment ? fragment->specialization() : VkSpecializationInfo{}};
    // Declared outside the block below because `spec[1]` may point into them until the pipeline is
    // made and its identity is digested.
    std::vector<VkSpecializationMapEntry> fragmentEntries;
    std::vector<uint32_t> fragmentData;
    // The colour mask depends on the attachment's format, which is known to the pipeline and not
    // to the function. The fragment values are therefore copied, without a mask that the caller
    // may have given, and the right one is put at the end.
    if (fragment && declaresConstant(*fragment->info, lib::kColorIntegerMaskConstant)) {
        for (size_t i = 0; i < fragment->entries.size(); ++i) {
            if (fragment->entries[i].constantID == lib::kColorIntegerMaskConstant)
                continue;
            // Offsets are given out afresh, as a dropped entry would leave a gap. With one other
            // constant of value 5, the data becomes 5 and then the mask, at offsets 0 and 4.
            fragmentEntries.push_back({fragment->entries[i].constantID, uint32_t(fragmentData.size() * 4), 4});
            fragmentData.push_back(fragment->data[fragment->entries[i].offset / 4]);
        }
        fragmentEntries.push_back({lib::kColorIntegerMaskConstant, uint32_t(fragmentData.size() * 4), 4});
        // The first attachment's format decides for the whole function; with no colour attachment
        // the mask has all bits set.
        fragmentData.push_back(colorCount ? integerMask(colorFormats[0]) : 0xFFFFFFFFu);
        // Set only now that both vectors are full: adding to them may move their storage and leave
        // these pointers dangling.
        spec[1] = {uint32_t(fragmentEntries.size()), fragmentEntries.data(), fragmentData.size() * 4,
                   fragmentData.data()};
    }
    uint32_t stageCount = 0;
    for (FunctionVk* f : {vertex.get(), fragment.get()}) {
        if (!f)
            continue;
        VkPipelineShaderStageCreateInfo& s = stages[stageCount];
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.stage = vkStage(f->info->stage);
        bool frozen = false;
        // `info` points into the library's `functions`, so the difference is the function's index.
        // Only the fragment stage writes colours, so the vertex stage asks for a module with no A8
        // targets.
        s.module = f->library->stageModule(size_t(f->info - f->library->functions.data()),
                                           f == fragment.get() ? alphaTargets : 0, spec[stageCount], &frozen);
        s.pName = "main";
        // A frozen module has its constants fixed already; a whole one needs the values from the
        // driver's side.
        s.pSpecializationInfo = frozen ? nullptr : &spec[stageCount];
        if (!s.module) {
            *error = "cannot create the shader module of " + f->info->name;
            return VK_NULL_HANDLE;
        }
        ++stageCount;
    }
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
    vi.pVertexBindingDescriptions = vertexBindings.data();
    vi.vertexAttributeDescriptionCount = uint32_t(vertexAttributes.size());
    vi.pVertexAttributeDescriptions = vertexAttributes.data();
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // Only the class matters here, as the topology itself is dynamic. Vulkan by default wants the
    // dynamic topology to be of the class the pipeline was made with, hence a variant for each
    // class.
    ia.topology = cls == MTLPrimitiveTopologyClassPoint  ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                  : cls == MTLPrimitiveTopologyClassLine ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                                                         : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Only the counts are fixed; the viewport and scissor rectangles are dynamic and have to be
    // set before a draw.
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // The cull mode and front face are not among the dynamic states below, so these values hold
    // for each draw with this pipeline. With nothing culled, the front face still decides which
    // stencil side a triangle uses.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_CLOCKWISE;
    rs.lineWidth = 1.0f;
    // Lives beside `rs` rather than inside the condition, since `rs.pNext` may point at it until
    // the pipeline is created.
    VkPipelineRasterizationLineStateCreateInfoEXT line{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT};
    line.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
    // Chained only for lines and only where the device offers the mode; elsewhere the driver's
    // default line rasterisation stays.
    if (cls == MTLPrimitiveTopologyClassLine && d->bresenhamLines)
        rs.pNext = &line;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Only a filler: the compare operation is dynamic, as are the other depth and stencil settings
    // in use.
    ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = colorCount;
    cb.pAttachments = blend;
    // What Metal keeps in encoder and depth-stencil state rather than in the pipeline. Being
    // dynamic, it needs no variants of its own, but whoever records a draw must have set each of
    // these states first.
    const VkDynamicState dynamic[] = {
        VK_DYNAMIC_STATE_VIEWPORT,
        VK_DYNAMIC_STATE_SCISSOR,
        VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
        VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
        VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
        VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
        VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
        VK_DYNAMIC_STATE_STENCIL_OP,
        VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
        VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
        VK_DYNAMIC_STATE_STENCIL_REFERENCE,
        VK_DYNAMIC_STATE_BLEND_CONSTANTS,
    };
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = uint32_t(std::size(dynamic));
    dy.pDynamicStates = dynamic;
    // Takes the place of a render pass: the pipeline is made for dynamic rendering and names its
    // attachment formats here, which the rendering it is used in has to match.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    rendering.depthAttachmentFormat = depthFormat;
    rendering.stencilAttachmentFormat = stencilFormat;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
    info.stageCount = stageCount;
    info.pStages = stages;
    info.pVertexInputState = &vi;
    info.pInputAssemblyState = &ia;
    info.pViewportState = &vp;
    info.pRasterizationState = &rs;
    info.pMultisampleState = &ms;
    info.pDepthStencilState = &ds;
    info.pColorBlendState = &cb;
    info.pDynamicState = &dy;
    info.layout = binding.layout;
    // The driver's cache is passed in, so a pipeline it already knows is made without a full
    // compile.
    const VkResult r = vkCreateGraphicsPipelines(d->device, d->pipelineCache, 1, &info, nullptr, &variants[cls]);
    if (r != VK_SUCCESS) {
        // Put back to null so that a later call for this class tries again instead of returning a
        // bad handle.
        variants[cls] = VK_NULL_HANDLE;
        *error = std::string("the driver refused the pipeline (") + vkResultName(r) + ")";
        return VK_NULL_HANDLE;
    }
    // What the variant is made from, in the same words in every run.
    constexpr uint32_t kIdentityVersion = 1;
    // The digest is of contents, never of handles or pointers, which change from run to run. The
    // number at its head has to change with the list or order of what follows, so that keys of the
    // old form match nothing.
    uint64_t id = digestBytes(&kIdentityVersion, 4);
    id = digestBytes(&vertex->library->digest, 8, id);
    for (uint32_t i = 0; i < stageCount; ++i) {
        const FunctionVk* f = i == 0 ? vertex.get() : fragment.get();
        id = digestBytes(f->info->name.data(), f->info->name.size(), id);
        for (uint32_t e = 0; e < spec[i].mapEntryCount; ++e) {
            // The constant's id and value are digested, not its place in the data: constant 3 with
            // value 1 adds the words 3 and 1.
            uint32_t pair[2] = {spec[i].pMapEntries[e].constantID, 0};
            std::memcpy(&pair[1], static_cast<const uint8_t*>(spec[i].pData) + spec[i].pMapEntries[e].offset, 4);
            id = digestBytes(pair, sizeof(pair), id);
        }
    }
    // The last word joins the class with bit 0x100 for Bresenham lines, so a line variant made
    // with that mode and one made without it have different identities.
    const uint32_t shape[7] = {alphaTargets,
                               colorCount,
                               uint32_t(colorFormats[0]),
                               uint32_t(colorFormats[1]),
                               uint32_t(depthFormat),
                               uint32_t(stencilFormat),
                               uint32_t(cls) | (rs.pNext ? 0x100u : 0u)};
    id = digestBytes(shape, sizeof(shape), id);
    // The whole array goes in, unused attachments included, so those too must hold the same bytes
    // in each run. The same goes for both entries of `colorFormats` above.
    id = digestBytes(blend, sizeof(blend), id);
    id = digestBytes(vertexBindings.data(), vertexBindings.size() * sizeof(vertexBindings[0]), id);
    id = digestBytes(vertexAttributes.data(), vertexAttributes.size() * sizeof(vertexAttributes[0]), id);
    identity[cls] = id;
    {
        // The driver's cache may hold it now.
        std::lock_guard<std::mutex> storeLock(d->store.mutex);
        // With an empty path no file is written, so the flag is left as it was.
        d->store.dirty = d->store.dirty || !d->store.path.empty();
    }
    return variants[cls];
}

// Variants are made on demand, so classes that were never drawn are null and skipped. `owner` has
// to be set by now, even in a pipeline dropped half way through its making.
RenderPipelineVk::~RenderPipelineVk()
{
    for (VkPipeline p : variants) {
        if (p)
            vkDestroyPipeline(owner->device, p, nullptr);
    }
    binding.destroy(owner->device);
}

// Also runs for a pipeline that failed before it was compiled, where `pipeline` is still null.
ComputePipelineVk::~ComputePipelineVk()
{
    if (pipeline)
        vkDestroyPipeline(owner->device, pipeline, nullptr);
    binding.destroy(owner->device);
}

} // namespace jxo::mtl

using namespace jxo::mtl;

// ---------------------------------------------------------------------------------------------------

void MTLFunctionConstantValues::setConstantValue(const void* value, MTLDataType type, NSUInteger index)
{
    // Each value is kept as 32 raw bits whatever its type; a float of 1.0 is held as 0x3F800000. A
    // bool is read through its own type, as it is smaller than 4 bytes and a 4-byte copy would
    // read past it.
    uint32_t bits = 0;
    if (type == MTLDataTypeBool)
        bits = *static_cast<const bool*>(value) ? 1u : 0u;
    else if (type == MTLDataTypeUInt || type == MTLDataTypeInt || type == MTLDataTypeFloat)
        std::memcpy(&bits, value, 4);
    else {
        logLine("constant %lu has a type this device cannot specialise", static_cast<unsigned long>(index));
        // The refused value is not stored: the constant keeps a value set earlier, or else its
        // default.
        return;
    }
    // Setting an index again replaces its value, so the list holds at most one entry for each
    // index.
    for (Value& v : m_values) {
        if (v.index == index) {
            v = {index, type, bits};
            return;
        }
    }
    m_values.push_back({index, type, bits});
}

// `info` points into the library's function list, which the function's reference to its library
// keeps alive.
const std::string& MTLFunction::name() const { return impl<const FunctionVk>(this)->info->name; }
// The stage's number is taken as the Metal type without a table, so the two enums must number
// their stages alike.
MTLFunctionType MTLFunction::functionType() const { return MTLFunctionType(impl<const FunctionVk>(this)->info->stage); }
MTLDevice* MTLFunction::device() const { return impl<const FunctionVk>(this)->library->owner.get(); }

MTLDevice* MTLLibrary::device() const { return impl<const LibraryVk>(this)->owner.get(); }

std::vector<std::string> MTLLibrary::functionNames() const
{
    std::vector<std::string> out;
    for (const auto& f : impl<const LibraryVk>(this)->functions)
        out.push_back(f.name);
    return out;
}

// A function with its constants at their defaults. Names are compared exactly and the first match
// wins; an unknown name gives null with no error. The result is new and the caller has to release
// it.
MTLFunction* MTLLibrary::newFunctionWithName(std::string_view name)
{
    auto* l = impl<LibraryVk>(this);
    for (const auto& f : l->functions) {
        if (f.name == name) {
            auto* fn = new FunctionVk;
            // The reference keeps the library, and with it the function that `info` points at, for
            // as long as this object lives. `functions` must not grow or be reordered after
            // loading, or these pointers would dangle.
            fn->library = Ref<LibraryVk>(l);
            fn->info = &f;
            return fn;
        }
    }
    return nullptr;
}

// The same lookup with constant values attached. Nothing is compiled here: the values wait in
// `entries` and `data` until a pipeline asks for the module. Null `values` gives the plain
// function.
MTLFunction* MTLLibrary::newFunctionWithName(std::string_view name, const MTLFunctionConstantValues* values,
                                             NSError** error)
{
    auto* fn = static_cast<FunctionVk*>(newFunctionWithName(name));
    if (!fn) {
        setError(error, 5, "the library has no function " + std::string(name));
        return nullptr;
    }
    auto* l = impl<LibraryVk>(this);
    if (values) {
        // Only the constants the function declares, each in 4 bytes, and of those only the values
        // other than the default: a function made with a constant at its default is the function
        // made without it, and finds the same specialised module.
        const auto& defaults = l->constantDefaults(size_t(fn->info - l->functions.data()));
        for (const lib::Constant& c : fn->info->constants) {
            // A constant whose default was not found in the SPIR-V is passed on whatever its
            // value.
            const auto d = defaults.find(c.id);
            for (const auto& v : values->values()) {
                if (v.index != c.id)
                    continue;
                // A boolean's default is held as 0 or 1, so another non-zero value is brought to 1
                // before the comparison.
                const uint32_t bits = c.kind == lib::ConstantKind::Bool ? uint32_t(v.bits != 0) : v.bits;
                if (d != defaults.end() && d->second == bits)
                    continue;
                // The entry goes in before its value, because the present size of `data` is the
                // place the value is about to take: with two values there, the third is at offset
                // 8.
                fn->entries.push_back({c.id, uint32_t(fn->data.size() * 4), 4});
                fn->data.push_back(v.bits);
            }
        }
    }
    return fn;
}

// The result is autoreleased, so a caller that keeps it has to retain it.
MTLVertexDescriptor* MTLVertexDescriptor::vertexDescriptor()
{
    auto* d = new MTLVertexDescriptor;
    d->autorelease();
    return d;
}

void MTLVertexDescriptor::reset()
{
    // An invalid format marks an attribute as unused; pipeline creation skips it and does not look
    // at its offset or buffer.
    for (size_t i = 0; i < kAttributes; ++i) {
        m_attributes[i]->setFormat(MTLVertexFormatInvalid);
        m_attributes[i]->setOffset(0);
        m_attributes[i]->setBufferIndex(0);
    }
    for (size_t i = 0; i < kBuffers; ++i) {
        m_layouts[i]->setStride(0);
        // One step for each vertex is the setting of an ordinary vertex buffer, so only buffers
        // stepped by instance need theirs changed.
        m_layouts[i]->setStepFunction(MTLVertexStepFunctionPerVertex);
        m_layouts[i]->setStepRate(1);
    }
}

MTLRenderPipelineDescriptor::MTLRenderPipelineDescriptor() = default;

MTLRenderPipelineDescriptor::~MTLRenderPipelineDescriptor()
{
    // The descriptor holds one reference to each object set on it, taken in `assign`, and gives it
    // back here.
    for (NSObject* o : std::initializer_list<NSObject*>{m_vertex, m_fragment, m_vertexDescriptor}) {
        if (o)
            o->release();
    }
}

namespace {
// Puts an object into a slot that owns a reference. The new one is retained before the old one is
// released: when both are the same object, the other order could destroy it in between. Null
// empties the slot.
template <typename T>
void assign(T*& slot, T* value)
{
    if (value)
        value->retain();
    if (slot)
        slot->release();
    slot = value;
}
} // namespace

void MTLRenderPipelineDescriptor::setVertexFunction(MTLFunction* f) { assign(m_vertex, f); }
void MTLRenderPipelineDescriptor::setFragmentFunction(MTLFunction* f) { assign(m_fragment, f); }
void MTLRenderPipelineDescriptor::setVertexDescriptor(MTLVertexDescriptor* d) { assign(m_vertexDescriptor, d); }

void MTLRenderPipelineDescriptor::reset()
{
    // The type is spelled out because it cannot be deduced from a bare nullptr.
    assign<MTLFunction>(m_vertex, nullptr);
    assign<MTLFunction>(m_fragment, nullptr);
    assign<MTLVertexDescriptor>(m_vertexDescriptor, nullptr);
    for (size_t i = 0; i < kColorAttachments; ++i) {
        auto* c = m_colorAttachments[i];
        c->setPixelFormat(MTLPixelFormatInvalid);
        c->setWriteMask(MTLColorWriteMaskAll);
        c->setBlendingEnabled(false);
        c->setRgbBlendOperation(MTLBlendOperationAdd);
        c->setAlphaBlendOperation(MTLBlendOperationAdd);
        // One for the source and zero for the destination make blending a plain overwrite: source
        // * 1 + destination * 0.
        c->setSourceRGBBlendFactor(MTLBlendFactorOne);
        c->setSourceAlphaBlendFactor(MTLBlendFactorOne);
        c->setDestinationRGBBlendFactor(MTLBlendFactorZero);
        c->setDestinationAlphaBlendFactor(MTLBlendFactorZero);
    }
    setDepthAttachmentPixelFormat(MTLPixelFormatInvalid);
    setStencilAttachmentPixelFormat(MTLPixelFormatInvalid);
    setInputPrimitiveTopology(MTLPrimitiveTopologyClassUnspecified);
    setLabel({});
}

MTLDevice* MTLRenderPipelineState::device() const { return impl<const RenderPipelineVk>(this)->owner.get(); }
const std::string& MTLRenderPipelineState::label() const { return impl<const RenderPipelineVk>(this)->name; }
MTLDevice* MTLComputePipelineState::device() const { return impl<const ComputePipelineVk>(this)->owner.get(); }
const std::string& MTLComputePipelineState::label() const { return impl<const ComputePipelineVk>(this)->name; }

// Gives the kernel's workgroup size in its three dimensions, as the library records it for the
// function, without asking the driver.
MTLSize MTLComputePipelineState::threadExecutionWidth() const
{
    const auto* w = impl<const ComputePipelineVk>(this)->function->info->workgroup;
    return MTLSizeMake(w[0], w[1], w[2]);
}

// Reads the whole file and parses it at once; Vulkan modules are made later, when pipelines need
// them. Returns null with `error` set when the file cannot be opened or parsed, else a library
// that the caller releases.
MTLLibrary* MTLDevice::newLibraryWithFile(const std::string& path, NSError** error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        setError(error, 6, "cannot open shader library " + path);
        return nullptr;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    auto functions = lib::read(bytes, &why);
    if (!functions) {
        setError(error, 1, "shader library " + path + " is damaged: " + why);
        return nullptr;
    }
    auto* l = new LibraryVk;
    // Over the file's bytes as they are, so a change anywhere in it gives another digest.
    // `stageModule` compares it with the store's shader set, and pipeline identities start from
    // it.
    l->digest = digestBytes(bytes.data(), bytes.size());
    l->owner = Ref<DeviceVk>(impl<DeviceVk>(this));
    l->functions = std::move(*functions);
    // One empty slot for each function, at the function's index; `module` relies on this and does
    // not check the index.
    l->modules.assign(l->functions.size(), VK_NULL_HANDLE);
    return l;
}

// Checks the descriptor, translates it into Vulkan terms held by the state object, and compiles
// the first variant. Whatever is refused on the way returns null with a message that names the
// pipeline's label. A fragment function is optional.
MTLRenderPipelineState* MTLDevice::newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor* desc,
                                                                        NSError** error)
{
    auto* d = impl<DeviceVk>(this);
    auto fail = [&](const std::string& why) -> MTLRenderPipelineState* {
        setError(error, 1, "render pipeline " + desc->label() + ": " + why);
        return nullptr;
    };
    auto* vs = static_cast<FunctionVk*>(desc->vertexFunction());
    auto* fs = static_cast<FunctionVk*>(desc->fragmentFunction());
    if (!vs || vs->info->stage != lib::Stage::Vertex)
        return fail("no vertex function");
    if (fs && fs->info->stage != lib::Stage::Fragment)
        return fail("the fragment function is not one");
    std::string why;
    if (!checkFeatures(d, vs, &why) || (fs && !checkFeatures(d, fs, &why)))
        return fail(why);

    auto* p = new RenderPipelineVk;
    // Takes over the reference that came with `new`, so each early return below destroys the
    // unfinished pipeline. Its destructor uses `owner`, which is why that is set on the next line,
    // before anything can fail.
    Ref<RenderPipelineVk> hold(p, true);
    p->owner = Ref<DeviceVk>(d);
    p->name = desc->label();
    for (size_t i = 0; i < 2; ++i) {
        const MTLRenderPipelineColorAttachmentDescriptor* c = desc->colorAttachments()[i];
        // The descriptor's settings in Metal's own terms, kept for `describePipelineColor`. The
        // Vulkan blend state further down cannot serve for that, as it is altered for A8 and
        // integer formats.
        p->described[i] = {c->pixelFormat(),
                           c->writeMask(),
                           c->blendingEnabled(),
                           c->rgbBlendOperation(),
                           c->sourceRGBBlendFactor(),
                           c->destinationRGBBlendFactor(),
                           c->sourceAlphaBlendFactor(),
                           c->destinationAlphaBlendFactor()};
    }
    p->hasVertexDescriptor = desc->vertexDescriptor() != nullptr;
    p->vertex = Ref<FunctionVk>(vs);
    if (fs)
        p->fragment = Ref<FunctionVk>(fs);
    std::vector<const lib::Function*> fns{vs->info};
    if (fs)
        fns.push_back(fs->info);
    if (!p->binding.make(d, fns, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, &why))
        return fail(why);

    if (MTLVertexDescriptor* vd = desc->vertexDescriptor()) {
        // Attribute i becomes shader location i. The buffers in use are gathered as bits, so
        // attributes from buffers 0 and 2 give a mask of 0b101, and only those two layouts are
        // read below.
        for (uint32_t i = 0; i < MTLVertexDescriptor::kAttributes; ++i) {
            const MTLVertexAttributeDescriptor* a = vd->attributes()[i];
            if (a->format() == MTLVertexFormatInvalid)
                continue;
            VkFormat f;
            if (!vertexFormat(a->format(), &f) || a->bufferIndex() >= MTLVertexDescriptor::kBuffers)
                return fail("attribute " + std::to_string(i) + " has a format or buffer this device cannot read");
            p->vertexAttributes.push_back({i, uint32_t(a->bufferIndex()), f, uint32_t(a->offset())});
            p->vertexBufferMask |= 1u << a->bufferIndex();
        }
        for (uint32_t b = 0; b < MTLVertexDescriptor::kBuffers; ++b) {
            if (!(p->vertexBufferMask & (1u << b)))
                continue;
            const MTLVertexBufferLayoutDescriptor* l = vd->layouts()[b];
            if (l->stepFunction() == MTLVertexStepFunctionConstant)
                return fail("constant vertex buffers are not offered");
            p->vertexBindings.push_back({b, uint32_t(l->stride()),
                                         l->stepFunction() == MTLVertexStepFunctionPerInstance
                                             ? VK_VERTEX_INPUT_RATE_INSTANCE
                                             : VK_VERTEX_INPUT_RATE_VERTEX});
        }
    }
    // Vertex input and shader buffers share one numbering of slots, so a slot can serve only one
    // of them. The list is the merged one: a clash with the fragment function's buffers refuses
    // the pipeline too.
    for (const lib::Binding& b : p->binding.bindings) {
        if (b.binding < 8 && (p->vertexBufferMask & (1u << b.binding)))
            return fail("vertex buffer " + std::to_string(b.binding) + " is both vertex input and a shader buffer");
    }

    for (uint32_t i = 0; i < MTLRenderPipelineDescriptor::kColorAttachments; ++i) {
        const MTLRenderPipelineColorAttachmentDescriptor* c = desc->colorAttachments()[i];
        if (c->pixelFormat() == MTLPixelFormatInvalid)
            continue;
        // `colorCount` is the next index expected. With attachments 0 and 2 set and 1 empty, it is
        // 1 when i is 2, and the pipeline is refused.
        if (i != p->colorCount)
            return fail("colour attachments must be consecutive from 0");
        const FormatInfo* fi = formatInfo(c->pixelFormat());
        // A block width other than 1 means a compressed format, which cannot be a render target.
        if (!fi || fi->depthStencil || fi->blockWidth != 1)
            return fail("colour attachment " + std::to_string(i) + " has a pixel format that cannot be rendered to");
        p->colorFormats[i] = fi->vk;
        VkPipelineColorBlendAttachmentState& bs = p->blend[i];
        // Vulkan does not blend integer formats, so a request to blend one is dropped rather than
        // refused.
        bs.blendEnable = c->blendingEnabled() && !fi->integer ? VK_TRUE : VK_FALSE;
        bs.srcColorBlendFactor = blendFactor(c->sourceRGBBlendFactor());
        bs.dstColorBlendFactor = blendFactor(c->destinationRGBBlendFactor());
        bs.colorBlendOp = blendOp(c->rgbBlendOperation());
        bs.srcAlphaBlendFactor = blendFactor(c->sourceAlphaBlendFactor());
        bs.dstAlphaBlendFactor = blendFactor(c->destinationAlphaBlendFactor());
        bs.alphaBlendOp = blendOp(c->alphaBlendOperation());
        if (c->pixelFormat() == MTLPixelFormatA8Unorm) {
            // Alpha lives in red (the fragment module writes it there): red blends as alpha does.
            p->alphaTargets |= 1u << i;
            bs.srcColorBlendFactor = bs.srcAlphaBlendFactor;
            bs.dstColorBlendFactor = bs.dstAlphaBlendFactor;
            bs.colorBlendOp = bs.alphaBlendOp;
        }
        bs.colorWriteMask = writeMask(c->writeMask(), c->pixelFormat());
        ++p->colorCount;
    }
    if (desc->depthAttachmentPixelFormat() != MTLPixelFormatInvalid) {
        // Depth and stencil may be given alone or together, but each only in the combined format,
        // which becomes the one Vulkan format for both.
        if (desc->depthAttachmentPixelFormat() != MTLPixelFormatDepth32Float_Stencil8)
            return fail("the depth attachment must be Depth32Float_Stencil8");
        p->depthFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
    }
    if (desc->stencilAttachmentPixelFormat() != MTLPixelFormatInvalid) {
        if (desc->stencilAttachmentPixelFormat() != MTLPixelFormatDepth32Float_Stencil8)
            return fail("the stencil attachment must be Depth32Float_Stencil8");
        p->stencilFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
    }
    // The first variant now, so that what the driver refuses reaches the caller.
    if (!p->variant(desc->inputPrimitiveTopology(), &why))
        return fail(why);
    // Drawn with once now when an earlier run noted its first draw: the driver then compiles what
    // that draw needs on its own thread from here, while the caller goes on.
    const MTLPrimitiveTopologyClass cls = desc->inputPrimitiveTopology() == MTLPrimitiveTopologyClassUnspecified
                                              ? MTLPrimitiveTopologyClassTriangle
                                              : desc->inputPrimitiveTopology();
    // Copied under the store's lock, so that `drawAhead` runs without holding it.
    std::optional<FirstDraw> noted;
    {
        std::lock_guard<std::mutex> lock(d->store.mutex);
        if (auto it = d->store.firstDraws.find(p->identity[cls]); it != d->store.firstDraws.end())
            noted = it->second;
    }
    if (noted)
        drawAhead(p, cls, *noted);
    // `hold` gives up its reference on return; this one is the caller's.
    p->retain();
    return p;
}

// The compute counterpart: checks, binding layout, module and pipeline in one go. Kernels have no
// topology classes, so there is a single driver pipeline and no variants.
MTLComputePipelineState* MTLDevice::newComputePipelineStateWithFunction(MTLFunction* function, NSError** error)
{
    auto* d = impl<DeviceVk>(this);
    auto* f = static_cast<FunctionVk*>(function);
    // The lambda copes with a null function, since that is one of the failures it reports.
    auto fail = [&](const std::string& why) -> MTLComputePipelineState* {
        setError(error, 1, "compute pipeline " + (f ? f->info->name : std::string("?")) + ": " + why);
        return nullptr;
    };
    if (!f || f->info->stage != lib::Stage::Kernel)
        return fail("the function is not a kernel");
    // Checked before anything is created, so a kernel that samples is refused by name instead of
    // failing later in the driver.
    for (const lib::Binding& b : f->info->bindings) {
        if (b.kind == lib::BindingKind::CombinedImageSampler || b.kind == lib::BindingKind::Sampler)
            return fail("kernels take no samplers here");
    }
    auto* p = new ComputePipelineVk;
    Ref<ComputePipelineVk> hold(p, true);
    p->owner = Ref<DeviceVk>(d);
    p->name = f->info->name;
    p->function = Ref<FunctionVk>(f);
    std::string why;
    if (!p->binding.make(d, {f->info}, VK_SHADER_STAGE_COMPUTE_BIT, &why))
        return fail(why);
    const VkSpecializationInfo spec = f->specialization();
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    bool frozen = false;
    // A kernel has no colour targets, hence 0 for the A8 mask.
    info.stage.module = f->library->stageModule(size_t(f->info - f->library->functions.data()), 0, spec, &frozen);
    info.stage.pName = "main";
    info.stage.pSpecializationInfo = frozen ? nullptr : &spec;
    info.layout = p->binding.layout;
    if (!info.stage.module)
        return fail("cannot create its shader module");
    const VkResult r = vkCreateComputePipelines(d->device, d->pipelineCache, 1, &info, nullptr, &p->pipeline);
    if (r != VK_SUCCESS) {
        // Cleared so that the destructor, which runs as `hold` goes, does not pass on a handle
        // that was never made.
        p->pipeline = VK_NULL_HANDLE;
        return fail(std::string("the driver refused it (") + vkResultName(r) + ")");
    }
    p->retain();
    return p;
}

MTLComputePipelineDescriptor::~MTLComputePipelineDescriptor()
{
    if (m_function)
        m_function->release();
}

void MTLComputePipelineDescriptor::setComputeFunction(MTLFunction* f)
{
    // Retained before the old one is released, so setting the function that is already set does
    // not destroy it.
    if (f)
        f->retain();
    if (m_function)
        m_function->release();
    m_function = f;
}

// Builds from the descriptor's function and then renames the result. The pipeline option is
// ignored, while a request for reflection is refused, since the caller would otherwise read an
// object that was never filled in.
MTLComputePipelineState*
MTLDevice::newComputePipelineStateWithDescriptor(const MTLComputePipelineDescriptor* descriptor, MTLPipelineOption,
                                                 void* reflection, NSError** error)
{
    if (reflection) {
        setError(error, 1, "compute pipeline " + descriptor->label() + ": reflection is not offered");
        return nullptr;
    }
    MTLComputePipelineState* p = newComputePipelineStateWithFunction(descriptor->computeFunction(), error);
    // Without a label the state keeps the kernel's name, which it was given when made.
    if (p && !descriptor->label().empty())
        impl<ComputePipelineVk>(p)->name = descriptor->label();
    return p;
}

jxo::mtl::PipelineColorState jxo::mtl::describePipelineColor(const MTLRenderPipelineState* pipeline, size_t attachment)
{
    // Two attachments are recorded; a higher index gets the first one's state instead of a read
    // past the array.
    return impl<const RenderPipelineVk>(pipeline)->described[attachment < 2 ? attachment : 0];
}

bool jxo::mtl::pipelineHasVertexDescriptor(const MTLRenderPipelineState* pipeline)
{
    return impl<const RenderPipelineVk>(pipeline)->hasVertexDescriptor;
}
