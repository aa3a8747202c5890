// The input recording's status texts reach the overlay's copy through a job on the GS thread.
#include "GSDoubles.h"
#include "common/Error.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace mtgs_test;

namespace
{
	TEST(InputRecordingTest, TheStatusReachesTheOverlayOnTheGSThread)
	{
		// The table is static because SetVMServices() receives its address, which has to stay
		// valid until the null at the end of the test replaces it.
		static constexpr InputRec::VMServices kServices = {
			[] { return false; }, [](bool) {}, ZADA::PresentCurrentFrame, ZADA::RunOnGSThread};
		InputRec::SetVMServices(&kServices);
		GSSetFactories(MakeDevice, MakeRenderer);
		ZADA::SetRunIdle(false);
		EmuConfig.GS.Renderer = GSRendererType::Metal;
		ASSERT_TRUE(ZADA::WaitForOpen());
		ZADA::WaitGS(false, false, false);

		std::thread::id writer;
		// Queues one more job behind those that the recording queued and waits for the ring to
		// drain, so the status texts are in place on return. The wait also makes it sound to read
		// the captured thread id afterwards.
		const auto settle = [&]
		{
			ZADA::RunOnGSThread([&writer] { writer = std::this_thread::get_id(); });
			ZADA::WaitGS(false, false, false);
		};
		const std::string path = (std::filesystem::temp_directory_path() / "status.p2m2").string();

		Error error;
		ASSERT_TRUE(g_InputRecording.create(path, false, "", "", &error)) << error.GetDescription();
		settle();
		EXPECT_TRUE(g_InputRecordingData.is_recording);
		EXPECT_EQ(g_InputRecordingData.file_line.view(), "Input Recording Active: " + path);
		EXPECT_EQ(g_InputRecordingData.frame_line.view(), "Frame: 0/0 (0)");
		EXPECT_EQ(g_InputRecordingData.undo_line.view(), "Undo Count: 0");
		EXPECT_NE(writer, std::this_thread::get_id()) << "the jobs ran on the GS thread";

		g_InputRecording.stop();
		// The test runs the record queue after stop() and before it expects the recording to be
		// inactive. Only then is the same file opened for replay.
		g_InputRecording.processRecordQueue();
		ASSERT_FALSE(g_InputRecording.isActive());
		ASSERT_TRUE(g_InputRecording.play(path, &error)) << error.GetDescription();
		settle();
		EXPECT_FALSE(g_InputRecordingData.is_recording) << "a replay";
		EXPECT_EQ(g_InputRecordingData.file_line.view(), "Input Recording Active: " + path);

		g_InputRecording.stop();
		g_InputRecording.processRecordQueue();
		// The GS thread ends first, so no queued job is still running when the services are taken
		// away.
		ZADA::StopThread();
		InputRec::SetVMServices(nullptr);
	}
} // namespace
