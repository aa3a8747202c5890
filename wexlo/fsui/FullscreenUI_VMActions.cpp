// What the interface's screens do to the running VM and to the host: the limiter and renderer
// toggles, shutdown, reset and disc change behind the memory-card guard, and the host's exit,
// desktop-mode and full-screen requests. The deciding happens here on the GS thread; the work is
// posted to the CPU thread, where each task finds out for itself whether a VM is still there.
#include "FullscreenUI.h"
#include "ImGuiFullscreen.h"

#include "common/Path.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <string>

namespace
{
	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}
} // namespace

void FullscreenUI::DoToggleFrameLimit()
{
	Host::RunOnCPUThread(
		[]()
		{
			if (!VMManager::HasValidVM())
				return;
			VMManager::SetLimiterMode(VMManager::GetLimiterMode() == LimiterModeType::Unlimited ? LimiterModeType::Nominal
																								: LimiterModeType::Unlimited);
		},
		false);
}

void FullscreenUI::DoToggleSoftwareRenderer()
{
	Host::RunOnCPUThread(
		[]()
		{
			if (VMManager::HasValidVM())
				ZADA::ToggleSoftwareRendering();
		},
		false);
}

void FullscreenUI::RequestShutdown(bool save_state)
{
	ConfirmShutdownIfMemcardBusy(
		[save_state](bool result)
		{
			if (result)
				DoShutdown(save_state);
			ClosePauseMenu();
		});
}

void FullscreenUI::DoShutdown(bool save_state)
{
	Host::RunOnCPUThread([save_state]() { Host::RequestVMShutdown(false, save_state, save_state); }, false);
}

void FullscreenUI::RequestReset()
{
	ConfirmShutdownIfMemcardBusy(
		[](bool result)
		{
			if (result)
				DoReset();
			ClosePauseMenu();
		});
}

void FullscreenUI::DoReset()
{
	Host::RunOnCPUThread(
		[]()
		{
			if (VMManager::HasValidVM())
				VMManager::Reset();
		},
		false);
}

void FullscreenUI::RequestChangeDisc()
{
	// The pause menu goes while the guard's warning may show.
	Internal::SetCurrentMainWindow(MainWindowType::None);
	ConfirmShutdownIfMemcardBusy(
		[](bool result)
		{
			if (result)
				DoChangeDiscFromFile();
			else
				ClosePauseMenu();
		});
}

void FullscreenUI::DoChangeDiscFromFile()
{
	ImGuiFullscreen::OpenFileSelector(
		fmt::format("{} {}", "\uF51F", FSUI_CSTR("Select Disc Image")), false,
		[](const std::string& path)
		{
			if (!path.empty())
			{
				if (VMManager::IsDiscFileName(path))
				{
					Host::RunOnCPUThread(
						[path]()
						{
							// The VM may have gone while the selector was open: a stopped machine gets no disc.
							if (VMManager::HasValidVM())
								VMManager::ChangeDisc(CDVD_SourceType::Iso, path);
						},
						false);
				}
				else
				{
					ImGuiFullscreen::ShowToast("\uF071",
						fmt::format(fmt::runtime(FSUI_CSTR("{} is not a valid disc image.")), Path::GetFileName(path)), 10.0f);
				}
			}
			ImGuiFullscreen::CloseFileSelector();
			ReturnToPreviousWindow();
			ClosePauseMenu();
		},
		GetDiscImageFilters(), std::string(Path::GetDirectory(Internal::GetCurrentDiscPath())));
}

void FullscreenUI::DoRequestExit()
{
	Host::RunOnCPUThread([]() { Host::RequestExitApplication(true); }, false);
}

void FullscreenUI::DoDesktopMode()
{
	Host::RunOnCPUThread([]() { Host::RequestExitBigPicture(); }, false);
}

void FullscreenUI::DoToggleFullscreen()
{
	Host::RunOnCPUThread([]() { Host::SetFullscreen(!Host::IsFullscreen()); }, false);
}
