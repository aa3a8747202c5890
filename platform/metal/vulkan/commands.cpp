// Command queues, command buffers with their completion thread, and blit encoders.
#include "vk_objects.h"

#include "platform/metal/QuartzCore.h"

#include <algorithm>
#include <chrono>
#include <dlfcn.h>

namespace jxo::mtl {
namespace {

// The object runtime's pool calls, so that completed handlers' autoreleased objects go at once.
struct Pools {
    // Both stay null when the process has no object runtime loaded; PoolScope then does nothing.
    void* (*push)() = nullptr;
    void (*pop)(void*) = nullptr;
};
const Pools& pools()
{
    // Looked up once, at the first handler; a function-local static is initialised by one thread
    // while others wait.
    static const Pools p = [] {
        Pools r;
        // RTLD_DEFAULT searches what the process has loaded already, so this code needs no link
        // against the object runtime.
        r.push = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPush"));
        r.pop = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPop"));
        return r;
    }();
    return p;
}

// Opens an autorelease pool for one C++ scope. The completion thread is a plain std::thread with
// no run loop to drain a pool for it, so each handler gets its own.
class PoolScope {
public:
    PoolScope() : m_mark(pools().push ? pools().push() : nullptr) {}
    ~PoolScope()
    {
        if (pools().pop)
            pools().pop(m_mark);
    }

private:
    // What push returned; pop needs this same value to know how far to drain.
    void* m_mark;
};

// Takes the list out of the buffer first, so each handler runs once and whatever it captured is
// destroyed when this returns. For completed handlers that is before the buffer's waiters are
// told.
void runHandlers(CommandBufferVk* cb, std::vector<MTLCommandBufferHandler>& handlers)
{
    std::vector<MTLCommandBufferHandler> list;
    list.swap(handlers);
    for (auto& h : list) {
        PoolScope pool;
        if (h)
            h(cb);
    }
}

// Every queue's completion thread, joined when this code is unloaded or the process ends: a thread
// still waiting for the GPU, or finishing after its queue went on the thread itself, would otherwise
// run on in code that an unloading takes away. The record itself is never destroyed: a queue that a
// device still alive releases later (in a static destructor of its own) still finds it.
struct CompletionThreads {
    // Guards both lists and also the `thread` member of every queue in `live`, which joinAll and
    // the queue's destructor both move from. When a core's mutex is needed as well, this one is
    // taken first.
    std::mutex mutex;
    // Plain pointers that hold no reference: a queue takes itself out in its destructor, under the
    // mutex.
    std::vector<QueueVk*> live;
    // Threads whose queue ended on the thread itself. A thread cannot join itself, so they wait
    // here for joinAll.
    std::vector<std::thread> ended;

    // Each pass moves the threads out under the lock and joins them with the lock free, because a
    // queue's destructor running on one of those threads needs the same lock. It ends with a pass
    // that finds nothing to join.
    void joinAll()
    {
        // A thread joined here may end its queue on itself and hand in its own thread meanwhile.
        for (;;) {
            std::vector<std::thread> join;
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (QueueVk* q : live) {
                    // An earlier pass has taken this queue's thread; the queue itself stays listed
                    // until it is destroyed.
                    if (!q->thread.joinable())
                        continue;
                    {
                        // Set under the core's mutex, so the thread cannot check its wait
                        // condition just before the change and then sleep through the wake.
                        std::lock_guard<std::mutex> stop(q->core->mutex);
                        q->core->stopping = true;
                    }
                    q->core->wake.notify_all();
                    join.push_back(std::move(q->thread));
                }
                // These need no stop request: the queue's destructor made it before handing the
                // thread in.
                for (std::thread& t : ended)
                    join.push_back(std::move(t));
                ended.clear();
            }
            if (join.empty())
                return;
            for (std::thread& t : join)
                t.join();
        }
    }
};

// Its static instance's destructor is the hook that runs joinAll at unload or exit, while the
// record it points to stays allocated.
struct JoinAtUnload {
    CompletionThreads* threads;
    ~JoinAtUnload() { threads->joinAll(); }
};

CompletionThreads& completionThreads()
{
    static CompletionThreads* const threads = new CompletionThreads;
    // Made at the first queue, after the instance: the threads are joined before the instance ends.
    static const JoinAtUnload join{threads};
    return *threads;
}

} // namespace

// Makes everything recorded before it finish, and its writes visible, before anything recorded
// after it starts. No resource is tracked here, so each encoder begins with one and each blit
// command is followed by one. It changes no image layout; the copies in this code name
// VK_IMAGE_LAYOUT_GENERAL throughout.
void fullBarrier(VkCommandBuffer cmd)
{
    VkMemoryBarrier2 m{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    m.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    m.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    m.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    m.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &m;
    vkCmdPipelineBarrier2(cmd, &dep);
}

// A slot is a command pool, the one command buffer allocated from it and two timestamp queries.
// Free ones are reused; otherwise one is created, with the lock released. On failure the slot has
// a null pool, which commandBuffer() tests for.
CommandSlot QueueCore::takeSlot()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!freeSlots.empty()) {
            CommandSlot s = freeSlots.back();
            freeSlots.pop_back();
            return s;
        }
    }
    CommandSlot s;
    VkCommandPoolCreateInfo p{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Buffers here are short-lived, and the flag that would let a command buffer be reset by
    // itself is not asked for: giveSlot resets the whole pool instead.
    p.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    p.queueFamilyIndex = device->queueFamily;
    if (vkCreateCommandPool(device->device, &p, nullptr, &s.pool) != VK_SUCCESS)
        return {};
    VkCommandBufferAllocateInfo a{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    a.commandPool = s.pool;
    a.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    a.commandBufferCount = 1;
    VkQueryPoolCreateInfo q{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    q.queryType = VK_QUERY_TYPE_TIMESTAMP;
    // Query 0 is written when the command buffer begins, query 1 when it is committed.
    q.queryCount = 2;
    if (vkAllocateCommandBuffers(device->device, &a, &s.cmd) != VK_SUCCESS
        || vkCreateQueryPool(device->device, &q, nullptr, &s.queries) != VK_SUCCESS) {
        // Destroying the pool also frees a command buffer allocated from it, so this serves
        // whichever of the two calls failed.
        vkDestroyCommandPool(device->device, s.pool, nullptr);
        return {};
    }
    return s;
}

// Takes a slot back for reuse. The caller must know that the GPU is done with it: the completion
// thread calls this after its wait, a command buffer's destructor for a buffer that was not
// committed.
void QueueCore::giveSlot(CommandSlot slot)
{
    // An empty slot comes from a buffer whose GPU work was given up on; there is nothing to
    // recycle.
    if (!slot.pool)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The queue ended on the completion thread, inside a handler of the buffer this slot was
        // for, and the other slots are gone already.
        if (slotsDestroyed) {
            if (!device->abandoned.load()) {
                vkDestroyQueryPool(device->device, slot.queries, nullptr);
                vkDestroyCommandPool(device->device, slot.pool, nullptr);
            }
            return;
        }
    }
    // Reset here, not when the slot is taken again: a CPU driver frees the recorded commands in the
    // reset, which then costs the thread that records the next buffer nothing, and outside the lock
    // that the completion thread takes for every committed buffer.
    vkResetCommandPool(device->device, slot.pool, 0);
    std::lock_guard<std::mutex> lock(mutex);
    freeSlots.push_back(slot);
}

// Destroys the free slots only. One still in use is not listed here; the flag, set under the same
// lock, makes giveSlot destroy it when it comes back.
void QueueCore::destroySlots()
{
    std::lock_guard<std::mutex> lock(mutex);
    slotsDestroyed = true;
    for (const CommandSlot& s : freeSlots) {
        vkDestroyQueryPool(device->device, s.queries, nullptr);
        vkDestroyCommandPool(device->device, s.pool, nullptr);
    }
    freeSlots.clear();
}

// The completion thread: takes committed buffers in commit order, runs their scheduled handlers, waits
// for the GPU to pass their number, then records their times and status and runs completed handlers.
void QueueCore::run()
{
    // When the previous buffer of this queue ended; without GPU timestamps it is the earliest
    // moment the next one can have started.
    CFTimeInterval lastEnd = 0;
    for (;;) {
        CommandBufferVk* cb = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A stop request does not drop work: the thread returns only when the list is empty,
            // so buffers committed before the stop still get their handlers and status.
            wake.wait(lock, [&] { return stopping || !committed.empty(); });
            if (committed.empty())
                return;
            // A plain pointer, kept alive by the reference that commit took for this thread and
            // that is released further down.
            cb = committed.front();
            committed.pop_front();
        }
        // A buffer whose submission failed keeps the Committed status until the error is set
        // below. Its scheduled flag and handlers still go ahead, so that waitUntilScheduled
        // returns for it too.
        if (!cb->submitFailed)
            cb->state.store(MTLCommandBufferStatusScheduled, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(cb->progress->mutex);
            cb->progress->scheduled = true;
        }
        cb->progress->wake.notify_all();
        runHandlers(cb, cb->scheduledHandlers);

        // A failed submission will not signal its number, so waiting for it would be pointless;
        // starting with an error skips the loop and leads to the last branch below.
        VkResult r = cb->submitFailed ? VK_ERROR_DEVICE_LOST : VK_TIMEOUT;
        bool gaveUp = false;
        while (r == VK_TIMEOUT) {
            // Told to stop with work in flight (the code is being unloaded), the thread gives the GPU
            // one more second: waiting on would hang the unloading, and the process's exit with it.
            const bool stop = stopRequested();
            VkSemaphoreWaitInfo w{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
            w.semaphoreCount = 1;
            w.pSemaphores = &timeline;
            w.pValues = &cb->number;
            // The timeout is in nanoseconds, so each round lasts up to one second. Once the device
            // is abandoned, a timeout of 0 merely asks whether the number has been passed.
            r = vkWaitSemaphores(device->device, &w, device->abandoned.load() ? 0 : 1000000000ull);
            if (r != VK_TIMEOUT)
                break;
            // `stop` was read before the wait, so a request arriving in the middle of a round
            // still gives the GPU one full round more.
            if (stop || device->abandoned.load()) {
                // The flag belongs to the device, which several queues can share; the exchange
                // lets only the thread that sets it log the line.
                if (!device->abandoned.exchange(true))
                    logLine("the GPU did not finish command buffer %llu; leaving the device to the driver",
                            static_cast<unsigned long long>(cb->number));
                gaveUp = true;
                break;
            }
            logLine("command buffer %llu has run for another second", static_cast<unsigned long long>(cb->number));
        }
        if (gaveUp) {
            cb->failure = Ref<NSError>(new NSError("MTLCommandBufferErrorDomain", MTLCommandBufferErrorTimeout,
                                                   "the GPU did not finish the command buffer"),
                                       true);
            // The release store comes after the failure was set, so a thread that reads this
            // status through status() also sees the error.
            cb->state.store(MTLCommandBufferStatusError, std::memory_order_release);
        } else if (r == VK_SUCCESS) {
            uint64_t stamps[2] = {};
            if (!device->timestamps) {
                // The GPU is this host: it began the buffer once it was submitted and the one before
                // was done, and ended it when the wait returned.
                cb->gpuEnd = CACurrentMediaTime();
                // The host clock stands in for the GPU's. With a submission finished at 10.0, the
                // previous buffer done at 10.4 and this wait back at 10.9, the buffer counts as
                // running from 10.4 to 10.9.
                cb->gpuStart = std::min(cb->gpuEnd, std::max(cb->kernelEnd, lastEnd));
            } else if (vkGetQueryPoolResults(device->device, cb->slot.queries, 0, 2, sizeof(stamps), stamps,
                                             sizeof(uint64_t), VK_QUERY_RESULT_64_BIT)
                       == VK_SUCCESS) {
                // Query results are raw ticks; hostSeconds turns them into seconds. The maximum
                // below keeps the end from falling before the start.
                cb->gpuStart = device->hostSeconds(stamps[0]);
                cb->gpuEnd = std::max(cb->gpuStart, device->hostSeconds(stamps[1]));
            }
            lastEnd = cb->gpuEnd;
            // A test's injected failure changes only the reported outcome: the GPU has run the
            // work and the times are real.
            if (cb->injectedFailure) {
                cb->failure = cb->injectedFailure;
                cb->state.store(MTLCommandBufferStatusError, std::memory_order_release);
            } else {
                cb->state.store(MTLCommandBufferStatusCompleted, std::memory_order_release);
            }
        } else {
            // Commit has already recorded an error for a failed submission, and that more precise
            // one is kept; a wait that failed gets its error here.
            if (!cb->failure)
                cb->failure =
                    Ref<NSError>(new NSError("MTLCommandBufferErrorDomain", MTLCommandBufferErrorDeviceRemoved,
                                             std::string("the GPU stopped: ") + vkResultName(r)),
                                 true);
            cb->state.store(MTLCommandBufferStatusError, std::memory_order_release);
        }
        // The status and times are final by now, so a handler can read them. The waiters are woken
        // only later, so waitUntilCompleted returns after the completed handlers have run.
        runHandlers(cb, cb->completedHandlers);
        {
            // Objects autoreleased while the kept resources go would otherwise pile up on this
            // thread.
            PoolScope pool;
            cb->releaseKept();
            // The set-ups submitted before this buffer have run too: what waited for them goes now.
            if (!gaveUp)
                device->destroyRunLeftovers();
        }
        // A slot the GPU may still run stays with the driver; the others go back to the queue once the
        // waiters have been told, which their reset would otherwise delay.
        const CommandSlot slot = gaveUp ? CommandSlot{} : cb->slot;
        // The slot is handed back below, so it is cleared here; otherwise the buffer's destructor
        // would give it back a second time.
        cb->slot = {};
        // The buffer's last reference may end the queue, and the queue the device, on this thread.
        const Ref<DeviceVk> keepDevice(device);
        // The buffer's waiters learn that it is done only once this thread holds nothing of it. A waiter
        // holds the buffer, so the last reference goes on the waiter's thread, and the queue's with it
        // when that is the last: the queue then ends there and joins this thread, instead of ending on
        // this thread and leaving it to be joined at the unload (which a process that ends by _exit,
        // as a forked child does, never reaches).
        const std::shared_ptr<CommandBufferVk::Progress> progress = cb->progress;
        // The buffer may be destroyed by this call and must not be touched after it. The progress
        // record is shared for that reason: it outlives the buffer long enough to be marked done.
        cb->release();
        {
            std::lock_guard<std::mutex> lock(progress->mutex);
            progress->done = true;
        }
        progress->wake.notify_all();
        // A queue ending on a waiter's thread joins this thread before it destroys the slots.
        giveSlot(slot);
    }
}

// Drops the references that encoders took with keep() on the resources their commands use. The
// list is swapped out first, so the second call, from the destructor, finds it empty and releases
// nothing twice.
void CommandBufferVk::releaseKept()
{
    std::vector<const NSObject*> list;
    list.swap(keepAlive);
    for (const NSObject* o : list)
        o->release();
}

// Attaches an encoder to its command buffer. One encoder may be open at a time, and none once the
// buffer is committed; a refusal is logged and returns false with nothing changed.
bool CommandBufferVk::beginEncoder(EncoderBase* encoder, MTLCommandEncoder* self, const char* what)
{
    if (state.load() != MTLCommandBufferStatusNotEnqueued) {
        logLine("cannot begin a %s encoder on a committed command buffer", what);
        return false;
    }
    if (openEncoder) {
        logLine("cannot begin a %s encoder while another encoder of the command buffer is open", what);
        return false;
    }
    openEncoder = encoder;
    // The open encoder's reference on its command buffer, given back by endEncoder. It lets the
    // encoder record even if the caller has let go of the buffer.
    retain();
    encoder->owner = this;
    encoder->self = self;
    // Work of earlier encoders in this buffer, and of buffers submitted before it to the same
    // Vulkan queue, is finished and visible to what this encoder records.
    fullBarrier(slot.cmd);
    return true;
}

// Detaches the encoder and gives back the reference beginEncoder took. A second call does nothing,
// so that the reference is released once.
void endEncoder(EncoderBase& base)
{
    if (base.ended)
        return;
    base.ended = true;
    base.owner->openEncoder = nullptr;
    // Comes last, because the owner may be destroyed by it; the pointer in `base.owner` is not to
    // be used afterwards.
    base.owner->release();
}

// Cleans up whatever commit and the completion thread did not take over. For a committed buffer
// the presents, the kept resources and the slot are gone by now; for one that was dropped
// uncommitted, they are given back here.
CommandBufferVk::~CommandBufferVk()
{
    for (auto& p : presents)
        p.first->release();
    releaseKept();
    if (slot.pool)
        queue->core->giveSlot(slot);
    // On an abandoned device the GPU may still be waiting on this semaphore, so it is left to the
    // driver.
    if (stall && !device->abandoned.load())
        vkDestroySemaphore(device->device, stall, nullptr);
}

// Returns true once the completion thread is done with the buffer, false when the time runs out
// first. It does not check for a commit, so on an uncommitted buffer it waits out the full time.
bool CommandBufferVk::waitDoneFor(double seconds)
{
    std::unique_lock<std::mutex> lock(progress->mutex);
    return progress->wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return progress->done; });
}

// Stops the completion thread, joins it or leaves it for joinAll, then destroys the Vulkan
// objects. This can run on an application thread or on the completion thread itself, when a
// handler or the loop drops the last reference.
QueueVk::~QueueVk()
{
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->stopping = true;
    }
    core->wake.notify_all();
    // The thread is taken under the registry's lock, which an unload's join takes to move it too.
    std::thread mine;
    {
        CompletionThreads& threads = completionThreads();
        std::lock_guard<std::mutex> lock(threads.mutex);
        // Not joinable if joinAll has taken the thread already, or if the queue failed before its
        // thread was started; both cases then skip the join.
        mine = std::move(thread);
        threads.live.erase(std::remove(threads.live.begin(), threads.live.end(), this), threads.live.end());
        // The last reference can go inside a completed handler, on the thread itself: the thread is
        // joined later.
        if (mine.joinable() && mine.get_id() == std::this_thread::get_id())
            threads.ended.push_back(std::move(mine));
    }
    // Joined with the registry's lock released, since the thread may need that lock itself to end
    // another queue.
    if (mine.joinable())
        mine.join();
    // Every committed buffer held the queue, so nothing is in flight now; unless work the GPU never
    // finished was given up on, which the driver may still hold.
    if (owner->abandoned.load())
        return;
    // After the join no thread uses the slots or waits on the timeline. When this runs on the
    // completion thread, that thread goes on with its own share of the core, and giveSlot destroys
    // the last slot.
    core->destroySlots();
    vkDestroySemaphore(owner->device, core->timeline, nullptr);
    core->timeline = VK_NULL_HANDLE;
}

// Ending the encoder here clears the buffer's pointer to it, which would otherwise dangle, and
// gives back the reference on the buffer.
BlitEncoderVk::~BlitEncoderVk()
{
    if (!base.ended) {
        logLine("a blit encoder was released without endEncoding");
        endEncoder(base);
    }
}

// The guard each blit method calls first. Recording after the end could write into a command
// buffer that is committed or gone, so the call is logged under the method's name and dropped.
bool BlitEncoderVk::usable(const char* what) const
{
    if (base.ended) {
        logLine("%s on an ended blit encoder", what);
        return false;
    }
    return true;
}

} // namespace jxo::mtl

using namespace jxo::mtl;

// ---------------------------------------------------------------------------------------------------

MTLCommandQueue* MTLDevice::newCommandQueue()
{
    auto* d = impl<DeviceVk>(this);
    auto* q = new QueueVk;
    q->owner = Ref<DeviceVk>(d);
    // Shared between the queue and its thread. The thread holds the core and not the queue;
    // otherwise the queue would keep itself alive and its destructor would not run.
    q->core = std::make_shared<QueueCore>();
    q->core->device = d;
    // One timeline semaphore serves every buffer of the queue: each commit signals the next higher
    // number, and a wait for a number ends as soon as the value is that high or higher.
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = 0;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
    if (vkCreateSemaphore(d->device, &info, nullptr, &q->core->timeline) != VK_SUCCESS) {
        logLine("cannot create a command queue's timeline");
        // Runs the destructor, which copes with a queue that has no thread and is not listed yet.
        q->release();
        return nullptr;
    }
    std::shared_ptr<QueueCore> core = q->core;
    CompletionThreads& threads = completionThreads();
    // Held across both steps, so joinAll sees the queue either with its thread or not at all.
    std::lock_guard<std::mutex> lock(threads.mutex);
    q->thread = std::thread([core] { core->run(); });
    threads.live.push_back(q);
    return q;
}

MTLDevice* MTLCommandQueue::device() const { return impl<const QueueVk>(this)->owner.get(); }
const std::string& MTLCommandQueue::label() const { return impl<const QueueVk>(this)->name; }
void MTLCommandQueue::setLabel(std::string_view label) { impl<QueueVk>(this)->name = label; }

// The buffer is open for recording as soon as it is returned. It returns null when no slot could
// be made.
MTLCommandBuffer* MTLCommandQueue::commandBuffer()
{
    auto* q = impl<QueueVk>(this);
    CommandSlot slot = q->core->takeSlot();
    if (!slot.pool) {
        logLine("cannot create a command buffer");
        return nullptr;
    }
    auto* cb = new CommandBufferVk;
    // Each buffer holds its queue, and the queue its device. A queue therefore cannot end while
    // one of its buffers is alive, and the plain device pointer below stays valid.
    cb->queue = Ref<QueueVk>(q);
    cb->device = q->owner.get();
    cb->slot = slot;
    VkCommandBufferBeginInfo b{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Each recording is submitted once; the slot's pool is reset before the slot is recorded
    // again.
    b.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(slot.cmd, &b);
    if (q->owner->timestamps) {
        // Vulkan wants a query reset before it is written, and outside a render pass, which holds
        // here at the very start of the buffer.
        vkCmdResetQueryPool(slot.cmd, slot.queries, 0, 2);
        vkCmdWriteTimestamp2(slot.cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, slot.queries, 0);
    }
    // The caller gets an object it does not own and must retain it to keep it past its pool.
    // Commit takes a reference of its own, so a committed buffer needs no such care.
    cb->autorelease();
    return cb;
}

MTLDevice* MTLCommandBuffer::device() const { return impl<const CommandBufferVk>(this)->device; }
MTLCommandQueue* MTLCommandBuffer::commandQueue() const { return impl<const CommandBufferVk>(this)->queue.get(); }
const std::string& MTLCommandBuffer::label() const { return impl<const CommandBufferVk>(this)->name; }
void MTLCommandBuffer::setLabel(std::string_view label) { impl<CommandBufferVk>(this)->name = label; }

void MTLCommandBuffer::addScheduledHandler(MTLCommandBufferHandler handler)
{
    auto* cb = impl<CommandBufferVk>(this);
    // After commit the completion thread reads the handler lists without a lock, so they must not
    // change from then on.
    if (cb->state.load() != MTLCommandBufferStatusNotEnqueued) {
        logLine("a scheduled handler added after commit is ignored");
        return;
    }
    cb->scheduledHandlers.push_back(std::move(handler));
}

void MTLCommandBuffer::addCompletedHandler(MTLCommandBufferHandler handler)
{
    auto* cb = impl<CommandBufferVk>(this);
    // Refused for the same reason as a late scheduled handler; such a handler is not called, even
    // if the buffer has already completed.
    if (cb->state.load() != MTLCommandBufferStatusNotEnqueued) {
        logLine("a completed handler added after commit is ignored");
        return;
    }
    cb->completedHandlers.push_back(std::move(handler));
}

// Ends the recording, submits it and hands the buffer to the queue's completion thread. Drawables
// are queued for presentation last. A failure in any step still passes through the completion
// thread, so that handlers run and waiters wake.
void MTLCommandBuffer::commit()
{
    auto* cb = impl<CommandBufferVk>(this);
    if (cb->state.load() != MTLCommandBufferStatusNotEnqueued) {
        logLine("a command buffer was committed twice");
        return;
    }
    if (cb->openEncoder) {
        logLine("a command buffer was committed with an encoder open; ending it");
        // Goes through the encoder's public call, so its own finishing step runs and `openEncoder`
        // is cleared before the recording is closed.
        cb->openEncoder->self->endEncoding();
    }
    const VkCommandBuffer cmd = cb->slot.cmd;
    if (cb->device->timestamps)
        vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, cb->slot.queries, 1);
    // An error from here skips the submission and is then reported in the same way as a failed
    // one.
    VkResult r = vkEndCommandBuffer(cmd);

    QueueCore& core = *cb->queue->core;
    cb->retain(); // the completion thread's reference
    {
        // Numbers, submissions and the completion thread's list keep one order.
        std::lock_guard<std::mutex> lock(core.mutex);
        // Timeline values must rise with each signal. If two threads commit at once, number 7 has
        // to reach the driver before number 8, which is why numbering and submitting share one
        // lock.
        cb->number = ++core.submitted;
        cb->kernelStart = CACurrentMediaTime();
        if (r == VK_SUCCESS) {
            VkCommandBufferSubmitInfo c{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
            c.commandBuffer = cmd;
            VkSemaphoreSubmitInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
            sig.semaphore = core.timeline;
            sig.value = cb->number;
            sig.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            VkSemaphoreSubmitInfo stall{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
            // Set only by the test hook: the buffer then does not start until this semaphore
            // reaches 1.
            stall.semaphore = cb->stall;
            stall.value = 1;
            stall.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            VkSubmitInfo2 s{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
            s.commandBufferInfoCount = 1;
            s.pCommandBufferInfos = &c;
            s.signalSemaphoreInfoCount = 1;
            s.pSignalSemaphoreInfos = &sig;
            if (cb->stall) {
                s.waitSemaphoreInfoCount = 1;
                s.pWaitSemaphoreInfos = &stall;
            }
            // The device's command queues submit to one Vulkan queue, which Vulkan lets only one
            // thread use at a time. This lock is taken inside the core's, and that order has to
            // stay.
            std::lock_guard<std::mutex> qlock(cb->device->queueMutex);
            r = vkQueueSubmit2(cb->device->queue, 1, &s, VK_NULL_HANDLE);
        }
        cb->kernelEnd = CACurrentMediaTime();
        if (r != VK_SUCCESS) {
            logLine("a command buffer could not be submitted (%s)", vkResultName(r));
            // The buffer is still listed for the completion thread, which reads this flag and does
            // not wait for a number that will not be signalled.
            cb->submitFailed = true;
            cb->failure = Ref<NSError>(new NSError("MTLCommandBufferErrorDomain",
                                                   r == VK_ERROR_DEVICE_LOST ? MTLCommandBufferErrorDeviceRemoved
                                                                             : MTLCommandBufferErrorInternal,
                                                   std::string("submission failed: ") + vkResultName(r)),
                                       true);
        }
        // Stored before the buffer is listed and under the same lock; otherwise the completion
        // thread could set Scheduled first and this store would turn it back.
        cb->state.store(MTLCommandBufferStatusCommitted, std::memory_order_release);
        core.committed.push_back(cb);
    }
    core.wake.notify_one();
    // In commit order, after the submission that draws them.
    std::vector<std::pair<CAMetalDrawable*, CFTimeInterval>> presents;
    // The list is emptied here, so the buffer's destructor does not release the drawables again.
    presents.swap(cb->presents);
    for (auto& [drawable, time] : presents) {
        queuePresent(drawable, cb, time);
        drawable->release();
    }
}

// Returns once the completion thread has taken up the buffer, which is before its scheduled
// handlers run. An uncommitted buffer would not get that far, so the call returns at once instead
// of blocking.
void MTLCommandBuffer::waitUntilScheduled()
{
    auto* cb = impl<CommandBufferVk>(this);
    if (cb->state.load() == MTLCommandBufferStatusNotEnqueued) {
        logLine("waitUntilScheduled on a command buffer that was not committed");
        return;
    }
    std::unique_lock<std::mutex> lock(cb->progress->mutex);
    cb->progress->wake.wait(lock, [&] { return cb->progress->scheduled; });
}

// Returns after the completed handlers have run and the completion thread has released the buffer,
// whether the work succeeded or failed. Since that thread also runs the handlers, a handler that
// waits here for its own buffer would wait for itself.
void MTLCommandBuffer::waitUntilCompleted()
{
    auto* cb = impl<CommandBufferVk>(this);
    if (cb->state.load() == MTLCommandBufferStatusNotEnqueued) {
        logLine("waitUntilCompleted on a command buffer that was not committed");
        return;
    }
    // Woken by the completion thread once it is done with the buffer, which the driver wakes when the
    // GPU passes it. Waiting on the driver's semaphore as well woke a second thread per completion and
    // then still waited (or spun) for the completion thread's few steps after it: on a busy host, where
    // the two threads compete for a core, that took longer than the one wake.
    std::unique_lock<std::mutex> lock(cb->progress->mutex);
    cb->progress->wake.wait(lock, [&] { return cb->progress->done; });
}

MTLCommandBufferStatus MTLCommandBuffer::status() const
{
    // Pairs with the release stores of the completion thread: a final status seen here means that
    // the error and the times written before it are visible too.
    return impl<const CommandBufferVk>(this)->state.load(std::memory_order_acquire);
}

// Null unless the buffer failed. This and the GPU times are plain fields written by the completion
// thread, so they are to be read once status() shows Completed or Error.
NSError* MTLCommandBuffer::error() const { return impl<const CommandBufferVk>(this)->failure.get(); }
CFTimeInterval MTLCommandBuffer::GPUStartTime() const { return impl<const CommandBufferVk>(this)->gpuStart; }
CFTimeInterval MTLCommandBuffer::GPUEndTime() const { return impl<const CommandBufferVk>(this)->gpuEnd; }
CFTimeInterval MTLCommandBuffer::kernelStartTime() const { return impl<const CommandBufferVk>(this)->kernelStart; }
CFTimeInterval MTLCommandBuffer::kernelEndTime() const { return impl<const CommandBufferVk>(this)->kernelEnd; }

MTLBlitCommandEncoder* MTLCommandBuffer::blitCommandEncoder()
{
    return openEncoder<BlitEncoderVk>(impl<CommandBufferVk>(this), "blit");
}

MTLDevice* MTLCommandEncoder::device() const { return encoderBase().owner->device; }
const std::string& MTLCommandEncoder::label() const { return encoderBase().name; }
void MTLCommandEncoder::setLabel(std::string_view label)
{
    encoderBase().name = label;
    if (jxo::mtl::commandRecordingOn())
        jxo::mtl::recordCommand("label " + std::string(label));
}

// The encoder's own finishing step comes first, while its reference still holds the command
// buffer; endEncoder then gives that reference up. A second call is logged and ignored.
void MTLCommandEncoder::endEncoding()
{
    EncoderBase& base = encoderBase();
    if (base.ended) {
        logLine("endEncoding on an encoder that has ended");
        return;
    }
    finishEncoding();
    endEncoder(base);
}

// ---------------------------------------------------------------------------------------------------
// Blits

namespace {

// A buffer-image copy of one aspect; false (logged) when the layout does not fit the format.
bool bufferImageRegion(const TextureVk* t, NSUInteger offset, NSUInteger bytesPerRow, NSUInteger level,
                       MTLOrigin origin, MTLSize size, MTLBlitOption options, NSUInteger bufferLength,
                       VkBufferImageCopy* out)
{
    // Checks the request and turns its byte-based layout into the one Vulkan takes, which counts
    // rows in texels. The same region serves both directions, buffer to texture and back. `out` is
    // written only on success.
    const FormatInfo& f = *t->format;
    uint32_t texelBytes = f.blockBytes;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    if (f.depthStencil) {
        if (options == MTLBlitOptionDepthFromDepthStencil) {
            aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
            // Vulkan copies one aspect at a time and lays each out tightly in the buffer: four
            // bytes a texel for depth here, one for stencil, not the combined size of the format.
            texelBytes = 4;
        } else if (options == MTLBlitOptionStencilFromDepthStencil) {
            aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
            texelBytes = 1;
        } else {
            logLine("a copy of a depth-stencil texture must name the depth or the stencil");
            return false;
        }
    } else if (options != MTLBlitOptionNone) {
        logLine("depth and stencil copy options apply to depth-stencil textures only");
        return false;
    }
    if (level >= t->levels) {
        logLine("a copy names level %lu of a texture of %lu", static_cast<unsigned long>(level),
                static_cast<unsigned long>(t->levels));
        return false;
    }
    // Each level halves the one before, rounded down but at least 1: level 3 of a 16x4 texture is
    // 2x1.
    const NSUInteger lw = std::max<NSUInteger>(1, t->texWidth >> level),
                     lh = std::max<NSUInteger>(1, t->texHeight >> level);
    const NSUInteger bw = f.blockWidth;
    // Compressed copies cover whole blocks, except where they reach the level's edge.
    auto aligned = [&](NSUInteger o, NSUInteger s, NSUInteger edge) {
        // With 4-wide blocks on a level 10 wide, origin 8 with width 2 passes because it ends at
        // the edge, while origin 4 with width 2 is refused.
        return o % bw == 0 && (s % bw == 0 || o + s == edge);
    };
    if (size.depth != 1 || origin.z != 0 || origin.x + size.width > lw || origin.y + size.height > lh
        || !aligned(origin.x, size.width, lw) || !aligned(origin.y, size.height, lh)) {
        logLine("a copy region (%lu,%lu %lux%lu) lies outside the %lux%lu level or off its blocks",
                static_cast<unsigned long>(origin.x), static_cast<unsigned long>(origin.y),
                static_cast<unsigned long>(size.width), static_cast<unsigned long>(size.height),
                static_cast<unsigned long>(lw), static_cast<unsigned long>(lh));
        return false;
    }
    // Partial blocks at the edge count as whole ones: 10 texels in 4-wide blocks make (10 + 3) / 4
    // = 3.
    const NSUInteger blocksWide = (size.width + bw - 1) / bw, blocksHigh = (size.height + bw - 1) / bw;
    // The pitch must be a whole number of texels or blocks and hold at least one row. For depth
    // and stencil Vulkan also wants the buffer offset to be a multiple of 4, even with one-byte
    // stencil texels.
    if (bytesPerRow % texelBytes != 0 || bytesPerRow < blocksWide * texelBytes || offset % texelBytes != 0
        || (aspect != VK_IMAGE_ASPECT_COLOR_BIT && offset % 4 != 0)) {
        logLine("a copy's row pitch %lu or offset %lu does not fit pixel format %lu",
                static_cast<unsigned long>(bytesPerRow), static_cast<unsigned long>(offset),
                static_cast<unsigned long>(f.metal));
        return false;
    }
    // An empty copy is dropped without a message. It must leave before the next check, where zero
    // rows minus one would wrap around in unsigned arithmetic.
    if (size.width == 0 || size.height == 0)
        return false;
    // The last row needs only its own blocks, not a full pitch: three rows of three 16-byte blocks
    // at a pitch of 64 take 2 * 64 + 48 = 176 bytes.
    if (offset + (blocksHigh - 1) * bytesPerRow + blocksWide * texelBytes > bufferLength) {
        logLine("a copy reaches past the end of its buffer");
        return false;
    }
    *out = {};
    out->bufferOffset = offset;
    // Vulkan wants texels here: a pitch of 64 bytes with 16-byte, 4-wide blocks is 64 / 16 * 4 =
    // 16.
    out->bufferRowLength = uint32_t(bytesPerRow / texelBytes * bw);
    // Zero means that rows follow one another as the copied height says. One slice is copied, so
    // the callers ignore the bytes-per-image argument.
    out->bufferImageHeight = 0;
    out->imageSubresource = {aspect, uint32_t(level), 0, 1};
    out->imageOffset = {int32_t(origin.x), int32_t(origin.y), 0};
    out->imageExtent = {uint32_t(size.width), uint32_t(size.height), 1};
    return true;
}

} // namespace

void MTLBlitCommandEncoder::copyFromBuffer(MTLBuffer* source, NSUInteger sourceOffset, NSUInteger sourceBytesPerRow,
                                           NSUInteger, MTLSize sourceSize, MTLTexture* destination,
                                           NSUInteger destinationSlice, NSUInteger destinationLevel,
                                           MTLOrigin destinationOrigin, MTLBlitOption options)
{
    auto* e = impl<BlitEncoderVk>(this);
    // A missing buffer or texture makes the call do nothing, without a message.
    if (!e->usable("copyFromBuffer") || !source || !destination)
        return;
    auto* b = impl<BufferVk>(source);
    auto* t = impl<TextureVk>(destination);
    VkBufferImageCopy region;
    if (destinationSlice != 0
        || !bufferImageRegion(t, sourceOffset, sourceBytesPerRow, destinationLevel, destinationOrigin, sourceSize,
                              options, b->size, &region))
        return;
    vkCmdCopyBufferToImage(e->cmd(), b->buffer, t->vkImage(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    // The commands of a blit encoder take effect in order, so a later copy may read what this one
    // wrote; Vulkan gives no such promise without a barrier.
    fullBarrier(e->cmd());
    // The GPU uses both after this call has returned. The command buffer holds them until the
    // completion thread lets go of them.
    e->base.owner->keep(b);
    e->base.owner->keep(t);
}

void MTLBlitCommandEncoder::copyFromTexture(MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel,
                                            MTLOrigin sourceOrigin, MTLSize sourceSize, MTLBuffer* destination,
                                            NSUInteger destinationOffset, NSUInteger destinationBytesPerRow, NSUInteger,
                                            MTLBlitOption options)
{
    auto* e = impl<BlitEncoderVk>(this);
    if (!e->usable("copyFromTexture") || !source || !destination)
        return;
    auto* t = impl<TextureVk>(source);
    auto* b = impl<BufferVk>(destination);
    VkBufferImageCopy region;
    // Only slice 0 is handled. The buffer's size is the limit here too, although this time the
    // buffer is the one written.
    if (sourceSlice != 0
        || !bufferImageRegion(t, destinationOffset, destinationBytesPerRow, sourceLevel, sourceOrigin, sourceSize,
                              options, b->size, &region))
        return;
    vkCmdCopyImageToBuffer(e->cmd(), t->vkImage(), VK_IMAGE_LAYOUT_GENERAL, b->buffer, 1, &region);
    fullBarrier(e->cmd());
    e->base.owner->keep(b);
    e->base.owner->keep(t);
}

void MTLBlitCommandEncoder::copyFromTexture(MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel,
                                            MTLOrigin sourceOrigin, MTLSize sourceSize, MTLTexture* destination,
                                            NSUInteger destinationSlice, NSUInteger destinationLevel,
                                            MTLOrigin destinationOrigin)
{
    auto* e = impl<BlitEncoderVk>(this);
    if (!e->usable("copyFromTexture") || !source || !destination)
        return;
    auto* s = impl<TextureVk>(source);
    auto* d = impl<TextureVk>(destination);
    const FormatInfo& sf = *s->format;
    const FormatInfo& df = *d->format;
    // The formats need not be equal, only their block size and width: two four-byte colour formats
    // can be copied into each other, and the bytes are taken over unconverted.
    if (sourceSlice != 0 || destinationSlice != 0 || sf.blockBytes != df.blockBytes || sf.blockWidth != df.blockWidth
        || sf.depthStencil != df.depthStencil || sourceLevel >= s->levels || destinationLevel >= d->levels) {
        logLine("cannot copy pixel format %lu into pixel format %lu", static_cast<unsigned long>(sf.metal),
                static_cast<unsigned long>(df.metal));
        return;
    }
    // Used for both ends with the source's size, since a copy does not scale.
    auto inside = [](const TextureVk* t, NSUInteger level, MTLOrigin o, MTLSize sz) {
        const NSUInteger lw = std::max<NSUInteger>(1, t->texWidth >> level),
                         lh = std::max<NSUInteger>(1, t->texHeight >> level);
        return o.z == 0 && sz.depth == 1 && o.x + sz.width <= lw && o.y + sz.height <= lh;
    };
    if (!inside(s, sourceLevel, sourceOrigin, sourceSize)
        || !inside(d, destinationLevel, destinationOrigin, sourceSize)) {
        logLine("a texture copy region lies outside a texture");
        return;
    }
    if (sourceSize.width == 0 || sourceSize.height == 0)
        return;
    VkImageCopy region{};
    region.srcSubresource = {s->aspects(), uint32_t(sourceLevel), 0, 1};
    region.dstSubresource = {d->aspects(), uint32_t(destinationLevel), 0, 1};
    region.srcOffset = {int32_t(sourceOrigin.x), int32_t(sourceOrigin.y), 0};
    region.dstOffset = {int32_t(destinationOrigin.x), int32_t(destinationOrigin.y), 0};
    region.extent = {uint32_t(sourceSize.width), uint32_t(sourceSize.height), 1};
    vkCmdCopyImage(e->cmd(), s->vkImage(), VK_IMAGE_LAYOUT_GENERAL, d->vkImage(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    fullBarrier(e->cmd());
    e->base.owner->keep(s);
    e->base.owner->keep(d);
}

// Copies level by level through the region copy above, which also checks the encoder and the
// formats. Equal size and level count are checked here, so each level's full extent fits both
// textures.
void MTLBlitCommandEncoder::copyFromTexture(MTLTexture* source, MTLTexture* destination)
{
    if (!source || !destination)
        return;
    auto* s = impl<TextureVk>(source);
    auto* d = impl<TextureVk>(destination);
    if (s->texWidth != d->texWidth || s->texHeight != d->texHeight || s->levels != d->levels) {
        logLine("a whole-texture copy needs textures of one size and level count");
        return;
    }
    for (NSUInteger level = 0; level < s->levels; ++level) {
        const NSUInteger w = std::max<NSUInteger>(1, s->texWidth >> level),
                         h = std::max<NSUInteger>(1, s->texHeight >> level);
        copyFromTexture(source, 0, level, MTLOriginMake(0, 0, 0), MTLSizeMake(w, h, 1), destination, 0, level,
                        MTLOriginMake(0, 0, 0));
    }
}

void MTLBlitCommandEncoder::copyFromBuffer(MTLBuffer* source, NSUInteger sourceOffset, MTLBuffer* destination,
                                           NSUInteger destinationOffset, NSUInteger size)
{
    auto* e = impl<BlitEncoderVk>(this);
    // Vulkan does not accept a region of zero bytes, so an empty copy ends here.
    if (!e->usable("copyFromBuffer") || !source || !destination || size == 0)
        return;
    auto* s = impl<BufferVk>(source);
    auto* d = impl<BufferVk>(destination);
    if (sourceOffset + size > s->size || destinationOffset + size > d->size) {
        logLine("a buffer copy reaches past the end of a buffer");
        return;
    }
    const VkBufferCopy region{sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(e->cmd(), s->buffer, d->buffer, 1, &region);
    fullBarrier(e->cmd());
    e->base.owner->keep(s);
    e->base.owner->keep(d);
}

// Vulkan's fill works on whole, aligned 4-byte words, while this call takes any byte range, so the
// range is split into a head, a middle and a tail.
void MTLBlitCommandEncoder::fillBuffer(MTLBuffer* buffer, NSRange range, uint8_t value)
{
    auto* e = impl<BlitEncoderVk>(this);
    if (!e->usable("fillBuffer") || !buffer || range.length == 0)
        return;
    auto* b = impl<BufferVk>(buffer);
    if (range.location + range.length > b->size) {
        logLine("a fill reaches past the end of its buffer");
        return;
    }
    const VkCommandBuffer cmd = e->cmd();
    // The 4-byte-aligned middle by fill, the ends (up to 3 bytes each) by copies from the device's
    // byte pattern.
    const NSUInteger start = range.location, end = range.location + range.length;
    // Bytes 5 to 15 give a middle of 8 to 12, a head of three bytes and a tail of three. For bytes
    // 5 to 7 both bounds become 7: the head is two bytes, and middle and tail are empty.
    const NSUInteger midStart = std::min(end, (start + 3) & ~NSUInteger(3));
    const NSUInteger midEnd = std::max(midStart, end & ~NSUInteger(3));
    VkBufferCopy ends[2];
    uint32_t n = 0;
    // The pattern buffer is indexed by value, four bytes each: value 200 is read from offset 800.
    // An end is at most three bytes, so the read stays within that value's four.
    if (midStart > start)
        ends[n++] = {VkDeviceSize(value) * 4, start, midStart - start};
    if (end > midEnd)
        ends[n++] = {VkDeviceSize(value) * 4, midEnd, end - midEnd};
    // The multiplication repeats the byte in all four places of the word: 0xAB becomes 0xABABABAB.
    if (midEnd > midStart)
        vkCmdFillBuffer(cmd, b->buffer, midStart, midEnd - midStart, uint32_t(value) * 0x01010101u);
    // Head, middle and tail do not overlap, so the fill and the copies need no barrier between
    // them. The one below covers them together.
    if (n)
        vkCmdCopyBuffer(cmd, b->owner->patternBuffer, b->buffer, n, ends);
    fullBarrier(cmd);
    e->base.owner->keep(b);
}

// Fills each level by scaling down the one above it, so level 0 must hold its contents before this
// is called. A texture with a single level gets no commands.
void MTLBlitCommandEncoder::generateMipmapsForTexture(MTLTexture* texture)
{
    auto* e = impl<BlitEncoderVk>(this);
    if (!e->usable("generateMipmapsForTexture") || !texture)
        return;
    auto* t = impl<TextureVk>(texture);
    DeviceVk* d = t->owner.get();
    VkFormatProperties p{};
    vkGetPhysicalDeviceFormatProperties(d->physical, t->format->vk, &p);
    // Each level is written by one blit and read by the next, so the format must support both
    // sides. Depth-stencil and block-compressed formats are turned away as well.
    const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
    if (t->format->depthStencil || t->format->blockWidth != 1 || (p.optimalTilingFeatures & need) != need) {
        logLine("mipmaps cannot be generated for pixel format %lu", static_cast<unsigned long>(t->format->metal));
        return;
    }
    // Linear filtering averages neighbouring texels, which Vulkan does not allow for integer
    // formats and which not every other format supports; nearest picks one texel instead.
    const VkFilter filter =
        (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) && !t->format->integer
            ? VK_FILTER_LINEAR
            : VK_FILTER_NEAREST;
    const VkCommandBuffer cmd = e->cmd();
    // A 5x3 texture goes from 5x3 to 2x1 to 1x1, each side staying at least 1.
    for (NSUInteger level = 1; level < t->levels; ++level) {
        const int32_t sw = int32_t(std::max<NSUInteger>(1, t->texWidth >> (level - 1)));
        const int32_t sh = int32_t(std::max<NSUInteger>(1, t->texHeight >> (level - 1)));
        const int32_t dw = int32_t(std::max<NSUInteger>(1, t->texWidth >> level));
        const int32_t dh = int32_t(std::max<NSUInteger>(1, t->texHeight >> level));
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, uint32_t(level - 1), 0, 1};
        blit.srcOffsets[1] = {sw, sh, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, uint32_t(level), 0, 1};
        blit.dstOffsets[1] = {dw, dh, 1};
        vkCmdBlitImage(cmd, t->vkImage(), VK_IMAGE_LAYOUT_GENERAL, t->vkImage(), VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                       filter);
        // The next round reads the level just written, so the barrier belongs inside the loop.
        fullBarrier(cmd);
    }
    e->base.owner->keep(t);
}

void jxo::mtl::failCommandBufferForTest(MTLCommandBuffer* commandBuffer, MTLCommandBufferError code,
                                        std::string description)
{
    auto* cb = impl<CommandBufferVk>(commandBuffer);
    // To be set before commit, since the completion thread reads it without a lock. It shows only
    // when the GPU work itself succeeds; a real error takes precedence.
    cb->injectedFailure = Ref<NSError>(new NSError("MTLCommandBufferErrorDomain", code, std::move(description)), true);
}

void jxo::mtl::stallCommandBufferForTest(MTLCommandBuffer* commandBuffer)
{
    auto* cb = impl<CommandBufferVk>(commandBuffer);
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
    // A second call keeps the semaphore already there. If none can be created, the buffer simply
    // runs unstalled. Commit reads the field, so the call has to come before it.
    if (!cb->stall && vkCreateSemaphore(cb->device->device, &info, nullptr, &cb->stall) != VK_SUCCESS)
        cb->stall = VK_NULL_HANDLE;
}

void jxo::mtl::releaseStalledCommandBufferForTest(MTLCommandBuffer* commandBuffer)
{
    auto* cb = impl<CommandBufferVk>(commandBuffer);
    if (!cb->stall)
        return;
    VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    signal.semaphore = cb->stall;
    // The value commit made the submission wait for. The host can signal it because the semaphore
    // is a timeline one.
    signal.value = 1;
    vkSignalSemaphore(cb->device->device, &signal);
}

// Does at once what an unload would do. A queue still alive afterwards has no completion thread
// any more.
void jxo::mtl::joinCompletionThreadsForTest() { completionThreads().joinAll(); }
// Counts the threads that ended their own queue and that nobody has joined yet; joinAll brings it
// back to zero.
size_t jxo::mtl::parkedCompletionThreadsForTest()
{
    CompletionThreads& threads = completionThreads();
    std::lock_guard<std::mutex> lock(threads.mutex);
    return threads.ended.size();
}
