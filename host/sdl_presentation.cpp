#include "sdl_presentation.h"

#include "ps2_pad.h"

#include <SDL.h>

namespace jxo::host {

SdlPresentation::SdlPresentation() = default;
SdlPresentation::~SdlPresentation() = default;

// The window, its Metal layer and the SDL pad back end come with the host window subsystem; until
// then no window can be opened and every query answers as for a presentation without a window.
bool SdlPresentation::create(const std::string&, std::string* error)
{
    if (error)
        *error = "the SDL presentation window is not available in this build";
    return false;
}

bool SdlPresentation::currentSurface(jxo::gsbackend::NativeSurface*) { return false; }

std::shared_ptr<HostPadBackend> SdlPresentation::padBackend() { return {}; }

void SdlPresentation::pumpCallback(void*) {}

bool SdlPresentation::closeCallback(void* user)
{
    auto* self = static_cast<SdlPresentation*>(user);
    return !self || !self->m_windowOpen;
}

bool SdlPresentation::surfaceCallback(void* user, jxo::gsbackend::NativeSurface* surface)
{
    auto* self = static_cast<SdlPresentation*>(user);
    return self && surface && self->currentSurface(surface);
}

bool SdlPresentation::lifecycleTestEnabled() const { return false; }

bool SdlPresentation::lifecycleTestComplete(std::string*) const { return true; }

std::string linkedSdlVersion()
{
    SDL_version v;
    SDL_GetVersion(&v);
    return "SDL " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

} // namespace jxo::host
