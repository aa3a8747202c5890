// The Metal stand-in's draw path: small textured quads with a texture change per draw, with and
// without a pass split (memoryBarrierWithScope) after each draw.
#include "bench/platform/metal/metal_bench_pipeline.h"
#include "platform/metal/Metal.h"
#include "platform/objc/dispatch.h"

#include <benchmark/benchmark.h>

namespace {

// Records 1000 small quads into one render pass, commits it and waits for the GPU, so the time
// covers recording and execution. Both benchmarks run the same loop over one static set of
// resources and differ in the barrier after each draw; the gap between them is the cost of
// splitting. Setup stops early without a device or pipeline and leaves the later members null,
// which is why drawQuads tests the pipeline before anything else and the destructor tests every
// pointer.
struct Scene {
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    MTLCommandQueue* queue = nullptr;
    MTLRenderPipelineState* pipeline = nullptr;
    MTLTexture* target = nullptr;
    MTLTexture* scratch = nullptr;
    MTLTexture* textures[2] = {};
    MTLSamplerState* sampler = nullptr;

    Scene()
    {
        if (!device)
            return;
        queue = device->newCommandQueue();
        // Two formats, because the pass binds two colour attachments, target and scratch; the
        // pipeline's formats have to match theirs.
        pipeline = makeRectPipeline(device, "fs_split_second", {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Unorm});
        if (!pipeline)
            return;
        auto make = [&](NSUInteger w, MTLTextureUsage usage) {
            MTLTextureDescriptor* d =
                MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, w, w, false);
            d->setUsage(usage);
            return device->newTextureWithDescriptor(d);
        };
        target = make(256, MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        scratch = make(256, MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        textures[0] = make(64, MTLTextureUsageShaderRead);
        textures[1] = make(64, MTLTextureUsageShaderRead);
        auto* sd = new MTLSamplerDescriptor;
        sampler = device->newSamplerStateWithDescriptor(sd);
        sd->release();
    }
    ~Scene()
    {
        for (NSObject* o : std::initializer_list<NSObject*>{sampler, textures[0], textures[1], target, scratch,
                                                            pipeline, queue, device})
            if (o)
                o->release();
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// Fits the 32 x 32 grid of 1024 cells that drawQuads lays out, so no two quads of a pass overlap.
// Above 1024 the rows would wrap and cover the first ones again.
constexpr int kDraws = 1000;

void drawQuads(benchmark::State& state, bool split)
{
    Scene& s = scene();
    if (!s.pipeline) {
        state.SkipWithError("no Vulkan device or no shader library");
        return;
    }
    for (auto _ : state) {
        // Command buffer, pass descriptor and encoder are autoreleased, so the pool frees them at
        // the end of each iteration.
        void* pool = objc_autoreleasePoolPush();
        MTLCommandBuffer* cb = s.queue->commandBuffer();
        MTLRenderPassDescriptor* d = MTLRenderPassDescriptor::renderPassDescriptor();
        d->colorAttachments()[0]->setTexture(s.target);
        d->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
        d->colorAttachments()[1]->setTexture(s.scratch);
        MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(d);
        enc->setRenderPipelineState(s.pipeline);
        enc->setFragmentSamplerState(s.sampler, 0);
        for (int i = 0; i < kDraws; ++i) {
            // Column i % 32 and row i / 32 in steps of 1/16 of clip space. Draw 33 is column 1,
            // row 1, at (-0.9375, -0.9375); the last, 999, is column 7, row 31. A side of 0.0625
            // is 8 pixels of the 256-pixel target, so neighbours touch without overlapping.
            const float x = -1.0f + float(i % 32) / 16.0f, y = -1.0f + float(i / 32 % 32) / 16.0f;
            const float rect[8] = {x, y, x + 0.0625f, y + 0.0625f, 0.5f, 0, 0, 0};
            // The low bit of i alternates the two textures, so no draw can reuse the binding of
            // the one before.
            enc->setFragmentTexture(s.textures[i & 1], 0);
            enc->setVertexBytes(rect, sizeof(rect), 0);
            enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
            if (split)
                enc->memoryBarrierWithScope(MTLBarrierScopeRenderTargets, MTLRenderStageFragment,
                                            MTLRenderStageFragment);
        }
        enc->endEncoding();
        cb->commit();
        // Waiting here keeps GPU work inside the iteration and stops one iteration's passes from
        // queueing behind another's.
        cb->waitUntilCompleted();
        objc_autoreleasePoolPop(pool);
    }
    // Items are draws, so the rates of the two variants compare directly per quad.
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
}

void BM_TexturedQuadsTextureChangePerDraw(benchmark::State& state) { drawQuads(state, false); }
BENCHMARK(BM_TexturedQuadsTextureChangePerDraw)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TexturedQuadsSplitAfterEachDraw(benchmark::State& state) { drawQuads(state, true); }
BENCHMARK(BM_TexturedQuadsSplitAfterEachDraw)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
