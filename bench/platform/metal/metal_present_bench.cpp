// Paced presents against a 16.683 ms grid, 300 frames: how late each is shown after its target
// (present-to-shown latency) and the spread of those delays (jitter). Headless here; under a display
// server (DISPLAY set) a second run presents into an SDL window.
#include "platform/metal/Metal.h"
#include "platform/metal/QuartzCore.h"
#include "platform/objc/appkit_standins.h"
#include "platform/objc/dispatch.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

using jxo::platform::objc::send;

namespace {

// Schedules each present for a fixed time on a grid and records from the presented handler how far
// after that time it was shown. The main loop takes drawables, records a clear and commits; the
// handlers fill one slot per frame and raise a counter. Once the counter reaches the frame count,
// the slots are reduced to mean, median, extremes and standard deviation. The headless and
// windowed runs share this path and differ in whether a view ties the layer to an SDL window.
constexpr int kFrames = 300;
constexpr double kPeriod = 0.016683;

void pacedPresents(benchmark::State& state, bool window)
{
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    SDL_Window* sdl = nullptr;
    id view = nullptr;
    if (window) {
        // DISPLAY is tested first, so without a display server SDL is never initialised.
        if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0
            || !(sdl = SDL_CreateWindow("paced presents", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN))) {
            device->release();
            state.SkipWithError("no display server");
            return;
        }
        view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "initWithFrame:", CGRect{{0, 0}, {320, 240}});
        send<void>(view, "setHostWindow:", static_cast<void*>(sdl));
    }
    MTLCommandQueue* queue = device->newCommandQueue();
    id layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "layer"), "retain");
    send<void>(layer, "setDevice:", static_cast<id>(device));
    send<void>(layer, "setDrawableSize:", CGSize{320, 240});
    if (view)
        send<void>(view, "setLayer:", layer);
    std::vector<double> late;
    for (auto _ : state) {
        late.assign(kFrames, 0.0);
        std::atomic<int> shown{0};
        // The grid starts 50 ms ahead, which leaves time to queue the first frames. Frame 299 is
        // due at start + 299 * 0.016683, about 4.988 s later.
        const CFTimeInterval start = CACurrentMediaTime() + 0.05;
        for (int i = 0; i < kFrames; ++i) {
            void* pool = objc_autoreleasePoolPush();
            auto* d = static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")));
            if (d) {
                const CFTimeInterval at = start + kPeriod * i;
                d->addPresentedHandler([&late, &shown, i, at](CAMetalDrawable* p) {
                    // A presented time of 0 means the drawable was not shown; -1 marks it for the
                    // filter below. The slot is written before the counter rises, so the main
                    // thread sees it once it has seen the full count.
                    late[i] = p->presentedTime() > 0 ? p->presentedTime() - at : -1;
                    ++shown;
                });
                MTLCommandBuffer* cb = queue->commandBuffer();
                MTLRenderPassDescriptor* pass = MTLRenderPassDescriptor::renderPassDescriptor();
                pass->colorAttachments()[0]->setTexture(d->texture());
                pass->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
                // Red alternates between 0 and 1, so successive frames differ: blue, then magenta.
                pass->colorAttachments()[0]->setClearColor({double(i % 2), 0, 1, 1});
                cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
                cb->presentDrawable(d, at);
                cb->commit();
            } else {
                // A frame without a drawable gets no handler, so it is counted here; otherwise the
                // wait below would never end.
                ++shown;
            }
            objc_autoreleasePoolPop(pool);
        }
        // The handlers refer to late and shown, so neither may go away or be reset before all have
        // run.
        while (shown.load() < kFrames)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> ok;
    for (double v : late) {
        if (v >= 0)
            ok.push_back(v * 1e3);
    }
    std::sort(ok.begin(), ok.end());
    double mean = 0, var = 0;
    for (double v : ok)
        mean += v;
    // The divisor is at least 1, so a run with no usable sample reports 0 and not a division by
    // zero.
    mean /= double(std::max<size_t>(1, ok.size()));
    for (double v : ok)
        var += (v - mean) * (v - mean);
    state.counters["shown"] = double(ok.size());
    state.counters["late_mean_ms"] = mean;
    // Of an even count this takes the upper middle value: with 300 samples, ok[150], the 151st.
    state.counters["late_median_ms"] = ok.empty() ? 0 : ok[ok.size() / 2];
    state.counters["late_max_ms"] = ok.empty() ? 0 : ok.back();
    state.counters["late_min_ms"] = ok.empty() ? 0 : ok.front();
    // Population deviation: delays of 1 and 3 ms have mean 2, squared deviations summing to 2, and
    // a jitter of 1 ms.
    state.counters["jitter_sd_ms"] = std::sqrt(var / double(std::max<size_t>(1, ok.size())));
    send<void>(layer, "release");
    if (view)
        send<void>(view, "release");
    queue->release();
    device->release();
    if (sdl) {
        SDL_DestroyWindow(sdl);
        SDL_Quit();
    }
}

void BM_PacedPresentsHeadless(benchmark::State& state) { pacedPresents(state, false); }
// One iteration already holds 300 presents, about 5 s. The slots are refilled on each iteration,
// so the counters would describe just the last of several.
BENCHMARK(BM_PacedPresentsHeadless)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PacedPresentsWindow(benchmark::State& state) { pacedPresents(state, true); }
BENCHMARK(BM_PacedPresentsWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
