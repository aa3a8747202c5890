/*
 * Runs queued draws either at once on the calling thread or on a set of workers that each own
 * interleaved bands of rows. In both cases the producer's thread sets the draw up first, and only
 * then is it drawn or pushed to the workers whose bands it touches. Workers share one scanline
 * object but have a rasteriser each. Sync waits for their queues and then rethrows the first
 * exception kept from a worker, so errors and pixel counts are to be collected after it. The
 * single form can also time its draws.
 */
#include "GSRasterizer.h"
#include "GSJobQueue.inl"

#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/GS/GSVMQueries.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>

namespace isa_native
{
	namespace
	{
		struct Timing
		{
			u64 draws = 0;
			u64 ticks = 0;
			u64 pixels = 0;
		};
		Timing s_timing;

		// Prints running totals, not the figures since the last print. A zero tick frequency gives
		// 0 ns instead of a division by zero.
		void PrintTiming()
		{
			const u64 freq = GetTickFrequency();
			// 128-bit intermediate: the product passes 2^64 after a few seconds of drawing.
			const u64 ns = freq ? static_cast<u64>(static_cast<unsigned __int128>(s_timing.ticks) * 1000000000u / freq) : 0;
			std::fprintf(stderr, "[wexlo-sw] timing draws=%llu pixels=%llu ns=%llu (%s)\n",
				static_cast<unsigned long long>(s_timing.draws), static_cast<unsigned long long>(s_timing.pixels),
				static_cast<unsigned long long>(ns), "static");
		}
	} // namespace

	bool JxoSwTimingEnabled()
	{
		// The static initialiser runs once, so the exit handler is registered at most once and
		// later changes to the environment have no effect. Only the first character is tested: "1"
		// and "10" both enable timing, an unset or empty variable does not.
		static const bool on = []
		{
			const char* v = std::getenv("JXO_WEXLO_GS_SW_TIMING");
			const bool enabled = v && v[0] == '1';
			if (enabled)
				std::atexit(&PrintTiming);
			return enabled;
		}();
		return on;
	}

	// Single rasteriser.

	GSSingleRasterizer::GSSingleRasterizer()
		: m_ds(new GSDrawScanline())
		, m_r(std::make_unique<GSRasterizer>(m_ds.get(), 0, 1, true))
	{
	}

	GSSingleRasterizer::~GSSingleRasterizer()
	{
		// The rasteriser holds a raw pointer to the scanline object, so it goes first.
		m_r.reset();
		m_ds.reset();
	}

	void* GSSingleRasterizer::operator new(size_t size)
	{
		// The class is aligned to 32 bytes, which the block must honour. Memory from here has to
		// go back through _aligned_free, hence the matching operator delete.
		void* p = _aligned_malloc(size, 32);
		if (!p)
			throw std::bad_alloc();
		return p;
	}

	void GSSingleRasterizer::operator delete(void* p)
	{
		_aligned_free(p);
	}

	void GSSingleRasterizer::Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data)
	{
		Draw(*data);
	}

	void GSSingleRasterizer::Draw(GSRasterizerData& data)
	{
		const bool timing = JxoSwTimingEnabled();
		const u64 start = timing ? GetCPUTicks() : 0;
		GSDrawScanline::SetupDraw(data);
		m_r->Draw(data);
		if (timing)
		{
			const u64 end = GetCPUTicks();
			s_timing.draws++;
			s_timing.ticks += end - start;
			s_timing.pixels += static_cast<u64>(static_cast<s64>(static_cast<s32>(data.pixelCount)));
			// Totals are printed after draws 4096, 8192 and so on, besides the print at exit.
			if (s_timing.draws % 4096 == 0)
				PrintTiming();
		}
	}

	int GSSingleRasterizer::GetPixels(bool reset)
	{
		return m_r->GetPixels(reset);
	}

	void GSSingleRasterizer::PrintStats()
	{
		m_ds->PrintStats();
	}

	// Worker list.

	namespace
	{
		GSRasterizerList::DrawHook s_worker_draw_hook = nullptr;
	}

	void GSRasterizerList::SetWorkerDrawHookForTest(DrawHook hook)
	{
		s_worker_draw_hook = hook;
	}

	void* GSRasterizerList::operator new(size_t size)
	{
		void* p = _aligned_malloc(size, 32);
		if (!p)
			throw std::bad_alloc();
		return p;
	}

	void GSRasterizerList::operator delete(void* p)
	{
		_aligned_free(p);
	}

	std::unique_ptr<IRasterizer> GSRasterizerList::Create(int threads)
	{
		if (threads <= 0)
			return std::unique_ptr<IRasterizer>(new GSSingleRasterizer());
		// Each worker holds a ring of 65536 queued draws (1 MiB) and an 8-bit row-owner entry: the
		// 16-bit setting is capped at what those allow and a machine can run.
		if (threads > kMaxWorkers)
		{
			Console.Warning("GS-SW: %d rasteriser threads asked for, using %d", threads, kMaxWorkers);
			threads = kMaxWorkers;
		}
		// The constructor is private, so std::make_unique could not call it.
		return std::unique_ptr<IRasterizer>(new GSRasterizerList(threads));
	}

	GSRasterizerList::GSRasterizerList(int threads)
		: m_ds(new GSDrawScanline())
		, m_thread_height(GSRasterizer::BandShift())
	{
		const int rows = GSRasterizer::BandTableSize(m_thread_height, threads);
		m_scanline = static_cast<u8*>(_aligned_malloc(static_cast<size_t>(rows), 64));
		if (!m_scanline)
			throw std::bad_alloc();
		// Bands go round the workers in turn: with 4 workers, bands 0 to 5 belong to 0, 1, 2, 3,
		// 0, 1. Any run of `threads` neighbouring bands therefore has distinct owners, which Queue
		// relies on.
		for (int j = 0; j < rows; j++)
			m_scanline[j] = static_cast<u8>(j % threads);

		PerformanceMetrics::SetGSSWThreadCount(static_cast<u32>(threads));

		const std::vector<u32>& procs = GSGetVMQueries().software_renderer_processor_list();
		// Pinning is all or nothing: 4 workers with 3 listed processors leaves every worker
		// unpinned.
		const bool pin = EmuConfig.EnableThreadPinning && procs.size() >= static_cast<size_t>(threads);
		if (EmuConfig.EnableThreadPinning && !pin && Log::GetMaxLevel() >= LOGLEVEL_WARNING)
			Log::WriteFmtArgs(LOGLEVEL_WARNING, Color_StrongOrange,
				"Not pinning SW threads, we need {} processors, but only have {}", fmt::make_format_args(threads, procs.size()));

		for (int i = 0; i < threads; i++)
		{
			m_r.push_back(std::make_unique<GSRasterizer>(m_ds.get(), i, threads));
			// The worker's function keeps this raw pointer. It stays valid when m_r grows, because
			// the vector moves the owning pointers and not the rasterisers.
			GSRasterizer* r = m_r.back().get();
			// A mask with one bit set, so processor 3 gives 0x8; 0 tells OnWorkerStartup not to
			// pin.
			const u64 affinity = pin ? (1ull << procs[static_cast<size_t>(i)]) : 0;
			m_workers.push_back(std::make_unique<Queue_t>([this, i, affinity]() { OnWorkerStartup(i, affinity); },
				[this, i, r](GSRingHeap::SharedPtr<GSRasterizerData>& item) { DrawOnWorker(i, *r, *item); }, []() {}));
		}
		// Every worker has registered its thread before the list is used or destroyed, so the
		// performance metrics are written by one thread at a time.
		while (m_started.load(std::memory_order_acquire) < threads)
			std::this_thread::yield();
	}

	GSRasterizerList::~GSRasterizerList()
	{
		PerformanceMetrics::SetGSSWThreadCount(0);
		_aligned_free(m_scanline);
		// Workers go before the rasterisers and the scanline object, since their functions point
		// into both.
		while (!m_workers.empty())
			m_workers.pop_back();
		while (!m_r.empty())
			m_r.pop_back();
		m_ds.reset();
	}

	void GSRasterizerList::OnWorkerStartup(int index, u64 affinity)
	{
		char name[32];
		std::snprintf(name, sizeof(name), "GS-SW-%d", index);
		Threading::SetNameOfCurrentThread(name);
		const Threading::ThreadHandle handle = Threading::ThreadHandle::GetForCallingThread();
		if (affinity != 0)
		{
			if (Log::GetMaxLevel() >= LOGLEVEL_INFO)
				Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongGreen, "Pinning GS thread {} to CPU {} (0x{:x})",
					fmt::make_format_args(index, __builtin_ctzll(affinity), affinity));
			handle.SetAffinity(affinity);
		}
		PerformanceMetrics::SetGSSWThread(static_cast<u32>(index), handle);
		// The release pairs with the constructor's acquire load, so the registration above is
		// visible once the count reaches `threads`.
		m_started.fetch_add(1, std::memory_order_release);
	}

	// Returns normally even after a failed draw, so the worker can go on to its next item. Later
	// exceptions are dropped while one is still held.
	void GSRasterizerList::DrawOnWorker(int index, GSRasterizer& r, GSRasterizerData& data) noexcept
	{
		try
		{
			if (s_worker_draw_hook)
				s_worker_draw_hook(index);
			r.Draw(data);
		}
		catch (...)
		{
			std::lock_guard lock(m_error_mutex);
			if (!m_worker_error)
				m_worker_error = std::current_exception();
			m_has_worker_error.store(true, std::memory_order_release);
		}
	}

	void GSRasterizerList::RethrowWorkerError()
	{
		// The flag spares a Sync without errors the mutex.
		if (!m_has_worker_error.load(std::memory_order_acquire))
			return;
		std::exception_ptr error;
		{
			std::lock_guard lock(m_error_mutex);
			// Taking the pointer out and clearing the flag means an error is thrown once, and a
			// later failure can be recorded afresh.
			error = std::exchange(m_worker_error, nullptr);
			m_has_worker_error.store(false, std::memory_order_relaxed);
		}
		if (error)
			std::rethrow_exception(error);
	}

	void GSRasterizerList::Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data)
	{
		const GSVector4i r = data->bounds.rintersect(data->clipRect);
		GSDrawScanline::SetupDraw(*data);
		const int threads = static_cast<int>(m_workers.size());
		const int band = 1 << m_thread_height;
		const int first = r.top >> m_thread_height;
		// The bottom is rounded up to a whole band, and the range is capped at one band per worker
		// so that none gets the same draw twice. With 16-row bands, 4 workers and rows 20 to 100,
		// first is 1 and last is min(7, 5) = 5: bands 1 to 4 go to workers 1, 2, 3 and 0. Each
		// worker finds its further bands itself.
		const int last = std::min((r.bottom + band - 1) >> m_thread_height, first + threads);
		for (int i = first; i < last; i++)
			m_workers[m_scanline[i]]->Push(data);
	}

	// A draw that failed on a worker fails here, once every queued draw is done with: the caller (the
	// GS thread, under an entry point of the C interface) reports it.
	void GSRasterizerList::Sync()
	{
		if (!IsSynced())
		{
			for (auto& w : m_workers)
				w->Wait();
			// Counts only the syncs that found work outstanding.
			g_perfmon.Put(GSPerfMon::SyncPoint, 1);
		}
		// Done even when the queues were already empty, as a draw may have failed and finished
		// before this call.
		RethrowWorkerError();
	}

	bool GSRasterizerList::IsSynced() const
	{
		for (const auto& w : m_workers)
			if (!w->IsEmpty())
				return false;
		return true;
	}

	int GSRasterizerList::GetPixels(bool reset)
	{
		int n = 0;
		for (auto& r : m_r)
			n += r->GetPixels(reset);
		return n;
	}

	template class GSJobQueue<GSRingHeap::SharedPtr<GSRasterizerData>, 65536>;
} // namespace isa_native
