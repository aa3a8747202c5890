// The SDL2 window of the game process with its Metal view and layer, its event pump, its pad back end
// and the in-game menu's input and overlay registration.
#pragma once

#include "host/jxo_native_surface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class HostPadBackend;
struct SDL_Window;

namespace quorel::menu {
class Menu;
}

namespace jxo::host {

// Steady-clock nanoseconds; replaceable in tests.
using SteadyClock = std::function<std::int64_t()>;
// The keyboard's state as SDL_GetKeyboardState gives it; replaceable in tests.
using KeyboardStateFn = std::function<const std::uint8_t*(int*)>;

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The window's logical size: JXO_WINDOW_SIZE when `sizeText` is a valid "WxH" (W 320..16384, H
// 224..16384; anything else non-empty prints a warning), else computed from the display's usable
// bounds (`haveBounds` false when they could not be read) at the aspect `aspectText` selects.
WindowSize windowSizeFor(const char* sizeText, const char* aspectText, bool haveBounds, int usableWidth,
                         int usableHeight);

class SdlPresentation {
public:
    explicit SdlPresentation(SteadyClock clock = {}, KeyboardStateFn keyboard = {});
    ~SdlPresentation();
    SdlPresentation(const SdlPresentation&) = delete;
    SdlPresentation& operator=(const SdlPresentation&) = delete;

    // Opens the window with its Metal view and layer, the menu and the pad back end.
    bool create(const char* title, std::string* error);
    bool create(const std::string& title, std::string* error) { return create(title.c_str(), error); }
    void destroy();
    void pumpEvents();
    bool currentSurface(jxo::gsbackend::NativeSurface* surface) const;
    std::shared_ptr<HostPadBackend> padBackend() const;

    // The callbacks of the host presentation configuration; `user` is the SdlPresentation.
    static void pumpCallback(void* user);
    static bool closeCallback(void* user);
    static bool surfaceCallback(void* user, jxo::gsbackend::NativeSurface* surface);

    bool lifecycleTestEnabled() const;
    bool lifecycleTestComplete(std::string* error) const;

    // State for the event pump's callers and tests.
    SDL_Window* window() const;
    std::shared_ptr<quorel::menu::Menu> menu() const;
    bool closeRequested() const;
    bool pointerHidden() const;
    bool restartPending() const;

    // Where the drawable size in pixels comes from (SDL_GetWindowSizeInPixels); replaceable in tests.
    using DrawableSizeFn = std::function<void(SDL_Window*, int*, int*)>;
    void setDrawableSizeSource(DrawableSizeFn source);

    struct Impl;

private:
    DrawableSizeFn m_drawableSize;
    SteadyClock m_clock;
    KeyboardStateFn m_keyboard;
    std::unique_ptr<Impl> m_impl;
};

// The version of the SDL library the program runs with, as "SDL major.minor.patch".
std::string linkedSdlVersion();

} // namespace jxo::host
