#include "common/CocoaTools.h"

#include "common/Console.h"
#include "common/WindowInfo.h"

#include "platform/executable_path.h"

#include <atomic>
#include <cstdlib>

namespace CocoaTools
{

	namespace
	{

		std::atomic<const MainThreadHooks*> s_hooks{nullptr};

		bool OnMainThread(const MainThreadHooks* hooks)
		{
			return !hooks || hooks->is_main_thread();
		}

		struct CreateCall
		{
			WindowInfo* wi;
			bool result;
		};

	} // namespace

	void SetMainThreadHooks(const MainThreadHooks* hooks)
	{
		s_hooks.store(hooks, std::memory_order_release);
	}

	bool CreateMetalLayer(WindowInfo* wi)
	{
		const MainThreadHooks* hooks = s_hooks.load(std::memory_order_acquire);
		if (!OnMainThread(hooks))
		{
			CreateCall call{wi, false};
			hooks->run_on_main_thread(
				[](void* ctx)
				{
					CreateCall* c = static_cast<CreateCall*>(ctx);
					c->result = CreateMetalLayer(c->wi);
				},
				&call);
			return call.result;
		}

		void* layer = hooks ? hooks->create_layer() : nullptr;
		if (!layer)
		{
			Console.Error("Failed to create Metal layer.");
			return false;
		}

		hooks->attach_layer(wi->window_handle, layer);
		wi->surface_handle = layer;
		return true;
	}

	void DestroyMetalLayer(WindowInfo* wi)
	{
		const MainThreadHooks* hooks = s_hooks.load(std::memory_order_acquire);
		if (!OnMainThread(hooks))
		{
			hooks->run_on_main_thread([](void* ctx) { DestroyMetalLayer(static_cast<WindowInfo*>(ctx)); }, wi);
			return;
		}

		if (!wi->surface_handle)
			return;
		void* layer = wi->surface_handle;
		wi->surface_handle = nullptr;
		// Without hooks no layer can have been made here, so there is nothing of ours to release.
		if (hooks)
		{
			hooks->detach_layer(wi->window_handle);
			hooks->release_layer(layer);
		}
	}

	// The bundle is the development layout: the executable in "bin/", everything else beside it.
	std::optional<std::string> GetBundlePath()
	{
		const std::string exe = jxo::platform::executablePath();
		if (exe.empty())
			return std::nullopt;
		char* resolved = ::realpath(exe.c_str(), nullptr);
		if (!resolved)
			return std::nullopt;
		std::string path(resolved);
		std::free(resolved);

		for (int i = 0; i < 2; i++)
		{
			const size_t sep = path.rfind('/');
			if (sep == std::string::npos)
				return std::nullopt;
			path.resize(sep == 0 ? 1 : sep);
		}
		return path;
	}

	// Applications are never run from a relocated copy here, so the bundle lies where it is found.
	std::optional<std::string> GetNonTranslocatedBundlePath()
	{
		return GetBundlePath();
	}

} // namespace CocoaTools
