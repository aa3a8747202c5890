// The library's few operations on window-system objects: attaching a new drawing layer to a view and
// detaching it, and the path of the application's bundle.
#pragma once

#include <optional>
#include <string>

struct WindowInfo;

namespace CocoaTools
{

	// Both run on the main thread; from another thread they wait until the main thread has run them.
	bool CreateMetalLayer(WindowInfo* wi);
	void DestroyMetalLayer(WindowInfo* wi);

	std::optional<std::string> GetBundlePath();
	std::optional<std::string> GetNonTranslocatedBundlePath();

	// How the layer operations reach the main thread and the view and layer objects. The host glue
	// installs these; until then every thread counts as the main thread and no layer can be made.
	struct MainThreadHooks
	{
		bool (*is_main_thread)();
		// Runs fn(ctx) on the main thread and returns after it ran.
		void (*run_on_main_thread)(void (*fn)(void* ctx), void* ctx);
		// A new layer holding one reference, or null.
		void* (*create_layer)();
		// Makes the layer the view's backing layer at the scale of the view's screen.
		void (*attach_layer)(void* view, void* layer);
		// Takes the view's layer away and tells it that it no longer wants one.
		void (*detach_layer)(void* view);
		void (*release_layer)(void* layer);
	};
	void SetMainThreadHooks(const MainThreadHooks* hooks);

} // namespace CocoaTools
