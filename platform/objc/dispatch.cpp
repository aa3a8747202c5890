#include "dispatch.h"

#include "platform/main_thread_queue.h"

namespace {

struct jxo_dispatch_queue_impl {
    int unused;
};
jxo_dispatch_queue_impl s_main_queue;
thread_local long s_pool_depth = 0;

} // namespace

extern "C" {

void* objc_autoreleasePoolPush(void)
{
    return reinterpret_cast<void*>(++s_pool_depth);
}

void objc_autoreleasePoolPop(void* pool)
{
    s_pool_depth = reinterpret_cast<long>(pool) - 1;
}

dispatch_queue_t dispatch_get_main_queue(void)
{
    return reinterpret_cast<dispatch_queue_t>(&s_main_queue);
}

void dispatch_sync_f(dispatch_queue_t, void* context, dispatch_function_t work)
{
    jxo::platform::dispatchSyncToMainThread([&] { work(context); });
}
}
