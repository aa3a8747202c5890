// Layers' drawables and their present thread: paced presents into an SDL window's swap chain, or,
// without a window, into the layer's last presented image.
#include "vk_objects.h"

#include "platform/metal/QuartzCore.h"
#include "platform/objc/appkit_standins.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

namespace jxo::mtl {
namespace {

using ObjcClass = objc_class*;

// The object runtime's entry points, found in the process by name.
struct Runtime {
    ObjcClass (*getClass)(const char*) = nullptr;
    SEL (*registerName)(const char*) = nullptr;
    void* msgSend = nullptr;
    BOOL (*addMethod)(ObjcClass, SEL, IMP, const char*) = nullptr;
    void* (*poolPush)() = nullptr;
    void (*poolPop)(void*) = nullptr;
    bool ready() const { return getClass && registerName && msgSend && addMethod; }
};

const Runtime& runtime()
{
    static const Runtime r = [] {
        Runtime x;
        x.getClass = reinterpret_cast<ObjcClass (*)(const char*)>(::dlsym(RTLD_DEFAULT, "objc_getClass"));
        x.registerName = reinterpret_cast<SEL (*)(const char*)>(::dlsym(RTLD_DEFAULT, "sel_registerName"));
        x.msgSend = ::dlsym(RTLD_DEFAULT, "objc_msgSend");
        x.addMethod =
            reinterpret_cast<BOOL (*)(ObjcClass, SEL, IMP, const char*)>(::dlsym(RTLD_DEFAULT, "class_addMethod"));
        x.poolPush = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPush"));
        x.poolPop = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPop"));
        return x;
    }();
    return r;
}

template <typename R, typename... Args>
R send(id receiver, const char* selector, Args... args)
{
    using Fn = R (*)(id, SEL, Args...);
    return reinterpret_cast<Fn>(runtime().msgSend)(receiver, runtime().registerName(selector), args...);
}

// The layer's record, once its class is checked.
platform::objc::CAMetalLayerObject* layerRecord(id layer)
{
    const Runtime& rt = runtime();
    if (!layer || !rt.ready())
        return nullptr;
    ObjcClass cls = rt.getClass("CAMetalLayer");
    if (!cls || !send<BOOL>(layer, "isKindOfClass:", cls))
        return nullptr;
    return static_cast<platform::objc::CAMetalLayerObject*>(layer);
}

void sleepUntil(CFTimeInterval t)
{
    if (t <= 0)
        return;
    timespec ts;
    ts.tv_sec = time_t(t);
    ts.tv_nsec = long((t - double(ts.tv_sec)) * 1e9);
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Drawables out at once; one texture more holds the image shown last while three are out.
constexpr int kDrawables = 3;
constexpr int kSlots = kDrawables + 1;

// How long nextDrawable waits for one: a second, as a layer does; longer while the present thread
// still works through presents queued before the call (their GPU work or their showing), which free
// the drawables they hold when done. A CPU driver compiles each shader when it first draws with it,
// so on a loaded host the first frames' GPU work alone can take more than a second; the bound is for
// a GPU that never finishes.
constexpr auto kDrawableWait = std::chrono::seconds(1);
constexpr auto kDrawableWaitBehindPresents = std::chrono::seconds(10);

} // namespace

struct Presenter;

struct DrawableVk final : CAMetalDrawable {
    ~DrawableVk() override;
    std::shared_ptr<Presenter> presenter;
    id layerObject = nullptr;
    int slot = -1;
    Ref<TextureVk> tex;
    NSUInteger number = 0;
    std::atomic<bool> queued{false};
    std::atomic<CFTimeInterval> shownAt{0};
    std::mutex handlerMutex;
    std::vector<std::function<void(CAMetalDrawable*)>> handlers;
};

struct Presenter : std::enable_shared_from_this<Presenter> {
    Ref<DeviceVk> device;
    id layer = nullptr;
    SDL_Window* window = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    // The drawables' textures; a slot is busy while a drawable holds it, and the one shown last is
    // kept (not handed out) until another is shown.
    Ref<TextureVk> textures[kSlots];
    bool busy[kSlots] = {};
    int shownSlot = -1;
    uint32_t width = 0, height = 0;
    MTLPixelFormat format = MTLPixelFormatBGRA8Unorm;
    NSUInteger nextNumber = 1;

    struct Item {
        Ref<DrawableVk> drawable;
        Ref<CommandBufferVk> after;
        CFTimeInterval time = 0;
    };
    std::deque<Item> items;
    bool itemInHand = false; // the present thread took an item and is not done with it
    bool stopping = false;
    std::thread thread;

    // The last presented image: its texture, and its pixels read back only when someone asks for
    // them (once per image shown). Taken before `mutex` when both are.
    std::mutex lastMutex;
    PresentedImage last;
    Ref<TextureVk> lastTexture;
    uint64_t readSequence = 0;
    Ref<BufferVk> staging;

    // The window's swap chain, used by the present thread only.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkSemaphore> rendered;
    VkExtent2D extent{};
    VkFormat swapFormat = VK_FORMAT_UNDEFINED;
    // The layer's setting, which the thread that takes drawables renews while this one reads it.
    std::atomic<bool> displaySync{true};
    bool presentedOnce = false;
    bool lost = false;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool fencePending = false;    // a wait for `fence` gave up: it is signalled (and `cmd` free) later
    Ref<TextureVk> pendingSource; // what the copy that `fence` waits for reads, until it has run
    bool remakeSwapchain = false;

    void start()
    {
        std::shared_ptr<Presenter> self = shared_from_this();
        thread = std::thread([self] { self->run(); });
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable()) {
            if (std::this_thread::get_id() == thread.get_id())
                thread.detach();
            else
                thread.join();
        }
        // The swap chain and surface go with the layer, before its window does.
        destroyWindowState();
        window = nullptr;
    }

    ~Presenter() { destroyWindowState(); }

    bool stopRequested()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    void run();
    void show(DrawableVk* d);
    void keepImage(DrawableVk* d);
    // The pixels of the last presented image into `last`, under lastMutex.
    bool readLastImage();
    bool presentToWindow(DrawableVk* d);
    bool makeSwapchain();
    // Waits for `fence` (a GPU that stopped is waited for as long as a set-up is) and resets it;
    // false, said, when it was not signalled.
    bool waitFence(const char* what);
    void destroySwapchain();
    void destroyWindowState();
};

void queuePresent(CAMetalDrawable* drawable, CommandBufferVk* after, CFTimeInterval time)
{
    auto* d = static_cast<DrawableVk*>(drawable);
    if (d->queued.exchange(true)) {
        logLine("a drawable was presented twice");
        return;
    }
    Presenter& p = *d->presenter;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.items.push_back({Ref<DrawableVk>(d), after ? Ref<CommandBufferVk>(after) : Ref<CommandBufferVk>(), time});
    }
    p.wake.notify_all();
}

void Presenter::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || !items.empty(); });
            if (items.empty())
                return;
            item = std::move(items.front());
            items.pop_front();
            itemInHand = true;
        }
        bool draw = true;
        if (item.after) {
            // Until the layer goes: a GPU that never finishes must not hold up its teardown.
            while (!item.after->waitDoneFor(0.1) && !stopRequested()) {
            }
            draw = item.after->status() == MTLCommandBufferStatusCompleted;
        }
        // Never before its time.
        sleepUntil(item.time);
        if (draw)
            show(item.drawable.get());
        void* pool = runtime().poolPush ? runtime().poolPush() : nullptr;
        std::vector<std::function<void(CAMetalDrawable*)>> handlers;
        {
            std::lock_guard<std::mutex> lock(item.drawable->handlerMutex);
            handlers.swap(item.drawable->handlers);
        }
        for (auto& h : handlers)
            h(item.drawable.get());
        item = Item{};
        {
            std::lock_guard<std::mutex> lock(mutex);
            itemInHand = false;
        }
        if (runtime().poolPop)
            runtime().poolPop(pool);
    }
}

void Presenter::show(DrawableVk* d)
{
    // The last image is kept with a window too: a capture reads what the window shows.
    keepImage(d);
    const bool shown = window ? presentToWindow(d) : true;
    if (shown)
        d->shownAt.store(CACurrentMediaTime());
}

void Presenter::keepImage(DrawableVk* d)
{
    // Under lastMutex: a read-back of the image shown before ends before its slot is handed out again.
    std::lock_guard<std::mutex> lock(lastMutex);
    TextureVk* t = d->tex.get();
    lastTexture = d->tex;
    last.width = uint32_t(t->texWidth);
    last.height = uint32_t(t->texHeight);
    last.sequence += 1;
    last.presentedTime = CACurrentMediaTime();
    {
        std::lock_guard<std::mutex> slots(mutex);
        shownSlot = d->slot >= 0 && textures[d->slot].get() == t ? d->slot : -1;
    }
    wake.notify_all();
}

bool Presenter::readLastImage()
{
    if (readSequence == last.sequence)
        return true;
    TextureVk* t = lastTexture.get();
    const uint32_t w = uint32_t(t->texWidth), h = uint32_t(t->texHeight);
    const size_t bytes = size_t(w) * h * 4;
    if (!staging || staging->size < bytes) {
        staging = Ref<BufferVk>(
            static_cast<BufferVk*>(device->newBufferWithLength(bytes, MTLResourceStorageModeShared)), true);
        if (!staging)
            return false;
    }
    const VkBuffer buffer = staging->buffer;
    const VkImage image = t->vkImage();
    const uint64_t number = device->submitOneShot([&](VkCommandBuffer c) {
        fullBarrier(c);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        vkCmdCopyImageToBuffer(c, image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
        fullBarrier(c);
    });
    if (number == 0)
        return false;
    if (!device->waitOneShot(number)) {
        // The copy stays queued behind work the GPU has not run: the image it reads and the buffer it
        // writes live until it has run, and the next capture reads into a buffer of its own.
        if (!device->abandoned.load())
            device->destroyAfterOneShot(number, [buffer = staging, texture = lastTexture] {});
        staging = {};
        return false;
    }
    const auto* src = static_cast<const uint8_t*>(staging->mapped);
    last.bgra.assign(src, src + bytes);
    readSequence = last.sequence;
    return true;
}

bool Presenter::makeSwapchain()
{
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physical, surface, &caps) != VK_SUCCESS)
        return false;
    VkExtent2D want = caps.currentExtent;
    if (want.width == 0xffffffffu) {
        int w = 0, h = 0;
        SDL_Vulkan_GetDrawableSize(window, &w, &h);
        want = {uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))};
    }
    if (want.width == 0 || want.height == 0)
        return false; // minimised: nothing to show into
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physical, surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physical, surface, &n, formats.data());
    if (formats.empty())
        return false;
    VkSurfaceFormatKHR chosen = formats[0];
    for (const auto& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM)
            chosen = f;
    }
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physical, surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physical, surface, &n, modes.data());
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (!displaySync && std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end())
        mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    info.minImageCount = std::max(caps.minImageCount, 2u);
    if (caps.maxImageCount)
        info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
    info.imageFormat = chosen.format;
    info.imageColorSpace = chosen.colorSpace;
    info.imageExtent = {std::clamp(want.width, caps.minImageExtent.width, caps.maxImageExtent.width),
                        std::clamp(want.height, caps.minImageExtent.height, caps.maxImageExtent.height)};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = swapchain;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    const VkResult r = vkCreateSwapchainKHR(device->device, &info, nullptr, &made);
    destroySwapchain();
    if (r != VK_SUCCESS) {
        logLine("cannot create the window's swap chain (%s)", vkResultName(r));
        return false;
    }
    swapchain = made;
    remakeSwapchain = false;
    extent = info.imageExtent;
    swapFormat = chosen.format;
    vkGetSwapchainImagesKHR(device->device, swapchain, &n, nullptr);
    images.resize(n);
    vkGetSwapchainImagesKHR(device->device, swapchain, &n, images.data());
    rendered.resize(n);
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (auto& s : rendered)
        vkCreateSemaphore(device->device, &si, nullptr, &s);
    return true;
}

void Presenter::destroySwapchain()
{
    if (!swapchain)
        return;
    // Destroyed once the presents waiting on its semaphores have run: later, when the GPU stopped.
    device->destroyOnceDrained([dev = device->device, chain = swapchain, semaphores = std::move(rendered)] {
        for (VkSemaphore s : semaphores)
            vkDestroySemaphore(dev, s, nullptr);
        vkDestroySwapchainKHR(dev, chain, nullptr);
    });
    rendered.clear();
    images.clear();
    swapchain = VK_NULL_HANDLE;
}

void Presenter::destroyWindowState()
{
    if (!device)
        return;
    destroySwapchain();
    if (fence || pool || surface) {
        // After the swap chain, which was made on the surface.
        device->destroyOnceDrained([dev = device->device, instance = device->instance, f = fence, p = pool, s = surface,
                                    source = std::move(pendingSource)] {
            if (f)
                vkDestroyFence(dev, f, nullptr);
            if (p)
                vkDestroyCommandPool(dev, p, nullptr);
            if (s)
                vkDestroySurfaceKHR(instance, s, nullptr);
        });
    }
    fence = VK_NULL_HANDLE;
    pool = VK_NULL_HANDLE;
    cmd = VK_NULL_HANDLE;
    surface = VK_NULL_HANDLE;
    fencePending = false;
    pendingSource = {};
}

bool Presenter::waitFence(const char* what)
{
    const int64_t bound = setUpWaitNs();
    const VkResult r = vkWaitForFences(device->device, 1, &fence, VK_TRUE, uint64_t(bound));
    if (r == VK_SUCCESS) {
        vkResetFences(device->device, 1, &fence);
        return true;
    }
    // The fence (and the command buffer, after a submit) stay in use until the GPU gets there: the
    // window is left alone until then, and then presented through a new swap chain (this one holds
    // an image taken and not presented, or a semaphore signalled for a present that was not made).
    fencePending = true;
    remakeSwapchain = true;
    if (r == VK_TIMEOUT)
        logLine("%s has not run within %.1f seconds: the GPU may have stopped; the window is not presented into "
                "until it has",
                what, double(bound) / 1e9);
    else
        logLine("waiting for %s failed (%s)", what, vkResultName(r));
    return false;
}

bool Presenter::presentToWindow(DrawableVk* d)
{
    if (lost)
        return false;
    VkDevice dev = device->device;
    if (fencePending) {
        if (vkGetFenceStatus(dev, fence) != VK_SUCCESS)
            return false;
        vkResetFences(dev, 1, &fence);
        fencePending = false;
        pendingSource = {};
    }
    if (!pool) {
        VkCommandPoolCreateInfo p{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        p.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        p.queueFamilyIndex = device->queueFamily;
        vkCreateCommandPool(dev, &p, nullptr, &pool);
        VkCommandBufferAllocateInfo a{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        a.commandPool = pool;
        a.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        a.commandBufferCount = 1;
        vkAllocateCommandBuffers(dev, &a, &cmd);
        VkFenceCreateInfo f{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCreateFence(dev, &f, nullptr, &fence);
    }
    // The window's size decides the swap chain's: made again when it changes.
    VkSurfaceCapabilitiesKHR caps{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physical, surface, &caps);
    if (caps.currentExtent.width == 0 || caps.currentExtent.height == 0)
        return false;
    if (!swapchain || remakeSwapchain
        || (caps.currentExtent.width != 0xffffffffu
            && (caps.currentExtent.width != extent.width || caps.currentExtent.height != extent.height))) {
        if (!makeSwapchain())
            return false;
    }
    uint32_t index = 0;
    VkResult r = vkAcquireNextImageKHR(dev, swapchain, 1000000000ull, VK_NULL_HANDLE, fence, &index);
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        if (!makeSwapchain())
            return false;
        r = vkAcquireNextImageKHR(dev, swapchain, 1000000000ull, VK_NULL_HANDLE, fence, &index);
    }
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        logLine("cannot take a swap-chain image (%s)", vkResultName(r));
        lost = r == VK_ERROR_DEVICE_LOST || r == VK_ERROR_SURFACE_LOST_KHR;
        return false;
    }
    if (!waitFence("the window's image taken for a present"))
        return false;

    vkResetCommandBuffer(cmd, 0);
    VkCommandBufferBeginInfo b{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    b.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &b);
    auto transition = [&](VkImageLayout from, VkImageLayout to) {
        VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        ib.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        ib.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        ib.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        ib.oldLayout = from;
        ib.newLayout = to;
        ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        ib.image = images[index];
        ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dep.imageMemoryBarrierCount = 1;
        dep.pImageMemoryBarriers = &ib;
        vkCmdPipelineBarrier2(cmd, &dep);
    };
    fullBarrier(cmd);
    transition(presentedOnce ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_UNDEFINED,
               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Scaled to the window's extent.
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {int32_t(d->tex->texWidth), int32_t(d->tex->texHeight), 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.dstOffsets[1] = {int32_t(extent.width), int32_t(extent.height), 1};
    vkCmdBlitImage(cmd, d->tex->vkImage(), VK_IMAGE_LAYOUT_GENERAL, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   1, &blit, VK_FILTER_LINEAR);
    transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    vkEndCommandBuffer(cmd);
    VkCommandBufferSubmitInfo c{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    c.commandBuffer = cmd;
    VkSemaphoreSubmitInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    sig.semaphore = rendered[index];
    sig.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 s{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    s.commandBufferInfoCount = 1;
    s.pCommandBufferInfos = &c;
    s.signalSemaphoreInfoCount = 1;
    s.pSignalSemaphoreInfos = &sig;
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &rendered[index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain;
    pi.pImageIndices = &index;
    {
        std::lock_guard<std::mutex> lock(device->queueMutex);
        r = vkQueueSubmit2(device->queue, 1, &s, fence);
    }
    if (r != VK_SUCCESS) {
        logLine("a present's copy into the window failed (%s)", vkResultName(r));
        lost = r == VK_ERROR_DEVICE_LOST;
        return false;
    }
    // The copy is waited for before the present: a software driver's present waits for it without a
    // bound, and under the queue's lock.
    if (!waitFence("a present's copy into the window")) {
        pendingSource = d->tex;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(device->queueMutex);
        r = vkQueuePresentKHR(device->queue, &pi);
    }
    presentedOnce = true;
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
        extent = {}; // made again at the next present
        return r == VK_SUBOPTIMAL_KHR;
    }
    if (r != VK_SUCCESS) {
        logLine("a present failed (%s)", vkResultName(r));
        lost = r == VK_ERROR_DEVICE_LOST || r == VK_ERROR_SURFACE_LOST_KHR;
        return false;
    }
    return true;
}

DrawableVk::~DrawableVk()
{
    {
        std::lock_guard<std::mutex> lock(presenter->mutex);
        if (slot >= 0 && presenter->textures[slot].get() == tex.get())
            presenter->busy[slot] = false;
    }
    presenter->wake.notify_all();
}

namespace {

struct PresenterHandle {
    std::shared_ptr<Presenter> presenter;
};

void destroyPresenter(void* p)
{
    auto* handle = static_cast<PresenterHandle*>(p);
    handle->presenter->stop();
    delete handle;
}

// -[CAMetalLayer nextDrawable]
id layerNextDrawable(id self, SEL)
{
    auto* layer = layerRecord(self);
    if (!layer)
        return nullptr;
    auto* device = static_cast<DeviceVk*>(static_cast<MTLDevice*>(static_cast<NSObject*>(layer->device)));
    const CGSize size = layer->drawableSize();
    const uint32_t w = uint32_t(size.width), h = uint32_t(size.height);
    const auto format = MTLPixelFormat(layer->pixelFormat);
    if (!device || w == 0 || h == 0) {
        logLine("nextDrawable on a layer without a device or a drawable size");
        return nullptr;
    }
    if (format != MTLPixelFormatBGRA8Unorm && format != MTLPixelFormatRGBA8Unorm) {
        logLine("a layer of pixel format %lu has no drawables", static_cast<unsigned long>(format));
        return nullptr;
    }
    if (!layer->presenter) {
        auto p = std::make_shared<Presenter>();
        p->device = Ref<DeviceVk>(device);
        p->layer = self;
        p->displaySync = layer->displaySyncEnabled;
        if (layer->view) {
            auto* view = static_cast<platform::objc::NSViewObject*>(layer->view);
            p->window = static_cast<SDL_Window*>(view->hostWindow);
        }
        if (p->window) {
            VkBool32 supported = VK_FALSE;
            const char* why = nullptr;
            uint32_t formats = 0;
            if (!device->swapchain || !SDL_Vulkan_CreateSurface(p->window, device->instance, &p->surface)
                || vkGetPhysicalDeviceSurfaceSupportKHR(device->physical, device->queueFamily, p->surface, &supported)
                       != VK_SUCCESS
                || !supported) {
                why = SDL_GetError();
            } else if (vkGetPhysicalDeviceSurfaceFormatsKHR(device->physical, p->surface, &formats, nullptr)
                           != VK_SUCCESS
                       || formats == 0) {
                // The driver may have no image format for the window's visual (a 16-bit X screen).
                why = "its surface has no image format";
            }
            if (why) {
                logLine("cannot present into the view's window (%s); drawables stay off screen", why);
                if (p->surface)
                    vkDestroySurfaceKHR(device->instance, p->surface, nullptr);
                p->surface = VK_NULL_HANDLE;
                p->window = nullptr;
            }
        }
        p->start();
        layer->presenter = new PresenterHandle{p};
        layer->destroyPresenter = &destroyPresenter;
    }
    std::shared_ptr<Presenter> p = static_cast<PresenterHandle*>(layer->presenter)->presenter;
    int slot = -1;
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        p->displaySync = layer->displaySyncEnabled;
        if (p->width != w || p->height != h || p->format != format) {
            // New sizes get new textures; drawables out with old ones keep theirs.
            for (int i = 0; i < kSlots; ++i) {
                p->textures[i] = Ref<TextureVk>();
                p->busy[i] = false;
            }
            p->shownSlot = -1;
            p->width = w;
            p->height = h;
            p->format = format;
        }
        const auto free = [&] {
            int out = 0;
            slot = -1;
            for (int i = 0; i < kSlots; ++i) {
                if (p->busy[i])
                    ++out;
                else if (i != p->shownSlot && slot < 0)
                    slot = i;
            }
            return out < kDrawables && slot >= 0;
        };
        const auto start = std::chrono::steady_clock::now();
        bool got = p->wake.wait_until(lock, start + kDrawableWait, free);
        if (!got && (!p->items.empty() || p->itemInHand))
            got = p->wake.wait_until(lock, start + kDrawableWaitBehindPresents, [&] { return free() || p->stopping; })
                  && !p->stopping;
        if (!got) {
            if (!p->items.empty() || p->itemInHand)
                logLine("no drawable came free within %lld seconds while presents were queued",
                        static_cast<long long>(kDrawableWaitBehindPresents.count()));
            else
                logLine("no drawable came free within a second");
            return nullptr;
        }
        p->busy[slot] = true;
    }
    if (!p->textures[slot]) {
        MTLTextureDescriptor* d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, w, h, false);
        d->setUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        auto* t = static_cast<TextureVk*>(device->newTextureWithDescriptor(d));
        if (!t) {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->busy[slot] = false;
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(p->mutex);
        p->textures[slot] = Ref<TextureVk>(t, true);
    }
    auto* drawable = new DrawableVk;
    drawable->presenter = p;
    drawable->layerObject = self;
    drawable->slot = slot;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        drawable->tex = p->textures[slot];
        drawable->number = p->nextNumber++;
    }
    drawable->autorelease();
    return drawable;
}

} // namespace

bool registerLayerMethods()
{
    static const bool done = [] {
        const Runtime& rt = runtime();
        if (!rt.ready())
            return false;
        ObjcClass cls = rt.getClass("CAMetalLayer");
        if (!cls)
            return false;
        return rt.addMethod(cls, rt.registerName("nextDrawable"), reinterpret_cast<IMP>(&layerNextDrawable), "@@:")
               != 0;
    }();
    return done;
}

void detachLayer(id layer)
{
    auto* record = layerRecord(layer);
    if (!record)
        return;
    if (record->destroyPresenter)
        record->destroyPresenter(record->presenter);
    record->presenter = nullptr;
    record->destroyPresenter = nullptr;
    send<void>(layer, "setDevice:", static_cast<id>(nullptr));
}

bool copyLastPresentedImage(id layer, PresentedImage* out)
{
    auto* record = layerRecord(layer);
    if (!record || !record->presenter)
        return false;
    Presenter& p = *static_cast<PresenterHandle*>(record->presenter)->presenter;
    std::lock_guard<std::mutex> lock(p.lastMutex);
    if (p.last.sequence == 0 || !p.readLastImage())
        return false;
    *out = p.last;
    return true;
}

} // namespace jxo::mtl

using namespace jxo::mtl;

MTLTexture* CAMetalDrawable::texture() const { return impl<const DrawableVk>(this)->tex.get(); }
id CAMetalDrawable::layer() const { return impl<const DrawableVk>(this)->layerObject; }
NSUInteger CAMetalDrawable::drawableID() const { return impl<const DrawableVk>(this)->number; }
void CAMetalDrawable::present() { queuePresent(this, nullptr, 0); }
void CAMetalDrawable::presentAtTime(CFTimeInterval time) { queuePresent(this, nullptr, time); }
CFTimeInterval CAMetalDrawable::presentedTime() const { return impl<const DrawableVk>(this)->shownAt.load(); }

void CAMetalDrawable::addPresentedHandler(std::function<void(CAMetalDrawable*)> handler)
{
    auto* d = impl<DrawableVk>(this);
    std::lock_guard<std::mutex> lock(d->handlerMutex);
    d->handlers.push_back(std::move(handler));
}

void MTLCommandBuffer::presentDrawable(CAMetalDrawable* drawable) { presentDrawable(drawable, 0); }

void MTLCommandBuffer::presentDrawable(CAMetalDrawable* drawable, CFTimeInterval time)
{
    auto* cb = impl<CommandBufferVk>(this);
    if (!drawable || cb->state.load() != MTLCommandBufferStatusNotEnqueued) {
        logLine("presentDrawable needs a drawable and an uncommitted command buffer");
        return;
    }
    drawable->retain();
    cb->presents.emplace_back(drawable, time);
    cb->keep(drawable->texture());
}
