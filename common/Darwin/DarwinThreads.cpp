// Thread primitives over POSIX threads, semaphores and clocks.
#include "common/Threading.h"

#include "common/Assertions.h"
#include "common/HostSys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace
{

	constexpr const char* kThreadsSource = "common/Darwin/DarwinThreads";

	// Failures of semaphore calls are printed and otherwise treated as if the call had done its work.
	void ReportSemaphoreError(int err)
	{
		std::fprintf(stderr, "mach error: %s", std::strerror(err));
	}

} // namespace

namespace Threading
{

	ThreadHandle::ThreadHandle() = default;

	ThreadHandle::ThreadHandle(const ThreadHandle& handle)
		: m_native_handle(handle.m_native_handle)
	{
	}

	ThreadHandle::ThreadHandle(ThreadHandle&& handle)
		: m_native_handle(handle.m_native_handle)
	{
		handle.m_native_handle = nullptr;
	}

	ThreadHandle::~ThreadHandle() = default;

	ThreadHandle& ThreadHandle::operator=(const ThreadHandle& handle)
	{
		m_native_handle = handle.m_native_handle;
		return *this;
	}

	ThreadHandle& ThreadHandle::operator=(ThreadHandle&& handle)
	{
		m_native_handle = handle.m_native_handle;
		handle.m_native_handle = nullptr;
		return *this;
	}

	ThreadHandle ThreadHandle::GetForCallingThread()
	{
		static_assert(sizeof(pthread_t) <= sizeof(void*));
		ThreadHandle ret;
		ret.m_native_handle = reinterpret_cast<void*>(::pthread_self());
		return ret;
	}

	u64 ThreadHandle::GetCPUTime() const
	{
		if (!m_native_handle)
			return 0;
		clockid_t clock;
		struct timespec ts;
		if (::pthread_getcpuclockid(reinterpret_cast<pthread_t>(m_native_handle), &clock) != 0 ||
			::clock_gettime(clock, &ts) != 0)
			return 0;
		return static_cast<u64>(ts.tv_sec) * 1000000u + static_cast<u64>(ts.tv_nsec) / 1000u;
	}

	bool ThreadHandle::SetAffinity(u64) const
	{
		return false;
	}

	u64 GetThreadTicksPerSecond()
	{
		return 1000000;
	}

	Thread::Thread() = default;

	Thread::~Thread()
	{
		if (m_native_handle)
			pxOnAssertFail(
				kThreadsSource, 213, "Threading::Thread::~Thread()", "Thread should be detached or joined at destruction");
	}

	void* Thread::ThreadProc(void* param)
	{
		std::unique_ptr<EntryPoint> entry(static_cast<EntryPoint*>(param));
		(*entry)();
		return nullptr;
	}

	bool Thread::Start(EntryPoint func)
	{
		if (m_native_handle)
			pxOnAssertFail(
				kThreadsSource, 231, "bool Threading::Thread::Start(EntryPoint)", "Can't start an already-started thread");

		auto entry = std::make_unique<EntryPoint>(std::move(func));

		pthread_attr_t attrs;
		pthread_attr_t* attrs_ptr = nullptr;
		if (m_stack_size != 0)
		{
			if (::pthread_attr_init(&attrs) == 0)
			{
				if (::pthread_attr_setstacksize(&attrs, m_stack_size) == 0)
					attrs_ptr = &attrs;
				else
					::pthread_attr_destroy(&attrs);
			}
		}

		pthread_t handle;
		const int res = ::pthread_create(&handle, attrs_ptr, &Thread::ThreadProc, entry.get());
		if (attrs_ptr)
			::pthread_attr_destroy(attrs_ptr);
		if (res != 0)
			return false;

		// The new thread owns the function from here on.
		entry.release();
		m_native_handle = reinterpret_cast<void*>(handle);
		return true;
	}

	void Thread::Join()
	{
		if (!m_native_handle)
			pxOnAssertFail(kThreadsSource, 266, "void Threading::Thread::Join()", "Can't join without a thread");
		if (::pthread_join(reinterpret_cast<pthread_t>(m_native_handle), nullptr) != 0)
			pxOnAssertFail(kThreadsSource, 270, "void Threading::Thread::Join()", "pthread_join() for thread join failed");
		m_native_handle = nullptr;
	}

	KernelSemaphore::KernelSemaphore()
	{
		if (::sem_init(&m_sema, 0, 0) != 0)
			ReportSemaphoreError(errno);
	}

	KernelSemaphore::~KernelSemaphore()
	{
		if (::sem_destroy(&m_sema) != 0)
			ReportSemaphoreError(errno);
	}

	void KernelSemaphore::Post()
	{
		if (::sem_post(&m_sema) != 0)
			ReportSemaphoreError(errno);
	}

	void KernelSemaphore::Wait()
	{
		// The main program signals its threads (SIGUSR1); an interrupted wait is resumed, never taken for
		// a post.
		while (::sem_wait(&m_sema) != 0)
		{
			if (errno != EINTR)
			{
				ReportSemaphoreError(errno);
				return;
			}
		}
	}

	void SetNameOfCurrentThread(const char* name)
	{
		// The kernel keeps 15 bytes and refuses longer names outright.
		char truncated[16];
		std::strncpy(truncated, name, sizeof(truncated) - 1);
		truncated[sizeof(truncated) - 1] = '\0';
		::pthread_setname_np(::pthread_self(), truncated);
	}

	void Sleep(int ms)
	{
		::usleep(static_cast<useconds_t>(ms) * 1000u);
	}

	void SleepUntil(u64 deadline)
	{
		const u64 now = GetCPUTicks();
		if (deadline <= now)
			return;

		// Ticks to nanoseconds with the counter's timebase: ticks * 1e9 / frequency.
		const unsigned __int128 ticks = deadline - now;
		const unsigned __int128 product = ticks * 1000000000u;
		const u64 divisor = GetTickFrequency();
		if (product < divisor)
			return;
		const u64 ns = static_cast<u64>(product / divisor);

		struct timespec ts;
		ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
		ts.tv_nsec = static_cast<long>(ns % 1000000000u);
		::nanosleep(&ts, nullptr);
	}

} // namespace Threading
