// The autorelease-pool and main-queue calls that the bridge library makes, over the main thread's
// task queue. Nothing here autoreleases, so a pool is only a nesting mark.
#pragma once

extern "C" {
struct jxo_dispatch_queue;
using dispatch_queue_t = jxo_dispatch_queue*;
using dispatch_function_t = void (*)(void* context);

__attribute__((visibility("default"))) void* objc_autoreleasePoolPush(void);
__attribute__((visibility("default"))) void objc_autoreleasePoolPop(void* pool);
// The one queue: the process's main thread.
__attribute__((visibility("default"))) dispatch_queue_t dispatch_get_main_queue(void);
// Runs work(context) on the queue's thread and returns after it ran; on that thread it runs at once.
__attribute__((visibility("default"))) void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
}
