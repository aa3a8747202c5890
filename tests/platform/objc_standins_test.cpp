#include "platform/objc/appkit_standins.h"
#include "platform/objc/core_foundation.h"
#include "platform/objc/dispatch.h"
#include "platform/main_thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace jxo::platform::objc;

namespace {

TEST(ObjcRuntime, ClassesAndSelectorsByName)
{
    EXPECT_NE(objc_getClass("NSView"), nullptr);
    EXPECT_NE(objc_getClass("CAMetalLayer"), nullptr);
    EXPECT_EQ(objc_getClass("NSWindowThatIsNotThere"), nullptr);
    EXPECT_EQ(objc_getClass(nullptr), nullptr);
    // Equal text must give the same selector, because selectors are compared by pointer and not by
    // their characters.
    EXPECT_EQ(sel_registerName("initWithFrame:"), sel_registerName("initWithFrame:"));
    EXPECT_NE(sel_registerName("retain"), sel_registerName("release"));
    EXPECT_STREQ(sel_getName(sel_registerName("setLayer:")), "setLayer:");
}

TEST(ObjcRuntime, MessageToNilReturnsZero)
{
    EXPECT_EQ(send<id>(nullptr, "layer"), nullptr);
    EXPECT_EQ(send<unsigned long>(nullptr, "retainCount"), 0u);
}

TEST(ObjcRuntime, ViewWithLayerLifecycle)
{
    const long before = liveStandInObjects();
    id layerClass = objc_getClass("CAMetalLayer");
    id viewClass = objc_getClass("NSView");
    // The count of 1 checked below is the reference taken by this retain; the test gives it back
    // at the end.
    id layer = send<id>(send<id>(layerClass, "layer"), "retain");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(send<unsigned long>(layer, "retainCount"), 1u);

    id view = send<id>(send<id>(viewClass, "alloc"), "initWithFrame:", CGRect{{0, 0}, {640, 448}});
    ASSERT_NE(view, nullptr);
    auto* v = static_cast<NSViewObject*>(view);
    EXPECT_EQ(v->frame.size.width, 640.0);
    EXPECT_EQ(v->frame.size.height, 448.0);
    EXPECT_EQ(send<BOOL>(view, "wantsLayer"), 0);
    send<void>(view, "setWantsLayer:", static_cast<BOOL>(1));
    EXPECT_EQ(send<BOOL>(view, "wantsLayer"), 1);
    send<void>(view, "setLayer:", layer);
    EXPECT_EQ(send<id>(view, "layer"), layer);
    // One reference is the test's and one the view's, which retains the layer it is given.
    EXPECT_EQ(send<unsigned long>(layer, "retainCount"), 2u);
    EXPECT_EQ(liveStandInObjects(), before + 2);

    // This drops the view's only reference, so the view is destroyed and lets go of the layer (2
    // to 1). `v` must not be used from here on.
    send<void>(view, "release");
    EXPECT_EQ(send<unsigned long>(layer, "retainCount"), 1u);
    send<void>(layer, "release");
    EXPECT_EQ(liveStandInObjects(), before);
}

// A resize on one thread while another reads the drawable size (the Metal device's recording
// handlers do): each read gives a size that was set, never the width of one and the height of
// another (the race itself shows under the thread sanitizer).
TEST(ObjcRuntime, DrawableSizeReadWhileAResizeWritesIt)
{
    id layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "layer"), "retain");
    std::atomic<bool> done{false};
    std::thread resize([&] {
        // Equal width and height make a mixed read visible: 7 by 8 could only come from two
        // different writes.
        for (int i = 1; i <= 20000; ++i)
            send<void>(layer, "setDrawableSize:", CGSize{double(i), double(i)});
        done = true;
    });
    int torn = 0;
    while (!done) {
        const CGSize size = send<CGSize>(layer, "drawableSize");
        torn += size.width != size.height;
    }
    resize.join();
    EXPECT_EQ(torn, 0);
    const CGSize last = send<CGSize>(layer, "drawableSize");
    EXPECT_EQ(last.width, 20000.0);
    send<void>(layer, "release");
}

TEST(ObjcRuntime, ManyArgumentsPassThroughTheTrampoline)
{
    // A method with every integer and vector argument register in use, and more on the stack.
    using Fn = double (*)(id, SEL, long, long, long, long, double, double, double, double, double, double, double,
                          double, double, long);
    static const Class cls = registerClass("QuorelTestArguments", objc_getClass("NSObject"), nullptr);
    addInstanceMethod(cls, "sum:",
                      reinterpret_cast<IMP>(+[](id, SEL, long a, long b, long c, long d, double e, double f, double g,
                                                double h, double i, double j, double k, double l, double m, long n) {
                          return a + b + c + d + e + f + g + h + i + j + k + l + m + n;
                      }));
    id object = send<id>(send<id>(cls, "alloc"), "init");
    // The call must use the method's exact signature, or arguments land in the wrong registers.
    // Under the System V x86-64 convention the object, selector and a to d fill six integer
    // registers, e to l fill eight vector registers, and m and n go on the stack. The sum, 138.75,
    // is exact in a double, so plain equality works.
    const double sum = reinterpret_cast<Fn>(&objc_msgSend)(object, sel_registerName("sum:"), 1, 2, 3, 4, 0.5, 0.25, 1,
                                                           2, 3, 4, 5, 6, 7, 100);
    EXPECT_EQ(sum, 1 + 2 + 3 + 4 + 0.5 + 0.25 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 100);
    send<void>(object, "release");
}

TEST(CoreFoundationRunLoop, SliceRunsTasksQueuedFromAnotherThread)
{
    ASSERT_TRUE(jxo::platform::isMainThread());
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, 1), kCFRunLoopRunTimedOut);

    std::atomic<bool> done{false};
    // Needs no atomic: the task writes it on the main thread, which is also the thread that reads
    // it.
    int value = 0;
    std::thread other([&] {
        jxo::platform::dispatchSyncToMainThread([&] { value = 42; });
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A slice can time out before the other thread has queued its task, hence repeated short
    // slices up to the deadline.
    while (!done && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, 1);
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(value, 42);
}

TEST(CoreFoundationRunLoop, SynchronousDispatchReraisesTheTasksFailure)
{
    std::atomic<bool> caught{false};
    std::thread other([&] {
        try {
            // The throw happens on the main thread inside a slice, but must surface here on the
            // waiting thread and not from CFRunLoopRunInMode.
            jxo::platform::dispatchSyncToMainThread([] { throw std::runtime_error("task failed"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!caught && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, 1);
    other.join();
    EXPECT_TRUE(caught);
}

TEST(CoreFoundationRunLoop, OffTheMainThreadThereIsNoRunLoop)
{
    std::int32_t result = 0;
    // The result is Finished here, while an empty slice on the main thread gives TimedOut.
    std::thread([&] { result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, 1); }).join();
    EXPECT_EQ(result, kCFRunLoopRunFinished);
}

// A native object of a platform library: no class, counted in place, deleted at zero.
struct NativeObject : objc_object {
    explicit NativeObject(int* deaths) : deaths(deaths) {}
    ~NativeObject() override { ++*deaths; }
    int* deaths;
};

TEST(ObjcRuntime, PoolsReleaseWhatWasAutoreleasedSinceTheirPush)
{
    int deaths = 0;
    void* outer = objc_autoreleasePoolPush();
    auto* a = new NativeObject(&deaths);
    objc_autorelease(a);
    // `a` was autoreleased before this push, so popping the inner pool must leave it alone.
    void* inner = objc_autoreleasePoolPush();
    auto* b = new NativeObject(&deaths);
    // Brings b to two references; the two autoreleases below each owe one release, so the inner
    // pop takes it from 2 to 0.
    objc_retain(b);
    objc_autorelease(b);
    objc_autorelease(b);
    objc_autoreleasePoolPop(inner);
    EXPECT_EQ(deaths, 1) << "the inner pool releases b twice";
    EXPECT_EQ(a->retainCount.load(), 1);
    objc_autoreleasePoolPop(outer);
    EXPECT_EQ(deaths, 2);

    // Objects with a class take the retain and release messages.
    const long before = liveStandInObjects();
    id view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "initWithFrame:", CGRect{});
    EXPECT_EQ(objc_retain(view), view);
    EXPECT_EQ(send<unsigned long>(view, "retainCount"), 2u);
    objc_release(view);
    objc_release(view);
    EXPECT_EQ(liveStandInObjects(), before);
    objc_release(nullptr);
}

TEST(ObjcRuntime, AutoreleasedWithoutAPoolGoesWhenTheThreadEnds)
{
    int deaths = 0;
    // With no pool pushed the release comes at thread exit, which join waits for, so `deaths` can
    // be read afterwards.
    std::thread([&] { objc_autorelease(new NativeObject(&deaths)); }).join();
    EXPECT_EQ(deaths, 1);
}

} // namespace
