#include "dispatch.h"

#include "objc_runtime.h"
#include "platform/main_thread_queue.h"

#include <vector>

namespace {

struct jxo_dispatch_queue_impl {
    int unused;
};
jxo_dispatch_queue_impl s_main_queue;
// The thread's autoreleased objects in order; a pool is the index at which it was pushed (plus one, so
// no pool is null). Whatever is left when the thread ends is released then.
struct PoolStack {
    std::vector<objc_object*> objects;
    void drainTo(std::size_t mark)
    {
        // Releasing can autorelease more objects, so take them one at a time from the end.
        while (objects.size() > mark) {
            objc_object* o = objects.back();
            objects.pop_back();
            objc_release(o);
        }
    }
    ~PoolStack() { drainTo(0); }
};
thread_local PoolStack s_pool;

} // namespace

extern "C" {

objc_object* objc_retain(objc_object* object)
{
    if (!object)
        return nullptr;
    if (!object->isa) {
        object->retainCount.fetch_add(1, std::memory_order_relaxed);
        return object;
    }
    return jxo::platform::objc::send<objc_object*>(object, "retain");
}

void objc_release(objc_object* object)
{
    if (!object)
        return;
    if (!object->isa) {
        if (object->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete object;
        return;
    }
    jxo::platform::objc::send<void>(object, "release");
}

objc_object* objc_autorelease(objc_object* object)
{
    if (object)
        s_pool.objects.push_back(object);
    return object;
}

void* objc_autoreleasePoolPush(void) { return reinterpret_cast<void*>(s_pool.objects.size() + 1); }

void objc_autoreleasePoolPop(void* pool)
{
    const auto mark = reinterpret_cast<std::size_t>(pool);
    if (mark == 0)
        return;
    s_pool.drainTo(mark - 1);
}

dispatch_queue_t dispatch_get_main_queue(void) { return reinterpret_cast<dispatch_queue_t>(&s_main_queue); }

void dispatch_sync_f(dispatch_queue_t, void* context, dispatch_function_t work)
{
    jxo::platform::dispatchSyncToMainThread([&] { work(context); });
}
}
