// The kit's start and stop and its per-frame layout bracket, which draws the modal dialogs, the
// footer and the notifications over every screen. The overlay manager takes only the kit's scale and
// fonts (ImGuiFullscreen.cpp), so a program that never lays out a full-screen frame links none of this.
#include "ImGuiFullscreen.h"
#include "ImGuiFullscreenInternal.h"

#include "common/Console.h"

#include <imgui.h>

namespace
{
	// These must equal the number of pushes in PushResetLayout, 12 variables and 11 colours;
	// adding one there means changing the count here.
	constexpr int RESET_LAYOUT_VARS = 12;
	constexpr int RESET_LAYOUT_COLORS = 11;
} // namespace

bool ImGuiFullscreen::Initialize(const char* placeholder_image_path)
{
	// Also sets the close-menu state back.
	QueueResetFocus(FocusResetType::WindowChanged);

	std::shared_ptr<GSTexture>& placeholder = GetPlaceholderTexture();
	// Released before the load, so the old texture is not kept alive by this reference while the
	// new one is made.
	placeholder.reset();
	placeholder = LoadTexture(placeholder_image_path);
	// On failure the texture loader has not been started and the highlight flags are left as they
	// were.
	if (!placeholder)
	{
		Console.Error("Missing placeholder texture '%s', cannot continue", placeholder_image_path);
		return false;
	}

	StartTextureLoader();
	MenuHighlightFlags& highlight = GetMenuHighlightFlags();
	highlight.target_set_this_frame = false;
	highlight.target_set_last_frame = false;
	return true;
}

void ImGuiFullscreen::Shutdown(bool clear_state)
{
	// Stops the loader, drops its results, the placeholder and every cached texture.
	ShutdownTextures();
	SetFont(nullptr);
	// Without `clear_state` open dialogs and notifications keep their state. With it they are
	// dropped, and no dialog's callback is called.
	if (clear_state)
	{
		ClearNotifications();
		ClearProgressDialogs();
		ClearFooterText(true);
		CloseInputDialog();
		CloseMessageDialog();
		ResetChoiceDialog();
		ResetFileSelector();
	}
}

// Must be paired with EndLayout, which pops the styles pushed here.
void ImGuiFullscreen::BeginLayout()
{
	TrimTextureCache();
	PushResetLayout();
}

void ImGuiFullscreen::EndLayout()
{
	// These four come before the footer because each sets its help text while open. If several are
	// open, the last one drawn sets it last.
	DrawFileSelector();
	DrawChoiceDialog();
	DrawInputDialog();
	DrawMessageDialog();
	DrawFullscreenFooter();
	// Progress, notifications and toasts come after the footer and set no help text.
	DrawProgressDialogs();
	DrawNotifications();
	DrawToast();
	PopResetLayout();
	// Runs after the footer is drawn, ready for the next frame.
	ClearFooterText(false);
	MenuHighlightFlags& highlight = GetMenuHighlightFlags();
	// The order matters: this frame's flag is handed on as last frame's before it is cleared.
	highlight.target_set_last_frame = highlight.target_set_this_frame;
	highlight.target_set_this_frame = false;
	highlight.drawn_this_frame = false;
}

// Pushed anew each frame, so the sizes follow a change of the layout scale.
void ImGuiFullscreen::PushResetLayout()
{
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(8.0f, 8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(4.0f, 3.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, LayoutScale(8.0f, 4.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, LayoutScale(4.0f, 4.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, LayoutScale(4.0f, 2.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, LayoutScale(21.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, LayoutScale(14.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, LayoutScale(5.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, LayoutScale(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_TabRounding, LayoutScale(4.0f));
	ImGui::PushStyleColor(ImGuiCol_Text, UISecondaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_TextDisabled, UIDisabledColor);
	ImGui::PushStyleColor(ImGuiCol_Button, UISecondaryColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIBackgroundColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIBackgroundHighlightColor);
	ImGui::PushStyleColor(ImGuiCol_Border, UIBackgroundLineColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, UIBackgroundColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, UIPrimaryColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, UIPrimaryLightColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_PopupBg, UIPopupBackgroundColor);
}

void ImGuiFullscreen::PopResetLayout()
{
	// Colours and variables are on separate stacks, so the order of these two pops is free.
	ImGui::PopStyleColor(RESET_LAYOUT_COLORS);
	ImGui::PopStyleVar(RESET_LAYOUT_VARS);
}
