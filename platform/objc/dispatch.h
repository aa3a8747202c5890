// The reference-counting and autorelease-pool calls, and the main-queue calls that the bridge library
// makes, over the main thread's task queue. A pool is per thread: popping it releases every object
// autoreleased since its push; objects autoreleased with no pool open go to the thread's outermost
// pool, drained when the thread ends.
#pragma once

struct objc_object;

extern "C" {
struct jxo_dispatch_queue;
using dispatch_queue_t = jxo_dispatch_queue*;
using dispatch_function_t = void (*)(void* context);

// Objects without a class (isa null) are native objects of a platform library (the Metal stand-in):
// they are counted in place and deleted through their virtual destructor at zero; objects with a
// class get the retain and release messages.
__attribute__((visibility("default"))) objc_object* objc_retain(objc_object* object);
__attribute__((visibility("default"))) void objc_release(objc_object* object);
__attribute__((visibility("default"))) objc_object* objc_autorelease(objc_object* object);
__attribute__((visibility("default"))) void* objc_autoreleasePoolPush(void);
__attribute__((visibility("default"))) void objc_autoreleasePoolPop(void* pool);
// The one queue: the process's main thread.
__attribute__((visibility("default"))) dispatch_queue_t dispatch_get_main_queue(void);
// Runs work(context) on the queue's thread and returns after it ran; on that thread it runs at once.
__attribute__((visibility("default"))) void dispatch_sync_f(dispatch_queue_t queue, void* context,
                                                            dispatch_function_t work);
}
