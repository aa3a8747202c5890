// The capture's start and stop as the host sees them: the report of missing FFmpeg libraries and the
// host's capture notifications.
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSCaptureInternal.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>

bool GSCapture::BeginCapture(float fps, GSVector2T<int> recommended_resolution, float aspect, std::string filename)
{
	Log::Write(LOGLEVEL_INFO, Color_Default,
		StringUtil::StdStringFromFormat("Recommended resolution: %d x %d, DAR for muxing: %.4f", recommended_resolution.x,
			recommended_resolution.y, static_cast<double>(aspect)));
	// An empty name is refused before FFmpeg is loaded, so it raises no error message and no
	// notification.
	if (filename.empty())
		return false;
	if (!Internal::LoadFFmpeg())
	{
		// The format string is only known at run time, hence fmt::runtime; a translation that asks
		// for more than the five version numbers makes fmt throw.
		Host::ReportErrorAsync(Host::TranslateToString("GSCapture", "Failed to load FFmpeg"),
			fmt::format(
				fmt::runtime(Host::TranslateToString("GSCapture",
					"You may be missing one or more files, or are using the incorrect version. This build of WEXLO requires:\n"
					"  libavcodec: {}\n  libavformat: {}\n  libavutil: {}\n  libswscale: {}\n  libswresample: {}\n\n"
					"Please see our official documentation for more information.")),
				Internal::AVCODEC_MAJOR, Internal::AVFORMAT_MAJOR, Internal::AVUTIL_MAJOR, Internal::SWSCALE_MAJOR,
				Internal::SWRESAMPLE_MAJOR));
		return false;
	}

	// Copied first because the name is moved into Start, after which `filename` can no longer be
	// relied on for the notification.
	const std::string started = filename;
	if (!Internal::Start(fps, recommended_resolution, aspect, std::move(filename)))
		return false;
	Host::OnCaptureStarted(started);
	return true;
}

void GSCapture::EndCapture()
{
	// The host is told after the stop, whether or not a capture was running.
	Internal::Stop();
	Host::OnCaptureStopped();
}
