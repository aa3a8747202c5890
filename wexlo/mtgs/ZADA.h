// The multi-threaded GS: a ring of commands that the emulator's CPU thread fills (GIF packets, field
// ends, resets, state freezes, FIFO reads, functions) and a thread named "GS" that opens the GS front
// end, executes them in order and presents while idle. Only the general emulator drives it; the
// bridge runs the GS on its owner thread and never opens this one.
#pragma once

#include "wexlo/mtgs/GifPath.h"
#include "common/Threading.h"
#include "common/Types.h"
#include "wexlo/GS/GSFront.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace Threading
{
	// A counting semaphore that stays in user space while it need not block: an atomic count in front
	// of a kernel semaphore.
	class UserspaceSemaphore
	{
	public:
		void Post()
		{
			if (m_counter.fetch_add(1, std::memory_order_release) < 0)
				m_sema.Post();
		}
		void Wait()
		{
			if (m_counter.fetch_sub(1, std::memory_order_acquire) <= 0)
				m_sema.Wait();
		}
		// Takes a unit only when one is there without waiting.
		bool TryWait()
		{
			s32 count = m_counter.load(std::memory_order_relaxed);
			while (count > 0)
			{
				if (m_counter.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
					return true;
			}
			return false;
		}
		s32 Count() const { return m_counter.load(std::memory_order_acquire); }

	private:
		KernelSemaphore m_sema;
		std::atomic<s32> m_counter{0};
	};
} // namespace Threading

namespace ZADA
{
	enum class Command : u32
	{
		FieldEnd = 3,
		StateFreeze = 4,
		GSReset = 5,
		GIFSoftReset = 6,
		PathPacket = 7,
		VU1Packet = 8,
		FIFORead = 9,
		RunFunction = 10,
	};

	// A state freeze handed to the GS thread; retval is GSfreeze's result (non-zero: refused).
	struct FreezeData
	{
		freezeData* fdata;
		s32 retval;
	};

	static constexpr u32 RingBufferSize = 524288; // 16-byte slots
	static constexpr u32 RingBufferMask = RingBufferSize - 1;
	static constexpr u32 FieldEndSlots = 18;
	static constexpr u32 WakeThreshold = 8192;
	static constexpr u32 NoDataOffset = 0xFFFFFFFFu;

	// Held by the GS thread while it executes commands or presents.
	extern std::mutex s_mtx_RingBufferBusy2;

	// Producers, safe to call from several threads at once (the ring takes one writer at a time). The
	// GS work comes from the emulator's CPU thread; functions are posted from any thread. The GS thread
	// never waits for ring space when it posts a function to itself: on a full ring the function runs
	// after the command the thread is executing.
	void PostVsyncStart(bool registers_written);
	void RunOnGSThread(std::function<void()> func);
	// A hardware reset drops every command queued before it; the GS thread makes the drop between two
	// commands, so a command it is executing completes first.
	void ResetGS(bool hardware_reset);
	void SendSimpleGSPacket(Command cmd, u32 w1, u32 w2, GIF_PATH path);
	void GameChanged();
	void UpdateVSyncMode();
	void PresentCurrentFrame();
	void SetRunIdle(bool enabled);
	void ApplySettings();
	void SetSoftwareRendering(bool software, u8 interlace_mode, bool show_message);
	void ToggleSoftwareRendering();
	bool SaveMemorySnapshot(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width, u32* height,
		std::vector<u32>* pixels);
	void Freeze(FreezeAction action, FreezeData& data);
	void InitAndReadFIFO(u8* mem, u32 qwc);
	// Nothing when the GS thread is not open; else waits until it drained the ring (with weak_wait and
	// is_mtvu: until the VU1 packets pending changed) and, with sync_registers, copies the EE's
	// register image into the GS thread's copy.
	void WaitGS(bool sync_registers = true, bool weak_wait = false, bool is_mtvu = false);

	// Control: open and close the GS on the GS thread (started by the first open).
	bool WaitForOpen();
	void WaitForClose();
	// Closes the GS, ends the GS thread and joins it; a later open starts a new thread.
	void StopThread();

	bool IsOpen();
	Threading::ThreadHandle GetThreadHandle();
	s32 GetCurrentVsyncQueueSize();

	// The GS thread's copy of the privileged registers (handed to GSopen).
	GSPrivRegSet* GetRegisterCopy();

	// The register copy of the VIF1 unit's last local-memory read (BITBLTBUF, TRXPOS, TRXREG), used by
	// the unsynchronised FIFO read.
	void SetFIFOTransferRegisters(u64 bitbltbuf, u64 trxpos, u64 trxreg);

	namespace Internal
	{
		// The ring's positions, for diagnostics.
		u32 GetWritePosition();
		u32 GetReadPosition();
		// Called on the producer's thread by a hardware ResetGS after it announced its drop and before it
		// publishes its command, to interleave the GS thread there; null for none. Set it from the
		// producer's thread while no ResetGS runs.
		void SetResetAnnouncedHook(void (*hook)());
		// Called on a producer's thread just before it raises a waiter flag (for ring space or for a
		// field end), to interleave the GS thread there; null for none. Set it while no producer waits.
		void SetWaiterFlagHook(void (*hook)());
		// Called on the producer's thread with each path packet (offset, bytes, path) as it is
		// queued, so that the GIF's hand-over can be checked without a GS thread; null for none.
		void SetPathPacketHook(void (*hook)(u32 offset, u32 size, GIF_PATH path));
		// Serves InitAndReadFIFO while the GS thread is not open, standing in for the GS's download
		// (qwc quadwords into mem); null for none, which drops the read.
		void SetFIFOReadHook(void (*hook)(u8* mem, u32 qwc));
		// For a machine run without a GS thread: drops what the ring holds as a close does, so that
		// it never fills. Nothing while a GS thread exists.
		void DiscardQueued();
	} // namespace Internal
} // namespace ZADA
