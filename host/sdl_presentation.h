// The SDL2 window of the game process with its Metal layer, its event pump and its pad back end.
#pragma once

#include "jxo_gs_backend.h"

#include <memory>
#include <string>

class HostPadBackend;

namespace jxo::host {

class SdlPresentation {
public:
    SdlPresentation();
    ~SdlPresentation();
    SdlPresentation(const SdlPresentation&) = delete;
    SdlPresentation& operator=(const SdlPresentation&) = delete;

    // Opens the window with its Metal layer.
    bool create(const std::string& title, std::string* error);
    bool currentSurface(jxo::gsbackend::NativeSurface* surface);
    std::shared_ptr<HostPadBackend> padBackend();

    // The callbacks of the host presentation configuration; `user` is the SdlPresentation.
    static void pumpCallback(void* user);
    static bool closeCallback(void* user);
    static bool surfaceCallback(void* user, jxo::gsbackend::NativeSurface* surface);

    bool lifecycleTestEnabled() const;
    bool lifecycleTestComplete(std::string* error) const;

private:
    bool m_windowOpen = false;
};

// The version of the SDL library the program runs with, as "SDL major.minor.patch".
std::string linkedSdlVersion();

} // namespace jxo::host
