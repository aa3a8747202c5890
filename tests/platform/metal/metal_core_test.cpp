#include "metal_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

using namespace metal_test;

namespace {

// Every test process runs under the validation layer when it is installed.
const int s_validation = [] { return setenv("JXO_MTL_VALIDATION", "1", 0); }();

// A queue held past the code's unload: made before any queue, so destroyed after everything the
// stand-in makes on first use (as a device the program still holds at its exit).
struct HeldQueue {
    MTLCommandQueue* queue = nullptr;
    ~HeldQueue()
    {
        if (queue)
            queue->release();
    }
} s_heldQueue;

bool haveDevice()
{
    MTLDevice* d = MTLCreateSystemDefaultDevice();
    if (d)
        d->release();
    return d != nullptr;
}

TEST_F(MetalTest, DeviceAnswersTheProbes)
{
    EXPECT_FALSE(device->name().empty());
    EXPECT_NE(device->description().find(device->name()), std::string::npos);
    EXPECT_FALSE(device->supportsFamily(MTLGPUFamilyApple1));
    EXPECT_FALSE(device->supportsFamily(MTLGPUFamilyApple3));
    EXPECT_FALSE(device->supportsFamily(MTLGPUFamilyApple10));
    EXPECT_TRUE(device->supportsFamily(MTLGPUFamilyMetal3));
    EXPECT_EQ(device->supportsFamily(MTLGPUFamilyMac2), device->supportsFeatureSet(MTLFeatureSet_macOS_GPUFamily1_v1));
    EXPECT_FALSE(device->areRasterOrderGroupsSupported());
    EXPECT_EQ(device->readWriteTextureSupport(), MTLReadWriteTextureTier2);

    // One object per physical device while it lives.
    MTLDevice* again = MTLCreateSystemDefaultDevice();
    EXPECT_EQ(again, device);
    again->release();
    std::vector<MTLDevice*> all = MTLCopyAllDevices();
    EXPECT_NE(std::find(all.begin(), all.end(), device), all.end());
    for (MTLDevice* d : all)
        d->release();
}

struct FormatCase {
    MTLPixelFormat format;
    MTLBlitOption aspect;
    uint32_t texelBytes; // per texel, or per 4x4 block
    uint32_t block;
};

const FormatCase kFormats[] = {
    {MTLPixelFormatA8Unorm, MTLBlitOptionNone, 1, 1},
    {MTLPixelFormatR8Unorm, MTLBlitOptionNone, 1, 1},
    {MTLPixelFormatR8Uint, MTLBlitOptionNone, 1, 1},
    {MTLPixelFormatR16Uint, MTLBlitOptionNone, 2, 1},
    {MTLPixelFormatR32Uint, MTLBlitOptionNone, 4, 1},
    {MTLPixelFormatR32Float, MTLBlitOptionNone, 4, 1},
    {MTLPixelFormatRGBA8Unorm, MTLBlitOptionNone, 4, 1},
    {MTLPixelFormatBGRA8Unorm, MTLBlitOptionNone, 4, 1},
    {MTLPixelFormatRGB10A2Unorm, MTLBlitOptionNone, 4, 1},
    {MTLPixelFormatRGBA16Unorm, MTLBlitOptionNone, 8, 1},
    {MTLPixelFormatRGBA16Float, MTLBlitOptionNone, 8, 1},
    {MTLPixelFormatBC1_RGBA, MTLBlitOptionNone, 8, 4},
    {MTLPixelFormatBC2_RGBA, MTLBlitOptionNone, 16, 4},
    {MTLPixelFormatBC3_RGBA, MTLBlitOptionNone, 16, 4},
    {MTLPixelFormatBC7_RGBAUnorm, MTLBlitOptionNone, 16, 4},
    {MTLPixelFormatDepth32Float_Stencil8, MTLBlitOptionDepthFromDepthStencil, 4, 1},
    {MTLPixelFormatDepth32Float_Stencil8, MTLBlitOptionStencilFromDepthStencil, 1, 1},
};

struct Rect {
    NSUInteger level, x, y, w, h;
};
// A whole level, an inner rectangle off the origin, and a whole smaller level.
const Rect kRects[] = {{0, 0, 0, 16, 16}, {0, 4, 8, 8, 4}, {1, 0, 0, 8, 8}};

// Bytes a texel rectangle occupies in a buffer with `pitch` bytes per (block) row.
size_t spanBytes(const FormatCase& f, const Rect& r, size_t pitch)
{
    const size_t rows = (r.h + f.block - 1) / f.block;
    return (rows - 1) * pitch + (r.w + f.block - 1) / f.block * f.texelBytes;
}

void fillPattern(const FormatCase& f, uint8_t* p, size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    if (f.aspect == MTLBlitOptionDepthFromDepthStencil) {
        // Depth values stay in the range a depth format holds exactly.
        std::uniform_real_distribution<float> depth(0.0f, 1.0f);
        for (size_t i = 0; i + 4 <= n; i += 4) {
            const float v = depth(rng);
            std::memcpy(p + i, &v, 4);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(rng());
}

// Each format, rectangle and copy direction: buffer -> texture -> buffer, and buffer -> texture ->
// texture -> buffer, with a padded row pitch and a buffer offset; the bytes come back exactly.
TEST_F(MetalTest, CopiesRoundTripEveryFormatExactly)
{
    for (const FormatCase& f : kFormats) {
        for (const Rect& r : kRects) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << " aspect " << f.aspect << " rect level "
                                            << r.level << " " << r.x << "," << r.y << " " << r.w << "x" << r.h);
            const size_t rowBytes = (r.w + f.block - 1) / f.block * f.texelBytes;
            const size_t pitch = rowBytes + 16 * f.texelBytes;
            const size_t offset = 4 * f.texelBytes;
            const size_t span = spanBytes(f, r, pitch);
            // A guard byte after the rectangle's last row.
            MTLBuffer* src = sharedBuffer(offset + span + 1);
            MTLBuffer* back = sharedBuffer(offset + span + 1, 0xcd);
            MTLBuffer* back2 = sharedBuffer(offset + span + 1, 0xcd);
            auto* bytes = static_cast<uint8_t*>(src->contents());
            fillPattern(f, bytes + offset, span, uint32_t(f.format * 31 + r.x + r.level));
            MTLTexture* a = texture(f.format, 16, 16, 2);
            MTLTexture* b = texture(f.format, 16, 16, 2);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            const MTLSize size = MTLSizeMake(r.w, r.h, 1);
            const MTLOrigin at = MTLOriginMake(r.x, r.y, 0);
            // The second texture takes the rectangle at another place when there is room.
            const MTLOrigin other = r.level == 0 && r.w < 16 ? MTLOriginMake(4, 0, 0) : at;
            MTLCommandBuffer* cb = blitAndWait([&](MTLBlitCommandEncoder* blit) {
                blit->copyFromBuffer(src, offset, pitch, 0, size, a, 0, r.level, at, f.aspect);
                blit->copyFromTexture(a, 0, r.level, at, size, back, offset, pitch, 0, f.aspect);
                blit->copyFromTexture(a, 0, r.level, at, size, b, 0, r.level, other);
                blit->copyFromTexture(b, 0, r.level, other, size, back2, offset, pitch, 0, f.aspect);
            });
            EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
            const auto* out = static_cast<const uint8_t*>(back->contents());
            const auto* out2 = static_cast<const uint8_t*>(back2->contents());
            const size_t rows = (r.h + f.block - 1) / f.block;
            for (size_t row = 0; row < rows; ++row) {
                const size_t at_ = offset + row * pitch;
                EXPECT_EQ(std::memcmp(out + at_, bytes + at_, rowBytes), 0) << "texture to buffer, row " << row;
                EXPECT_EQ(std::memcmp(out2 + at_, bytes + at_, rowBytes), 0) << "through a second texture, row " << row;
            }
            // Bytes outside the rectangle's rows are left alone.
            EXPECT_EQ(out[offset - 1], 0xcd);
            EXPECT_EQ(out[offset + rowBytes], 0xcd);
            EXPECT_EQ(out[offset + span], 0xcd);
            for (NSObject* o : std::initializer_list<NSObject*>{src, back, back2, a, b})
                o->release();
        }
    }
}

TEST_F(MetalTest, FillsAndBufferCopiesHonourTheirRanges)
{
    struct Case {
        NSUInteger location, length;
    };
    const Case cases[] = {{0, 1}, {1, 2}, {1, 7}, {3, 13}, {4, 12}, {5, 3}, {6, 58}, {0, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.location << "+" << c.length);
        MTLBuffer* filled = sharedBuffer(64, 0x11);
        MTLBuffer* copied = sharedBuffer(64, 0x22);
        MTLBuffer* gpuOnly = device->newBufferWithLength(64, MTLResourceStorageModePrivate);
        ASSERT_EQ(gpuOnly->contents(), nullptr);
        blitAndWait([&](MTLBlitCommandEncoder* blit) {
            blit->fillBuffer(filled, NSMakeRange(c.location, c.length), 0xa7);
            // Through a private buffer at shifted offsets.
            blit->copyFromBuffer(filled, c.location, gpuOnly, 64 - c.length, c.length);
            blit->copyFromBuffer(gpuOnly, 64 - c.length, copied, c.location, c.length);
        });
        const auto* f = static_cast<const uint8_t*>(filled->contents());
        const auto* k = static_cast<const uint8_t*>(copied->contents());
        for (NSUInteger i = 0; i < 64; ++i) {
            const bool inside = i >= c.location && i < c.location + c.length;
            EXPECT_EQ(f[i], inside ? 0xa7 : 0x11) << "filled byte " << i;
            EXPECT_EQ(k[i], inside ? 0xa7 : 0x22) << "copied byte " << i;
        }
        filled->release();
        copied->release();
        gpuOnly->release();
    }
}

TEST_F(MetalTest, MipmapsAverageTheLevelAbove)
{
    MTLTexture* t = texture(MTLPixelFormatRGBA8Unorm, 4, 4, 3);
    MTLBuffer* in = sharedBuffer(64);
    MTLBuffer* l1 = sharedBuffer(16, 0xee);
    MTLBuffer* l2 = sharedBuffer(4, 0xee);
    auto* px = static_cast<uint8_t*>(in->contents());
    // Columns alternate 0 and 200 in red; green is constant.
    for (int i = 0; i < 16; ++i) {
        px[i * 4 + 0] = (i % 2) ? 200 : 0;
        px[i * 4 + 1] = 90;
        px[i * 4 + 2] = 0;
        px[i * 4 + 3] = 255;
    }
    blitAndWait([&](MTLBlitCommandEncoder* blit) {
        blit->copyFromBuffer(in, 0, 16, 0, MTLSizeMake(4, 4, 1), t, 0, 0, MTLOriginMake(0, 0, 0));
        blit->generateMipmapsForTexture(t);
        blit->copyFromTexture(t, 0, 1, MTLOriginMake(0, 0, 0), MTLSizeMake(2, 2, 1), l1, 0, 8, 0);
        blit->copyFromTexture(t, 0, 2, MTLOriginMake(0, 0, 0), MTLSizeMake(1, 1, 1), l2, 0, 4, 0);
    });
    for (MTLBuffer* level : {l1, l2}) {
        const auto* p = static_cast<const uint8_t*>(level->contents());
        for (NSUInteger i = 0; i < level->length() / 4; ++i) {
            EXPECT_NEAR(p[i * 4 + 0], 100, 1);
            EXPECT_EQ(p[i * 4 + 1], 90);
            EXPECT_EQ(p[i * 4 + 3], 255);
        }
    }
    for (NSObject* o : std::initializer_list<NSObject*>{t, in, l1, l2})
        o->release();
}

TEST_F(MetalTest, PixelFormatViewsReadTheSameTexels)
{
    MTLTexture* plain = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
    EXPECT_EQ(plain->newTextureViewWithPixelFormat(MTLPixelFormatR32Uint), nullptr)
        << "needs the pixel-format-view usage";
    MTLTexture* t =
        texture(MTLPixelFormatRGBA8Unorm, 4, 4, 1, MTLTextureUsageShaderRead | MTLTextureUsagePixelFormatView);
    MTLTexture* view = t->newTextureViewWithPixelFormat(MTLPixelFormatR32Uint);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentTexture(), t);
    EXPECT_EQ(view->pixelFormat(), MTLPixelFormatR32Uint);
    EXPECT_EQ(t->newTextureViewWithPixelFormat(MTLPixelFormatR16Uint), nullptr) << "texel sizes differ";
    MTLBuffer* in = sharedBuffer(64);
    MTLBuffer* out = sharedBuffer(64);
    for (int i = 0; i < 64; ++i)
        static_cast<uint8_t*>(in->contents())[i] = uint8_t(i * 7 + 3);
    blitAndWait([&](MTLBlitCommandEncoder* blit) {
        blit->copyFromBuffer(in, 0, 16, 0, MTLSizeMake(4, 4, 1), t, 0, 0, MTLOriginMake(0, 0, 0));
        blit->copyFromTexture(view, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(4, 4, 1), out, 0, 16, 0);
    });
    EXPECT_EQ(std::memcmp(in->contents(), out->contents(), 64), 0);
    for (NSObject* o : std::initializer_list<NSObject*>{plain, t, view, in, out})
        o->release();
}

// Wrong uses are refused with a log line and record nothing: the destination keeps its bytes and the
// validation layer sees nothing.
TEST_F(MetalTest, InvalidCopiesAreRefused)
{
    MTLTexture* rgba = texture(MTLPixelFormatRGBA8Unorm, 8, 8);
    MTLTexture* ds = texture(MTLPixelFormatDepth32Float_Stencil8, 8, 8);
    MTLTexture* bc = texture(MTLPixelFormatBC1_RGBA, 8, 8);
    MTLBuffer* small = sharedBuffer(16, 0x5a);
    MTLBuffer* big = sharedBuffer(1024, 0x5a);
    blitAndWait([&](MTLBlitCommandEncoder* blit) {
        // Past the texture's edge, into a buffer too small, the depth-stencil texture without an aspect,
        // a compressed copy off its blocks, a level that does not exist, a pitch below a row.
        blit->copyFromTexture(rgba, 0, 0, MTLOriginMake(4, 4, 0), MTLSizeMake(8, 8, 1), big, 0, 32, 0);
        blit->copyFromTexture(rgba, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(8, 8, 1), small, 0, 32, 0);
        blit->copyFromTexture(ds, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(8, 8, 1), big, 0, 32, 0);
        blit->copyFromTexture(bc, 0, 0, MTLOriginMake(2, 0, 0), MTLSizeMake(4, 4, 1), big, 0, 8, 0);
        blit->copyFromTexture(rgba, 0, 1, MTLOriginMake(0, 0, 0), MTLSizeMake(1, 1, 1), big, 0, 4, 0);
        blit->copyFromTexture(rgba, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(8, 1, 1), big, 0, 16, 0);
        blit->copyFromTexture(rgba, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(2, 2, 1), ds, 0, 0,
                              MTLOriginMake(0, 0, 0));
        blit->copyFromBuffer(small, 8, big, 0, 16);
        blit->fillBuffer(small, NSMakeRange(10, 10), 0);
    });
    for (MTLBuffer* b : {small, big}) {
        const auto* p = static_cast<const uint8_t*>(b->contents());
        EXPECT_TRUE(std::all_of(p, p + b->length(), [](uint8_t v) { return v == 0x5a; }));
    }
    // Impossible textures are nil.
    EXPECT_EQ(texture(MTLPixelFormatInvalid, 4, 4), nullptr);
    EXPECT_EQ(texture(MTLPixelFormatRGBA8Unorm, 0, 4), nullptr);
    EXPECT_EQ(texture(MTLPixelFormatRGBA8Unorm, 4, 4, 4), nullptr);
    EXPECT_EQ(texture(MTLPixelFormatBC1_RGBA, 8, 8, 1, MTLTextureUsageRenderTarget), nullptr);
    for (NSObject* o : std::initializer_list<NSObject*>{rgba, ds, bc, small, big})
        o->release();
}

// Handlers run on the completion thread in commit order; scheduled before completed; GPU times are
// host-clock seconds between commit and the wait's return.
TEST_F(MetalTest, HandlersRunInCommitOrderOffTheCommittingThread)
{
    constexpr int kBuffers = 64;
    std::mutex m;
    std::vector<int> scheduled, completed;
    std::vector<std::thread::id> threads;
    std::vector<MTLCommandBuffer*> buffers;
    MTLBuffer* scratch = device->newBufferWithLength(1 << 16, MTLResourceStorageModePrivate);
    const CFTimeInterval before = CACurrentMediaTime();
    for (int i = 0; i < kBuffers; ++i) {
        MTLCommandBuffer* cb = queue->commandBuffer();
        cb->retain();
        if (i % 2) {
            MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
            blit->fillBuffer(scratch, NSMakeRange(0, 1 << 16), uint8_t(i));
            blit->endEncoding();
        }
        cb->addScheduledHandler([&, i](MTLCommandBuffer*) {
            std::lock_guard<std::mutex> lock(m);
            scheduled.push_back(i);
        });
        cb->addCompletedHandler([&, i](MTLCommandBuffer* done) {
            EXPECT_EQ(done->status(), MTLCommandBufferStatusCompleted);
            EXPECT_LE(done->GPUStartTime(), done->GPUEndTime());
            std::lock_guard<std::mutex> lock(m);
            completed.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
        EXPECT_EQ(cb->status(), MTLCommandBufferStatusNotEnqueued);
        cb->commit();
        buffers.push_back(cb);
    }
    for (MTLCommandBuffer* cb : buffers)
        cb->waitUntilCompleted();
    const CFTimeInterval after = CACurrentMediaTime();
    std::vector<int> expected(kBuffers);
    for (int i = 0; i < kBuffers; ++i)
        expected[i] = i;
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(scheduled, expected);
    EXPECT_EQ(completed, expected);
    for (std::thread::id id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
    for (MTLCommandBuffer* cb : buffers) {
        EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
        EXPECT_EQ(cb->error(), nullptr);
        EXPECT_LE(cb->GPUStartTime(), cb->GPUEndTime());
        // Seconds of the host clock: within the test's span, give or take the clocks' calibration.
        EXPECT_GT(cb->GPUStartTime(), before - 0.05);
        EXPECT_LT(cb->GPUEndTime(), after + 0.05);
        EXPECT_LE(cb->kernelStartTime(), cb->kernelEndTime());
        cb->release();
    }
    scratch->release();
}

// A thousand command buffers from two threads at once, each with a copy and a handler: all complete
// and every object goes away (the fixture checks the live count).
TEST_F(MetalTest, ManyCommandBuffersFromTwoThreadsLeaveNothingAlive)
{
    MTLBuffer* a = sharedBuffer(256, 1);
    MTLBuffer* b = sharedBuffer(256, 2);
    std::atomic<int> done{0};
    auto work = [&](int count, NSUInteger offset) {
        void* pool = objc_autoreleasePoolPush();
        MTLCommandBuffer* last = nullptr;
        for (int i = 0; i < count; ++i) {
            void* inner = objc_autoreleasePoolPush();
            MTLCommandBuffer* cb = queue->commandBuffer();
            MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
            blit->copyFromBuffer(a, offset, b, offset, 64);
            blit->endEncoding();
            cb->addCompletedHandler([&](MTLCommandBuffer*) { done.fetch_add(1); });
            cb->commit();
            if (i == count - 1) {
                last = cb;
                last->retain();
            }
            objc_autoreleasePoolPop(inner);
        }
        last->waitUntilCompleted();
        last->release();
        objc_autoreleasePoolPop(pool);
    };
    std::thread t1(work, 500, 0);
    std::thread t2(work, 500, 128);
    t1.join();
    t2.join();
    EXPECT_EQ(done.load(), 1000);
    const auto* p = static_cast<const uint8_t*>(b->contents());
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[64], 2);
    EXPECT_EQ(p[128], 1);
    EXPECT_EQ(p[192], 2);
    a->release();
    b->release();
}

// A queue released while its last buffer runs ends where that buffer's last holder lets it go. A
// waiter holds the buffer, so the queue must end on the waiter's thread and join its completion
// thread there: one that ended on the completion thread itself would wait for the unload's join,
// which a process ending by _exit (a forked child) never reaches.
TEST_F(MetalTest, AQueueReleasedBeforeItsWaitedBufferEndsOnTheWaitersThread)
{
    const size_t parkedBefore = jxo::mtl::parkedCompletionThreadsForTest();
    for (int i = 0; i < 200; ++i) {
        void* pool = objc_autoreleasePoolPush();
        MTLCommandQueue* q = device->newCommandQueue();
        ASSERT_NE(q, nullptr);
        MTLCommandBuffer* cb = q->commandBuffer();
        ASSERT_NE(cb, nullptr);
        cb->commit();
        cb->waitUntilCompleted();
        q->release();
        objc_autoreleasePoolPop(pool);
    }
    EXPECT_EQ(jxo::mtl::parkedCompletionThreadsForTest(), parkedBefore);
}

TEST_F(MetalTest, StatesKeepTheirDescriptorsValues)
{
    auto* sd = new MTLSamplerDescriptor;
    sd->setMinFilter(MTLSamplerMinMagFilterLinear);
    sd->setSAddressMode(MTLSamplerAddressModeMirrorClampToEdge);
    sd->setLabel("linear");
    MTLSamplerState* sampler = device->newSamplerStateWithDescriptor(sd);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->label(), "linear");
    auto* dd = new MTLDepthStencilDescriptor;
    dd->setDepthCompareFunction(MTLCompareFunctionGreaterEqual);
    dd->setDepthWriteEnabled(true);
    auto* stencil = new MTLStencilDescriptor;
    stencil->setDepthStencilPassOperation(MTLStencilOperationReplace);
    dd->setFrontFaceStencil(stencil);
    MTLDepthStencilState* ds = device->newDepthStencilStateWithDescriptor(dd);
    EXPECT_EQ(ds->depthCompare, MTLCompareFunctionGreaterEqual);
    EXPECT_TRUE(ds->depthWrite);
    EXPECT_TRUE(ds->stencilEnabled);
    EXPECT_EQ(ds->front.pass, MTLStencilOperationReplace);
    EXPECT_EQ(ds->back.pass, MTLStencilOperationKeep);
    for (NSObject* o : std::initializer_list<NSObject*>{sd, sampler, dd, stencil, ds})
        o->release();
}

// A buffer that nobody waits for, committed after its queue's and device's last other holders let
// them go, ends both on the completion thread: its command slot goes with them, before the device.
TEST(MetalQueueEnd, AnUnwaitedLastBufferEndsItsQueueAndDeviceCleanly)
{
    if (!haveDevice())
        GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
    const auto liveBefore = MTLLiveObjectCount();
    const auto messagesBefore = MTLValidationMessageCount();
    for (int i = 0; i < 10; ++i) {
        void* pool = objc_autoreleasePoolPush();
        MTLDevice* device = MTLCreateSystemDefaultDevice();
        ASSERT_NE(device, nullptr);
        MTLCommandQueue* queue = device->newCommandQueue();
        MTLBuffer* scratch = device->newBufferWithLength(1 << 20, MTLResourceStorageModePrivate);
        MTLCommandBuffer* cb = queue->commandBuffer();
        MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
        blit->fillBuffer(scratch, NSMakeRange(0, 1 << 20), uint8_t(i));
        blit->endEncoding();
        cb->commit();
        scratch->release();
        queue->release();
        device->release();
        objc_autoreleasePoolPop(pool);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (MTLLiveObjectCount() != liveBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(MTLLiveObjectCount(), liveBefore) << "round " << i;
    }
    EXPECT_EQ(MTLValidationMessageCount(), messagesBefore) << "the validation layer reported a message";
}

// What the code's unload (or the process's exit) does with queues and their threads, each in a
// process of its own that ends as a program does. Races and uses of freed memory here show under the
// sanitizers, which then make the process fail; a hang is cut by an alarm.
TEST(MetalTeardown, TheUnloadEndsWhatItFinds)
{
    if (!haveDevice())
        GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A GPU that never finishes: the unload's join gives it a second and leaves the device behind.
    EXPECT_EXIT(
        {
            alarm(20);
            MTLDevice* device = MTLCreateSystemDefaultDevice();
            MTLCommandQueue* queue = device->newCommandQueue();
            MTLCommandBuffer* cb = queue->commandBuffer();
            jxo::mtl::stallCommandBufferForTest(cb);
            cb->commit();
            queue->release();
            device->release();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "the GPU did not finish command buffer 1");
    // A queue released on one thread while the unload joins the threads on another.
    EXPECT_EXIT(
        {
            alarm(20);
            MTLDevice* device = MTLCreateSystemDefaultDevice();
            for (int i = 0; i < 20; ++i) {
                MTLCommandQueue* queue = device->newCommandQueue();
                std::thread release([queue] { queue->release(); });
                jxo::mtl::joinCompletionThreadsForTest();
                release.join();
            }
            device->release();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // A device let go while its last set-ups never run (a texture's, given up on after half a second):
    // it is left to the driver without waiting for them again, and the process ends.
    EXPECT_EXIT(
        {
            alarm(20);
            MTLDevice* device = MTLCreateSystemDefaultDevice();
            jxo::mtl::setSetUpWaitForTest(0.5);
            jxo::mtl::stallSetUpsForTest(device);
            MTLTextureDescriptor* d =
                MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
            MTLTexture* t = device->newTextureWithDescriptor(d);
            if (t)
                t->release();
            device->release();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "the device's last set-ups have not run: it is left to the driver");
    // A queue that a device still alive releases after the unload, from a static destructor.
    EXPECT_EXIT(
        {
            alarm(20);
            MTLDevice* device = MTLCreateSystemDefaultDevice();
            s_heldQueue.queue = device->newCommandQueue();
            device->release();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
