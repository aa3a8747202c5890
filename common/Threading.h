// The library's thread primitives: thread handles with CPU time, a joinable thread object, a counting
// kernel semaphore, thread names, sleeping and the processor's spin pause.
#pragma once

#include "Types.h"

#include <functional>
#include <pthread.h>
#include <semaphore.h>

namespace Threading {

// A plain value naming a thread; copying or destroying it does nothing to the thread.
class ThreadHandle {
public:
    ThreadHandle();
    ThreadHandle(const ThreadHandle& handle);
    ThreadHandle(ThreadHandle&& handle);
    ~ThreadHandle();

    ThreadHandle& operator=(const ThreadHandle& handle);
    ThreadHandle& operator=(ThreadHandle&& handle);

    static ThreadHandle GetForCallingThread();

    explicit operator bool() const { return m_native_handle != nullptr; }
    bool operator==(const ThreadHandle& handle) const { return m_native_handle == handle.m_native_handle; }

    // User plus system time of the thread, in microseconds; 0 when it cannot be read.
    u64 GetCPUTime() const;

protected:
    void* m_native_handle = nullptr;
};

// Runs a function on a new thread; must be joined before it is destroyed.
class Thread : public ThreadHandle {
public:
    using EntryPoint = std::function<void()>;

    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    u32 GetStackSize() const { return m_stack_size; }
    void SetStackSize(u32 size) { m_stack_size = size; }

    bool Start(EntryPoint func);
    void Join();

private:
    static void* ThreadProc(void* param);

    u32 m_stack_size = 0;
};

// Counting semaphore, first in first out. A wait is not ended by a signal delivered to the waiter.
class KernelSemaphore {
public:
    KernelSemaphore();
    ~KernelSemaphore();
    KernelSemaphore(const KernelSemaphore&) = delete;
    KernelSemaphore& operator=(const KernelSemaphore&) = delete;

    void Post();
    void Wait();

private:
    sem_t m_sema;
};

// The unit of ThreadHandle::GetCPUTime.
u64 GetThreadTicksPerSecond();

// Names the calling thread; longer names are cut to what the system keeps (15 bytes).
void SetNameOfCurrentThread(const char* name);

void Sleep(int ms);
// Sleeps until the tick counter (GetCPUTicks) reaches `deadline`.
void SleepUntil(u64 deadline);

// One processor spin pause.
inline void SpinWait()
{
    __builtin_ia32_pause();
}

} // namespace Threading
