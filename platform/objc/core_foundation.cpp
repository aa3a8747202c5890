/*
 * Maps a run-loop call onto one timed slice of the main thread's queue, ignoring the mode.
 */
#include "core_foundation.h"

#include "platform/main_thread_queue.h"

#include <chrono>

extern "C" {

const CFStringRef kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

std::int32_t CFRunLoopRunInMode(CFStringRef, CFTimeInterval seconds, Boolean returnAfterSourceHandled)
{
    if (!jxo::platform::isMainThread())
        return kCFRunLoopRunFinished;
    const auto timeout =
        seconds > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds))
                    : std::chrono::nanoseconds(0);
    const unsigned ran = jxo::platform::runMainThreadSlice(timeout, returnAfterSourceHandled != 0);
    // Work done is reported only when the caller asked to return after one task; otherwise the
    // result is kCFRunLoopRunTimedOut even if tasks ran.
    return ran > 0 && returnAfterSourceHandled ? kCFRunLoopRunHandledSource : kCFRunLoopRunTimedOut;
}
}
