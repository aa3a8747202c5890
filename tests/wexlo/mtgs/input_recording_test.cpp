// The input recording's status texts reach the overlay's copy through a job on the GS thread.
#include "GSDoubles.h"
#include "wexlo/Recording/InputRecording.h"
#include "wexlo/config/Config.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mtgs_test;

namespace
{
	TEST(InputRecordingTest, InformGSThreadStoresTheTextsOnTheGSThread)
	{
		GSSetFactories(MakeDevice, MakeRenderer);
		ZADA::SetRunIdle(false);
		EmuConfig.GS.Renderer = GSRendererType::Metal;
		ASSERT_TRUE(ZADA::WaitForOpen());
		ZADA::WaitGS(false, false, false);

		EXPECT_FALSE(g_InputRecording.isActive()) << "nothing records here";
		std::thread::id writer;
		const auto inform = [&](const InputRecording::Status& status) {
			g_InputRecording.SetStatusForTest(status);
			g_InputRecording.InformGSThread();
			ZADA::RunOnGSThread([&writer] { writer = std::this_thread::get_id(); });
			ZADA::WaitGS(false, false, false);
		};

		inform({"run.p2m2", true, 12, 300, 4567, 2});
		EXPECT_TRUE(g_InputRecordingData.is_recording);
		EXPECT_EQ(g_InputRecordingData.file_line.view(), "Input Recording Active: run.p2m2");
		EXPECT_EQ(g_InputRecordingData.frame_line.view(), "Frame: 12/300 (4567)");
		EXPECT_EQ(g_InputRecordingData.undo_line.view(), "Undo Count: 2");
		EXPECT_NE(writer, std::this_thread::get_id()) << "the jobs ran on the GS thread";

		inform({"replay.p2m2", false, 0, 0, 0, 0});
		EXPECT_FALSE(g_InputRecordingData.is_recording) << "a replay";
		EXPECT_EQ(g_InputRecordingData.file_line.view(), "Input Recording Active: replay.p2m2");
		EXPECT_EQ(g_InputRecordingData.frame_line.view(), "Frame: 0/0 (0)");
		EXPECT_EQ(g_InputRecordingData.undo_line.view(), "Undo Count: 0");

		ZADA::StopThread();
	}
} // namespace
