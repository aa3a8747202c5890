// Device and renderer doubles for the multi-threaded GS: the renderer records every GS call the GS
// thread makes, in order, and can be held inside a function queued on the GS thread.
#pragma once

#include "tests/wexlo/GS/DumpTap.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSDump.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/config/EmuFolders.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace mtgs_test
{
	struct Trace
	{
		std::mutex mutex;
		std::vector<std::string> calls;
		std::vector<std::vector<u8>> transfers;

		void Add(std::string call)
		{
			std::lock_guard<std::mutex> lock(mutex);
			calls.push_back(std::move(call));
		}
		std::vector<std::string> Calls()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return calls;
		}
		void Clear()
		{
			std::lock_guard<std::mutex> lock(mutex);
			calls.clear();
			transfers.clear();
		}
	};

	inline Trace g_trace;
	// Runs on the GS thread at each texture-cache purge, before it is traced.
	inline std::function<void()> g_on_purge;
	inline bool g_fail_open = false;
	// The device's creation throws, as a lost or refused device can.
	inline bool g_throw_open = false;

	// Sees each GIF transfer and FIFO read the renderer consumed, through the GS state's dump hook.
	inline std::unique_ptr<GSDumpBase> MakeTap()
	{
		return std::make_unique<DumpTap>(
			[](u8 path, std::vector<u8> data, u32 qwc)
			{
				std::lock_guard<std::mutex> lock(g_trace.mutex);
				if (path == 0xFF)
				{
					g_trace.calls.push_back("fifo " + std::to_string(qwc));
					return;
				}
				g_trace.calls.push_back("transfer " + std::to_string(data.size()));
				g_trace.transfers.push_back(std::move(data));
			});
	}

	class Device final : public GSDeviceCPU
	{
	public:
		PresentResult BeginPresent(bool frame_skip) override
		{
			g_trace.Add("present");
			return GSDeviceCPU::BeginPresent(frame_skip);
		}
		bool Create(GSVSyncMode vsync, bool throttle) override
		{
			GSDeviceCPU::Create(vsync, throttle);
			m_max_texture_size = 6 * 1280; // an upscale limit of 6
			if (g_throw_open)
				throw std::runtime_error("the device is lost");
			return !g_fail_open;
		}
	};

	class Renderer final : public GSRenderer
	{
	public:
		Renderer() { SetDump(MakeTap()); }
		void Draw() override {}
		void Reset(bool hardware) override
		{
			g_trace.Add(hardware ? "reset hard" : "reset soft");
			GSRenderer::Reset(hardware);
		}
		void VSync(u32 field, bool written, bool) override
		{
			const GSPrivRegSet* regs = GetPrivRegs();
			g_trace.Add(
				"vsync " + std::to_string(field) + (written ? " written" : "") + " display1 " + std::to_string(regs->DISPLAY1));
		}
		GSTexture* GetOutput(int, float&, int&) override { return nullptr; }
		void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override
		{
			if (g_on_purge)
				g_on_purge();
			g_trace.Add(std::string("purge ") + (sources ? "1" : "0") + (targets ? "1" : "0") + (hash_cache ? "1" : "0"));
		}
		// The queued snapshot name ("generated" for a name made in the snapshots folder) and the dump
		// frames still wanted.
		std::string QueuedSnapshot() const
		{
			const bool generated = !m_pending_snapshot.empty() && m_pending_snapshot.rfind(EmuFolders::Snapshots + "/", 0) == 0;
			return (generated ? std::string("generated") : m_pending_snapshot) + " " + std::to_string(m_pending_dump_frames);
		}
	};

	inline std::unique_ptr<GSDevice> MakeDevice(GSRendererType)
	{
		return std::make_unique<Device>();
	}
	inline std::unique_ptr<GSRenderer> MakeRenderer(GSRendererType)
	{
		return std::make_unique<Renderer>();
	}

	// Holds the GS thread inside a queued function until released.
	class Gate
	{
	public:
		void Close()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_open = false;
			m_entered = false;
		}
		// Queues the hold; returns once the GS thread is inside it.
		template <typename Queue>
		void HoldGSThread(Queue queue)
		{
			Close();
			queue(
				[this]()
				{
					std::unique_lock<std::mutex> lock(m_mutex);
					m_entered = true;
					m_cv.notify_all();
					m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
				});
			std::unique_lock<std::mutex> lock(m_mutex);
			m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_entered; });
		}
		void Open()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_open = true;
			m_cv.notify_all();
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_cv;
		bool m_open = true;
		bool m_entered = false;
	};
} // namespace mtgs_test
