/*
 * Tests presenting through a CAMetalLayer, which is driven by Objective-C message sends while the
 * rest uses the C++ Metal interface. The usual path is to take a drawable, add a presented
 * handler, clear or copy into its texture, present it, wait for the handler and then read the
 * shown image back with copyLastPresentedImage. Handlers capture locals of the test by reference
 * and may run on another thread, so a test has to see them finish before those locals go. The
 * later tests hold up a command buffer to imitate a slow or stopped GPU; such a buffer must be let
 * go again before anything waits for it.
 */
#include "metal_test_support.h"

#include "platform/metal/QuartzCore.h"
#include "platform/objc/appkit_standins.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace metal_test;
using jxo::platform::objc::send;

namespace {

// Owns one layer, 8 by 4 texels, for each test, and checks when it ends that the layer and what
// hung on it are gone.
class MetalPresentTest : public MetalTest {
protected:
    void SetUp() override
    {
        MetalTest::SetUp();
        // The base set-up may skip or fail without leaving a usable device. Returning here leaves
        // `layer` null, which TearDown takes as nothing to undo.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Counted before the layer exists, so the layer itself shows up as a leak if it outlives
        // its release.
        m_standInsBefore = jxo::platform::objc::liveStandInObjects();
        // The class method returns an object the caller doesn't own; the retain gives the fixture
        // a reference that TearDown releases.
        layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "layer"), "retain");
        send<void>(layer, "setDevice:", static_cast<id>(device));
        send<void>(layer, "setDrawableSize:", CGSize{8, 4});
    }

    // The layer goes before the base class takes down the device it uses. A null layer means that
    // set-up stopped early or that the test released it itself.
    void TearDown() override
    {
        if (layer) {
            send<void>(layer, "release");
            EXPECT_EQ(jxo::platform::objc::liveStandInObjects(), m_standInsBefore);
        }
        MetalTest::TearDown();
    }

    // The caller doesn't own the drawable: it lasts until the surrounding autorelease pool is
    // popped unless it is retained. Null means that no drawable came free in time.
    CAMetalDrawable* nextDrawable()
    {
        return static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")));
    }

    // Clears the drawable's texture to `color` and presents it with the buffer, not before `at`.
    void clearAndPresent(CAMetalDrawable* d, MTLClearColor color, CFTimeInterval at = 0)
    {
        MTLCommandBuffer* cb = queue->commandBuffer();
        MTLRenderPassDescriptor* pass = MTLRenderPassDescriptor::renderPassDescriptor();
        pass->colorAttachments()[0]->setTexture(d->texture());
        pass->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
        pass->colorAttachments()[0]->setClearColor(color);
        // The pass has no draws; the clear load action alone fills the texture.
        cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        // 0 stands for "no time given" and picks the plain present. Either way the present is
        // registered before the commit, as a command buffer takes no more work afterwards.
        if (at > 0)
            cb->presentDrawable(d, at);
        else
            cb->presentDrawable(d);
        cb->commit();
    }

    // The fixture's own reference. A test that releases it must set this to null, or TearDown
    // would release it again.
    id layer = nullptr;

private:
    long m_standInsBefore = 0;
};

// Waits (bounded) until `done` holds.
template <typename F>
bool eventually(F done)
{
    // A steady clock keeps changes to the system time from stretching or cutting the wait. After
    // ten seconds the caller gets false and has to check for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(MetalPresentTest, LayerKeepsItsSettings)
{
    // Nothing has set the pixel format or display sync yet, so these two checks are on the
    // defaults.
    EXPECT_EQ(send<unsigned long>(layer, "pixelFormat"), static_cast<unsigned long>(MTLPixelFormatBGRA8Unorm));
    EXPECT_EQ(send<BOOL>(layer, "displaySyncEnabled"), 1);
    send<void>(layer, "setDisplaySyncEnabled:", BOOL(0));
    EXPECT_EQ(send<BOOL>(layer, "displaySyncEnabled"), 0);
    EXPECT_EQ(send<id>(layer, "device"), static_cast<id>(device));
    const CGSize size = send<CGSize>(layer, "drawableSize");
    EXPECT_EQ(size.width, 8.0);
    EXPECT_EQ(size.height, 4.0);
    // The drawable's texture must take its size and format from the layer's settings.
    CAMetalDrawable* d = nextDrawable();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->layer(), layer);
    EXPECT_EQ(d->texture()->width(), 8u);
    EXPECT_EQ(d->texture()->height(), 4u);
    EXPECT_EQ(d->texture()->pixelFormat(), MTLPixelFormatBGRA8Unorm);
}

// Each present, in order, becomes the layer's last presented image, texel for texel.
TEST_F(MetalPresentTest, HeadlessPresentsReadBackInOrder)
{
    // Guards `order`, which the handlers fill and the test reads at the end.
    std::mutex m;
    std::vector<NSUInteger> order;
    NSUInteger previous = 0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        void* pool = objc_autoreleasePoolPush();
        CAMetalDrawable* d = nextDrawable();
        ASSERT_NE(d, nullptr);
        EXPECT_GT(d->drawableID(), previous);
        previous = d->drawableID();
        // Lives for one round only, though the handler refers to it; the wait below keeps the
        // round from ending before the handler has run.
        std::atomic<bool> shown{false};
        d->addPresentedHandler([&](CAMetalDrawable* p) {
            EXPECT_GT(p->presentedTime(), 0.0);
            std::lock_guard<std::mutex> lock(m);
            order.push_back(p->drawableID());
            // Set last, so once the test sees it the id is already in `order`.
            shown = true;
        });
        const double v = double(i) / 5.0;
        clearAndPresent(d, {v, 1.0 - v, 0.5, 1.0});
        // The pool is popped before the wait, so the pending present has to keep the drawable
        // alive on its own.
        objc_autoreleasePoolPop(pool);
        ASSERT_TRUE(eventually([&] { return shown.load(); }));
        jxo::mtl::PresentedImage image;
        ASSERT_TRUE(jxo::mtl::copyLastPresentedImage(layer, &image));
        // The first image presented has sequence number 1, not 0.
        EXPECT_EQ(image.sequence, uint64_t(i + 1));
        ASSERT_EQ(image.width, 8u);
        ASSERT_EQ(image.height, 4u);
        // Rounds to the nearest step as an 8-bit normalised format does. For i = 2, v is 0.4,
        // giving red 102 and green 153; the constant 0.5 gives 127.5, hence blue 128 below.
        const uint8_t r = uint8_t(v * 255.0 + 0.5), g = uint8_t((1.0 - v) * 255.0 + 0.5);
        // 8 by 4 texels make 32, packed without gaps between rows, four bytes each in the order
        // blue, green, red, alpha.
        for (size_t p = 0; p < 32; ++p) {
            ASSERT_EQ(image.bgra[p * 4 + 0], 128) << p;
            ASSERT_EQ(image.bgra[p * 4 + 1], g) << p;
            ASSERT_EQ(image.bgra[p * 4 + 2], r) << p;
            ASSERT_EQ(image.bgra[p * 4 + 3], 255) << p;
        }
    }
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(order.size(), 6u);
}

TEST_F(MetalPresentTest, PacedPresentsAreNeverShownEarly)
{
    std::atomic<int> shown{0};
    // `times` has its full size from the start, so each handler writes its own slot and nothing
    // reallocates under it. `targets` grows, but no handler touches it.
    std::vector<CFTimeInterval> targets, times(4);
    const CFTimeInterval start = CACurrentMediaTime();
    for (int i = 0; i < 4; ++i) {
        void* pool = objc_autoreleasePoolPush();
        CAMetalDrawable* d = nextDrawable();
        ASSERT_NE(d, nullptr);
        // Targets lie 20 ms apart: 0.02, 0.04, 0.06 and 0.08 seconds after the start.
        const CFTimeInterval at = start + 0.02 * (i + 1);
        targets.push_back(at);
        // `i` is captured by value because the loop moves on before the handler runs. The count
        // goes up after the time is stored, so a count of 4 means that all four times are there.
        d->addPresentedHandler([&, i](CAMetalDrawable* p) {
            times[i] = p->presentedTime();
            ++shown;
        });
        clearAndPresent(d, {1, 0, 0, 1}, at);
        objc_autoreleasePoolPop(pool);
    }
    ASSERT_TRUE(eventually([&] { return shown.load() == 4; }));
    // Only earliness is an error; a loaded machine may show a frame late.
    for (int i = 0; i < 4; ++i)
        EXPECT_GE(times[i], targets[i]) << i;
}

TEST_F(MetalPresentTest, AtMostThreeDrawablesAreOut)
{
    std::vector<CAMetalDrawable*> out;
    void* pool = objc_autoreleasePoolPush();
    for (int i = 0; i < 3; ++i) {
        CAMetalDrawable* d = nextDrawable();
        ASSERT_NE(d, nullptr);
        // Keeps the drawable out after the pool is popped. Popping drops the other references, so
        // these retains alone decide when a drawable goes back.
        d->retain();
        out.push_back(d);
    }
    objc_autoreleasePoolPop(pool);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nextDrawable(), nullptr) << "a fourth waits a second and gives nil";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("within a second"), std::string::npos);
    // Released without having been presented, which must be enough to free its place.
    out.back()->release();
    out.pop_back();
    EXPECT_NE(nextDrawable(), nullptr) << "a released drawable comes back";
    for (CAMetalDrawable* d : out)
        d->release();
}

// Three drawables presented behind GPU work that takes longer than a second (the first frames on a
// CPU driver, which compiles shaders when it first draws with them): a fourth waits for them to be
// shown rather than giving nil after a second, so no frame is dropped.
TEST_F(MetalPresentTest, ADrawableWaitsForPresentsQueuedBeforeIt)
{
    MTLCommandBuffer* stuck = queue->commandBuffer();
    // The buffer is needed long after it is committed, both to end the stall and to wait for it,
    // so the test holds its own reference.
    stuck->retain();
    // The stall is set before the commit, so the presents committed after it on the same queue
    // have to wait behind it.
    jxo::mtl::stallCommandBufferForTest(stuck);
    stuck->commit();
    std::atomic<int> shown{0};
    void* pool = objc_autoreleasePoolPush();
    for (int i = 0; i < 3; ++i) {
        CAMetalDrawable* d = nextDrawable();
        ASSERT_NE(d, nullptr);
        d->addPresentedHandler([&](CAMetalDrawable*) { ++shown; });
        clearAndPresent(d, {0, 0, 1, 1});
    }
    objc_autoreleasePoolPop(pool);
    // The stall ends from another thread because this one is blocked in nextDrawable. 1.5 seconds
    // is past the one-second limit, so a plain timeout would give nil and fail the test.
    std::thread gpu([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        jxo::mtl::releaseStalledCommandBufferForTest(stuck);
    });
    pool = objc_autoreleasePoolPush();
    testing::internal::CaptureStderr();
    CAMetalDrawable* fourth = nextDrawable();
    const std::string said = testing::internal::GetCapturedStderr();
    gpu.join();
    EXPECT_NE(fourth, nullptr) << said;
    // Three drawables are already out, so a fourth can only come once one of them has been shown.
    EXPECT_GE(shown.load(), 1) << "the fourth came before any of the three was shown";
    objc_autoreleasePoolPop(pool);
    stuck->waitUntilCompleted();
    stuck->release();
    ASSERT_TRUE(eventually([&] { return shown.load() == 3; }));
}

// Ten thousand presents without command buffers: each is shown, and nothing stays alive.
TEST_F(MetalPresentTest, ManyPresentsLeaveNothingAlive)
{
    send<void>(layer, "setDrawableSize:", CGSize{2, 2});
    std::atomic<int> shown{0};
    constexpr int kPresents = 10000;
    for (int i = 0; i < kPresents; ++i) {
        // A pool for each present: with one pool around the loop the drawables would stay
        // referenced and soon none would be free.
        void* pool = objc_autoreleasePoolPush();
        CAMetalDrawable* d = nextDrawable();
        ASSERT_NE(d, nullptr) << i;
        d->addPresentedHandler([&](CAMetalDrawable*) { ++shown; });
        d->present();
        objc_autoreleasePoolPop(pool);
    }
    ASSERT_TRUE(eventually([&] { return shown.load() == kPresents; }));
    jxo::mtl::PresentedImage image;
    ASSERT_TRUE(jxo::mtl::copyLastPresentedImage(layer, &image));
    // The sequence number matches the number of presents, so none was dropped or merged. That
    // nothing stays alive is checked by TearDown's object count.
    EXPECT_EQ(image.sequence, uint64_t(kPresents));
}

// Rendering on one thread while another takes drawables, copies the rendering in and presents.
TEST_F(MetalPresentTest, PresentsFromOneThreadWhileAnotherRenders)
{
    MTLTexture* scene =
        texture(MTLPixelFormatBGRA8Unorm, 8, 4, 1, MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
    std::atomic<bool> stop{false};
    std::atomic<int> shown{0};
    std::thread renderer([&] {
        // Autorelease pools belong to a thread, so each thread pushes its own; the inner one frees
        // each round's objects.
        void* pool = objc_autoreleasePoolPush();
        for (int i = 0; !stop.load() && i < 2000; ++i) {
            void* inner = objc_autoreleasePoolPush();
            MTLCommandBuffer* cb = queue->commandBuffer();
            MTLRenderPassDescriptor* pass = MTLRenderPassDescriptor::renderPassDescriptor();
            pass->colorAttachments()[0]->setTexture(scene);
            pass->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
            pass->colorAttachments()[0]->setClearColor({0, 0, 1, 1});
            cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
            cb->commit();
            // Waiting at every 16th buffer (i = 15, 31 and so on) keeps unfinished work from
            // piling up when the GPU is slower than this loop.
            if (i % 16 == 15)
                cb->waitUntilCompleted();
            objc_autoreleasePoolPop(inner);
        }
        objc_autoreleasePoolPop(pool);
    });
    std::thread presenter([&] {
        void* pool = objc_autoreleasePoolPush();
        for (int i = 0; i < 200; ++i) {
            void* inner = objc_autoreleasePoolPush();
            auto* d = static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")));
            // A missed drawable is skipped here, but it leaves `shown` short of 200 and so fails
            // the test below.
            if (d) {
                MTLCommandBuffer* cb = queue->commandBuffer();
                MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
                // The copy and the rendering use the same queue, which is what orders the read of
                // `scene` against the writes to it.
                blit->copyFromTexture(scene, d->texture());
                blit->endEncoding();
                d->addPresentedHandler([&](CAMetalDrawable*) { ++shown; });
                cb->presentDrawable(d);
                cb->commit();
            }
            objc_autoreleasePoolPop(inner);
        }
        objc_autoreleasePoolPop(pool);
    });
    // The renderer must run for as long as frames are presented, so it is told to stop only after
    // the presenter has ended.
    presenter.join();
    stop = true;
    renderer.join();
    EXPECT_TRUE(eventually([&] { return shown.load() == 200; }));
    jxo::mtl::PresentedImage image;
    ASSERT_TRUE(jxo::mtl::copyLastPresentedImage(layer, &image));
    EXPECT_EQ(image.bgra[0], 255) << "the scene's blue";
    scene->release();
}

// A GPU that stops: a capture of the last image, and the last release of a texture whose set-up is
// queued behind the stopped work, go on without it after the set-up wait (here half a second) instead
// of waiting for ever; once the GPU runs again, so do captures.
TEST_F(MetalPresentTest, WaitsForSetUpsGoOnWithoutAGpuThatStopped)
{
    // A frame is shown first, so that the capture below has an image to copy and can only fail
    // because the GPU stands still.
    void* pool = objc_autoreleasePoolPush();
    std::atomic<bool> shown{false};
    CAMetalDrawable* d = nextDrawable();
    ASSERT_NE(d, nullptr);
    d->addPresentedHandler([&](CAMetalDrawable*) { shown = true; });
    clearAndPresent(d, {0, 0, 1, 1});
    objc_autoreleasePoolPop(pool);
    ASSERT_TRUE(eventually([&] { return shown.load(); }));

    MTLCommandBuffer* stuck = queue->commandBuffer();
    stuck->retain();
    jxo::mtl::stallCommandBufferForTest(stuck);
    stuck->commit();
    // Shortens the wait for set-up work; it is put back to 10 below, so that later tests don't
    // give up early.
    jxo::mtl::setSetUpWaitForTest(0.5);
    testing::internal::CaptureStderr();
    struct Outcome {
        // Starts as true, the opposite of what is expected, so only the capture's own result can
        // pass the check.
        bool captured = true;
        double captureSeconds = 0, releaseSeconds = 0;
    };
    // Runs on a thread of its own so that a wait that hangs can be noticed after five seconds.
    // std::launch::async matters: a deferred task would not start until get().
    auto waits = std::async(std::launch::async, [&] {
        Outcome o;
        jxo::mtl::PresentedImage image;
        auto at = std::chrono::steady_clock::now();
        o.captured = jxo::mtl::copyLastPresentedImage(layer, &image);
        o.captureSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
        // Creating the texture queues its set-up behind the stalled buffer. Only the release is
        // timed, not the creation.
        MTLTexture* t = texture(MTLPixelFormatBGRA8Unorm, 4, 4);
        at = std::chrono::steady_clock::now();
        if (t)
            t->release();
        o.releaseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
        return o;
    });
    const bool returned = waits.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The GPU runs again either way, so that a wait that hung ends and the test can too.
    jxo::mtl::releaseStalledCommandBufferForTest(stuck);
    const Outcome o = waits.get();
    const std::string said = testing::internal::GetCapturedStderr();
    jxo::mtl::setSetUpWaitForTest(10);
    EXPECT_TRUE(returned) << "the waits lasted as long as the GPU stood still";
    EXPECT_FALSE(o.captured) << "a capture of work the GPU never ran";
    EXPECT_LT(o.captureSeconds, 3.0);
    // The capture has already used up the half second. The limit is under one such wait, so a
    // release that starts a second one fails.
    EXPECT_LT(o.releaseSeconds, 0.25) << "a wait behind a set-up already given up on waits again";
    EXPECT_NE(said.find("has not run within 0.5 seconds"), std::string::npos) << said;
    stuck->waitUntilCompleted();
    stuck->release();
    jxo::mtl::PresentedImage image;
    ASSERT_TRUE(jxo::mtl::copyLastPresentedImage(layer, &image));
    EXPECT_EQ(image.bgra[0], 255) << "the shown frame's blue";
}

// A capture given up on leaves its copy queued: the layer (with the image shown and the capture's
// buffer) may go before the GPU runs it, and the copy must still find both.
TEST_F(MetalPresentTest, ALayerGoneWhileAGivenUpCaptureIsQueuedLeavesItsCopyWhatItReads)
{
    void* pool = objc_autoreleasePoolPush();
    std::atomic<bool> shown{false};
    CAMetalDrawable* d = nextDrawable();
    ASSERT_NE(d, nullptr);
    d->addPresentedHandler([&](CAMetalDrawable*) { shown = true; });
    clearAndPresent(d, {0, 0, 1, 1});
    objc_autoreleasePoolPop(pool);
    ASSERT_TRUE(eventually([&] { return shown.load(); }));

    // A baseline, because the count may already include messages from earlier work.
    const long before = MTLValidationMessageCount();
    MTLCommandBuffer* stuck = queue->commandBuffer();
    stuck->retain();
    jxo::mtl::stallCommandBufferForTest(stuck);
    stuck->commit();
    jxo::mtl::setSetUpWaitForTest(0.5);
    testing::internal::CaptureStderr();
    jxo::mtl::PresentedImage image;
    // Gives up after half a second, which leaves its copy on the queue behind the stalled buffer.
    EXPECT_FALSE(jxo::mtl::copyLastPresentedImage(layer, &image));
    // Released on another thread, so that a release that waits for the GPU shows up as a timeout
    // instead of hanging the test.
    auto gone = std::async(std::launch::async, [&] { send<void>(layer, "release"); });
    const bool released = gone.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    jxo::mtl::releaseStalledCommandBufferForTest(stuck);
    // The release has to be over before `layer` is cleared, as the other thread reads that member.
    gone.get();
    // The fixture's reference is gone, so TearDown must not release it again.
    layer = nullptr;
    stuck->waitUntilCompleted();
    stuck->release();
    // The queued copy runs now; the next set-up submission hands back what it kept.
    MTLTexture* t = texture(MTLPixelFormatBGRA8Unorm, 4, 4);
    ASSERT_NE(t, nullptr);
    t->release();
    const std::string said = testing::internal::GetCapturedStderr();
    jxo::mtl::setSetUpWaitForTest(10);
    EXPECT_TRUE(released) << "releasing the layer waited for the stopped GPU";
    // A copy whose image or buffer had been destroyed too soon would be reported by the validation
    // layer and raise the count.
    EXPECT_EQ(MTLValidationMessageCount(), before) << said;
}

} // namespace
