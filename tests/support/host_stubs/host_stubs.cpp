// The host callbacks of the library's GS front, renderer base and overlay context that programs
// without a host answer alike: no window to release, no capture to announce, no clipboard or text
// input, nothing to do when a frame starts or the metrics change, no settings of the host's own to
// layer in. A program keeps its own render window and error reporting.
#include "wexlo/Host.h"

#include <string>
#include <string_view>

// Referenced by the library's link option, so that these definitions come in wherever the library
// stands on the link line.
extern "C" const int quorel_test_host_stubs = 1;

void Host::ReleaseRenderWindow() {}
void Host::OnCaptureStarted(const std::string&) {}
void Host::OnCaptureStopped() {}
std::string Host::GetTextFromClipboard()
{
	return {};
}
bool Host::CopyTextToClipboard(std::string_view)
{
	return false;
}
void Host::BeginTextInput() {}
void Host::EndTextInput() {}
void Host::BeginPresentFrame() {}
void Host::OnPerformanceMetricsUpdated() {}
void Host::LoadSettings(SettingsInterface&, std::unique_lock<std::mutex>&) {}
