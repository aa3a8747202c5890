// The about window, the two host operations the screens share (opening a link out of exclusive full
// screen, copying a text with a toast for the outcome), and the cover downloader with its worker.
// The worker touches only the state under s_cover_downloader_mutex and never waits for the GS thread,
// which alone joins it: the GS thread posts what the run's end shows on the screen.
#include "FullscreenUI.h"
#include "ImGuiFullscreen.h"

#include "common/BuildVersion.h"
#include "common/ProgressCallback.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/gamelist/GameList.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using ImGuiFullscreen::LayoutScale;

	// Translated format strings are known only at run time, so the callers that format with one
	// wrap it in fmt::runtime.
	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Only the text is translated; the icon is a glyph string put in front of it with one space.
	std::string Label(const char* icon, const char* text)
	{
		return fmt::format("{} {}", icon, FSUI_CSTR(text));
	}

	// The project's pages behind the about window's link buttons.
	constexpr const char* kWebsiteURL = "https://quorel.example/";
	constexpr const char* kForumsURL = "https://quorel.example/forums/";
	constexpr const char* kRepositoryURL = "https://quorel.example/source/";
	constexpr const char* kLicenseURL = "https://quorel.example/source/LICENSE";

	// Kept outside the mutex's care because the worker never reads it: a run gets its own parsed
	// list. It holds at most 4095 characters and the terminating zero.
	std::array<char, 4096> s_cover_downloader_urls_buffer = {};
	// Stays set after the worker has finished, until JoinCoverDownloaderThread joins it.
	// Destroying or overwriting a std::thread that is still joinable would terminate the process.
	std::unique_ptr<std::thread> s_cover_downloader_thread;
	std::mutex s_cover_downloader_mutex;
	// The worker reads this once at its start, and the toggle is disabled while a run is shown.
	bool s_cover_downloader_use_title_filenames = false;
	// Serves two purposes: it says that a run is in progress, and clearing it from the GS thread
	// is the request to cancel, which the worker sees through IsCancelled.
	bool s_cover_downloader_downloading = false;
	// Whether the latest displayed message was an error; a later warning or information message
	// clears it.
	bool s_cover_downloader_has_error = false;
	// Zero means that no range is known yet, which the window shows as a moving bar.
	u32 s_cover_downloader_progress_max = 0;
	u32 s_cover_downloader_progress_value = 0;
	std::string s_cover_downloader_status;
	// A run has ended and the GS thread has not yet posted its toast (when it failed) and cache reset.
	bool s_cover_downloader_end_pending = false;
	// Written together with the pending flag; empty when the run did not fail, and then no toast
	// is shown.
	std::string s_cover_downloader_end_failure;

	// The worker calls this without taking the mutex, so it may be replaced only while no worker
	// runs.
	FullscreenUI::Internal::CoverDownloadFunction s_download_function;

	// Carries the download's reports from the worker to the shared state that the window draws.
	// Each override locks for its own few assignments only. The mutex is not recursive, so an
	// override that forwards to another must not hold it.
	class CoverDownloaderProgressCallback final : public ProgressCallback
	{
	public:
		// States are not stacked: a nested task's range and value simply replace the outer ones.
		void PushState() override {}
		void PopState() override {}
		// The download polls this, so a cleared flag takes effect at its next check and not at
		// once.
		bool IsCancelled() const override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			return !s_cover_downloader_downloading;
		}
		bool IsCancellable() const override { return true; }
		void SetCancellable(bool) override {}
		void SetTitle(const char*) override {}
		// Copies the text, so the caller's buffer need not outlive the call. The error flag stays
		// as it was.
		void SetStatusText(const char* text) override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_status = text;
		}
		// The value restarts with the range, so that progress of the old range is never divided by
		// the new one.
		void SetProgressRange(u32 range) override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_progress_max = range;
			s_cover_downloader_progress_value = 0;
		}
		void SetProgressValue(u32 value) override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_progress_value = value;
		}
		void IncrementProgressValue() override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_progress_value++;
		}
		void SetProgressState(ProgressState) override {}
		// If no later warning or information follows, this message becomes the text of the failure
		// toast when the run ends.
		void DisplayError(const char* message) override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_status = fmt::format(fmt::runtime(FSUI_CSTR("Error: {}")), message);
			s_cover_downloader_has_error = true;
		}
		// Clears an earlier error: a run that reports an error for one cover and then goes on to a
		// warning does not count as failed.
		void DisplayWarning(const char* message) override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_status = fmt::format(fmt::runtime(FSUI_CSTR("Warning: {}")), message);
			s_cover_downloader_has_error = false;
		}
		void DisplayInformation(const char* message) override
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_status = message;
			s_cover_downloader_has_error = false;
		}
		void DisplayDebugMessage(const char*) override {}
		// The worker cannot put up a dialog, so modal messages become status text and a question
		// is answered with no.
		void ModalError(const char* message) override { DisplayError(message); }
		bool ModalConfirmation(const char*) override { return false; }
		void ModalInformation(const char* message) override { DisplayInformation(message); }
	};

	// The worker's whole life. The mutex is free during the download itself, because the progress
	// callbacks take it and would deadlock otherwise.
	void CoverDownloaderThreadFunc(const std::vector<std::string>& url_templates)
	{
		CoverDownloaderProgressCallback progress;
		bool use_title_filenames;
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			use_title_filenames = s_cover_downloader_use_title_filenames;
		}

		// The downloader's parameter asks for serial names, the opposite of the option, hence the
		// negation. The returned bool is not used; failure is judged by the error flag alone.
		if (s_download_function)
			s_download_function(url_templates, !use_title_filenames, &progress);
		else
			GameList::DownloadCovers(url_templates, !use_title_filenames, &progress);

		// The end is left to the GS thread rather than posted from here: with the GS queue full a post
		// waits for the GS thread, which may be joining this worker (Stop, Close) at that moment.
		std::lock_guard lock(s_cover_downloader_mutex);
		// All three are set under one lock, so a frame that finds the run over also finds its end
		// pending. The text is copied out because the next start clears the status.
		s_cover_downloader_end_failure = s_cover_downloader_has_error ? s_cover_downloader_status : std::string();
		s_cover_downloader_end_pending = true;
		s_cover_downloader_downloading = false;
	}

	// On the GS thread, whose posts to itself never wait: the toast of a failed run and the reset of
	// the cover cache, once for each run that ended.
	void PostCoverDownloaderEnd()
	{
		// The failure text is taken out under the lock and the posts are made after it is
		// released.
		std::string failure;
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			// This is called on each drawn frame and after each join; the flag lets only the first
			// call after a run's end do anything.
			if (!s_cover_downloader_end_pending)
				return;
			s_cover_downloader_end_pending = false;
			failure = std::move(s_cover_downloader_end_failure);
			// A moved-from string has an unspecified value, so it is emptied explicitly.
			s_cover_downloader_end_failure.clear();
		}
		if (!failure.empty())
		{
			ZADA::RunOnGSThread(
				[failure = std::move(failure)]() { ImGuiFullscreen::ShowToast(FSUI_CSTR("Download Failed"), failure, 5.0f); });
		}
		// Done after failed and stopped runs as well, since some covers may have arrived before
		// the end.
		ZADA::RunOnGSThread([]() { FullscreenUI::ClearGameListCoverCache(); });
	}

	// Joins a worker that is stopping or has stopped; the GS thread's own.
	void JoinCoverDownloaderThread()
	{
		// The caller must not hold the mutex, because the worker needs it to finish. To stop a
		// running worker the caller clears the downloading flag first; otherwise this waits for
		// the whole download.
		if (s_cover_downloader_thread && s_cover_downloader_thread->joinable())
			s_cover_downloader_thread->join();
		s_cover_downloader_thread.reset();
		// After the join the worker's end is certainly recorded. Posting it here matters on
		// closing, when no further frame of the window would do it.
		PostCoverDownloaderEnd();
	}

	// Splits the URL box into one template per line and starts a worker on them.
	void StartCoverDownload()
	{
		std::vector<std::string> templates;
		const std::string_view text(s_cover_downloader_urls_buffer.data());
		size_t start = 0;
		// Either line break character ends a line and empty pieces are dropped. For "a\r\nb" the
		// passes start at 0, 2 and 3: they give "a", nothing, and "b", and the next start of 5
		// lies past the size of 4.
		while (start <= text.size())
		{
			size_t end = text.find_first_of("\r\n", start);
			if (end == std::string_view::npos)
				end = text.size();
			if (end > start)
				templates.emplace_back(text.substr(start, end - start));
			start = end + 1;
		}

		// A worker that ended by itself is still unjoined here. Its end must also be posted before
		// the fields below are reset for the new run.
		JoinCoverDownloaderThread();

		std::unique_lock lock(s_cover_downloader_mutex);
		if (s_cover_downloader_downloading)
			return;
		s_cover_downloader_progress_max = 0;
		s_cover_downloader_progress_value = 0;
		s_cover_downloader_status.clear();
		s_cover_downloader_has_error = false;
		// Set before the thread exists; a worker that found it false would take itself for
		// cancelled.
		s_cover_downloader_downloading = true;
		// The worker's first step takes the mutex, so it is released before the thread is created.
		lock.unlock();
		// The thread keeps the moved list as its own argument, which the worker's reference points
		// to for the whole run.
		s_cover_downloader_thread = std::make_unique<std::thread>(&CoverDownloaderThreadFunc, std::move(templates));
	}
} // namespace

void FullscreenUI::ExitFullscreenAndOpenURL(std::string_view url)
{
	// The view may be gone by the time the task runs, so the task carries its own string. The
	// final false means that the caller does not wait.
	Host::RunOnCPUThread(
		[url = std::string(url)]()
		{
			const Internal::HostServices& host = Internal::GetHostServices();
			// Full screen is left first, so that the page does not open behind the game's window.
			if (host.is_fullscreen())
				host.set_fullscreen(false);
			host.open_url(url);
		},
		false);
}

void FullscreenUI::CopyTextToClipboard(std::string title, std::string_view text)
{
	// Called directly rather than posted, because the result decides at once which toast is shown.
	if (Internal::GetHostServices().copy_text_to_clipboard(text))
		ImGuiFullscreen::ShowToast("\uF328", std::move(title), 10.0f);
	else
		ImGuiFullscreen::ShowToast("\uF071", FSUI_CSTR("Failed to copy text to clipboard."), 10.0f);
}

void FullscreenUI::DrawAboutWindow()
{
	using namespace ImGuiFullscreen;
	// Formatted on the first draw and kept for the later ones.
	static const std::string s_version_line = fmt::format(fmt::runtime(FSUI_CSTR("Version: {}")), BuildVersion::GitRev);

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImGui::SetNextWindowSize(LayoutScale(1000.0f, 600.0f));
	// The pivot of one half places the window's centre, not its corner, on the middle of the
	// display.
	ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	const char* name = FSUI_CSTR("About WEXLO");
	// Requested on each frame; ImGui keeps a popup that is already open. The name must be the one
	// given to BeginPopupModal, since both derive the popup's ID from it.
	ImGui::OpenPopup(name);

	PushFont(g_large_font);
	// Rounding and padding are read when the window begins, so they are pushed before it and
	// popped after both branches.
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(30.0f, 30.0f));

	bool open = Internal::IsAboutWindowOpen();
	if (ImGui::BeginPopupModal(name, &open, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize))
	{
		// The banner goes straight to the draw list and takes no layout space. The cursor is
		// therefore moved down by the band's height below, whether or not a banner was loaded.
		const ImVec2 band_pos = ImGui::GetCursorScreenPos();
		const ImVec2 band_size(ImGui::GetContentRegionAvail().x, LayoutScale(76.0f));
		if (GSTexture* banner = Internal::GetBannerTexture())
		{
			const ImRect rect = CenterImage(
				ImRect(band_pos, ImVec2(band_pos.x + band_size.x, band_pos.y + band_size.y)), LayoutScale(500.0f, 76.0f));
			DrawListSvgTexture(ImGui::GetWindowDrawList(), banner, rect.Min, rect.Max);
		}
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + band_size.y + LayoutScale(2.0f));

		const float version_width = ImGui::CalcTextSize(s_version_line.c_str()).x;
		// Half of what the text leaves free: in a window 1000 pixels wide, a text of 200 starts at
		// 400.
		ImGui::SetCursorPosX((ImGui::GetWindowWidth() - version_width) / 2.0f);
		ImGui::TextUnformatted(s_version_line.c_str(), s_version_line.c_str() + s_version_line.size());
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(12.0f)));

		// The translation is passed as an argument, not as the format, so a percent sign in it is
		// harmless.
		ImGui::TextWrapped("%s",
			FSUI_CSTR(
				"WEXLO is a free and open-source emulator of a home video game console. It runs the console's own software on a "
				"computer by emulating its processors, graphics and sound hardware, so that games can be played from disc images "
				"or from the console's executables."));
		ImGui::NewLine();
		ImGui::TextWrapped("%s",
			FSUI_CSTR("The console's names and logos are trademarks of their owner. This application is not affiliated "
					  "with, endorsed by or connected to that owner in any way."));

		BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		const struct
		{
			const char* icon;
			const char* text;
			const char* url;
		} links[] = {{"\uF0AC", "Website", kWebsiteURL}, {"\uF756", "Support Forums", kForumsURL},
			{"\uF188", "GitHub Repository", kRepositoryURL}, {"\uF1EA", "License", kLicenseURL}};
		for (const auto& link : links)
		{
			if (ActiveButton(Label(link.icon, link.text).c_str(), false, true, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
				ExitFullscreenAndOpenURL(link.url);
		}
		// The button comes first in the condition, so it is drawn on each frame; the close request
		// is asked only when it was not pressed.
		if (ActiveButton(Label("\uF2D3", "Close").c_str(), false, true, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font) ||
			WantsToCloseMenu())
		{
			ImGui::CloseCurrentPopup();
			open = false;
		}
		else
		{
			// Set only while the window stays, so a closing frame does not put its help into the
			// footer.
			SetStandardSelectionFooterText(true);
		}
		EndMenuButtons();
		ImGui::EndPopup();
	}
	else
	{
		// The popup did not begin, so there is no EndPopup on this path, and the stored flag
		// follows it to closed.
		open = false;
	}
	Internal::SetAboutWindowOpen(open);

	ImGui::PopStyleVar(2);
	PopFont();
}

void FullscreenUI::OpenCoverDownloaderWindow()
{
	// Only marks the window as open and resets its inputs; the drawing happens when the frame next
	// calls DrawCoverDownloaderWindow.
	Internal::SetCoverDownloaderOpen(true);
	s_cover_downloader_urls_buffer.fill('\0');
	{
		std::lock_guard lock(s_cover_downloader_mutex);
		s_cover_downloader_use_title_filenames = false;
		s_cover_downloader_downloading = false;
		s_cover_downloader_has_error = false;
	}
	ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::PopupOpened);
}

// The order matters: request the stop, join, then clear. The worker may still report errors until
// it is joined, so clearing the flag earlier could be undone.
void FullscreenUI::CloseCoverDownloaderWindow()
{
	{
		// In a scope of its own, so that the mutex is free for the worker's last step while this
		// thread waits in the join.
		std::lock_guard lock(s_cover_downloader_mutex);
		s_cover_downloader_downloading = false;
	}
	// At most the download in progress: the game list asks for cancellation between addresses.
	JoinCoverDownloaderThread();

	Internal::SetCoverDownloaderOpen(false);
	s_cover_downloader_urls_buffer.fill('\0');
	std::lock_guard lock(s_cover_downloader_mutex);
	s_cover_downloader_use_title_filenames = false;
	s_cover_downloader_has_error = false;
}

FullscreenUI::Internal::CoverDownloaderProgressView FullscreenUI::Internal::GetCoverDownloaderProgressView(
	u32 max, u32 value, double time)
{
	// This also keeps a zero range out of the division. The bar fills once every two seconds: at a
	// time of 5.0 the remainder is 1.0 and the fraction 0.5.
	if (max < 1)
		return {static_cast<float>(std::fmod(time, 2.0) / 2.0), std::string(), true};
	const float fraction = static_cast<float>(value) / static_cast<float>(max);
	// Rounded to the nearest whole percent: 3 of 8 is 0.375 and shows as "38%".
	return {fraction, fmt::format("{}%", static_cast<int>(std::lround(fraction * 100.0f))), false};
}

void FullscreenUI::DrawCoverDownloaderWindow()
{
	using namespace ImGuiFullscreen;
	if (!Internal::IsCoverDownloaderOpen())
		return;
	// A run that ended by itself is noticed here, on the next drawn frame. Its thread object stays
	// until the next start or the closing.
	PostCoverDownloaderEnd();

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImGui::SetNextWindowSize(ImVec2(LayoutScale(700.0f), 0.0f));
	// Centred in the display less 34 scaled units at the bottom: at a height of 1080 and a scale
	// of 1, the centre is at 523 instead of 540.
	ImGui::SetNextWindowPos(
		ImVec2(display.x * 0.5f, (display.y - LayoutScale(34.0f)) * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	const std::string name = Label("\uF019", "Cover Downloader");
	ImGui::OpenPopup(name.c_str());

	PushFont(g_large_font);
	// The four style variables and four colours pushed here are popped at the end on both paths; a
	// push added here needs its count changed there.
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
	ImGui::PushStyleColor(ImGuiCol_Text, UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBg, UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBgActive, UIPrimaryColor);
	ImGui::PushStyleColor(ImGuiCol_PopupBg, UIPopupBackgroundColor);

	// A close request, the Close button and a popup that did not begin all clear this, and so
	// share the one clean-up at the end.
	bool open = !WantsToCloseMenu();
	if (ImGui::BeginPopupModal(name.c_str(), &open,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
				ImGuiWindowFlags_AlwaysAutoResize))
	{
		ImGui::PushStyleColor(ImGuiCol_Text, UIBackgroundTextColor);
		BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		ResetFocusHere();

		ImGui::TextWrapped("%s",
			FSUI_CSTR("WEXLO can automatically download covers for games which do not currently have a cover set. We "
					  "do not host any cover images, the user must provide their own source for images."));
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(8.0f)));
		ImGui::TextWrapped("%s",
			FSUI_CSTR("Enter one or more cover image URL templates below. Variables such as ${serial} and ${title} are "
					  "supported. See the Qt Cover Downloader for more information."));
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(10.0f)));

		bool downloading;
		{
			// One reading serves the whole frame. The worker may end at any moment, and the push
			// and pop of the disabled flag must agree, as must the choice between Stop and Start.
			std::lock_guard lock(s_cover_downloader_mutex);
			downloading = s_cover_downloader_downloading;
		}
		ImGui::TextUnformatted(FSUI_CSTR("URLs:"));
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(4.0f)));

		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(12.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		if (downloading)
			ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
		// Edits the buffer in place; the size passed includes the terminating zero.
		ImGui::InputTextMultiline("##urls", s_cover_downloader_urls_buffer.data(), s_cover_downloader_urls_buffer.size(),
			ImVec2(ImGui::GetContentRegionAvail().x, LayoutScale(55.0f)));
		if (downloading)
			ImGui::PopItemFlag();
		bool unused = false;
		RecordMenuRow("##urls", "##urls", nullptr, s_cover_downloader_urls_buffer.data(), !downloading, false, unused);
		ImGui::PopStyleColor(5);
		ImGui::PopStyleVar(3);

		ImGui::Dummy(ImVec2(0.0f, LayoutScale(10.0f)));
		// A local copy for the toggle to change, so that the mutex is not held while the widget is
		// drawn.
		bool use_title_filenames;
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			use_title_filenames = s_cover_downloader_use_title_filenames;
		}
		if (ToggleButton(Label("\uF573", "Use Title File Names").c_str(),
				FSUI_CSTR("Saves covers using the game's title instead of serial number."), &use_title_filenames, !downloading))
		{
			std::lock_guard lock(s_cover_downloader_mutex);
			s_cover_downloader_use_title_filenames = use_title_filenames;
		}

		{
			// Held while drawing because the status pointer may point into the shared string,
			// which the worker could replace. Nothing called in this block may take the mutex
			// again.
			std::lock_guard lock(s_cover_downloader_mutex);
			if (s_cover_downloader_downloading)
			{
				ImGui::Dummy(ImVec2(0.0f, LayoutScale(10.0f)));
				const char* status =
					s_cover_downloader_status.empty() ? FSUI_CSTR("Downloading covers...") : s_cover_downloader_status.c_str();
				ImGui::TextWrapped("%s", status);
				RecordMenuRow("##status", "##status", nullptr, status, true, false, unused);
				const Internal::CoverDownloaderProgressView view = Internal::GetCoverDownloaderProgressView(
					s_cover_downloader_progress_max, s_cover_downloader_progress_value, ImGui::GetTime());
				// An empty overlay rather than null: for null ImGui would write a percentage of
				// its own, which means nothing while the range is unknown.
				ImGui::ProgressBar(view.fraction, ImVec2(ImGui::GetContentRegionAvail().x, LayoutScale(30.0f)),
					view.indeterminate ? "" : view.overlay.c_str());
				RecordMenuRow("##progress", "##progress", nullptr, view.overlay.c_str(), !view.indeterminate, false, unused);
			}
		}

		ImGui::Dummy(ImVec2(0.0f, LayoutScale(20.0f)));
		if (downloading)
		{
			if (ActiveButton(Label("\uF04D", "Stop").c_str(), false, true))
			{
				{
					// Released before the join, which the worker could otherwise never reach the
					// end of.
					std::lock_guard lock(s_cover_downloader_mutex);
					s_cover_downloader_downloading = false;
				}
				// Blocks this frame until the worker returns.
				JoinCoverDownloaderThread();
			}
		}
		else
		{
			bool can_start;
			{
				std::lock_guard lock(s_cover_downloader_mutex);
				// An empty box leaves the button disabled. The lock ends with this scope, since
				// StartCoverDownload takes the mutex itself.
				can_start = !s_cover_downloader_downloading && s_cover_downloader_urls_buffer[0] != '\0';
			}
			if (ActiveButton(Label("\uF04B", "Start").c_str(), false, can_start))
				StartCoverDownload();
		}
		if (ActiveButton(Label("\uF2D3", "Close").c_str(), false))
			open = false;

		EndMenuButtons();
		ImGui::PopStyleColor();
		// Has to be called between the popup's begin and end, because it acts on the current
		// popup.
		if (!open)
			ImGui::CloseCurrentPopup();
		ImGui::EndPopup();
	}
	else
	{
		open = false;
	}

	ImGui::PopStyleColor(4);
	ImGui::PopStyleVar(4);
	PopFont();

	// Runs after all pops, so the style stacks are balanced before the wait for the worker.
	if (!open)
	{
		Internal::SetCoverDownloaderOpen(false);
		CloseCoverDownloaderWindow();
	}
}

void FullscreenUI::Internal::SetCoverDownloadFunction(CoverDownloadFunction function)
{
	s_download_function = std::move(function);
}

void FullscreenUI::Internal::SetCoverDownloaderUrls(std::string_view text)
{
	// string_view::copy writes no terminator, so the zeros filled in here provide it and also
	// remove the tail of a longer earlier text.
	s_cover_downloader_urls_buffer.fill('\0');
	// The last byte is kept for the terminator: of 5000 characters, the first 4095 are taken.
	text.copy(s_cover_downloader_urls_buffer.data(), std::min(text.size(), s_cover_downloader_urls_buffer.size() - 1));
}

bool FullscreenUI::Internal::HasCoverDownloaderThread()
{
	return s_cover_downloader_thread != nullptr;
}

bool FullscreenUI::Internal::IsCoverDownloading()
{
	// False as soon as a stop is requested, even if the worker has not returned yet.
	std::lock_guard lock(s_cover_downloader_mutex);
	return s_cover_downloader_downloading;
}
