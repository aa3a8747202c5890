// The main thread's task queue: other threads hand work to the process's main thread and wait for it,
// and the main thread runs what is queued in slices (the run loop of the host's window system).
#pragma once

#include <chrono>
#include <functional>

namespace jxo::platform {

// True on the process's main thread (the thread that entered main).
bool isMainThread();

// Runs `task` on the main thread and returns when it has run. On the main thread it runs at once;
// elsewhere it is queued and the caller waits until a run-loop slice has run it. An exception of the
// task is re-raised in the caller.
void dispatchSyncToMainThread(const std::function<void()>& task);

// Queues `task` for the main thread without waiting.
void dispatchAsyncToMainThread(std::function<void()> task);

// One slice of the main thread's queue: runs the tasks queued at the time of the call (only the first
// when `returnAfterOne`), waiting up to `timeout` for one to arrive when none is queued. Returns the
// number of tasks run. Must be called on the main thread.
unsigned runMainThreadSlice(std::chrono::nanoseconds timeout, bool returnAfterOne);

} // namespace jxo::platform
