// The about window, the two host operations the screens share (opening a link out of exclusive full
// screen, copying a text with a toast for the outcome), and the cover downloader with its worker.
#include "FullscreenUI.h"
#include "ImGuiFullscreen.h"

#include "wexlo/Host.h"

#include <fmt/format.h>

#include <string>

namespace
{
	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}
} // namespace

void FullscreenUI::ExitFullscreenAndOpenURL(std::string_view url)
{
	Host::RunOnCPUThread(
		[url = std::string(url)]() {
			const Internal::HostServices& host = Internal::GetHostServices();
			if (host.is_fullscreen())
				host.set_fullscreen(false);
			host.open_url(url);
		},
		false);
}

void FullscreenUI::CopyTextToClipboard(std::string title, std::string_view text)
{
	if (Internal::GetHostServices().copy_text_to_clipboard(text))
		ImGuiFullscreen::ShowToast("\uF328", std::move(title), 10.0f);
	else
		ImGuiFullscreen::ShowToast("\uF071", FSUI_CSTR("Failed to copy text to clipboard."), 10.0f);
}
