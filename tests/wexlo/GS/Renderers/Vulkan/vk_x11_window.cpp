/*
 * Opens one borderless SDL window and describes its X11 display and window id to the caller as a
 * WindowInfo. Opening must come first, since the move and resize calls use the window pointer it
 * stores, until closing clears it. Opening and resizing both end by pumping events.
 */
#include "vk_x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>

namespace
{
	SDL_Window* s_window = nullptr;
} // namespace

bool vktest::OpenX11Window(int width, int height, WindowInfo* wi, std::string* error)
{
	if (SDL_Init(SDL_INIT_VIDEO) != 0)
	{
		*error = SDL_GetError();
		return false;
	}
	s_window = SDL_CreateWindow("vulkan", 0, 0, width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
	if (!s_window)
	{
		*error = SDL_GetError();
		return false;
	}
	SDL_SysWMinfo info;
	// SDL_GetWindowWMInfo reads this version from the struct, so it has to be filled in before the
	// query.
	SDL_VERSION(&info.version);
	if (!SDL_GetWindowWMInfo(s_window, &info) || info.subsystem != SDL_SYSWM_X11)
	{
		*error = "not an X11 window";
		return false;
	}
	*wi = WindowInfo{};
	wi->type = WindowInfo::Type::X11;
	wi->display_connection = info.info.x11.display;
	// An X11 window is an integer id, widened here to pointer size.
	wi->window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
	wi->surface_width = static_cast<u32>(width);
	wi->surface_height = static_cast<u32>(height);
	wi->surface_scale = 1.0f;
	PumpX11Events();
	return true;
}

void vktest::CloseX11Window()
{
	if (s_window)
		SDL_DestroyWindow(s_window);
	s_window = nullptr;
	SDL_Quit();
}

void vktest::PumpX11Events()
{
	// Five rounds of 10 ms make each call last at least 50 ms.
	for (int i = 0; i < 5; i++)
	{
		SDL_PumpEvents();
		SDL_Delay(10);
	}
}

void vktest::X11WindowPosition(int* x, int* y)
{
	SDL_GetWindowPosition(s_window, x, y);
}

void vktest::ResizeX11Window(int width, int height)
{
	SDL_SetWindowSize(s_window, width, height);
	PumpX11Events();
}
