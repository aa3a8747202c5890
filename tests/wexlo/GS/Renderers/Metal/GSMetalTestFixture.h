// What the Metal device's tests share: the host layer this program stands in for (the render window
// it hands out, the errors reported to it), a device with the product's shader library, a host view and
// layer, the validation layer on and a leak check, and a capture of console lines.
#pragma once

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/Console.h"
#include "platform/objc/dispatch.h"
#include "platform/objc/objc_runtime.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern std::optional<WindowInfo> s_host_window;
extern std::vector<std::string> s_host_errors;

namespace gs_metal_test
{
	using jxo::platform::objc::send;

	inline bool HaveDevice()
	{
		MTLDevice* d = MTLCreateSystemDefaultDevice();
		if (!d)
			return false;
		d->release();
		return true;
	}

	// Console lines written while the object lives.
	class LogFile
	{
	public:
		LogFile()
			: m_path(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/gs_metal_test.log")
		{
			Log::SetFileOutputLevel(LOGLEVEL_DEV, m_path);
		}
		~LogFile() { Log::SetFileOutputLevel(LOGLEVEL_NONE, ""); }
		std::string Text()
		{
			Log::SetFileOutputLevel(LOGLEVEL_NONE, "");
			std::ifstream in(m_path);
			std::stringstream ss;
			ss << in.rdbuf();
			return ss.str();
		}

	private:
		std::string m_path;
	};

	// A device with the product's shader library, a host view and layer, and the validation layer on.
	class GSDeviceMTLTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			setenv("JXO_MTL_VALIDATION", "1", 0);
			m_pool = objc_autoreleasePoolPush();
			m_live_before = MTLLiveObjectCount();
			m_messages_before = MTLValidationMessageCount();
			if (!HaveDevice())
				GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
			UseResources(GS_METAL_PRODUCT_RESOURCES);
			GSConfig = WexloConfig::GSOptions();
			s_host_errors.clear();
			view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "init");
			layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
			objc_retain(layer);
			WindowInfo wi;
			wi.type = WindowInfo::Type::MacOS;
			wi.window_handle = view;
			wi.surface_handle = layer;
			wi.surface_width = 640;
			wi.surface_height = 480;
			s_host_window = wi;
		}

		void TearDown() override
		{
			if (layer)
				objc_release(layer);
			if (view)
				objc_release(view);
			s_host_window.reset();
			objc_autoreleasePoolPop(m_pool);
			if (IsSkipped())
				return;
			EXPECT_EQ(MTLValidationMessageCount(), m_messages_before) << "the validation layer reported a message";
			// The completion thread drops its last references just after waking waiters.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			while (MTLLiveObjectCount() != m_live_before && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			EXPECT_EQ(MTLLiveObjectCount(), m_live_before) << "objects of the stand-in outlived the device";
		}

		static void UseResources(const char* folder)
		{
			EmuFolders::Resources = folder;
			EmuFolders::UserResources = folder;
		}

		std::unique_ptr<GSDevice> CreateDevice(GSVSyncMode mode = GSVSyncMode::FIFO)
		{
			std::unique_ptr<GSDevice> dev = MakeGSDeviceMTL();
			EXPECT_TRUE(dev->Create(mode, false));
			return dev;
		}

		// The texels of `rect` of level 0, row after row without padding, through a download texture.
		static std::vector<u8> ReadBack(GSDevice& dev, GSTexture* t, const GSVector4i& rect)
		{
			std::unique_ptr<GSDownloadTexture> dl = dev.CreateDownloadTexture(t->GetWidth(), t->GetHeight(), t->GetFormat());
			dl->CopyFromTexture(rect, t, rect, 0, true);
			dl->Flush();
			u32 offset, row, rows;
			dl->GetTransferSize(rect, &offset, &row, &rows);
			std::vector<u8> out;
			dl->Map(rect);
			const u8* p = dl->GetMapPointer() + offset;
			for (u32 y = 0; y < rows; y++)
				out.insert(out.end(), p + y * dl->GetMapPitch(), p + y * dl->GetMapPitch() + row);
			return out;
		}

		id view = nullptr;
		id layer = nullptr;

	private:
		void* m_pool = nullptr;
		long m_live_before = 0;
		long m_messages_before = 0;
	};

} // namespace gs_metal_test
