// The in-game settings menu as the window and the bridge's overlay see it: its flags, its input queue
// and its frame callback. The menu's pages and their drawing are not part of this build yet: the
// frame callback checks the drawing table it is given and draws nothing.
#pragma once

#include "bridge/jxo_wexlo_gs_bridge.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

namespace quorel::menu {

// One menu input: kind 0 key (code, down), 1 pointer position (x, y in drawable pixels), 2 pointer
// button (code 0 left, 1 right, 2 middle), 3 wheel (x, y).
struct Input {
    std::uint32_t kind = 0;
    std::uint32_t code = 0;
    bool down = false;
    float x = 0;
    float y = 0;
};

class Menu {
public:
    static constexpr std::size_t kQueueLimit = 256;

    Menu(std::filesystem::path settings, std::filesystem::path defaults);

    // Opens the menu when it is available and not open.
    void open();
    // Closes it (when open) and empties the input queue.
    void close();
    // Queues an input while the menu is open; at the limit the oldest input goes.
    void post(const Input& input);
    // Records the window's full-screen state. Saving it to the settings file is the menu's own work,
    // which is not part of this build: `persist` changes nothing here.
    void fullscreenChanged(bool fullscreen, bool persist);
    bool fullscreen() const { return m_fullscreen.load(std::memory_order_acquire); }
    bool hasSettingsPath() const { return !m_settings.empty(); }
    const std::filesystem::path& settingsPath() const { return m_settings; }
    // The inputs queued so far, oldest first (taken out of the queue).
    std::vector<Input> takeInputs();

    // The overlay callback; `user` is the menu.
    static void frameCallback(void* user, const JxoWexloGsBridgeUi* ui);
    // Frames the callback accepted (a menu and a complete drawing table).
    std::uint64_t framesSeen() const { return m_frames.load(std::memory_order_acquire); }

    std::atomic<bool> available{false};
    std::atomic<bool> isOpen{false};
    std::atomic<int> requestedFullscreen{-1}; // -1 none, 0 leave, 1 enter
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> restartRequested{false};

private:
    std::filesystem::path m_settings;
    std::filesystem::path m_defaults;
    std::atomic<bool> m_fullscreen{false};
    std::atomic<std::uint64_t> m_frames{0};
    std::mutex m_mutex;
    std::deque<Input> m_inputs;
};

} // namespace quorel::menu
