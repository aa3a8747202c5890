// The rasteriser: walks the primitives of a queued draw and hands spans, line pixels and
// anti-aliased edge pixels to the draw's scanline functions; and the fronts that run it on the
// calling thread or on worker threads, each owning bands of rows.
#pragma once

#include "GSDrawScanline.h"
#include "common/Threading.h"
#include "wexlo/GS/GSRingHeap.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace isa_native
{
	class GSRasterizer
	{
	public:
		// `lone`: the only rasteriser drawing its records, which then receive its pixel count.
		GSRasterizer(GSDrawScanline* ds, int id, int threads, bool lone = false);
		virtual ~GSRasterizer();
		GSRasterizer(const GSRasterizer&) = delete;
		GSRasterizer& operator=(const GSRasterizer&) = delete;

		void Draw(GSRasterizerData& data);
		int GetPixels(bool reset);

		static constexpr int kEdgeCapacity = 2048;
		// Rows are grouped into bands of 2^BandShift() rows, chosen from the options (1-8, else 4).
		static int BandShift();
		// Entries of a band table for `threads` workers: every band of 2048 rows, then enough bands
		// that a forward search always meets an owned one.
		static int BandTableSize(int shift, int threads);

	private:
		bool IsOneOfMyScanlines(int top) const { return m_scanline[top >> m_thread_height] != 0; }
		int FindMyNextScanline(int top) const;
		bool ScanMaskPasses(int y) const { return !(m_scanmsk_value & 2) || ((y & 1) != (m_scanmsk_value & 1)); }

		template <bool scissor_test>
		void DrawPoint(const GSVertexSW* vertex, int vertex_count, const u16* index, int index_count);
		void DrawLine(const GSVertexSW* vertex, const u16* index);
		void DrawTriangle(const GSVertexSW* vertex, const u16* index);
		void DrawSprite(const GSVertexSW* vertex, const u16* index);

		template <bool xmajor, bool dxpos, bool dypos, bool aa>
		void DrawEdgeLine(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv);
		template <bool xmajor, bool dxpos, bool dypos, bool inclusive, bool negside>
		void DrawEdgeTriangle(
			const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv, const GSVector4i& e1, const GSVector4i& e2);

		using DrawEdgeLineFn = void (GSRasterizer::*)(const GSVertexSW&, const GSVertexSW&, const GSVertexSW&);
		using DrawEdgeTriangleFn = void (GSRasterizer::*)(
			const GSVertexSW&, const GSVertexSW&, const GSVertexSW&, const GSVector4i&, const GSVector4i&);
		static const DrawEdgeLineFn s_edge_line[16];
		static const DrawEdgeTriangleFn s_edge_triangle[32];

		// Records go to the edge buffer; a full buffer is flushed with the walk's own step record.
		struct Flush
		{
			const GSVertexSW* vertex;
			const u16* index;
			const GSVertexSW* step;
			bool edge;
		};
		GSVertexSW& Append();
		void FlushBuffer();
		void AppendClamped(const GSVertexSW& v, int x, int y, const GSVector4& depth, int coverage, bool with_coverage);

		GSDrawScanline* m_ds;
		int m_id;
		int m_threads;
		int m_thread_height;
		bool m_lone;
		u8* m_scanline;
		u8 m_scanmsk_value;
		GSVector4i m_scissor;
		GSVector4 m_fscissor_x;
		GSVector4 m_fscissor_y;
		struct
		{
			GSVertexSW* buff;
			int count;
		} m_edge;
		Flush m_flush;
		double m_zmax;
		int m_pixels_sum;
		int m_pixels_drawn;
		GSScanlineLocalData m_local;
		SetupPrimFunction m_setup_prim;
		DrawScanlineFunction m_draw_scanline;
		DrawScanlineFunction m_draw_edge;
	};

	class IRasterizer
	{
	public:
		virtual ~IRasterizer() = default;
		virtual void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) = 0;
		virtual void Sync() = 0;
		virtual bool IsSynced() const = 0;
		virtual int GetPixels(bool reset) = 0;
		virtual void PrintStats() = 0;
	};

	class alignas(32) GSSingleRasterizer final : public IRasterizer
	{
	public:
		GSSingleRasterizer();
		~GSSingleRasterizer() override;

		static void* operator new(size_t size);
		static void operator delete(void* p);

		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override;
		void Sync() override {}
		bool IsSynced() const override { return true; }
		int GetPixels(bool reset) override;
		void PrintStats() override;

		// Sets the draw up and draws it on the calling thread.
		void Draw(GSRasterizerData& data);

	private:
		std::unique_ptr<GSDrawScanline> m_ds;
		std::unique_ptr<GSRasterizer> m_r;
	};

	// One worker: a thread fed through a single-producer single-consumer ring of queued draws.
	template <class T, int CAPACITY>
	class GSJobQueue
	{
	public:
		using Startup = std::function<void()>;
		using Work = std::function<void(T&)>;
		using Shutdown = std::function<void()>;

		GSJobQueue(Startup startup, Work work, Shutdown shutdown);
		~GSJobQueue();

		// Producer side; yields while the ring is full.
		void Push(const T& item);
		bool IsEmpty() const { return m_write.load(std::memory_order_acquire) == m_read.load(std::memory_order_acquire); }
		void Wait();

	private:
		void ThreadProc();

		Startup m_startup;
		Work m_work;
		Shutdown m_shutdown;
		std::atomic<bool> m_exit{false};
		alignas(64) std::atomic<u64> m_write{0};
		alignas(64) std::atomic<u64> m_read{0};
		alignas(64) Threading::WorkSema m_sema;
		std::unique_ptr<T[]> m_slots;
		std::thread m_thread;
	};

	class alignas(32) GSRasterizerList final : public IRasterizer
	{
	public:
		~GSRasterizerList() override;

		static void* operator new(size_t size);
		static void operator delete(void* p);

		// A single rasteriser for threads <= 0, else a list of `threads` workers.
		// The most workers a list runs.
		static constexpr int kMaxWorkers = 64;
		static std::unique_ptr<IRasterizer> Create(int threads);

		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override;
		void Sync() override;
		bool IsSynced() const override;
		int GetPixels(bool reset) override;
		void PrintStats() override {}

		int WorkerCount() const { return static_cast<int>(m_workers.size()); }
		// For tests: called on a worker before each of its draws, with the worker's index; what it
		// throws is what a failing draw would throw. Set while no list exists.
		using DrawHook = void (*)(int worker);
		static void SetWorkerDrawHookForTest(DrawHook hook);
		// The pixels worker i has drawn since its count was last reset; read after Sync.
		int WorkerPixels(int i) { return m_r[static_cast<size_t>(i)]->GetPixels(false); }

	private:
		explicit GSRasterizerList(int threads);
		void OnWorkerStartup(int index, u64 affinity);
		// A worker's draw: what it throws is kept (the first of it) for the next Sync on the producer's
		// thread, which the C interface reports; left on the worker it would end the process.
		void DrawOnWorker(int index, GSRasterizer& r, GSRasterizerData& data) noexcept;
		void RethrowWorkerError();

		using Queue_t = GSJobQueue<GSRingHeap::SharedPtr<GSRasterizerData>, 65536>;

		std::unique_ptr<GSDrawScanline> m_ds;
		std::vector<std::unique_ptr<GSRasterizer>> m_r;
		std::vector<std::unique_ptr<Queue_t>> m_workers;
		u8* m_scanline;
		int m_thread_height;
		// Workers that have run their start-up (registered with the performance metrics).
		std::atomic<int> m_started{0};
		std::mutex m_error_mutex;
		std::exception_ptr m_worker_error;
		std::atomic<bool> m_has_worker_error{false};
	};

	// The timing switch of the single rasteriser, read once.
	bool JxoSwTimingEnabled();
} // namespace isa_native

using isa_native::GSRasterizerList;
using isa_native::GSSingleRasterizer;
using isa_native::IRasterizer;
