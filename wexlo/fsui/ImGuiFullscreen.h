// The full-screen widget kit: the 1280 x 720 layout canvas and its scale onto the display, the three
// font slots, the per-frame layout bracket, focus resets and menu closing, full-screen windows and
// columns, image centring, the pad's button glyphs and the theme colours. Its textures are in
// ImGuiFullscreenTextures.h. Everything runs on the thread that runs the ImGui frame.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"
#include "ImGuiFullscreenTextures.h"
#include "wexlo/Input/InputManager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ImFont;

namespace ImGuiFullscreen
{
	static constexpr float LAYOUT_SCREEN_WIDTH = 1280.0f;
	static constexpr float LAYOUT_SCREEN_HEIGHT = 720.0f;

	// A font and the pixel size it is drawn at; the three slots share one font.
	using FontSlot = std::pair<ImFont*, float>;

	extern float g_layout_scale;
	extern float g_rcp_layout_scale;
	extern float g_layout_padding_left;
	extern float g_layout_padding_top;
	extern FontSlot g_standard_font;
	extern FontSlot g_medium_font;
	extern FontSlot g_large_font;

	// The theme colours: all zero until the first SetTheme that names a theme.
	extern ImVec4 UIBackgroundColor;
	extern ImVec4 UIBackgroundTextColor;
	extern ImVec4 UIBackgroundLineColor;
	extern ImVec4 UIBackgroundHighlightColor;
	extern ImVec4 UIPopupBackgroundColor;
	extern ImVec4 UIDisabledColor;
	extern ImVec4 UIPrimaryColor;
	extern ImVec4 UIPrimaryLightColor;
	extern ImVec4 UIPrimaryDarkColor;
	extern ImVec4 UIPrimaryTextColor;
	extern ImVec4 UISecondaryColor;
	extern ImVec4 UISecondaryStrongColor;
	extern ImVec4 UISecondaryTextColor;

	enum class FocusResetType : u8
	{
		None = 0,
		PopupOpened = 1,
		PopupClosed = 2,
		WindowChanged = 3,
		ContentChanged = 4,
	};

	// One glyph of the pad's prompt font each, as UTF-8.
	struct GamepadGlyphs
	{
		const char* button_a;
		const char* button_b;
		const char* button_x;
		const char* button_y;
		const char* dpad;
		const char* dpad_left_right;
		const char* dpad_up_down;
		const char* button_select;
		const char* button_start;
	};

	// Layout units to pixels, rounded up.
	inline float LayoutScale(float v)
	{
		return std::ceil(v * g_layout_scale);
	}
	inline ImVec2 LayoutScale(const ImVec2& v)
	{
		return ImVec2(LayoutScale(v.x), LayoutScale(v.y));
	}
	inline ImVec2 LayoutScale(float x, float y)
	{
		return ImVec2(LayoutScale(x), LayoutScale(y));
	}
	// A canvas position in pixels (not rounded).
	inline ImVec2 LayoutPosition(float x, float y)
	{
		return ImVec2(x * g_layout_scale + g_layout_padding_left, y * g_layout_scale + g_layout_padding_top);
	}
	inline float LayoutUnscale(float pixels)
	{
		return pixels * g_rcp_layout_scale;
	}

	// Recomputes the scale and paddings from the display size; true when the scale changed.
	bool UpdateLayoutScale();
	// Standard size = the overlay's standard font size; medium ceil(14 s), large ceil(22 s).
	void UpdateFontScale();
	void SetFont(ImFont* font);
	// Draws with a slot's font at the slot's size until PopFont.
	void PushFont(const FontSlot& slot);
	void PopFont();

	// Loads the placeholder (false, logged, without a loader thread when it does not load) and starts
	// the texture loader.
	bool Initialize(const char* placeholder_image_path);
	void Shutdown(bool clear_state);

	// The frame bracket: BeginLayout trims the texture cache and pushes the base style; EndLayout draws
	// the kit's modal layers and overlays, pops the base style and moves the menu highlight on a frame.
	void BeginLayout();
	void EndLayout();
	void PushResetLayout();
	void PopResetLayout();

	void QueueResetFocus(FocusResetType type);
	// Right after beginning a window: applies a queued reset to it. False when none is queued or a
	// modal popup blocks the window (the reset stays queued); else whether keyboard or pad navigate.
	bool ResetFocusHere();
	bool IsFocusResetQueued();
	FocusResetType GetQueuedFocusResetType();
	void ForceKeyNavEnabled();
	// True from the release of Escape, or the press of the pad's cancel button, until reset.
	bool WantsToCloseMenu();
	void ResetCloseMenuIfNeeded();

	void PushPrimaryColor();
	void PopPrimaryColor();

	// Position and size in pixels; rounding and padding in layout units.
	bool BeginFullscreenWindow(const ImVec2& position, const ImVec2& size, const char* name,
		const ImVec4& background = UIBackgroundColor, float rounding = 0.0f, const ImVec2& padding = ImVec2(0.0f, 0.0f),
		ImGuiWindowFlags flags = 0);
	void EndFullscreenWindow();
	bool BeginFullscreenColumns(
		const char* title = nullptr, float pos_y = 0.0f, bool expand_to_screen_width = false, bool footer = false);
	void EndFullscreenColumns();
	// From x = ceil(start s) to ceil(end s) in the column parent; a negative start and an end <= 0 count
	// from the display's right edge.
	bool BeginFullscreenColumnWindow(float start, float end, const char* name, const ImVec4& background = UIBackgroundColor);
	void EndFullscreenColumnWindow();

	// The image's rectangle in the frame: fitted inside it, or with `fill` covering it.
	ImRect CenterImage(const ImVec2& frame_size, const ImVec2& image_size, bool fill = false);
	ImRect CenterImage(const ImRect& frame_rect, const ImVec2& image_size, bool fill = false);

	bool IsGamepadInputSource();
	void ReportGamepadLayout(InputLayout layout);
	InputLayout GetGamepadLayout();
	GamepadGlyphs GetGamepadGlyphs();

	// Sets all thirteen colours from a theme's name; an unknown name changes nothing.
	void SetTheme(std::string_view theme);

	// The menu highlight's frame flags: drawn this frame, target set this frame, target set last frame.
	struct MenuHighlightFlags
	{
		bool drawn_this_frame = false;
		bool target_set_this_frame = false;
		bool target_set_last_frame = false;
	};
	MenuHighlightFlags& GetMenuHighlightFlags();

	// Text drawn twice: offset by ceil(s) in black at alpha 64, then in the text colour; the text after
	// "##" is not shown.
	void RenderTextClippedWithShadow(const ImVec2& pos_min, const ImVec2& pos_max, const char* text, const char* text_end,
		const ImVec2* text_size_if_known = nullptr, const ImVec2& align = ImVec2(0.0f, 0.0f), const ImRect* clip_rect = nullptr);
	void AddTextWithShadow(ImDrawList* draw_list, const FontSlot& font, const ImVec2& pos, u32 colour, const char* text,
		const char* text_end = nullptr, float wrap_width = 0.0f, const ImVec4* clip_rect = nullptr,
		u32 shadow_colour = IM_COL32(0, 0, 0, 64), bool hide_after_hash = true);

	// Menu rows: a column of full-width buttons under one sliding highlight frame.
	void BeginMenuButtons(
		u32 num_items = 0, float y_align = 0.0f, float x_padding = 24.0f, float y_padding = 4.0f, float item_height = 50.0f);
	void EndMenuButtons();
	bool MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered, ImRect* bb,
		ImGuiButtonFlags flags = 0, float hover_alpha = 1.0f);
	bool MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered, ImVec2* min, ImVec2* max,
		ImGuiButtonFlags flags = 0, float hover_alpha = 1.0f);
	void DrawMenuButtonFrame(
		const ImVec2& p_min, const ImVec2& p_max, u32 fill_colour, bool border = true, float rounding = 0.0f);
	void PrerenderMenuButtonBorder();
	// The title line of a menu row in a font slot: its size times the font's scale, rounded up.
	float MenuTitleLineHeight(const FontSlot& font);

	static constexpr float MENU_BUTTON_HEIGHT = 50.0f;
	static constexpr float MENU_BUTTON_HEIGHT_NO_SUMMARY = 26.0f;

	bool MenuButton(const char* title, const char* summary, bool enabled = true, float height = MENU_BUTTON_HEIGHT,
		const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font);
	bool MenuButtonWithoutSummary(const char* title, bool enabled = true, float height = MENU_BUTTON_HEIGHT_NO_SUMMARY,
		const FontSlot& font = g_large_font, const ImVec2& text_align = ImVec2(0.0f, 0.0f));
	bool MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled = true,
		float height = MENU_BUTTON_HEIGHT, const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font);
	bool MenuImageButton(const char* title, const char* summary, ImTextureID texture, const ImVec2& image_size,
		bool enabled = true, float height = MENU_BUTTON_HEIGHT, const ImVec2& uv0 = ImVec2(0.0f, 0.0f),
		const ImVec2& uv1 = ImVec2(1.0f, 1.0f), const FontSlot& font = g_large_font,
		const FontSlot& summary_font = g_medium_font);
	bool ActiveButton(const char* title, bool is_active, bool enabled = true, float height = MENU_BUTTON_HEIGHT_NO_SUMMARY,
		const FontSlot& font = g_large_font);
	bool ActiveButtonWithRightText(const char* title, const char* right_title, bool is_active, bool enabled = true,
		float height = MENU_BUTTON_HEIGHT_NO_SUMMARY, const FontSlot& font = g_large_font);
	bool ToggleButton(const char* title, const char* summary, bool* v, bool enabled = true, float height = MENU_BUTTON_HEIGHT,
		const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font);
	bool ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v, bool enabled = true,
		float height = MENU_BUTTON_HEIGHT, const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font);
	void MenuHeading(const char* title, bool draw_line = true);
	bool MenuHeadingButton(const char* title, const char* value = nullptr, bool enabled = true, bool draw_line = true);
	bool FloatingButton(const char* text, float x, float y, float width = -1.0f, float height = -1.0f, float anchor_x = 0.0f,
		float anchor_y = 0.0f, bool enabled = true, const FontSlot& font = g_large_font, ImVec2* out_position = nullptr,
		bool repeat_button = false);

	// The navigation bar along a page's top, kept out of keyboard and pad navigation.
	void BeginNavBar(float x_padding = 16.0f, float y_padding = 4.0f);
	void EndNavBar();
	void NavTitle(const char* title, float height = MENU_BUTTON_HEIGHT_NO_SUMMARY, const FontSlot& font = g_large_font);
	void RightAlignNavButtons(
		u32 num_items = 0, float item_width = MENU_BUTTON_HEIGHT_NO_SUMMARY, float item_height = MENU_BUTTON_HEIGHT_NO_SUMMARY);
	bool NavButton(const char* title, bool is_active, bool enabled = true, float width = -1.0f,
		float height = MENU_BUTTON_HEIGHT_NO_SUMMARY, const FontSlot& font = g_large_font);
	bool NavTab(const char* title, bool is_active, bool enabled, float width, float height, const ImVec4& background,
		const FontSlot& font = g_large_font);

	// A row of big icon tiles, centred in its window.
	bool BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size, u32 num_items);
	void EndHorizontalMenu();
	bool HorizontalMenuItem(GSTexture* icon, const ImVec2& uv0, const ImVec2& uv1, const char* title, const char* description);
	bool HorizontalMenuSvgItem(
		const char* svg_path, const char* title, const char* description, SvgScaling mode = SvgScaling::Fit);

	// What screen tests read of the rows: every menu row, navigation button and tab and horizontal-menu
	// item reports itself to the recorder installed, in drawing order; a row pressed by its identifier
	// reports itself pressed on the next frame that draws it.
	struct MenuRowRecord
	{
		std::string id;
		std::string title;
		std::string summary;
		std::string value;
		bool enabled = false;
		bool active = false;
		bool pressed = false;
	};
	class MenuRowRecorder
	{
	public:
		std::vector<MenuRowRecord> rows;
		// Presses the row with this identifier; with `occurrence` n, the (n + 1)th such row of a frame.
		void Press(std::string id, u32 occurrence = 0)
		{
			m_pending_press = std::move(id);
			m_pending_skip = occurrence;
		}
		// The kit's side: whether the row is pressed by the recorder, once.
		bool TakePress(std::string_view id)
		{
			if (m_pending_press.empty() || m_pending_press != id)
				return false;
			if (m_pending_skip > 0)
			{
				m_pending_skip--;
				return false;
			}
			m_pending_press.clear();
			return true;
		}

	private:
		std::string m_pending_press;
		u32 m_pending_skip = 0;
	};
	void SetMenuRowRecorder(MenuRowRecorder* recorder);
	// A row drawn on MenuButtonFrame by a screen of its own reports itself as the kit's rows do;
	// `pressed` becomes true when the recorder presses it.
	void RecordMenuRow(
		std::string_view id, const char* title, const char* summary, const char* value, bool enabled, bool active, bool& pressed);

	// Notification boxes, the toast and the footer strip, drawn by EndLayout over every screen.
	void AddNotification(std::string key, float duration, std::string title, std::string text, std::string badge_path);
	void SetNotificationPosition(float horizontal, float vertical, float direction = 1.0f);
	void ClearNotifications();
	void ShowToast(std::string title, std::string message, float duration = 10.0f);
	// The toast last shown, for tests.
	struct ToastContent
	{
		std::string title, message;
		float duration;
	};
	ToastContent GetToastForTest();
	using FooterItem = std::pair<const char*, std::string_view>;
	void SetFullscreenFooterText(std::string_view text);
	void SetFullscreenFooterText(std::span<const FooterItem> items);
	void AppendToFullscreenFooterText(std::span<const FooterItem> items);
	// Icon, a blank and the text per item, four blanks between items.
	void CreateFooterTextString(SmallStringBase& dest, std::span<const FooterItem> items);
	// Items the footer adds after the screen's text the next time it is drawn.
	void QueueFooterHint(std::span<const FooterItem> items);
	std::string_view GetFullscreenFooterText();
	void ClearFooterText(bool previous_too);
	void DrawFullscreenFooter();
	void DrawNotifications();
	void DrawToast();
	// The clock of the notifications and the toast (timer ticks); null for the timer itself.
	using TimerFunction = u64 (*)();
	void SetTimerForTest(TimerFunction now);

	// Footer help while a choice or message dialog, the file selector or an input dialog is open (the
	// full-screen interface provides the texts).
	void GetChoiceDialogHelpText(SmallStringBase& dest);
	void GetFileSelectorHelpText(SmallStringBase& dest);
	void GetInputDialogHelpText(SmallStringBase& dest);

	// The kit's modal dialogs, drawn by EndLayout over every screen: one choice list, one text input and
	// one message box at a time (opening another of a kind replaces it without calling its callback),
	// and any number of progress dialogs, of which the first is shown. Callbacks run on the thread of
	// the frame, after the dialog has been decided.
	enum class InputFilterType : u8
	{
		None = 0,
		Numeric = 1,   // digits
		IPAddress = 2, // digits and full stops
	};

	using ChoiceDialogOptions = std::vector<std::pair<std::string, bool>>;
	using ChoiceDialogCallback = std::function<void(s32 index, const std::string& title, bool checked)>;
	// Escape or the pad's cancel button reports (-1, "", false) and closes; a chosen option reports
	// itself and leaves the dialog open for the callback to close.
	void OpenChoiceDialog(std::string_view title, bool checkable, ChoiceDialogOptions options, ChoiceDialogCallback callback);
	bool IsChoiceDialogOpen();
	void CloseChoiceDialog();

	using InputStringDialogCallback = std::function<void(std::string text)>;
	void OpenInputStringDialog(std::string title, std::string message, std::string caption, std::string ok_button_text,
		InputStringDialogCallback callback, std::string default_value = {}, InputFilterType filter = InputFilterType::None);
	bool IsInputDialogOpen();
	void CloseInputDialog();

	using ConfirmMessageDialogCallback = std::function<void(bool result)>;
	using InfoMessageDialogCallback = std::function<void()>;
	// The confirmation answers true only for the first button; the second and the close button answer false.
	void OpenConfirmMessageDialog(std::string title, std::string message, ConfirmMessageDialogCallback callback,
		bool default_yes = true, std::string yes_button_text = {}, std::string no_button_text = {});
	void OpenInfoMessageDialog(
		std::string title, std::string message, InfoMessageDialogCallback callback = {}, std::string button_text = {});
	bool IsMessageDialogOpen();
	void CloseMessageDialog();

	// Progress dialogs may be opened, updated and closed from any thread. Updating or closing an
	// identifier that has no dialog is a programming error and stops the program.
	struct ProgressDialogData
	{
		std::string message;
		ImGuiID id;
		s32 min;
		s32 max;
		s32 value;
	};
	void OpenProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value);
	void UpdateProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value);
	void CloseProgressDialog(const char* str_id);

	// The file selector: a list of the current directory's folders and of its files that match a
	// filter (none: folders only, for choosing a directory). Choosing a file hands its path to the
	// callback and stays open; cancelling hands an empty path and closes.
	struct FileSelectorItem
	{
		std::string display_name;
		std::string full_path;
		bool is_file;
	};
	using FileSelectorCallback = std::function<void(const std::string& path)>;
	using FileSelectorFilters = std::vector<std::string>;
	void OpenFileSelector(std::string_view title, bool select_directory, FileSelectorCallback callback,
		FileSelectorFilters filters = {}, std::string initial_directory = {});
	bool IsFileSelectorOpen();
	void CloseFileSelector();
	// Trailing "/" are dropped; an empty directory is the list of the file system's roots.
	void SetFileSelectorDirectory(std::string directory);

	// What tests read of the open dialogs and how they answer them without drawing: the Call functions
	// run the stored callback with the arguments given, as the dialog would, and change nothing else.
	struct ChoiceDialogContent
	{
		std::string title;
		bool checkable;
		ChoiceDialogOptions options;
	};
	struct InputDialogContent
	{
		std::string title, message, caption, ok_button, text;
		InputFilterType filter;
	};
	struct MessageDialogContent
	{
		std::string title, message;
		std::string buttons[2];
		u32 default_button;
		bool confirmation;
	};
	std::optional<ChoiceDialogContent> GetChoiceDialogForTest();
	std::optional<InputDialogContent> GetInputDialogForTest();
	std::optional<MessageDialogContent> GetMessageDialogForTest();
	void CallChoiceDialogCallbackForTest(s32 index, const std::string& title, bool checked);
	void CallInputDialogCallbackForTest(std::string text);
	// An information dialog's callback takes no answer; `result` goes to a confirmation's.
	void CallMessageDialogCallbackForTest(bool result);
	void CallFileSelectorCallbackForTest(const std::string& path);
	std::string GetFileSelectorDirectoryForTest();
	std::vector<FileSelectorItem> GetFileSelectorItemsForTest();
	std::vector<ProgressDialogData> GetProgressDialogsForTest();
	// Every progress dialog as it was opened or updated, appended to `log` until it is set to null.
	void SetProgressDialogLogForTest(std::vector<ProgressDialogData>* log);
} // namespace ImGuiFullscreen
