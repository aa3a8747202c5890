// The kit's file selector: a modal list of big rows, one per entry of the current directory, walked
// with the pad or the keyboard; or the host's own selector when the host prefers it.
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreenInternal.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SmallString.h"
#include "common/StringUtil.h"
#include "wexlo/Host.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace
{
	using namespace ImGuiFullscreen;
	using ImGuiAdapter::Key;

	constexpr float BUTTON_HEIGHT = 26.0f;
	constexpr float FOOTER_HEIGHT = 34.0f;

	bool s_file_selector_open = false;
	bool s_file_selector_directory = false;
	std::string s_file_selector_title;
	FileSelectorCallback s_file_selector_callback;
	FileSelectorFilters s_file_selector_filters;
	std::string s_file_selector_current_directory;
	std::vector<FileSelectorItem> s_file_selector_items;
	ImGuiID s_file_selector_popup = 0;

	// Names byte by byte as signed characters, a prefix first.
	bool NameLess(const std::string& a, const std::string& b)
	{
		// Bytes from 0x80 up count as negative, so a name starting with a UTF-8 accented letter
		// (0xC3 is -61) sorts before "A" (65). Capitals come before small letters: "Zoo" before
		// "apple". The cast gives the same order where plain char is unsigned.
		return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
			[](char x, char y) { return static_cast<signed char>(x) < static_cast<signed char>(y); });
	}

	// The parent of a directory: up to its last "/", "/" for a folder just below the root, and the
	// list of roots (empty) above "/".
	std::string ParentOf(const std::string& directory)
	{
		// "/home/user" gives "/home". "/home" leaves an empty string, which becomes "/". "/"
		// itself has size 1, so it stays empty and leads to the list of roots.
		const std::string::size_type pos = directory.rfind('/');
		std::string parent = pos == std::string::npos ? std::string() : directory.substr(0, pos);
		if (parent.empty() && directory.size() > 1 && directory.front() == '/')
			parent = "/";
		return parent;
	}

	// Looks at whole components only: "/a/../b" is true, "/a/..b" is false.
	bool HasDotComponent(std::string_view path)
	{
		for (size_t start = 0; start <= path.size();)
		{
			// Without a further "/" the end is the path's size, and the next start lies past it,
			// which ends the loop.
			const size_t end = std::min(path.find('/', start), path.size());
			const std::string_view component = path.substr(start, end - start);
			if (component == "." || component == "..")
				return true;
			start = end + 1;
		}
		return false;
	}

	void PopulateItems()
	{
		s_file_selector_items.clear();
		// An empty directory stands for the list of roots, which has no parent entry.
		if (s_file_selector_current_directory.empty())
		{
			// The members of a braced list are evaluated from left to right, so the label is
			// formatted before the root's string is moved away.
			for (std::string& root : FileSystem::GetRootDirectoryList())
				s_file_selector_items.push_back({fmt::format("\uF07B {}", root), std::move(root), false});
			return;
		}

		FileSystem::FindResultsArray results;
		// Names come back relative to the directory, which is what the sort and the labels need;
		// the full path is joined again below.
		FileSystem::FindFiles(s_file_selector_current_directory.c_str(), "*",
			FILESYSTEM_FIND_FLAGS::FINDFILES_RELATIVE_NAMES | FILESYSTEM_FIND_FLAGS::FINDFILES_HIDDEN |
				FILESYSTEM_FIND_FLAGS::FINDFILES_DIRECTORIES | FILESYSTEM_FIND_FLAGS::FINDFILES_FILES,
			&results);
		// Directories come before files, and each group is in NameLess order.
		std::sort(results.begin(), results.end(),
			[](const FILESYSTEM_FIND_DATA& a, const FILESYSTEM_FIND_DATA& b)
			{
				const bool a_dir = (a.attributes & FILESYSTEM_FILE_ATTRIBUTES::FS_ATTRIBUTE_DIRECTORY) != 0;
				const bool b_dir = (b.attributes & FILESYSTEM_FILE_ATTRIBUTES::FS_ATTRIBUTE_DIRECTORY) != 0;
				if (a_dir != b_dir)
					return a_dir;
				return NameLess(a.file_name, b.file_name);
			});

		// Must stay the first item: DrawFileSelector takes the front item as the parent when a
		// directory is shown. It is added after the sort, so no name can come before it.
		s_file_selector_items.push_back({"\uF07C <Parent Directory>", ParentOf(s_file_selector_current_directory), false});
		for (const FILESYSTEM_FIND_DATA& entry : results)
		{
			if (entry.file_name == "." || entry.file_name == "..")
				continue;
			std::string full_path = Path::Combine(s_file_selector_current_directory, entry.file_name);
			if (entry.attributes & FILESYSTEM_FILE_ATTRIBUTES::FS_ATTRIBUTE_DIRECTORY)
			{
				s_file_selector_items.push_back({fmt::format("\uF07B {}", entry.file_name), std::move(full_path), false});
				continue;
			}
			// A file is listed if one filter matches. With no filters none is, which leaves only
			// directories.
			const bool matches = std::any_of(s_file_selector_filters.begin(), s_file_selector_filters.end(),
				[&entry](const std::string& filter)
				{ return StringUtil::WildcardMatch(entry.file_name.c_str(), filter.c_str(), false); });
			if (matches)
				s_file_selector_items.push_back({fmt::format("\uF15B {}", entry.file_name), std::move(full_path), true});
		}
	}
} // namespace

void ImGuiFullscreen::OpenFileSelector(std::string_view title, bool select_directory, FileSelectorCallback callback,
	FileSelectorFilters filters, std::string initial_directory)
{
	if (initial_directory.empty() || !FileSystem::DirectoryExists(initial_directory.c_str()))
		initial_directory = FileSystem::GetWorkingDirectory();

	// On this path the kit's own state is not touched, so IsFileSelectorOpen does not report the
	// host's selector.
	if (Host::ShouldPreferHostFileSelector())
	{
		Host::OpenHostFileSelectorAsync(ImGuiManager::StripIconCharacters(title), select_directory, std::move(callback),
			std::move(filters), initial_directory);
		return;
	}

	// Drops a selector that is still open without calling its callback.
	CloseFileSelector();
	s_file_selector_open = true;
	s_file_selector_directory = select_directory;
	s_file_selector_title = fmt::format("{}##file_selector", title);
	s_file_selector_callback = std::move(callback);
	s_file_selector_filters = std::move(filters);
	// Must follow the filters, as it fills the list at once and reads them for that.
	SetFileSelectorDirectory(std::move(initial_directory));
	QueueResetFocus(FocusResetType::PopupOpened);
}

bool ImGuiFullscreen::IsFileSelectorOpen()
{
	return s_file_selector_open;
}

void ImGuiFullscreen::CloseFileSelector()
{
	if (!s_file_selector_open)
		return;
	ResetFileSelector();
	// Shutdown and other callers may run without a context, which CloseCurrentPopup needs. A popup
	// that stays open is taken down by the next DrawFileSelector.
	if (ImGui::GetCurrentContext())
		ImGui::CloseCurrentPopup();
	QueueResetFocus(FocusResetType::PopupClosed);
}

void ImGuiFullscreen::ResetFileSelector()
{
	s_file_selector_open = false;
	s_file_selector_directory = false;
	s_file_selector_title = {};
	s_file_selector_callback = {};
	s_file_selector_filters = {};
	// Empty also means the list of roots, so only s_file_selector_open tells a closed selector
	// from one showing the roots.
	s_file_selector_current_directory = {};
	s_file_selector_items = {};
}

void ImGuiFullscreen::SetFileSelectorDirectory(std::string directory)
{
	// "/games//" becomes "/games", so that ParentOf finds the right slash. The size test keeps "/"
	// itself.
	while (directory.size() > 1 && directory.back() == '/')
		directory.pop_back();
	// A start folder given as "/a/b/.." would otherwise get "/a/b" as its parent entry, leading down.
	if (Path::IsAbsolute(directory) && HasDotComponent(directory))
	{
		directory = Path::Canonicalize(Path::ToNativePath(directory));
		// If resolving the dots leaves no absolute path, the selector starts at the root.
		if (!Path::IsAbsolute(directory))
			directory = "/";
	}
	s_file_selector_current_directory = std::move(directory);
	// Rebuilds the list, so pointers and references to earlier items are no longer valid.
	PopulateItems();
}

void ImGuiFullscreen::DrawFileSelector()
{
	if (!s_file_selector_open)
	{
		CloseStalePopup(s_file_selector_popup);
		return;
	}

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImGui::SetNextWindowSize(LayoutScale(1000.0f, 680.0f));
	ImGui::SetNextWindowPos(
		ImVec2(display.x * 0.5f, (display.y - LayoutScale(FOOTER_HEIGHT)) * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	s_file_selector_popup = ImGui::GetID(s_file_selector_title.c_str());
	ImGui::OpenPopup(s_file_selector_title.c_str());
	PushFont(g_large_font);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
	ImGui::PushStyleColor(ImGuiCol_Text, UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBg, UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBgActive, UIPrimaryColor);

	bool is_open = !WantsToCloseMenu();
	bool directory_selected = false;
	bool parent_requested = false;
	// Points into the item list, so it is acted on only after the loop: changing directory inside
	// it would rebuild the list being walked.
	const FileSelectorItem* selected = nullptr;
	if (ImGui::BeginPopupModal(s_file_selector_title.c_str(), &is_open,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
	{
		BeginMenuButtons(0, 0.0f, 15.0f, 10.0f);
		ResetFocusHere();
		ImGui::PushStyleColor(ImGuiCol_Text, UIBackgroundTextColor);

		if (!s_file_selector_current_directory.empty())
		{
			const std::string header = fmt::format("\uF07C {}", s_file_selector_current_directory);
			// Drawn disabled: it only shows where the user is.
			MenuButton(header.c_str(), nullptr, false, BUTTON_HEIGHT, g_large_font, g_medium_font);
		}
		// The list of roots is no directory, so there is nothing to offer there.
		if (s_file_selector_directory && !s_file_selector_current_directory.empty())
			directory_selected =
				MenuButton("\uF65E <Use This Directory>", nullptr, true, BUTTON_HEIGHT, g_large_font, g_medium_font);

		for (size_t i = 0; i < s_file_selector_items.size(); i++)
		{
			ImGui::PushID(static_cast<int>(i));
			if (MenuButton(
					s_file_selector_items[i].display_name.c_str(), nullptr, true, BUTTON_HEIGHT, g_large_font, g_medium_font))
				selected = &s_file_selector_items[i];
			ImGui::PopID();
		}

		ImGui::PopStyleColor();
		EndMenuButtons();

		// The first item is the parent entry whenever a directory is shown.
		if (!s_file_selector_current_directory.empty() &&
			(ImGuiAdapter::IsKeyPressed(Key::Backspace, false) || ImGuiAdapter::IsKeyPressed(Key::GamepadFaceUp, false)))
			parent_requested = true;

		ImGui::EndPopup();
	}
	ImGui::PopStyleColor(3);
	ImGui::PopStyleVar(3);
	PopFont();

	// One action per frame, in this order: a chosen row, the current directory, closing, going up.
	if (selected)
	{
		// Picking a file does not close the selector; the callback decides that.
		if (selected->is_file)
		{
			// The callback may close the selector, which drops the items and the callback itself.
			const FileSelectorCallback callback = s_file_selector_callback;
			const std::string path = selected->full_path;
			if (callback)
				callback(path);
			QueueResetFocus(FocusResetType::ContentChanged);
		}
		else
		{
			// The parameter is taken by value, so the path is copied before the list that holds it
			// is cleared.
			SetFileSelectorDirectory(selected->full_path);
		}
	}
	else if (directory_selected)
	{
		// Copies again, as the callback may close the selector and clear both.
		const FileSelectorCallback callback = s_file_selector_callback;
		const std::string directory = s_file_selector_current_directory;
		if (callback)
			callback(directory);
	}
	else if (!is_open)
	{
		// An empty path tells the callback that nothing was picked.
		const FileSelectorCallback callback = s_file_selector_callback;
		if (callback)
			callback(std::string());
		CloseFileSelector();
	}
	else if (parent_requested)
	{
		SetFileSelectorDirectory(s_file_selector_items.front().full_path);
		QueueResetFocus(FocusResetType::ContentChanged);
	}

	// Asked again because a callback above may have closed the selector, whose help must not stay
	// in the footer.
	if (s_file_selector_open)
	{
		SmallStackString<256> text;
		GetFileSelectorHelpText(text);
		SetFullscreenFooterText(text.view());
	}
}

void ImGuiFullscreen::CallFileSelectorCallbackForTest(const std::string& path)
{
	// Calls a copy, since the callback may close the selector and clear the original.
	if (const FileSelectorCallback callback = s_file_selector_callback)
		callback(path);
}

std::string ImGuiFullscreen::GetFileSelectorDirectoryForTest()
{
	return s_file_selector_current_directory;
}

std::vector<FileSelectorItem> ImGuiFullscreen::GetFileSelectorItemsForTest()
{
	return s_file_selector_items;
}
