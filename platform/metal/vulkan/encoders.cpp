// Render and compute encoders: passes as dynamic rendering, Metal's binding slots on one pushed
// descriptor set per pipeline, set...Bytes from the command buffer's arena, and pass splits.
#include "vk_objects.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace jxo::mtl {
namespace {

// The smallest arena buffer. A larger request gets a buffer of its own length: 100 bytes opens a
// 65536-byte chunk, 100000 bytes opens one of 100000.
constexpr VkDeviceSize kArenaChunk = 64 * 1024;

// The cast holds only while both enumerations number their functions alike, from Never at 0 to
// Always at 7; LessEqual is 3 in both.
VkCompareOp compareOp(MTLCompareFunction f) { return VkCompareOp(f); } // same order

VkStencilOp stencilOp(MTLStencilOperation op)
{
    switch (op) {
    case MTLStencilOperationKeep: return VK_STENCIL_OP_KEEP;
    case MTLStencilOperationZero: return VK_STENCIL_OP_ZERO;
    case MTLStencilOperationReplace: return VK_STENCIL_OP_REPLACE;
    case MTLStencilOperationIncrementClamp: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case MTLStencilOperationDecrementClamp: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case MTLStencilOperationInvert: return VK_STENCIL_OP_INVERT;
    case MTLStencilOperationIncrementWrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case MTLStencilOperationDecrementWrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    }
    // NotedDepthStencil casts plain integers to this enumeration, so a value outside it can arrive
    // here. It falls out of the switch and becomes Keep, which leaves the stencil untouched.
    return VK_STENCIL_OP_KEEP;
}

VkPrimitiveTopology topology(MTLPrimitiveType t)
{
    switch (t) {
    case MTLPrimitiveTypePoint: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case MTLPrimitiveTypeLine: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case MTLPrimitiveTypeLineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case MTLPrimitiveTypeTriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    // Takes the plain triangle list and also an unknown number, which drawAhead could cast from a
    // note.
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}

VkAttachmentLoadOp loadOp(MTLLoadAction a)
{
    switch (a) {
    case MTLLoadActionLoad: return VK_ATTACHMENT_LOAD_OP_LOAD;
    case MTLLoadActionClear: return VK_ATTACHMENT_LOAD_OP_CLEAR;
    default: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    }
}

// The dynamic depth and stencil state of a draw: `s` on a pass with depth and/or stencil (none: depth
// Always without writes, no stencil).
void setDepthStencil(VkCommandBuffer cmd, bool hasDepth, bool hasStencil, const MTLDepthStencilState* s)
{
    // The faces used while the stencil test is off. Setting them anyway means that nothing from an
    // earlier state object lingers in the command buffer.
    static const MTLStencilFaceState kOff{MTLCompareFunctionAlways,
                                          MTLStencilOperationKeep,
                                          MTLStencilOperationKeep,
                                          MTLStencilOperationKeep,
                                          0xff,
                                          0xff};
    // Vulkan writes depth only with the test on, so the test is on whenever the pass has depth.
    vkCmdSetDepthTestEnable(cmd, hasDepth ? VK_TRUE : VK_FALSE);
    // Writes need all three: a depth attachment, a bound state, and that state asking for them. A
    // null state on a pass with depth therefore tests with Always and writes nothing.
    vkCmdSetDepthWriteEnable(cmd, hasDepth && s && s->depthWrite ? VK_TRUE : VK_FALSE);
    vkCmdSetDepthCompareOp(cmd, s ? compareOp(s->depthCompare) : VK_COMPARE_OP_ALWAYS);
    // A state with stencil enabled counts as off on a pass without a stencil attachment, so one
    // state object can serve both kinds of pass.
    const bool stencilOn = hasStencil && s && s->stencilEnabled;
    vkCmdSetStencilTestEnable(cmd, stencilOn ? VK_TRUE : VK_FALSE);
    const MTLStencilFaceState& front = stencilOn ? s->front : kOff;
    const MTLStencilFaceState& back = stencilOn ? s->back : kOff;
    for (auto [face, st] : {std::pair{VK_STENCIL_FACE_FRONT_BIT, &front}, std::pair{VK_STENCIL_FACE_BACK_BIT, &back}}) {
        // Vulkan takes the operations as fail, pass, depth fail, while the Metal face struct holds
        // them as fail, depth fail, pass. Swapping the last two would compile without complaint,
        // as they have the same type.
        vkCmdSetStencilOp(cmd, face, stencilOp(st->fail), stencilOp(st->pass), stencilOp(st->depthFail),
                          compareOp(st->compare));
        vkCmdSetStencilCompareMask(cmd, face, st->readMask);
        vkCmdSetStencilWriteMask(cmd, face, st->writeMask);
    }
}

// A noted first draw's depth-stencil state, as the object a draw binds.
struct NotedDepthStencil final : MTLDepthStencilState {
    // Turns the integers that noteFirstDraw stored back into a state object, so that drawAhead can
    // go through the same setDepthStencil as a real draw.
    explicit NotedDepthStencil(const FirstDraw& f)
    {
        depthCompare = MTLCompareFunction(f.depthCompare);
        depthWrite = f.depthWrite != 0;
        stencilEnabled = f.stencilEnabled != 0;
        // The braces fill the face by position: compare, fail, depth fail, pass, read mask, write
        // mask. noteFirstDraw writes its faces in the same order, so a change to one needs a
        // matching change to the other.
        for (auto [to, from] : {std::pair{&front, &f.front}, std::pair{&back, &f.back}})
            *to = {MTLCompareFunction(from->compare),
                   MTLStencilOperation(from->fail),
                   MTLStencilOperation(from->depthFail),
                   MTLStencilOperation(from->pass),
                   from->readMask,
                   from->writeMask};
    }
};

// A buffer range bound at a slot: a buffer of the caller's, or bytes in the arena.
struct BufferSlot {
    // Null marks an empty slot. A draw or dispatch whose pipeline reads such a slot is refused
    // rather than run with nothing bound.
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    // A caller's buffer is bound from its offset to its end. Bytes in the arena get their exact
    // length instead, as the rest of the chunk belongs to other calls.
    VkDeviceSize range = VK_WHOLE_SIZE;
};

// What a stage's slots hold, shared by both encoders.
struct Slots {
    // Indexed by the binding number itself, while textures and samplers are indexed by the binding
    // modulo 8.
    BufferSlot buffers[16];
    // Plain pointers that hold no reference. The encoders pass each object to the command buffer's
    // keep before storing it here, and drawAhead holds its own in vectors; a new user of Slots
    // must do likewise.
    const TextureVk* textures[8] = {};
    const SamplerVk* samplers[8] = {};
};

// What one binding of a pushed set holds.
struct PushedDescriptor {
    // Set once something was pushed at this binding. While it is false, the two infos below are
    // stale and must not be compared.
    bool valid = false;
    // Only one of the two infos means anything for a binding: this one for storage and uniform
    // buffers, the other for images and samplers.
    VkDescriptorBufferInfo buffer{};
    VkDescriptorImageInfo image{};
};

// What the bound pipeline's set holds by binding, so that a draw pushes only the bindings whose
// contents changed (push descriptors may be updated a few at a time until the layout changes).
struct PushedSet {
    PushedDescriptor bindings[lib::kMaxBinding];
    // Clearing the flags is enough, since contents are compared only where the flag is set. It has
    // to run whenever another pipeline is bound, or a binding would be skipped on the strength of
    // what the former pipeline's set held.
    void forget()
    {
        for (PushedDescriptor& p : bindings)
            p.valid = false;
    }
};

// Compares handles and ranges, not the bytes behind them: new contents in the same range need no
// new push. Bytes set through the arena land at a fresh place on each call, so they do differ
// here.
bool sameBuffer(const VkDescriptorBufferInfo& a, const VkDescriptorBufferInfo& b)
{
    return a.buffer == b.buffer && a.offset == b.offset && a.range == b.range;
}
bool sameImage(const VkDescriptorImageInfo& a, const VkDescriptorImageInfo& b)
{
    return a.sampler == b.sampler && a.imageView == b.imageView && a.imageLayout == b.imageLayout;
}

// Writes the descriptors a pipeline reads from the slots; false (logged) when one cannot be written.
// With `pushed`, the bindings that already hold the same contents are left out, and `pushed` takes
// what was written.
bool pushDescriptors(DeviceVk* d, VkCommandBuffer cmd, VkPipelineBindPoint point, const BindingLayout& layout,
                     const Slots& slots, const char* what, PushedSet* pushed = nullptr)
{
    // Each write points at the entry of the same index in one of the two arrays below. These are
    // fixed arrays, so the pointers hold until the push call at the end.
    VkWriteDescriptorSet writes[lib::kMaxBinding];
    VkDescriptorBufferInfo buffers[lib::kMaxBinding];
    VkDescriptorImageInfo images[lib::kMaxBinding];
    uint32_t n = 0;
    for (const lib::Binding& b : layout.bindings) {
        VkWriteDescriptorSet& w = writes[n];
        w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstBinding = b.binding;
        w.descriptorCount = 1;
        // Textures and samplers have eight slots whatever range their bindings lie in: binding 19
        // reads slot 3. Two bindings eight apart share a slot number.
        const uint32_t slot = b.binding % 8;
        switch (b.kind) {
        case lib::BindingKind::StorageBuffer:
        case lib::BindingKind::UniformBuffer: {
            // No modulo here: in a render pipeline vertex buffer 3 is binding 3 and fragment
            // buffer 3 is binding 11.
            const BufferSlot& s = slots.buffers[b.binding];
            // Returning from inside the loop records nothing: the writes gathered so far are
            // dropped and the pushed contents stay as they were. The encoder's dirty flag stays
            // set too, so the next draw or dispatch tries again.
            if (!s.buffer) {
                logLine("%s without a buffer at binding %u", what, b.binding);
                return false;
            }
            buffers[n] = {s.buffer, s.offset, s.range};
            w.descriptorType = b.kind == lib::BindingKind::StorageBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                                                         : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            w.pBufferInfo = &buffers[n];
            break;
        }
        case lib::BindingKind::SampledImage:
        case lib::BindingKind::CombinedImageSampler:
        case lib::BindingKind::StorageImage: {
            const TextureVk* t = slots.textures[slot];
            const bool storage = b.kind == lib::BindingKind::StorageImage;
            // A texture has separate views for reading and for writing. The view may be null
            // although a texture is bound, when the texture has none of the kind this binding
            // needs.
            const VkImageView view = t ? (storage ? t->storageView : t->sampledView) : VK_NULL_HANDLE;
            // An empty slot that is only read stands for a texture the function's constants leave
            // unread: a null image reads as zero. A texture that cannot be read or written where it
            // is bound, or an empty slot that would be written, is the caller's fault.
            if (!view && (t || storage)) {
                logLine("%s without a %s texture at binding %u", what, storage ? "writable" : "readable", b.binding);
                return false;
            }
            // The general layout is also the one the passes here use for attachments, so drawing
            // into a texture and then reading it needs a barrier but no layout change.
            images[n] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
            if (b.kind == lib::BindingKind::CombinedImageSampler) {
                // Combined images take fragment sampler 0.
                if (!slots.samplers[0] && t) {
                    logLine("%s without sampler 0 for the texture at binding %u", what, b.binding);
                    return false;
                }
                images[n].sampler = slots.samplers[0] ? slots.samplers[0]->sampler : d->emptySlotSampler;
                w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            } else {
                w.descriptorType = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            }
            w.pImageInfo = &images[n];
            break;
        }
        case lib::BindingKind::Sampler: {
            const SamplerVk* s = slots.samplers[slot];
            // An empty sampler slot takes the device's sampler for empty slots and is not an
            // error. View and layout are ignored for a descriptor that is only a sampler.
            images[n] = {s ? s->sampler : d->emptySlotSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
            w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            w.pImageInfo = &images[n];
            break;
        }
        }
        if (pushed) {
            const PushedDescriptor& p = pushed->bindings[b.binding];
            // The write was zeroed above, so a non-null buffer pointer tells a buffer binding from
            // an image or sampler one.
            if (p.valid && (w.pBufferInfo ? sameBuffer(p.buffer, buffers[n]) : sameImage(p.image, images[n])))
                continue;
        }
        // A binding skipped above leaves the count alone, and the next one overwrites its entries.
        // With bindings 0, 1 and 8 of which only 1 is unchanged, the arrays end up holding 0 and 8
        // and the count is 2.
        ++n;
    }
    // Reached when each binding already holds the right contents, or the pipeline reads none.
    // Vulkan does not accept a push of zero writes.
    if (!n)
        return true;
    d->cmdPushDescriptorSet(cmd, point, layout.layout, 0, n, writes);
    // Noted only after the push, and only for the bindings written. The skipped ones are equal to
    // their note already.
    if (pushed) {
        for (uint32_t i = 0; i < n; ++i) {
            PushedDescriptor& p = pushed->bindings[writes[i].dstBinding];
            p.valid = true;
            if (writes[i].pBufferInfo)
                p.buffer = *writes[i].pBufferInfo;
            else
                p.image = *writes[i].pImageInfo;
        }
    }
    return true;
}

} // namespace

// Copies the bytes into the command buffer's current arena chunk and returns where they lie. The
// caller's memory is free for reuse on return. On failure the two outputs are left untouched.
bool CommandBufferVk::arenaBytes(const void* bytes, size_t length, VkBuffer* buffer, VkDeviceSize* offset)
{
    // The same bytes may be bound as a storage or as a uniform buffer, so the offset has to
    // satisfy both limits of the device, and 16 at the least.
    const VkDeviceSize align = std::max<VkDeviceSize>({16, device->properties.limits.minStorageBufferOffsetAlignment,
                                                       device->properties.limits.minUniformBufferOffsetAlignment});
    // Rounds the used size up to the next multiple: with 100 bytes used and an alignment of 64,
    // (100 + 63) / 64 is 2, so the copy starts at 128.
    size_t at = (arenaUsed + align - 1) / align * align;
    // The end of the copy decides, padding included. In a 65536-byte chunk with 65500 used and an
    // alignment of 64, the start rounds up to 65536 and even a short copy needs a new chunk.
    if (!arena || at + length > arena->size) {
        auto* b = static_cast<BufferVk*>(
            device->newBufferWithLength(std::max<NSUInteger>(kArenaChunk, length), MTLResourceStorageModeShared));
        if (!b)
            return false;
        keepAlive.push_back(b); // adopted: released on completion
        // The former chunk is left as it is: commands already recorded still read from it, and
        // keepAlive holds it until they have completed. Its unused tail is given up.
        arena = b;
        at = 0;
    }
    std::memcpy(static_cast<uint8_t*>(arena->mapped) + at, bytes, length);
    // Counted from the start of the current chunk, so switching chunks also resets it.
    arenaUsed = at + length;
    *buffer = arena->buffer;
    *offset = at;
    return true;
}

// Buffer, texture, sampler, pipeline and depth-stencil setters only note what changed; prepare
// turns the notes into commands just before a draw. Viewport, scissor, blend colour and stencil
// reference are dynamic state and are recorded at once. Objects that commands refer to are held by
// the command buffer, not by the encoder.
struct RenderEncoderVk final : MTLRenderCommandEncoder {
    ~RenderEncoderVk() override
    {
        // An encoder that was refused before it began has this flag set as well, so releasing it
        // records nothing.
        if (!base.ended) {
            logLine("a render encoder was released without endEncoding");
            // Vulkan does not allow a command buffer to end inside dynamic rendering, so an
            // abandoned encoder still has to close its pass.
            finishEncoding();
            endEncoder(base);
        }
    }
    EncoderBase base;
    EncoderBase& encoderBase() const override { return const_cast<EncoderBase&>(base); }
    void finishEncoding() override
    {
        // Ending is valid only inside a begun pass, so the flag also makes a second call harmless
        // to the command buffer.
        if (rendering) {
            vkCmdEndRendering(cmd);
            rendering = false;
        }
        // Orders what the pass wrote before whatever the command buffer does next. It has to
        // follow the end of rendering, for the same reason that memoryBarrierWithScope splits the
        // pass.
        fullBarrier(cmd);
    }

    VkCommandBuffer cmd = VK_NULL_HANDLE;
    DeviceVk* device = nullptr;
    // The pass, kept to resume it after a split.
    VkRenderingAttachmentInfo colors[2]{};
    VkRenderingAttachmentInfo depth{}, stencil{};
    // Points into the three members above, so the encoder must not be copied or moved once this is
    // filled. Changing a load operation in them takes effect at the next begin.
    VkRenderingInfo info{};
    bool hasDepth = false, hasStencil = false;
    bool rendering = false;
    // The smallest width and height over the attachments, or the descriptor's size when there are
    // none. setScissorRect checks against them.
    uint32_t width = 0, height = 0;

    RenderPipelineVk* pipeline = nullptr;
    const RenderPipelineVk* keptPipelines[16] = {}; // pipelines this encoder's buffer holds
    // The variant last bound, which can change while the pipeline above stays the same, because a
    // draw of another topology class uses another variant.
    VkPipeline bound = VK_NULL_HANDLE;
    // A value that no draw asks for, so the first draw sets the topology.
    VkPrimitiveTopology boundTopology = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    const MTLDepthStencilState* depthStencil = nullptr;
    // Starts true so that the first draw sets the defaults even if setDepthStencilState is never
    // called.
    bool depthStencilDirty = true;
    bool descriptorsDirty = true;
    // One bit for each vertex buffer slot whose binding in the command buffer may be out of date;
    // 0xff marks all eight.
    uint32_t vertexDirty = 0xff;
    Slots slots; // vertex buffers 0-7, fragment buffers 8-15, fragment textures and samplers
    NSUInteger vertexOffsets[8] = {};
    PushedSet pushed; // what the bound pipeline's set holds
    // The index buffer bound (at offset 0: draws start at their first index) and the last one kept.
    VkBuffer boundIndexBuffer = VK_NULL_HANDLE;
    // Starts at a type that no draw uses, so the first indexed draw binds its buffer.
    VkIndexType boundIndexType = VK_INDEX_TYPE_MAX_ENUM;
    const BufferVk* keptIndexBuffer = nullptr;

    bool usable(const char* what) const
    {
        if (base.ended)
            logLine("%s on an ended render encoder", what);
        return !base.ended;
    }

    // Starts the pass and also resumes it after a split. Whether it clears or loads depends on the
    // load operations in the attachment infos at that moment.
    void begin()
    {
        vkCmdBeginRendering(cmd, &info);
        rendering = true;
    }

    void applyDepthStencil()
    {
        setDepthStencil(cmd, hasDepth, hasStencil, depthStencil);
        depthStencilDirty = false;
    }

    // What this draw has bound beside the pipeline's variant `cls`, into the pipeline file's notes
    // (when the device keeps one).
    void noteFirstDraw(MTLPrimitiveType type, MTLPrimitiveTopologyClass cls)
    {
        // Slots left empty stay zero, which drawAhead reads as format 0, meaning no texture. The
        // zeroes also matter to the byte comparison below.
        FirstDraw f{};
        f.primitive = uint32_t(type);
        f.hasDepth = hasDepth;
        f.hasStencil = hasStencil;
        const MTLDepthStencilState* s = depthStencil;
        f.depthWrite = s && s->depthWrite;
        // The same default that setDepthStencil applies to a null state, so the note describes
        // what the draw really used.
        f.depthCompare = uint32_t(s ? s->depthCompare : MTLCompareFunctionAlways);
        f.stencilEnabled = s && s->stencilEnabled;
        if (s) {
            for (auto [to, from] : {std::pair{&f.front, &s->front}, std::pair{&f.back, &s->back}})
                *to = {uint32_t(from->compare), uint32_t(from->fail), uint32_t(from->depthFail),
                       uint32_t(from->pass),    from->readMask,       from->writeMask};
        }
        for (uint32_t i = 0; i < 8; ++i) {
            // Sizes are clamped to fit 16 bits rather than cut: a width of 70000 is noted as
            // 65535, where a bare cast would give 4464.
            if (const TextureVk* t = slots.textures[i])
                f.textures[i] = {uint32_t(t->format->metal), uint16_t(std::min<NSUInteger>(t->texWidth, 0xFFFF)),
                                 uint16_t(std::min<NSUInteger>(t->texHeight, 0xFFFF)),
                                 uint16_t(std::min<NSUInteger>(t->levels, 0xFFFF)), uint16_t(t->texUsage)};
            if (const SamplerVk* sampler = slots.samplers[i])
                f.samplers[i] = sampler->made;
        }
        PipelineStore& store = device->store;
        // The store belongs to the device, so encoders on other threads may be noting at the same
        // time. The lock covers the path check as well as the map.
        std::lock_guard<std::mutex> lock(store.mutex);
        if (store.path.empty())
            return;
        // Keyed by the identity of this variant, so each topology class of a pipeline has its own
        // note. An existing entry is not replaced by this call but is compared next.
        auto [it, added] = store.firstDraws.try_emplace(pipeline->identity[cls], f);
        // A differing note is overwritten by the newer one. An equal note leaves the dirty flag
        // alone, so repeating what is already noted does not make the store look changed.
        if (added || std::memcmp(&it->second, &f, sizeof(f)) != 0) {
            it->second = f;
            store.dirty = true;
        }
    }

    // Everything a draw needs bound; false (logged) when the draw cannot run.
    bool prepare(MTLPrimitiveType type)
    {
        if (!pipeline) {
            logLine("a draw without a render pipeline");
            return false;
        }
        std::string why;
        // Asks for the variant of the topology class only. The exact topology is dynamic state and
        // is set further down.
        const VkPipeline p = pipeline->variant(topologyClass(type), &why);
        if (!p) {
            logLine("render pipeline %s: %s", pipeline->name.c_str(), why.c_str());
            return false;
        }
        // This test, not setRenderPipelineState, decides when a pipeline is bound, so setting
        // several pipelines before one draw binds only the last.
        if (p != bound) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, bound = p);
            descriptorsDirty = true;
            // What is noted about the former pipeline's set and vertex buffers no longer counts:
            // the set is pushed whole again and the vertex buffers that the new pipeline reads are
            // bound anew.
            pushed.forget();
            vertexDirty = 0xff;
            const MTLPrimitiveTopologyClass cls = topologyClass(type);
            // The plain load keeps the usual case cheap. The exchange then lets exactly one caller
            // through when several encoders reach this pipeline's first draw at once.
            if (!pipeline->drawn[cls].load(std::memory_order_relaxed) && !pipeline->drawn[cls].exchange(true))
                noteFirstDraw(type, cls);
        }
        const VkPrimitiveTopology t = topology(type);
        if (t != boundTopology)
            vkCmdSetPrimitiveTopology(cmd, boundTopology = t);
        if (depthStencilDirty)
            applyDepthStencil();
        // The flag is cleared only after a successful push, so a refused draw leaves the work to
        // the next one.
        if (descriptorsDirty) {
            if (!pushDescriptors(device, cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->binding, slots, "a draw",
                                 &pushed))
                return false;
            descriptorsDirty = false;
        }
        // Only slots that are both read by the pipeline and out of date. With a mask of 0101 and
        // dirty bits 0110 this is 0100, so slot 2 alone is bound.
        const uint32_t need = pipeline->vertexBufferMask & vertexDirty;
        for (uint32_t b = 0; b < 8; ++b) {
            if (!(need & (1u << b)))
                continue;
            if (!slots.buffers[b].buffer) {
                logLine("a draw without vertex buffer %u", b);
                return false;
            }
            const VkDeviceSize offset = slots.buffers[b].offset;
            vkCmdBindVertexBuffers(cmd, b, 1, &slots.buffers[b].buffer, &offset);
        }
        // Slots the pipeline does not read stay dirty until a pipeline that reads them draws. In
        // the example above, 0010 is left.
        vertexDirty &= ~need;
        return true;
    }

    // The one place where both stages' buffers enter the slots: 0 to 7 for the vertex stage, 8 to
    // 15 for the fragment stage.
    void bindBuffer(uint32_t binding, MTLBuffer* buffer, NSUInteger offset)
    {
        if (binding >= 16)
            return;
        if (buffer) {
            auto* b = impl<BufferVk>(buffer);
            base.owner->keep(b);
            slots.buffers[binding] = {b->buffer, offset, VK_WHOLE_SIZE};
        } else {
            // Unbinding leaves an empty slot, and a later draw whose pipeline reads it is refused.
            slots.buffers[binding] = {};
        }
        // A vertex stage slot may be read as a descriptor, as a vertex buffer, or both, and which
        // one is known only at the draw. Hence both flags are set for bindings below 8; fragment
        // buffer 2, at binding 10, sets this one only.
        descriptorsDirty = true;
        if (binding < 8)
            vertexDirty |= 1u << binding;
    }

    void bindBytes(uint32_t binding, const void* bytes, NSUInteger length)
    {
        if (binding >= 16)
            return;
        BufferSlot s;
        // When the arena cannot grow, the slot keeps what it held before.
        if (!base.owner->arenaBytes(bytes, length, &s.buffer, &s.offset))
            return;
        // Limits the descriptor to these bytes. The whole-size default would run on to the end of
        // the chunk.
        s.range = length;
        slots.buffers[binding] = s;
        descriptorsDirty = true;
        if (binding < 8)
            vertexDirty |= 1u << binding;
    }
};

// Simpler than the render encoder: a compute pipeline has one variant, so a flag tells whether it
// is bound, and a changed slot pushes the whole set again. It has no pass to close, and each
// dispatch is followed by its own barrier.
struct ComputeEncoderVk final : MTLComputeCommandEncoder {
    ~ComputeEncoderVk() override
    {
        if (!base.ended) {
            logLine("a compute encoder was released without endEncoding");
            endEncoder(base);
        }
    }
    EncoderBase base;
    EncoderBase& encoderBase() const override { return const_cast<EncoderBase&>(base); }
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    DeviceVk* device = nullptr;
    ComputePipelineVk* pipeline = nullptr;
    // Whether the pipeline above is bound in the command buffer. It is cleared on a change of
    // pipeline and set by the next dispatch.
    bool bound = false;
    bool descriptorsDirty = true;
    Slots slots; // buffers 0-15, textures 0-7

    bool usable(const char* what) const
    {
        if (base.ended)
            logLine("%s on an ended compute encoder", what);
        return !base.ended;
    }
};

// Replays a noted first draw into tiny targets of its own: it makes look-alike textures and
// samplers, records one draw through submitOneShot, then leaves the resources to be freed once
// that has run. If a resource cannot be made it returns before anything is submitted, and the
// local references release the rest.
void drawAhead(RenderPipelineVk* pipeline, MTLPrimitiveTopologyClass cls, const FirstDraw& draw)
{
    DeviceVk* d = pipeline->owner.get();
    VkPipeline variant = VK_NULL_HANDLE;
    {
        // Reads a variant that exists already and builds none. The lock is held only for the read,
        // not while the resources are made.
        std::lock_guard<std::mutex> lock(pipeline->mutex);
        variant = pipeline->variants[cls];
    }
    if (!variant)
        return;
    // What the draw binds lives until it has run.
    std::vector<Ref<TextureVk>> textures;
    std::vector<Ref<SamplerVk>> samplers;
    // Makes a texture and files it in the vector above, which owns it. The plain pointer it
    // returns stays good when the vector grows, because only the references move, not the
    // textures.
    auto texture = [&](uint32_t format, NSUInteger w, NSUInteger h, NSUInteger levels,
                       MTLTextureUsage usage) -> TextureVk* {
        auto* desc = new MTLTextureDescriptor;
        desc->setPixelFormat(MTLPixelFormat(format));
        desc->setWidth(w);
        desc->setHeight(h);
        desc->setMipmapLevelCount(levels);
        desc->setUsage(usage);
        MTLTexture* t = d->newTextureWithDescriptor(desc);
        desc->release();
        if (!t)
            return nullptr;
        // Here true makes the Ref take over the reference that the creation returned instead of
        // adding another.
        textures.emplace_back(impl<TextureVk>(t), true);
        return textures.back().get();
    };
    // The targets: the pipeline's formats, as small as can be.
    constexpr uint32_t kSide = 4;
    VkRenderingAttachmentInfo colors[2]{};
    for (uint32_t i = 0; i < pipeline->colorCount; ++i) {
        const TextureVk* t =
            texture(uint32_t(pipeline->described[i].pixelFormat), kSide, kSide, 1, MTLTextureUsageRenderTarget);
        if (!t || !t->attachmentView)
            return;
        colors[i] = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colors[i].imageView = t->attachmentView;
        colors[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    // One info serves as both the depth and the stencil attachment below, since both aspects lie
    // in the one combined texture.
    VkRenderingAttachmentInfo depthStencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    if (draw.hasDepth || draw.hasStencil) {
        const TextureVk* t =
            texture(uint32_t(MTLPixelFormatDepth32Float_Stencil8), kSide, kSide, 1, MTLTextureUsageRenderTarget);
        if (!t || !t->attachmentView)
            return;
        depthStencil.imageView = t->attachmentView;
        depthStencil.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        depthStencil.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depthStencil.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    // Textures of the formats, level counts and power-of-two sides drawn with (a driver's variant
    // depends on those, not on the sizes), samplers made alike; one zeroed buffer for every buffer.
    Slots slots;
    for (uint32_t i = 0; i < 8; ++i) {
        const FirstDraw::Texture& n = draw.textures[i];
        if (n.format) {
            // Each side as short as keeps it a power of two or not, the longer one as long as the
            // levels need.
            const uint32_t levels = std::clamp<uint32_t>(n.levels, 1, 12);
            const auto pot = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
            // 1 is the shortest side that is a power of two, and 3 the shortest that is not.
            NSUInteger w = pot(n.width) ? 1 : 3, h = pot(n.height) ? 1 : 3;
            const bool wide = n.width >= n.height;
            NSUInteger& longer = wide ? w : h;
            // The shortest longer side that allows this many levels: 1 for one level, 1024 for
            // eleven.
            const NSUInteger chain = NSUInteger(1) << (levels - 1);
            // A 1024 by 768 texture with 11 levels starts as 1 by 3 and becomes 1024 by 3. One of
            // 1000 by 600 with 10 levels starts as 3 by 3 and becomes 513 by 3: the added 1 keeps
            // the side from being a power of two and still allows 10 levels.
            if (longer < chain)
                longer = pot(wide ? n.width : n.height) ? chain : chain + 1;
            slots.textures[i] = texture(n.format, w, h, levels, MTLTextureUsage(n.usage));
            if (!slots.textures[i])
                return;
        }
        const FirstDraw::Sampler& m = draw.samplers[i];
        if (m.present) {
            VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
            info.magFilter = VkFilter(m.magFilter);
            info.minFilter = VkFilter(m.minFilter);
            info.mipmapMode = VkSamplerMipmapMode(m.mipmapMode);
            info.addressModeU = VkSamplerAddressMode(m.addressU);
            info.addressModeV = VkSamplerAddressMode(m.addressV);
            info.addressModeW = VkSamplerAddressMode(m.addressW);
            info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
            info.minLod = m.minLod;
            info.maxLod = m.maxLod;
            info.anisotropyEnable = m.anisotropy ? VK_TRUE : VK_FALSE;
            info.maxAnisotropy = m.maxAnisotropy;
            auto* made = new SamplerVk;
            made->owner = Ref<DeviceVk>(d);
            made->made = m;
            // Held by the vector before the Vulkan sampler is created, so a failed creation still
            // releases the object.
            samplers.emplace_back(made, true);
            if (vkCreateSampler(d->device, &info, nullptr, &made->sampler) != VK_SUCCESS)
                return;
            slots.samplers[i] = made;
        }
    }
    constexpr NSUInteger kBufferBytes = 64 * 1024;
    Ref<BufferVk> zeros(static_cast<BufferVk*>(d->newBufferWithLength(kBufferBytes, MTLResourceStorageModeShared)),
                        true);
    if (!zeros)
        return;
    std::memset(zeros->mapped, 0, kBufferBytes);
    // One range has to suit uniform and storage bindings alike, so it stops at the device's
    // uniform limit: a limit of 16384 gives 16384 of the 65536 bytes.
    const VkDeviceSize uniformRange = std::min<VkDeviceSize>(kBufferBytes, d->properties.limits.maxUniformBufferRange);
    // All sixteen slots are filled, whichever the pipeline reads, so none of them can be found
    // empty when the set is pushed.
    for (uint32_t b = 0; b < 16; ++b)
        slots.buffers[b] = {zeros->buffer, 0, uniformRange};
    const NotedDepthStencil state(draw);
    // The recording function captures locals by reference, among them the attachment infos and the
    // slots, so it must have run by the time this call returns.
    const uint64_t number = d->submitOneShot([&](VkCommandBuffer c) {
        fullBarrier(c);
        VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
        info.renderArea = {{0, 0}, {kSide, kSide}};
        info.layerCount = 1;
        info.colorAttachmentCount = pipeline->colorCount;
        info.pColorAttachments = colors;
        info.pDepthAttachment = draw.hasDepth ? &depthStencil : nullptr;
        info.pStencilAttachment = draw.hasStencil ? &depthStencil : nullptr;
        vkCmdBeginRendering(c, &info);
        // Flipped as in setViewport: it starts at the bottom edge, 4, with a height of -4.
        const VkViewport vp{0.0f, float(kSide), float(kSide), -float(kSide), 0.0f, 1.0f};
        vkCmdSetViewport(c, 0, 1, &vp);
        const VkRect2D sc{{0, 0}, {kSide, kSide}};
        vkCmdSetScissor(c, 0, 1, &sc);
        const float blend[4] = {0, 0, 0, 0};
        vkCmdSetBlendConstants(c, blend);
        vkCmdSetStencilReference(c, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
        vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, variant);
        const auto type = MTLPrimitiveType(draw.primitive);
        vkCmdSetPrimitiveTopology(c, topology(type));
        setDepthStencil(c, draw.hasDepth, draw.hasStencil, &state);
        // Without a PushedSet the whole set is written, as this command buffer has nothing pushed
        // yet. If it fails, only the draw is left out and the pass is still closed below.
        if (pushDescriptors(d, c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->binding, slots, "a draw ahead")) {
            for (uint32_t b = 0; b < 8; ++b) {
                if (pipeline->vertexBufferMask & (1u << b)) {
                    const VkDeviceSize offset = 0;
                    vkCmdBindVertexBuffers(c, b, 1, &zeros->buffer, &offset);
                }
            }
            // All its vertices at one point: nothing is drawn, but every stage is set up for it.
            vkCmdDraw(c, type == MTLPrimitiveTypePoint ? 1 : type <= MTLPrimitiveTypeLineStrip ? 2 : 3, 1, 0, 0);
        }
        vkCmdEndRendering(c);
        fullBarrier(c);
    });
    // Zero means there is no submission to wait for, so the resources go with the locals.
    if (number == 0)
        return;
    // The pipeline too: its last holder may let it go before the draw has run.
    d->destroyAfterOneShot(number, [kept = Ref<RenderPipelineVk>(pipeline), textures = std::move(textures),
                                    samplers = std::move(samplers), zeros = std::move(zeros)] {});
    // Counts only draws that were submitted. Relaxed order is enough, as nothing else is published
    // through the counter.
    d->drawnAhead.fetch_add(1, std::memory_order_relaxed);
}

} // namespace jxo::mtl

using namespace jxo::mtl;

// ---------------------------------------------------------------------------------------------------

MTLRenderPassAttachmentDescriptor::~MTLRenderPassAttachmentDescriptor()
{
    if (m_texture)
        m_texture->release();
}

void MTLRenderPassAttachmentDescriptor::setTexture(MTLTexture* t)
{
    // The new texture is retained before the old one is released. In the other order, setting the
    // same texture again could destroy it in between.
    if (t)
        t->retain();
    if (m_texture)
        m_texture->release();
    m_texture = t;
}

MTLRenderPassDescriptor::MTLRenderPassDescriptor()
    : m_depth(new MTLRenderPassDepthAttachmentDescriptor), m_stencil(new MTLRenderPassStencilAttachmentDescriptor)
{
}

// Gives up the references from the constructor. A caller that retained one of the two descriptors
// keeps it alive.
MTLRenderPassDescriptor::~MTLRenderPassDescriptor()
{
    m_depth->release();
    m_stencil->release();
}

MTLRenderPassDescriptor* MTLRenderPassDescriptor::renderPassDescriptor()
{
    auto* d = new MTLRenderPassDescriptor;
    // The caller gets no reference of its own and has to retain the descriptor to keep it beyond
    // the autorelease pool.
    d->autorelease();
    return d;
}

namespace {
// One switch and one list for the whole process, so lines from command buffers encoded on
// different threads end up interleaved in the order they were added.
std::atomic<bool> s_recording{false};
std::mutex s_recordMutex;
std::vector<std::string> s_recorded;

void record(std::string line)
{
    // Callers test the flag as well, but mostly to avoid building the string. This test covers
    // those that do not, such as recordCommand.
    if (!s_recording.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(s_recordMutex);
    s_recorded.push_back(std::move(line));
}

// The letter for an attachment in a recorded pass line: a dash without a texture, otherwise L for
// load, C for clear, and D for any other load action.
char loadLetter(const MTLRenderPassAttachmentDescriptor* a)
{
    if (!a->texture())
        return '-';
    switch (a->loadAction()) {
    case MTLLoadActionLoad: return 'L';
    case MTLLoadActionClear: return 'C';
    default: return 'D';
    }
}
} // namespace

namespace {
// The bytes as lower-case hex, two digits each, no separators.
std::string hexOf(const void* bytes, NSUInteger length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (NSUInteger i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0x2f becomes 2f.
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
} // namespace

// Switching recording off keeps the lines gathered so far until takeRecordedCommands collects
// them.
void jxo::mtl::setCommandRecording(bool on) { s_recording.store(on); }

std::vector<std::string> jxo::mtl::takeRecordedCommands()
{
    std::lock_guard<std::mutex> lock(s_recordMutex);
    std::vector<std::string> out;
    // Swapping under the lock empties the list as it is read, so a line is handed out once and
    // none added meanwhile is lost.
    out.swap(s_recorded);
    return out;
}

bool jxo::mtl::commandRecordingOn() { return s_recording.load(std::memory_order_relaxed); }

void jxo::mtl::recordCommand(std::string line) { record(std::move(line)); }

// Checks and gathers the attachments first, then opens the encoder, begins the pass and sets the
// default dynamic state. It returns null, after a log line here for a bad descriptor, without
// having recorded anything for the pass.
MTLRenderCommandEncoder* MTLCommandBuffer::renderCommandEncoderWithDescriptor(const MTLRenderPassDescriptor* desc)
{
    auto* cb = impl<CommandBufferVk>(this);
    auto* e = new RenderEncoderVk;
    e->base.ended = true; // until it begins
    // Takes over the reference from new, so each early return below destroys the encoder.
    Ref<RenderEncoderVk> hold(e, true);
    e->cmd = cb->slot.cmd;
    e->device = cb->device;
    uint32_t colorCount = 0;
    std::vector<const TextureVk*> attached;
    // Narrows the pass to the smallest size on each axis separately: targets of 800 by 600 and 640
    // by 720 give 640 by 600. A zero means that no attachment has been counted yet.
    auto sizeOf = [&](const TextureVk* t, NSUInteger level) {
        const uint32_t w = uint32_t(std::max<NSUInteger>(1, t->texWidth >> level));
        const uint32_t h = uint32_t(std::max<NSUInteger>(1, t->texHeight >> level));
        if (e->width == 0 || w < e->width)
            e->width = w;
        if (e->height == 0 || h < e->height)
            e->height = h;
    };
    for (uint32_t i = 0; i < MTLRenderPassDescriptor::kColorAttachments; ++i) {
        const MTLRenderPassColorAttachmentDescriptor* c = desc->colorAttachments()[i];
        if (!c->texture())
            continue;
        auto* t = impl<const TextureVk>(c->texture());
        // Comparing the index with the count refuses gaps: with attachment 0 empty and attachment
        // 1 set, the index is 1 while the count is still 0.
        if (i != colorCount || !t->attachmentView || c->level() != 0) {
            logLine(
                "colour attachment %u cannot be rendered to (a render-target texture, level 0, from attachment 0 on)",
                i);
            return nullptr;
        }
        VkRenderingAttachmentInfo& a = e->colors[colorCount++];
        a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        a.imageView = t->attachmentView;
        a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        a.loadOp = loadOp(c->loadAction());
        // Always stored: a pass may be split and resumed.
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        const MTLClearColor cc = c->clearColor();
        // The clear colour is a union, and Vulkan reads the member that suits the format. Integer
        // formats need whole numbers here, as the bits of a float would be taken for an integer.
        if (t->format->integer) {
            a.clearValue.color.uint32[0] = uint32_t(cc.red);
            a.clearValue.color.uint32[1] = uint32_t(cc.green);
            a.clearValue.color.uint32[2] = uint32_t(cc.blue);
            a.clearValue.color.uint32[3] = uint32_t(cc.alpha);
        } else if (t->format->metal == MTLPixelFormatA8Unorm) {
            // The clear value's first component takes Metal's alpha, since a single-channel image
            // is cleared from that component; red would be the wrong value.
            a.clearValue.color.float32[0] = float(cc.alpha);
        } else {
            a.clearValue.color.float32[0] = float(cc.red);
            a.clearValue.color.float32[1] = float(cc.green);
            a.clearValue.color.float32[2] = float(cc.blue);
            a.clearValue.color.float32[3] = float(cc.alpha);
        }
        sizeOf(t, 0);
        attached.push_back(t);
    }
    for (auto [att, isDepth] :
         {std::pair<const MTLRenderPassAttachmentDescriptor*, bool>{desc->depthAttachment(), true},
          std::pair<const MTLRenderPassAttachmentDescriptor*, bool>{desc->stencilAttachment(), false}}) {
        if (!att->texture())
            continue;
        auto* t = impl<const TextureVk>(att->texture());
        // Both aspects need the combined format, and the same texture may serve as both
        // attachments.
        if (!t->format->depthStencil || !t->attachmentView || att->level() != 0) {
            logLine("the %s attachment must be a Depth32Float_Stencil8 render target at level 0",
                    isDepth ? "depth" : "stencil");
            return nullptr;
        }
        VkRenderingAttachmentInfo& a = isDepth ? e->depth : e->stencil;
        a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        a.imageView = t->attachmentView;
        a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        a.loadOp = loadOp(att->loadAction());
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        if (isDepth) {
            // The cast is sound because the flag was paired with the depth attachment in the
            // loop's list; the stencil branch relies on the same pairing.
            a.clearValue.depthStencil.depth =
                float(static_cast<const MTLRenderPassDepthAttachmentDescriptor*>(att)->clearDepth());
            e->hasDepth = true;
        } else {
            a.clearValue.depthStencil.stencil =
                static_cast<const MTLRenderPassStencilAttachmentDescriptor*>(att)->clearStencil();
            e->hasStencil = true;
        }
        sizeOf(t, 0);
        attached.push_back(t);
    }
    // A pass may draw without attachments, but then nothing else gives its size.
    if (attached.empty()) {
        e->width = uint32_t(desc->renderTargetWidth());
        e->height = uint32_t(desc->renderTargetHeight());
        if (!e->width || !e->height) {
            logLine("a render pass without attachments needs a render target size");
            return nullptr;
        }
    }
    // Comes after the last check of the descriptor, so a refused one leaves no encoder open on the
    // command buffer.
    if (!cb->beginEncoder(&e->base, e, "render"))
        return nullptr;
    e->base.ended = false;
    // The attachment infos hold bare views, so the command buffer has to keep the textures alive
    // for the pass and for any resumption of it.
    for (const TextureVk* t : attached)
        cb->keep(t);

    e->info = {VK_STRUCTURE_TYPE_RENDERING_INFO};
    e->info.renderArea = {{0, 0}, {e->width, e->height}};
    e->info.layerCount = 1;
    e->info.colorAttachmentCount = colorCount;
    e->info.pColorAttachments = e->colors;
    e->info.pDepthAttachment = e->hasDepth ? &e->depth : nullptr;
    e->info.pStencilAttachment = e->hasStencil ? &e->stencil : nullptr;
    e->begin();
    // A pass that clears colour to opaque black and depth to 1, without stencil, gives: pass c=C
    // d=C s=- clear=0,0,0,1 depth=1. Of the colour attachments only the first is reported.
    if (s_recording.load(std::memory_order_relaxed)) {
        std::string line = std::string("pass c=") + loadLetter(desc->colorAttachments()[0]) + " d="
                           + loadLetter(desc->depthAttachment()) + " s=" + loadLetter(desc->stencilAttachment());
        char extra[160];
        if (desc->colorAttachments()[0]->texture() && desc->colorAttachments()[0]->loadAction() == MTLLoadActionClear) {
            const MTLClearColor c = desc->colorAttachments()[0]->clearColor();
            std::snprintf(extra, sizeof(extra), " clear=%g,%g,%g,%g", c.red, c.green, c.blue, c.alpha);
            line += extra;
        }
        if (desc->depthAttachment()->texture() && desc->depthAttachment()->loadAction() == MTLLoadActionClear) {
            std::snprintf(extra, sizeof(extra), " depth=%g", desc->depthAttachment()->clearDepth());
            line += extra;
        }
        if (attached.empty()) {
            std::snprintf(extra, sizeof(extra), " size=%ux%u", e->width, e->height);
            line += extra;
        }
        record(line);
    }
    // Metal's defaults: the whole target, y up in clip space, depth Always without writes, no stencil.
    const VkViewport vp{0.0f, float(e->height), float(e->width), -float(e->height), 0.0f, 1.0f};
    vkCmdSetViewport(e->cmd, 0, 1, &vp);
    const VkRect2D sc{{0, 0}, {e->width, e->height}};
    vkCmdSetScissor(e->cmd, 0, 1, &sc);
    const float blend[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(e->cmd, blend);
    vkCmdSetStencilReference(e->cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    // The extra reference goes to the autorelease pool, while the one in hold ends with this
    // function. A caller that keeps the encoder longer has to retain it.
    e->retain();
    e->autorelease();
    return e;
}

void MTLRenderCommandEncoder::setRenderPipelineState(MTLRenderPipelineState* pipeline)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("setRenderPipelineState") || !pipeline)
        return;
    auto* p = impl<RenderPipelineVk>(pipeline);
    if (s_recording.load(std::memory_order_relaxed))
        record("pipeline " + pipeline->label());
    if (p != e->pipeline) {
        // Pipelines outlive passes: one reference per encoder is enough, remembered by a few bits of
        // the address.
        const RenderPipelineVk*& kept =
            e->keptPipelines[(reinterpret_cast<uintptr_t>(p) >> 6) % std::size(e->keptPipelines)];
        if (kept != p) {
            e->base.owner->keep(p);
            kept = p;
        }
        // Only remembered here. prepare picks the variant and binds it, because that depends on
        // the primitive type of the draw.
        e->pipeline = p;
    }
}

void MTLRenderCommandEncoder::setDepthStencilState(MTLDepthStencilState* state)
{
    auto* e = impl<RenderEncoderVk>(this);
    // Setting the same state again leaves no trace, not even a recorded line. Null differs from a
    // bound state and brings back the defaults.
    if (!e->usable("setDepthStencilState") || state == e->depthStencil)
        return;
    if (state && s_recording.load(std::memory_order_relaxed))
        record("depth-stencil " + state->label());
    if (state)
        e->base.owner->keep(state);
    e->depthStencil = state;
    e->depthStencilDirty = true;
}

void MTLRenderCommandEncoder::setStencilReferenceValue(uint32_t value)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (e->usable("setStencilReferenceValue")) {
        if (s_recording.load(std::memory_order_relaxed))
            record("stencil-ref " + std::to_string(value));
        // Dynamic state that stays set across pipeline changes and pass splits, so it needs no
        // dirty flag.
        vkCmdSetStencilReference(e->cmd, VK_STENCIL_FACE_FRONT_AND_BACK, value);
    }
}

void MTLRenderCommandEncoder::setBlendColor(float red, float green, float blue, float alpha)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("setBlendColor"))
        return;
    const float c[4] = {red, green, blue, alpha};
    vkCmdSetBlendConstants(e->cmd, c);
}

void MTLRenderCommandEncoder::setViewport(MTLViewport v)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("setViewport"))
        return;
    // Metal's clip space has y up: the viewport is flipped within its rectangle.
    const VkViewport vp{float(v.originX), float(v.originY + v.height), float(v.width), -float(v.height), float(v.znear),
                        float(v.zfar)};
    vkCmdSetViewport(e->cmd, 0, 1, &vp);
}

void MTLRenderCommandEncoder::setScissorRect(MTLScissorRect r)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("setScissorRect"))
        return;
    // A rectangle that reaches outside is refused whole, not clipped, and the former scissor stays
    // in force.
    if (r.x + r.width > e->width || r.y + r.height > e->height) {
        logLine("a scissor rectangle reaches outside the render target");
        return;
    }
    if (s_recording.load(std::memory_order_relaxed))
        record("scissor " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " "
               + std::to_string(r.height));
    const VkRect2D sc{{int32_t(r.x), int32_t(r.y)}, {uint32_t(r.width), uint32_t(r.height)}};
    vkCmdSetScissor(e->cmd, 0, 1, &sc);
}

void MTLRenderCommandEncoder::setVertexBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (e->usable("setVertexBuffer") && index < kBufferSlots) {
        if (s_recording.load(std::memory_order_relaxed))
            record("vertex-buffer " + std::to_string(index) + " " + std::to_string(offset));
        e->bindBuffer(uint32_t(index), buffer, offset);
    }
}

void MTLRenderCommandEncoder::setVertexBufferOffset(NSUInteger offset, NSUInteger index)
{
    auto* e = impl<RenderEncoderVk>(this);
    // Without a buffer in the slot the call is ignored and not logged, since there is nothing for
    // the offset to apply to.
    if (!e->usable("setVertexBufferOffset") || index >= kBufferSlots || !e->slots.buffers[index].buffer)
        return;
    e->slots.buffers[index].offset = offset;
    if (s_recording.load(std::memory_order_relaxed))
        record("vertex-offset " + std::to_string(index) + " " + std::to_string(offset));
    // The slot may be read as a descriptor, as a vertex buffer or both, as in bindBuffer, so both
    // are marked.
    e->descriptorsDirty = true;
    e->vertexDirty |= 1u << index;
}

void MTLRenderCommandEncoder::setVertexBytes(const void* bytes, NSUInteger length, NSUInteger index)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (e->usable("setVertexBytes") && index < kBufferSlots) {
        if (s_recording.load(std::memory_order_relaxed))
            record("vertex-bytes " + std::to_string(index) + " " + std::to_string(length));
        e->bindBytes(uint32_t(index), bytes, length);
    }
}

void MTLRenderCommandEncoder::setFragmentBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index)
{
    auto* e = impl<RenderEncoderVk>(this);
    // Fragment slots follow the eight vertex slots: index 1 is binding 9.
    if (e->usable("setFragmentBuffer") && index < kBufferSlots)
        e->bindBuffer(uint32_t(8 + index), buffer, offset);
}

void MTLRenderCommandEncoder::setFragmentBytes(const void* bytes, NSUInteger length, NSUInteger index)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (e->usable("setFragmentBytes") && index < kBufferSlots) {
        if (s_recording.load(std::memory_order_relaxed)) {
            record("fragment-bytes " + std::to_string(index) + " " + std::to_string(length));
            // The contents follow on a line of their own: the bytes 01 ff at index 0 give
            // fragment-data 0 01ff.
            record("fragment-data " + std::to_string(index) + " " + hexOf(bytes, length));
        }
        e->bindBytes(uint32_t(8 + index), bytes, length);
    }
}

void MTLRenderCommandEncoder::setFragmentTexture(MTLTexture* texture, NSUInteger index)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("setFragmentTexture") || index >= kTextureSlots)
        return;
    if (s_recording.load(std::memory_order_relaxed))
        record("texture " + std::to_string(index));
    auto* t = texture ? impl<TextureVk>(texture) : nullptr;
    // Setting the same texture again changes no descriptor, so the set stays clean. The call has
    // been recorded by then all the same.
    if (t == e->slots.textures[index])
        return;
    if (t)
        e->base.owner->keep(t);
    e->slots.textures[index] = t;
    e->descriptorsDirty = true;
}

void MTLRenderCommandEncoder::setFragmentSamplerState(MTLSamplerState* sampler, NSUInteger index)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("setFragmentSamplerState") || index >= kTextureSlots)
        return;
    // A dash stands for unbinding the sampler.
    if (s_recording.load(std::memory_order_relaxed))
        record("sampler " + std::to_string(index) + " " + (sampler ? sampler->label() : std::string("-")));
    auto* s = sampler ? impl<SamplerVk>(sampler) : nullptr;
    if (s == e->slots.samplers[index])
        return;
    if (s)
        e->base.owner->keep(s);
    e->slots.samplers[index] = s;
    e->descriptorsDirty = true;
}

void MTLRenderCommandEncoder::drawPrimitives(MTLPrimitiveType type, NSUInteger vertexStart, NSUInteger vertexCount,
                                             NSUInteger instanceCount)
{
    auto* e = impl<RenderEncoderVk>(this);
    // prepare comes last in the chain, so an empty draw binds nothing and is not taken for the
    // pipeline's first draw.
    if (!e->usable("drawPrimitives") || vertexCount == 0 || instanceCount == 0 || !e->prepare(type))
        return;
    if (s_recording.load(std::memory_order_relaxed))
        record("draw " + std::to_string(vertexStart) + " " + std::to_string(vertexCount));
    vkCmdDraw(e->cmd, uint32_t(vertexCount), uint32_t(instanceCount), uint32_t(vertexStart), 0);
}

void MTLRenderCommandEncoder::drawIndexedPrimitives(MTLPrimitiveType type, NSUInteger indexCount,
                                                    MTLIndexType indexType, MTLBuffer* indexBuffer,
                                                    NSUInteger indexBufferOffset, NSUInteger instanceCount,
                                                    NSInteger baseVertex, NSUInteger baseInstance)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("drawIndexedPrimitives") || !indexBuffer || indexCount == 0 || instanceCount == 0)
        return;
    auto* ib = impl<BufferVk>(indexBuffer);
    const NSUInteger indexBytes = indexType == MTLIndexTypeUInt16 ? 2 : 4;
    // Vulkan counts the first index in whole indices, so the offset must be a multiple of the
    // index size. Three 16-bit indices from offset 6 end at byte 12 and just fit a 12-byte buffer.
    if (indexBufferOffset % indexBytes != 0 || indexBufferOffset + indexCount * indexBytes > ib->size) {
        logLine("an indexed draw reads outside its index buffer");
        return;
    }
    // Runs after the range check, so a refused draw leaves the command buffer and the dirty flags
    // alone.
    if (!e->prepare(type))
        return;
    // Remembers only the last buffer. Alternating between two keeps them again on each change,
    // which costs time but is not wrong.
    if (ib != e->keptIndexBuffer) {
        e->base.owner->keep(ib);
        e->keptIndexBuffer = ib;
    }
    if (s_recording.load(std::memory_order_relaxed))
        record("draw-indexed " + std::to_string(indexCount) + " " + std::to_string(indexBufferOffset)
               + (baseVertex ? " base=" + std::to_string(baseVertex) : std::string()));
    // The buffer stays bound from its start; the draw's offset becomes its first index.
    const VkIndexType vkType = indexType == MTLIndexTypeUInt16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
    // Draws from different offsets of one buffer share a single binding; only another buffer or
    // index type needs a new one.
    if (ib->buffer != e->boundIndexBuffer || vkType != e->boundIndexType) {
        vkCmdBindIndexBuffer(e->cmd, ib->buffer, 0, vkType);
        e->boundIndexBuffer = ib->buffer;
        e->boundIndexType = vkType;
    }
    // Offset 6 with 16-bit indices becomes first index 3.
    vkCmdDrawIndexed(e->cmd, uint32_t(indexCount), uint32_t(instanceCount), uint32_t(indexBufferOffset / indexBytes),
                     int32_t(baseVertex), uint32_t(baseInstance));
}

// Scope and stages are not looked at: whatever the caller names, the pass is split around a full
// barrier.
void MTLRenderCommandEncoder::memoryBarrierWithScope(MTLBarrierScope, MTLRenderStages, MTLRenderStages)
{
    auto* e = impl<RenderEncoderVk>(this);
    if (!e->usable("memoryBarrierWithScope"))
        return;
    if (s_recording.load(std::memory_order_relaxed))
        record("barrier");
    // No barrier inside dynamic rendering: end the pass, order, and resume it loading what it drew.
    vkCmdEndRendering(e->cmd);
    fullBarrier(e->cmd);
    // The infos still hold the first begin's operations. A clear repeated on resuming would wipe
    // what the pass has drawn, and a don't-care would allow it to be lost.
    for (uint32_t i = 0; i < e->info.colorAttachmentCount; ++i)
        e->colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    // Set even when the pass lacks the attachment; the pass info then holds a null pointer and
    // this value is not read.
    e->depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    e->stencil.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    // Bound pipeline, descriptors and dynamic state belong to the command buffer, not to the pass,
    // so nothing is marked dirty.
    e->begin();
}

MTLComputeCommandEncoder* MTLCommandBuffer::computeCommandEncoder()
{
    auto* cb = impl<CommandBufferVk>(this);
    auto* e = openEncoder<ComputeEncoderVk>(cb, "compute");
    if (e) {
        e->cmd = cb->slot.cmd;
        e->device = cb->device;
    }
    return e;
}

void MTLComputeCommandEncoder::setComputePipelineState(MTLComputePipelineState* pipeline)
{
    auto* e = impl<ComputeEncoderVk>(this);
    if (!e->usable("setComputePipelineState") || !pipeline)
        return;
    auto* p = impl<ComputePipelineVk>(pipeline);
    if (p == e->pipeline)
        return;
    e->base.owner->keep(p);
    e->pipeline = p;
    // Binding waits for the next dispatch. The set is pushed again as well, because the new
    // pipeline may read other bindings.
    e->bound = false;
    e->descriptorsDirty = true;
}

void MTLComputeCommandEncoder::setBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index)
{
    auto* e = impl<ComputeEncoderVk>(this);
    if (!e->usable("setBuffer") || index >= 16)
        return;
    if (buffer) {
        auto* b = impl<BufferVk>(buffer);
        e->base.owner->keep(b);
        // The index is the binding number itself, without the vertex and fragment halves of the
        // render encoder.
        e->slots.buffers[index] = {b->buffer, offset, VK_WHOLE_SIZE};
    } else {
        e->slots.buffers[index] = {};
    }
    e->descriptorsDirty = true;
}

void MTLComputeCommandEncoder::setBytes(const void* bytes, NSUInteger length, NSUInteger index)
{
    auto* e = impl<ComputeEncoderVk>(this);
    if (!e->usable("setBytes") || index >= 16)
        return;
    if (s_recording.load(std::memory_order_relaxed)) {
        record("compute-bytes " + std::to_string(index) + " " + std::to_string(length));
        record("compute-data " + std::to_string(index) + " " + hexOf(bytes, length));
    }
    BufferSlot s;
    // As in bindBytes, the slot keeps its former contents if the arena cannot take the bytes.
    if (!e->base.owner->arenaBytes(bytes, length, &s.buffer, &s.offset))
        return;
    s.range = length;
    e->slots.buffers[index] = s;
    e->descriptorsDirty = true;
}

void MTLComputeCommandEncoder::setTexture(MTLTexture* texture, NSUInteger index)
{
    auto* e = impl<ComputeEncoderVk>(this);
    if (!e->usable("setTexture") || index >= 8)
        return;
    auto* t = texture ? impl<TextureVk>(texture) : nullptr;
    if (t)
        e->base.owner->keep(t);
    e->slots.textures[index] = t;
    e->descriptorsDirty = true;
}

void MTLComputeCommandEncoder::dispatchThreadgroups(MTLSize groups, MTLSize threads)
{
    auto* e = impl<ComputeEncoderVk>(this);
    if (!e->usable("dispatchThreadgroups"))
        return;
    if (!e->pipeline) {
        logLine("a dispatch without a compute pipeline");
        return;
    }
    const uint32_t* w = e->pipeline->function->info->workgroup;
    // The group size is fixed in the compiled kernel, and a Vulkan dispatch passes only the number
    // of groups. A different size could not be honoured, so the dispatch is refused.
    if (threads.width != w[0] || threads.height != w[1] || threads.depth != w[2]) {
        logLine("kernel %s was built for %ux%ux%u threads per group, not %lux%lux%lu", e->pipeline->name.c_str(), w[0],
                w[1], w[2], static_cast<unsigned long>(threads.width), static_cast<unsigned long>(threads.height),
                static_cast<unsigned long>(threads.depth));
        return;
    }
    if (s_recording.load(std::memory_order_relaxed))
        record("dispatch " + std::to_string(groups.width) + " " + std::to_string(groups.height) + " "
               + std::to_string(groups.depth));
    // An empty dispatch is still recorded as a command but does not bind the pipeline or push
    // descriptors; the flags carry that work over to the next one.
    if (groups.width == 0 || groups.height == 0 || groups.depth == 0)
        return;
    if (!e->bound) {
        vkCmdBindPipeline(e->cmd, VK_PIPELINE_BIND_POINT_COMPUTE, e->pipeline->pipeline);
        e->bound = true;
    }
    if (e->descriptorsDirty) {
        if (!pushDescriptors(e->device, e->cmd, VK_PIPELINE_BIND_POINT_COMPUTE, e->pipeline->binding, e->slots,
                             "a dispatch"))
            return;
        e->descriptorsDirty = false;
    }
    vkCmdDispatch(e->cmd, uint32_t(groups.width), uint32_t(groups.height), uint32_t(groups.depth));
    // Lets the next dispatch or pass see what this one wrote, so dispatches behave as if run one
    // after another without the caller asking for barriers.
    fullBarrier(e->cmd);
}
