// The Metal stand-in's frame path as an unpaced headless game drives it: each frame takes the layer's
// next drawable, draws into it and presents it with its command buffer, never waiting for the GPU
// itself. range(0) 0: a cleared drawable only; 1: as the software renderer's frames are made, a
// 640x448 upload from a shared buffer, a textured full-screen pass into a target and one from it into
// the drawable. Reported: frames per second and the time the game spent in nextDrawable.
#include "bench/platform/metal/metal_bench_pipeline.h"
#include "platform/metal/Metal.h"
#include "platform/metal/QuartzCore.h"
#include "platform/objc/appkit_standins.h"
#include "platform/objc/dispatch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>

using jxo::platform::objc::send;

namespace {

// Renders batches of 200 frames to a layer with display sync off and times each batch until the
// last frame is reported shown. The device, pipeline, textures and layer live in one static object
// that both variants share, built on first use. Per frame, control runs from nextDrawable through
// the recorded passes to present and commit, and nothing waits for the command buffer.
// Back-pressure therefore shows up in nextDrawable, which is timed separately, and in the wait for
// presented handlers that ends the batch.
constexpr NSUInteger kWidth = 640, kHeight = 448;
constexpr int kFrames = 200;

struct Frames {
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    MTLCommandQueue* queue = nullptr;
    MTLRenderPipelineState* pipeline = nullptr;
    MTLBuffer* staging = nullptr;
    MTLTexture* source = nullptr;
    MTLTexture* target = nullptr;
    MTLSamplerState* sampler = nullptr;
    id layer = nullptr;

    // Stops early without a device or a pipeline and leaves the later members null. The pipeline
    // is thus the one member a caller has to test: if it is set, the device and queue were asked
    // for and the remaining setup ran.
    Frames()
    {
        if (!device)
            return;
        queue = device->newCommandQueue();
        // The pipeline's attachment format has to match what it draws into: the BGRA8 target below
        // and the layer's drawables, which are BGRA8 by default.
        pipeline = makeRectPipeline(device, "fs_sample", {MTLPixelFormatBGRA8Unorm});
        if (!pipeline)
            return;
        staging = device->newBufferWithLength(kWidth * kHeight * 4, MTLResourceStorageModeShared);
        std::memset(staging->contents(), 0x5a, kWidth * kHeight * 4);
        auto make = [&](MTLTextureUsage usage) {
            MTLTextureDescriptor* d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm,
                                                                                               kWidth, kHeight, false);
            d->setUsage(usage);
            return device->newTextureWithDescriptor(d);
        };
        source = make(MTLTextureUsageShaderRead);
        // The target is written by the first pass and sampled by the second, so it needs both
        // usages; the source is only copied into and sampled.
        target = make(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        auto* sd = new MTLSamplerDescriptor;
        sampler = device->newSamplerStateWithDescriptor(sd);
        sd->release();
        // The class method returns an autoreleased layer; the retain makes it this object's own,
        // balanced by the release in the destructor.
        layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "layer"), "retain");
        send<void>(layer, "setDevice:", static_cast<id>(device));
        send<void>(layer, "setDrawableSize:", CGSize{double(kWidth), double(kHeight)});
        // With display sync on, presents would follow the refresh rate and the benchmark would
        // measure the display's pace.
        send<void>(layer, "setDisplaySyncEnabled:", static_cast<BOOL>(false));
    }
    ~Frames()
    {
        if (layer)
            send<void>(layer, "release");
        // Members go before the queue and device they were made from. The null test covers a
        // constructor that stopped early.
        for (NSObject* o : std::initializer_list<NSObject*>{sampler, target, source, staging, pipeline, queue, device})
            if (o)
                o->release();
    }

    // A full-screen pass into `into` that samples `from`.
    void pass(MTLCommandBuffer* cb, MTLTexture* into, MTLTexture* from)
    {
        MTLRenderPassDescriptor* d = MTLRenderPassDescriptor::renderPassDescriptor();
        d->colorAttachments()[0]->setTexture(into);
        d->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
        MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(d);
        // Without a source the pass holds no draw: opening and ending the encoder is enough to
        // carry out the clear.
        if (from) {
            const float rect[8] = {-1, -1, 1, 1, 0.5f, 0, 0, 0};
            enc->setRenderPipelineState(pipeline);
            enc->setFragmentSamplerState(sampler, 0);
            enc->setFragmentTexture(from, 0);
            enc->setVertexBytes(rect, sizeof(rect), 0);
            enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
        }
        enc->endEncoding();
    }
};

Frames& frames()
{
    static Frames f;
    return f;
}

void unpacedFrames(benchmark::State& state)
{
    Frames& f = frames();
    if (!f.pipeline) {
        state.SkipWithError("no Vulkan device or no shader library");
        return;
    }
    const bool draw = state.range(0) == 1;
    double waitedNs = 0;
    for (auto _ : state) {
        // Counts presented frames of this batch. The handlers hold a reference to it, so it must
        // outlive the last of them, which the loop at the end of the iteration ensures.
        std::atomic<int> shown{0};
        for (int i = 0; i < kFrames; ++i) {
            void* pool = objc_autoreleasePoolPush();
            const auto before = std::chrono::steady_clock::now();
            auto* d = static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(f.layer, "nextDrawable")));
            // Adds up over all iterations and is averaged per frame at the end; recording and
            // committing fall outside it.
            waitedNs +=
                double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before)
                           .count());
            if (!d) {
                objc_autoreleasePoolPop(pool);
                state.SkipWithError("no drawable");
                return;
            }
            d->addPresentedHandler([&shown](CAMetalDrawable*) { ++shown; });
            MTLCommandBuffer* cb = f.queue->commandBuffer();
            if (draw) {
                MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
                // Rows are 640 * 4 = 2560 bytes, the image 2560 * 448 = 1146880. The blit encoder
                // must end before the first pass opens its own, since a command buffer has one
                // open encoder at a time.
                blit->copyFromBuffer(f.staging, 0, kWidth * 4, kWidth * kHeight * 4, MTLSizeMake(kWidth, kHeight, 1),
                                     f.source, 0, 0, MTLOriginMake(0, 0, 0));
                blit->endEncoding();
                f.pass(cb, f.target, f.source);
                f.pass(cb, d->texture(), f.target);
            } else {
                f.pass(cb, d->texture(), nullptr);
            }
            cb->presentDrawable(d);
            cb->commit();
            objc_autoreleasePoolPop(pool);
        }
        // Keeps presentation of the whole batch inside the measured time.
        while (shown.load() < kFrames)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A rate counter is divided by the elapsed time, here wall time through UseRealTime: 3
    // iterations in 2 s give 600 / 2 = 300 frames per second.
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    state.counters["next_drawable_ms_per_frame"] = waitedNs / 1e6 / (double(state.iterations()) * kFrames);
}
BENCHMARK(unpacedFrames)
    ->Name("BM_UnpacedHeadlessFrames")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
