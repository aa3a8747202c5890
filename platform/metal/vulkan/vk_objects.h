// The Vulkan objects behind the Metal classes, shared by the library's sources and nothing else.
#pragma once

#include "platform/metal/Metal.h"
#include "platform/metal/vulkan/metallib_format.h"
#include "platform/metal/vulkan/pipeline_store.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace jxo::mtl {

// A line on standard error, "metal: ..." (errors of the caller's use and of the driver).
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

const char* vkResultName(VkResult r);

// What the library knows of each pixel format.
struct FormatInfo {
    MTLPixelFormat metal;
    VkFormat vk;
    uint32_t blockBytes; // bytes per texel, or per block of compressed formats
    uint32_t blockWidth; // 4 for compressed formats, else 1
    bool depthStencil;
    bool integer;
};
const FormatInfo* formatInfo(MTLPixelFormat format);

template <typename T, typename P>
inline T* impl(P* p)
{
    return static_cast<T*>(const_cast<std::remove_const_t<P>*>(p));
}

// Retains an object for the holder's lifetime.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p, bool adopt = false) : m_p(p)
    {
        if (m_p && !adopt)
            m_p->retain();
    }
    Ref(const Ref& o) : Ref(o.m_p) {}
    Ref(Ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Ref& operator=(Ref o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ref()
    {
        if (m_p)
            m_p->release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

struct DeviceVk final : MTLDevice {
    ~DeviceVk() override;

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    // Submissions and presents share the one queue.
    std::mutex queueMutex;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceMemoryProperties memory{};
    std::string deviceName;
    bool geometryShader = false;
    bool mirrorClampToEdge = false;
    // Lines are drawn by the diamond-exit rule (one pixel per step along the major axis) where the
    // driver offers it, rather than as one-pixel-wide rectangles.
    bool bresenhamLines = false;
    bool swapchain = false;
    // GPU times come from timestamp queries, except on a CPU device: there the host's clock is the
    // device's, and each query would have the driver run its rasterizer threads once.
    bool timestamps = true;
    double timestampPeriodNs = 1.0;
    uint64_t timestampMask = ~0ull;
    // Added to device nanoseconds to give host monotonic nanoseconds.
    int64_t clockOffsetNs = 0;
    PFN_vkCmdPushDescriptorSetKHR cmdPushDescriptorSet = nullptr;

    // For fills of unaligned ends: 4 bytes of each value 0..255 in turn.
    VkBuffer patternBuffer = VK_NULL_HANDLE;
    VkDeviceMemory patternMemory = VK_NULL_HANDLE;

    // Every pipeline is made through this cache; `store` keeps it and the specialised modules of
    // one library in a file between runs when the device's user names one.
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    PipelineStore store;
    // Writes the store's file (when it has anything new, or always); false when nothing was written.
    bool savePipelineFile(bool onlyWhenNew);

    // Bound where a function declares a sampler that no slot holds (nearest, clamped).
    VkSampler emptySlotSampler = VK_NULL_HANDLE;

    // Set once work that the GPU never finished was given up on: the driver may still hold the
    // device's objects, so they are left as they are (nothing waits for the device or destroys it).
    std::atomic<bool> abandoned{false};

    std::mutex oneShotMutex;
    VkCommandPool oneShotPool = VK_NULL_HANDLE;
    // Set-up submissions nobody waits for signal this timeline with their number; their command
    // buffers are freed once it passes them.
    VkSemaphore oneShotTimeline = VK_NULL_HANDLE;
    uint64_t oneShotSubmitted = 0;
    std::deque<std::pair<uint64_t, VkCommandBuffer>> oneShotsInFlight;
    // Objects whose set-up a waiter gave up on: destroyed once the timeline passes the number, or
    // with the device.
    std::deque<std::pair<uint64_t, std::function<void()>>> oneShotLeftovers;
    // The set-up that a waiter last gave up on, while the timeline has not passed it: later waits
    // behind it do not wait again.
    std::atomic<uint64_t> oneShotGivenUp{0};
    // Pipelines drawn with once as they were made, from the first draws the pipeline file noted.
    std::atomic<uint64_t> drawnAhead{0};

    // Memory of one allocation for an object: a type with all of `required`, preferring `preferred`.
    VkDeviceMemory allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags required,
                            VkMemoryPropertyFlags preferred, void** mapped);
    // Records and submits a small command buffer without waiting (image initialisation, read-backs):
    // what is submitted after it on the queue runs after it. Its number, for waitOneShot (0 when it
    // could not be submitted).
    uint64_t submitOneShot(const std::function<void(VkCommandBuffer)>& record);
    uint64_t submitOneShotLocked(const std::function<void(VkCommandBuffer)>& record); // oneShotMutex held
    // Blocks until the set-up submission numbered `number` has run: true when it has, false (said
    // once per stop of the GPU) when it has not within the set-up wait or the device was left.
    bool waitOneShot(uint64_t number);
    // Runs `destroy` once the set-up numbered `number` has run (at once when it has).
    void destroyAfterOneShot(uint64_t number, std::function<void()> destroy);
    // Runs what waited for set-ups that have run; a command buffer's completion calls it, so that
    // objects held for a set-up (which may hold the device) go soon after it.
    void destroyRunLeftovers();
    // Frees the command buffers of set-ups that have run and moves what waited for them to `destroy`
    // (oneShotMutex held).
    void takeRunOneShotsLocked(std::vector<std::function<void()>>* destroy);
    std::atomic<bool> leftoversWaiting{false};
    VkSemaphore setUpStall = VK_NULL_HANDLE; // a test's: set-ups wait for it (oneShotMutex)
    // Runs `destroy` once the queue has run everything submitted to it so far: at once when it does
    // so within the set-up wait, else later, when it has (or never, on a device left to the driver).
    void destroyOnceDrained(std::function<void()> destroy);

    CFTimeInterval hostSeconds(uint64_t ticks) const;
};

// The set-up wait, which also bounds the other waits for the GPU (a window's presents).
int64_t setUpWaitNs();

struct BufferVk final : MTLBuffer {
    ~BufferVk() override;
    Ref<DeviceVk> owner;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    NSUInteger size = 0;
    MTLResourceOptions options = 0;
    std::string name;
};

struct TextureVk final : MTLTexture {
    ~TextureVk() override;
    Ref<DeviceVk> owner;
    Ref<TextureVk> parent; // views share the parent's image
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The view shaders sample (the depth aspect of depth-stencil), the one render passes attach
    // (both aspects), and the storage view when the usage has shader write.
    VkImageView sampledView = VK_NULL_HANDLE;
    VkImageView attachmentView = VK_NULL_HANDLE;
    VkImageView storageView = VK_NULL_HANDLE;
    // The set-up submission that brings the image into the general layout.
    uint64_t initSubmission = 0;
    const FormatInfo* format = nullptr;
    NSUInteger texWidth = 0, texHeight = 0, levels = 1;
    MTLTextureUsage texUsage = 0;
    MTLStorageMode storage = MTLStorageModePrivate;
    std::string name;

    VkImageAspectFlags aspects() const
    {
        return format->depthStencil ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                                    : VK_IMAGE_ASPECT_COLOR_BIT;
    }
    VkImage vkImage() const { return parent ? parent->image : image; }
};

struct SamplerVk final : MTLSamplerState {
    ~SamplerVk() override;
    Ref<DeviceVk> owner;
    VkSampler sampler = VK_NULL_HANDLE;
    FirstDraw::Sampler made{}; // what `sampler` was made with, for a first draw's note
    std::string name;
};

struct FenceVk final : MTLFence {
    Ref<DeviceVk> owner;
    std::string name;
};

struct DepthStencilStateVk final : MTLDepthStencilState {
    Ref<DeviceVk> owner;
    std::string name;
    void bindDevice(DeviceVk* d)
    {
        owner = Ref<DeviceVk>(d);
        m_device = d;
    }
};

struct CommandBufferVk;
struct DrawableVk;

// The test recorder of encoder commands (Metal.h): whether it is on, and one line more.
bool commandRecordingOn();
void recordCommand(std::string line);

// Hands a drawable to its layer's present thread, to show after `after` completes (when given) and
// not before `time`.
void queuePresent(CAMetalDrawable* drawable, CommandBufferVk* after, CFTimeInterval time);

// A recycled set of what one command buffer records into.
struct CommandSlot {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkQueryPool queries = VK_NULL_HANDLE;
};

// The queue's state that its completion thread shares: it outlives the queue object while the thread
// finishes (a completed handler may drop the last reference to the queue on that thread).
struct QueueCore {
    DeviceVk* device = nullptr; // kept alive by the queue, which outlives every command buffer
    VkSemaphore timeline = VK_NULL_HANDLE;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<CommandBufferVk*> committed; // retained, in commit order
    uint64_t submitted = 0;
    bool stopping = false;
    bool stopRequested()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }
    std::vector<CommandSlot> freeSlots;
    bool slotsDestroyed = false; // the queue has ended: a slot given back now is destroyed
    std::thread::id threadId;

    void run();
    CommandSlot takeSlot();
    void giveSlot(CommandSlot slot);
    void destroySlots();
};

struct QueueVk final : MTLCommandQueue {
    ~QueueVk() override;
    Ref<DeviceVk> owner;
    std::shared_ptr<QueueCore> core;
    std::thread thread;
    std::string name;
};

struct EncoderBase;

struct CommandBufferVk final : MTLCommandBuffer {
    ~CommandBufferVk() override;
    Ref<QueueVk> queue;
    DeviceVk* device = nullptr;
    CommandSlot slot;
    std::string name;
    std::vector<MTLCommandBufferHandler> scheduledHandlers;
    std::vector<MTLCommandBufferHandler> completedHandlers;
    std::vector<const NSObject*> keepAlive;
    // The encoder being recorded, if any (not retained: it ends before the buffer commits).
    EncoderBase* openEncoder = nullptr;
    uint64_t number = 0;
    bool submitFailed = false;
    std::atomic<MTLCommandBufferStatus> state{MTLCommandBufferStatusNotEnqueued};
    Ref<NSError> failure;
    Ref<NSError> injectedFailure; // a test's: the buffer ends in Error with it
    CFTimeInterval gpuStart = 0, gpuEnd = 0, kernelStart = 0, kernelEnd = 0;
    // What waiters for the buffer wait on. It outlives the buffer: the completion thread tells them
    // the buffer is done only after letting go of it.
    struct Progress {
        std::mutex mutex;
        std::condition_variable wake;
        bool scheduled = false;
        bool done = false;
    };
    const std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    // A test's: the submission waits for this semaphore to reach 1.
    VkSemaphore stall = VK_NULL_HANDLE;
    // Waits at most `seconds` for the buffer to complete; whether it has.
    bool waitDoneFor(double seconds);

    void keep(const NSObject* o)
    {
        o->retain();
        keepAlive.push_back(o);
    }
    // Space for set...Bytes in a CPU-visible buffer that lives as long as this command buffer.
    bool arenaBytes(const void* bytes, size_t length, VkBuffer* buffer, VkDeviceSize* offset);
    BufferVk* arena = nullptr; // kept alive through keepAlive
    size_t arenaUsed = 0;
    // Drawables to show once committed (retained), with their earliest times.
    std::vector<std::pair<CAMetalDrawable*, CFTimeInterval>> presents;
    void releaseKept();
    // Begins an encoder: none may be open, the buffer must not be committed. The encoder then holds
    // this buffer until it ends.
    bool beginEncoder(EncoderBase* encoder, MTLCommandEncoder* self, const char* what);
};

// Orders everything before against everything after, memory included.
void fullBarrier(VkCommandBuffer cmd);

struct EncoderBase {
    MTLCommandEncoder* self = nullptr;
    CommandBufferVk* owner = nullptr; // retained by the encoder, released when it ends
    std::string name;
    bool ended = false;
};
// Ends an encoder's recording on its command buffer (once).
void endEncoder(EncoderBase& base);

// A new encoder of type E begun on `cb`, autoreleased; null (logged) when it cannot begin.
template <typename E>
E* openEncoder(CommandBufferVk* cb, const char* what)
{
    auto* e = new E;
    if (!cb->beginEncoder(&e->base, e, what)) {
        e->base.ended = true;
        e->release();
        return nullptr;
    }
    e->autorelease();
    return e;
}

struct BlitEncoderVk final : MTLBlitCommandEncoder {
    ~BlitEncoderVk() override;
    EncoderBase base;
    EncoderBase& encoderBase() const override { return const_cast<EncoderBase&>(base); }
    VkCommandBuffer cmd() const { return base.owner->slot.cmd; }
    // Logs and returns false when the encoder has ended.
    bool usable(const char* what) const;
};

struct LibraryVk final : MTLLibrary {
    ~LibraryVk() override;
    Ref<DeviceVk> owner;
    std::vector<lib::Function> functions;
    uint64_t digest = 0; // of the file's bytes
    std::mutex mutex;
    std::vector<VkShaderModule> modules; // made on first use
    // Fragment modules rewritten to write alpha into the red channel of the targets in a mask (A8Unorm
    // targets, R8 in Vulkan), by function and mask.
    std::map<std::pair<size_t, uint32_t>, VkShaderModule> alphaModules;
    // Modules specialised for constant values (pipeline_store.h), by the key of function, targets
    // and values.
    std::map<uint64_t, VkShaderModule> specialisedModules;
    std::map<size_t, std::unordered_map<uint32_t, uint32_t>> defaults; // by function, made on first use
    VkShaderModule module(size_t index, uint32_t alphaTargets = 0);
    // The module for a pipeline stage with the constants `spec`: specialised (`*frozen`, and then the
    // stage takes no constants), or the whole module when the function has no constants or the
    // specialiser refused it.
    VkShaderModule stageModule(size_t index, uint32_t alphaTargets, const VkSpecializationInfo& spec, bool* frozen);
    // The default bits of function `index`'s 32-bit scalar constants by constant id (a boolean's as 1
    // or 0), read from its module on first use.
    const std::unordered_map<uint32_t, uint32_t>& constantDefaults(size_t index);

private:
    // The function's words, with alpha written into red for the targets in the mask.
    std::optional<std::vector<uint32_t>> words(size_t index, uint32_t alphaTargets);
};

struct FunctionVk final : MTLFunction {
    Ref<LibraryVk> library;
    const lib::Function* info = nullptr;
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    VkSpecializationInfo specialization() const
    {
        return {uint32_t(entries.size()), entries.data(), data.size() * 4, data.data()};
    }
};

// One descriptor-set layout per pipeline, from what its functions read.
struct BindingLayout {
    VkDescriptorSetLayout set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<lib::Binding> bindings;
    bool make(DeviceVk* d, const std::vector<const lib::Function*>& functions, VkShaderStageFlags stages,
              std::string* error);
    void destroy(VkDevice d);
};

struct RenderPipelineVk final : MTLRenderPipelineState {
    ~RenderPipelineVk() override;
    Ref<DeviceVk> owner;
    std::string name;
    BindingLayout binding;
    Ref<FunctionVk> vertex, fragment;
    std::vector<VkVertexInputBindingDescription> vertexBindings;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    uint32_t vertexBufferMask = 0; // Metal vertex buffer slots read as vertex input
    VkFormat colorFormats[2] = {VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED};
    uint32_t alphaTargets = 0; // bit i: colour attachment i is A8Unorm
    uint32_t colorCount = 0;
    VkPipelineColorBlendAttachmentState blend[2]{};
    jxo::mtl::PipelineColorState described[2]{}; // as the descriptor gave them, for tests
    bool hasVertexDescriptor = false;
    VkFormat depthFormat = VK_FORMAT_UNDEFINED, stencilFormat = VK_FORMAT_UNDEFINED;
    std::mutex mutex;
    VkPipeline variants[4] = {}; // by topology class
    // What each variant is made from, as a digest that is the same in every run, and whether a
    // draw of this run has used it (its first draw is noted in the pipeline file).
    uint64_t identity[4] = {};
    std::atomic<bool> drawn[4] = {};
    VkPipeline variant(MTLPrimitiveTopologyClass cls, std::string* error);
};

// Draws once with a new pipeline's variant as `draw` describes it, into small targets of the
// pipeline's formats, as a set-up submission: the driver compiles what the draw needs now.
void drawAhead(RenderPipelineVk* pipeline, MTLPrimitiveTopologyClass cls, const FirstDraw& draw);

struct ComputePipelineVk final : MTLComputePipelineState {
    ~ComputePipelineVk() override;
    Ref<DeviceVk> owner;
    std::string name;
    BindingLayout binding;
    Ref<FunctionVk> function;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

MTLPrimitiveTopologyClass topologyClass(MTLPrimitiveType type);

} // namespace jxo::mtl
