// The in-game settings menu: its model (the values the game was launched with and the values the
// settings file holds now), its input queue and its frame, which describes the menu window through
// the bridge's drawing table once per field. Edits are checked, saved into the settings file at once
// and, for five settings, applied at once; the others wait for a restart.
#pragma once

#include "app/settings.h"
#include "bridge/jxo_wexlo_gs_bridge.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::menu {

// One menu input: kind 0 key (code, down), 1 pointer position (x, y in drawable pixels), 2 pointer
// button (code 0 left, 1 right, 2 middle), 3 wheel (x, y); any other kind is skipped.
struct Input {
    std::uint32_t kind = 0;
    std::uint32_t code = 0;
    bool down = false;
    float x = 0;
    float y = 0;
};

// The settings applied at once without a restart.
bool appliesLive(std::string_view section, std::string_view key);

struct MenuSection {
    std::string_view section;
    std::string_view heading;
};
inline constexpr MenuSection kSections[] = {{"display", "Display"},    {"rendering", "Rendering"},
                                            {"input", "Input"},        {"game", "Game"},
                                            {"timing", "Performance"}, {"experimental", "Experimental"}};
// The internal resolutions offered on a handheld host.
inline constexpr const char* kEven[] = {"2", "4", "6", "8"};

// A setting's id in the value maps: "section.key".
std::string id(std::string_view section, std::string_view key);

class Menu {
public:
    static constexpr std::size_t kQueueLimit = 256;

    Menu(std::filesystem::path settingsPath, const std::filesystem::path& defaultsPath);

    // Opens the menu when it is ready and not open.
    void open();
    // Closes it (when open) and empties the input queue.
    void close();
    // Queues an input while the menu is open; at the limit the oldest input goes.
    void post(const Input& input);
    // Records the window's full-screen state and, with `persist`, stores it in the settings file.
    void fullscreenChanged(bool fullscreen, bool persist);
    bool fullscreen() const { return m_fullscreen.load(std::memory_order_acquire); }
    bool hasSettingsPath() const { return !m_settingsPath.empty(); }
    const std::filesystem::path& settingsPath() const { return m_settingsPath; }
    // The inputs queued so far, oldest first (taken out of the queue).
    std::vector<Input> takeInputs();
    // The message at the bottom of the menu; empty for none.
    std::string status() const;
    // The value a setting shows now, and the one the game was launched with.
    std::string currentValue(std::string_view section, std::string_view key) const;
    std::string launchValue(std::string_view section, std::string_view key) const;

    // The overlay callback; `user` is the menu. Tables smaller than the known layout are refused.
    static void frameCallback(void* user, const JxoWexloGsBridgeUi* ui);
    // Frames the callback accepted (a menu and a complete drawing table).
    std::uint64_t framesSeen() const { return m_frames.load(std::memory_order_acquire); }

    std::atomic<bool> ready{false};
    std::atomic<bool> isOpen{false};
    std::atomic<int> fullscreenRequest{-1}; // -1 none, 0 leave, 1 enter
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> restartRequested{false};

private:
    void frame(const JxoWexloGsBridgeUi& ui);
    void reload();
    bool pendingRestart(const settings::Spec& entry) const;
    void drawRow(const JxoWexloGsBridgeUi& ui, const settings::Spec& entry, int index);
    void change(const JxoWexloGsBridgeUi& ui, const settings::Spec& entry, const std::string& value);
    bool save(std::string_view section, std::string_view key, std::string_view value);
    void applyLive(const JxoWexloGsBridgeUi& ui, const settings::Spec& entry, const std::string& value);
    void setStatus(std::string text);

    std::filesystem::path m_settingsPath;
    settings::IniDocument m_defaultsDocument;
    std::string m_savesFolder;
    std::string m_logsFolder;
    std::map<std::string, std::string> m_launchValues;
    std::string m_widescreenAtLaunch;
    std::atomic<bool> m_fullscreen{false};
    std::atomic<std::uint64_t> m_frames{0};
    std::mutex m_inputMutex;
    std::deque<Input> m_inputs;
    mutable std::mutex m_settingsMutex;
    std::string m_status;
    std::string m_notSaved; // why no change can be saved, when the settings folder cannot be written
    bool m_shownLastFrame = false;
    std::map<std::string, std::string> m_currentValues;
};

} // namespace quorel::menu
