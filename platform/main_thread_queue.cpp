/*
 * Other threads append tasks to one mutex-guarded queue, and the main thread takes them out in
 * slices and runs them in order of arrival. A synchronous dispatch shares a Completion with its
 * task and sleeps on it until a slice has run the task and stored its exception, if any.
 */
#include "main_thread_queue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace jxo::platform {
namespace {

struct Task {
    std::function<void()> body;
    // Set for synchronous dispatches: the dispatcher waits on it.
    std::shared_ptr<struct Completion> completion;
};

struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Task> tasks;
};

Queue& queue()
{
    static Queue* q = new Queue; // lives until exit: threads may still dispatch during teardown
    return *q;
}

void runTask(Task& task)
{
    std::exception_ptr failure;
    try {
        task.body();
    } catch (...) {
        // Caught here so that a throwing task does not stop the rest of its batch; without a
        // completion the exception goes no further.
        failure = std::current_exception();
    }
    if (task.completion) {
        std::lock_guard<std::mutex> lock(task.completion->mutex);
        task.completion->failure = failure;
        task.completion->finished = true;
        task.completion->done.notify_all();
    }
}

} // namespace

// On Linux the first thread's id equals the process id.
bool isMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

void dispatchSyncToMainThread(const std::function<void()>& task)
{
    // Queued from here, the task would deadlock: the main thread would sleep waiting for a slice
    // it has to run itself.
    if (isMainThread()) {
        task();
        return;
    }
    auto completion = std::make_shared<Completion>();
    {
        Queue& q = queue();
        std::lock_guard<std::mutex> lock(q.mutex);
        q.tasks.push_back(Task{task, completion});
        q.arrived.notify_all();
    }
    std::unique_lock<std::mutex> lock(completion->mutex);
    completion->done.wait(lock, [&] { return completion->finished; });
    if (completion->failure)
        std::rethrow_exception(completion->failure);
}

void dispatchAsyncToMainThread(std::function<void()> task)
{
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.tasks.push_back(Task{std::move(task), nullptr});
    q.arrived.notify_all();
}

unsigned runMainThreadSlice(std::chrono::nanoseconds timeout, bool returnAfterOne)
{
    Queue& q = queue();
    std::deque<Task> batch;
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        // A zero timeout only polls; the predicate keeps a spurious wake-up from ending the wait
        // early.
        if (q.tasks.empty() && timeout.count() > 0)
            q.arrived.wait_for(lock, timeout, [&] { return !q.tasks.empty(); });
        if (returnAfterOne) {
            if (!q.tasks.empty()) {
                batch.push_back(std::move(q.tasks.front()));
                q.tasks.pop_front();
            }
        } else {
            batch.swap(q.tasks);
        }
    }
    // Run with the queue unlocked, so a task may dispatch more; those wait for a later slice.
    for (Task& task : batch)
        runTask(task);
    return static_cast<unsigned>(batch.size());
}

} // namespace jxo::platform
