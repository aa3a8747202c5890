// The CoreFoundation run-loop call the game process makes, over the main thread's task queue.
#pragma once

#include <cstdint>

using CFStringRef = const void*;
using CFTimeInterval = double;
using Boolean = unsigned char;

enum : std::int32_t {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

extern "C" {
__attribute__((visibility("default"))) extern const CFStringRef kCFRunLoopDefaultMode;
// One slice of the main thread's task queue: runs what is queued (only one task when
// `returnAfterSourceHandled`), waiting up to `seconds` for work when nothing is queued. Off the main
// thread there is no run loop to run and it returns kCFRunLoopRunFinished.
__attribute__((visibility("default"))) std::int32_t CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                                                       Boolean returnAfterSourceHandled);
}
