// The Metal stand-in's command path: commit-to-completed latency of an empty command buffer, and a
// 4 MiB RGBA8 texture upload from a shared buffer beside memcpy of the same bytes.
#include "platform/metal/Metal.h"
#include "platform/objc/dispatch.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Two of the benchmarks share one device and queue, made on the first call of context() and
// released at exit, queue before device. Each of their iterations commits one command buffer and
// waits for it, so the time is a full round trip, not a submission rate. The third moves the same
// number of bytes with the CPU, as the baseline for the upload. Without a device the queue stays
// null and both GPU benchmarks skip.
struct Context {
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    MTLCommandQueue* queue = device ? device->newCommandQueue() : nullptr;
    ~Context()
    {
        if (queue)
            queue->release();
        if (device)
            device->release();
    }
};

Context& context()
{
    static Context c;
    return c;
}

constexpr size_t kSide = 1024; // 1024 x 1024 x 4 bytes = 4 MiB

void BM_EmptyCommandBufferCommitToCompleted(benchmark::State& state)
{
    Context& c = context();
    if (!c.queue) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        // commandBuffer() returns an autoreleased object. A pool per iteration frees it there; a
        // single pool around the loop would let command buffers pile up for the whole run.
        void* pool = objc_autoreleasePoolPush();
        MTLCommandBuffer* cb = c.queue->commandBuffer();
        cb->commit();
        cb->waitUntilCompleted();
        objc_autoreleasePoolPop(pool);
    }
}
BENCHMARK(BM_EmptyCommandBufferCommitToCompleted)->UseRealTime();

void BM_UploadRGBA8Texture4MiB(benchmark::State& state)
{
    Context& c = context();
    if (!c.queue) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    MTLBuffer* staging = c.device->newBufferWithLength(kSide * kSide * 4, MTLResourceStorageModeShared);
    std::memset(staging->contents(), 0x5a, kSide * kSide * 4);
    MTLTextureDescriptor* d =
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, kSide, kSide, false);
    MTLTexture* tex = c.device->newTextureWithDescriptor(d);
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        MTLCommandBuffer* cb = c.queue->commandBuffer();
        MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
        // Rows are 1024 * 4 = 4096 bytes and the image 4096 * 1024 = 4194304, tightly packed, so
        // the copy reads the staging buffer exactly to its end.
        blit->copyFromBuffer(staging, 0, kSide * 4, kSide * kSide * 4, MTLSizeMake(kSide, kSide, 1), tex, 0, 0,
                             MTLOriginMake(0, 0, 0));
        blit->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        objc_autoreleasePoolPop(pool);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSide * kSide * 4));
    tex->release();
    staging->release();
}
BENCHMARK(BM_UploadRGBA8Texture4MiB)->UseRealTime();

void BM_Memcpy4MiB(benchmark::State& state)
{
    // Both vectors are filled on construction, b with zeros, so their pages are touched before
    // timing starts.
    std::vector<uint8_t> a(kSide * kSide * 4, 0x5a), b(kSide * kSide * 4);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_Memcpy4MiB)->UseRealTime();

} // namespace
