// The macOS surface adapter: validates the caller's view and layer, lets the main thread prepare a
// surface that the owner thread consumes once, publishes the accepted surface as the render window,
// runs owner tasks in an autorelease pool and services the main run loop while the main thread waits.
// The object runtime, the run loop and the main queue are the host process's, found by name in the
// default scope; the window-system hooks of CocoaTools are installed over them.
#include "bridge/BridgeHost.h"
#include "bridge/BridgeHandle.h"

#include "common/CocoaTools.h"
#include "common/WindowInfo.h"
#include "wexlo/Host.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <optional>

// The host's records, named as it names them; only pointers to them pass through here.
struct objc_class;
struct objc_selector;
struct jxo_dispatch_queue;

namespace
{

	using id = void*;
	using SEL = const void*;
	using BOOL = signed char;

	// Each pointer is null when its name was not found. HasObjects covers the three that message
	// sending needs; the others are tested where they are used.
	struct Runtime
	{
		// Each looked-up function is called through exactly the type it is defined with.
		objc_class* (*get_class)(const char*) = nullptr;
		const objc_selector* (*register_name)(const char*) = nullptr;
		// Untyped because the signature depends on the message; Send casts it for each call.
		void* msg_send = nullptr;
		int32_t (*run_loop_run_in_mode)(const void*, double, unsigned char) = nullptr;
		// Address of the host's variable that holds the mode, so PumpMainThread dereferences it
		// once.
		const void* const* default_mode = nullptr;
		void* (*pool_push)() = nullptr;
		void (*pool_pop)(void*) = nullptr;
		jxo_dispatch_queue* (*main_queue)() = nullptr;
		void (*dispatch_sync)(jxo_dispatch_queue*, void*, void (*)(void*)) = nullptr;

		bool HasObjects() const { return get_class && register_name && msg_send; }
	};

	const Runtime& GetRuntime()
	{
		// Filled once, on first use, which is thread-safe for a function-local static. A name
		// missing at that moment stays null from then on.
		static const Runtime runtime = []
		{
			Runtime r;
			r.get_class = reinterpret_cast<objc_class* (*)(const char*)>(::dlsym(RTLD_DEFAULT, "objc_getClass"));
			r.register_name = reinterpret_cast<const objc_selector* (*)(const char*)>(::dlsym(RTLD_DEFAULT, "sel_registerName"));
			r.msg_send = ::dlsym(RTLD_DEFAULT, "objc_msgSend");
			r.run_loop_run_in_mode =
				reinterpret_cast<int32_t (*)(const void*, double, unsigned char)>(::dlsym(RTLD_DEFAULT, "CFRunLoopRunInMode"));
			r.default_mode = static_cast<const void* const*>(::dlsym(RTLD_DEFAULT, "kCFRunLoopDefaultMode"));
			r.pool_push = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPush"));
			r.pool_pop = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPop"));
			r.main_queue = reinterpret_cast<jxo_dispatch_queue* (*)()>(::dlsym(RTLD_DEFAULT, "dispatch_get_main_queue"));
			r.dispatch_sync =
				reinterpret_cast<void (*)(jxo_dispatch_queue*, void*, void (*)(void*))>(::dlsym(RTLD_DEFAULT, "dispatch_sync_f"));
			return r;
		}();
		return runtime;
	}

	// Casts msg_send to a plain function type built from R and the deduced argument types.
	// Arguments must therefore already have the method's parameter types: a bare 1 would go as int
	// and a bare nullptr as nullptr_t, hence the casts to BOOL and id at the calls.
	template <typename R, typename... Args>
	R Send(id receiver, const char* selector, Args... args)
	{
		const Runtime& rt = GetRuntime();
		using Fn = R (*)(id, SEL, Args...);
		return reinterpret_cast<Fn>(rt.msg_send)(receiver, rt.register_name(selector), args...);
	}

	// Pools nest per thread and must be popped in reverse order on the thread that pushed them, so
	// instances belong on the stack.
	class AutoreleasePool
	{
	public:
		AutoreleasePool()
			: m_pool(GetRuntime().pool_push ? GetRuntime().pool_push() : nullptr)
		{
		}
		~AutoreleasePool()
		{
			if (GetRuntime().pool_pop)
				GetRuntime().pool_pop(m_pool);
		}
		AutoreleasePool(const AutoreleasePool&) = delete;
		AutoreleasePool& operator=(const AutoreleasePool&) = delete;

	private:
		void* m_pool;
	};

	// Subclasses count as well. A null object, a missing runtime or an unknown class name gives
	// false; any other object receives a message and so must be a live Objective-C object.
	bool IsKindOf(id object, const char* class_name)
	{
		if (!object || !GetRuntime().HasObjects())
			return false;
		id cls = GetRuntime().get_class(class_name);
		return cls && Send<BOOL>(object, "isKindOfClass:", cls) != 0;
	}

	// Without the object runtime the answer is false even on the main thread, so preparation is
	// refused and PumpMainThread returns 0.
	bool IsMainThread()
	{
		if (!GetRuntime().HasObjects())
			return false;
		id thread = GetRuntime().get_class("NSThread");
		return thread && Send<BOOL>(thread, "isMainThread") != 0;
	}

	std::mutex s_preparation_mutex;
	JxoWexloGsBridgeSurface s_prepared_surface;
	// True from a successful preparation until a matching consumption; s_prepared_surface means
	// something only in between.
	bool s_surface_prepared = false;

	std::mutex s_render_window_mutex;
	std::optional<WindowInfo> s_native_surface;

	// The window-system hooks of CocoaTools over the host's objects and main queue.
	const CocoaTools::MainThreadHooks s_cocoa_hooks = {
		[] { return IsMainThread(); },
		[](void (*fn)(void*), void* ctx)
		{
			const Runtime& rt = GetRuntime();
			if (rt.dispatch_sync && rt.main_queue)
				rt.dispatch_sync(rt.main_queue(), ctx, fn);
			else
				fn(ctx);
		},
		[]() -> void*
		{
			id cls = GetRuntime().HasObjects() ? GetRuntime().get_class("CAMetalLayer") : nullptr;
			if (!cls)
				return nullptr;
			// The class method returns an autoreleased object, so it is retained to outlive the
			// pool; the release hook below gives that reference back.
			id layer = Send<id>(cls, "layer");
			return layer ? Send<id>(layer, "retain") : nullptr;
		},
		[](void* view, void* layer)
		{
			Send<void>(view, "setWantsLayer:", static_cast<BOOL>(1));
			Send<void>(view, "setLayer:", layer);
		},
		[](void* view)
		{
			Send<void>(view, "setLayer:", static_cast<id>(nullptr));
			Send<void>(view, "setWantsLayer:", static_cast<BOOL>(0));
		},
		[](void* layer) { Send<void>(layer, "release"); },
	};

	// Installed when the library is loaded, before any layer operation can run.
	[[gnu::constructor]] void InstallCocoaHooks()
	{
		CocoaTools::SetMainThreadHooks(&s_cocoa_hooks);
	}

	int ValidateSurface(void* view, void* layer, char* err, uint32_t err_size)
	{
		AutoreleasePool pool;
		if (!IsKindOf(view, "NSView"))
		{
			SetError(err, err_size, "direct presentation native_view is not an NSView");
			return 0;
		}
		if (!IsKindOf(layer, "CAMetalLayer"))
		{
			SetError(err, err_size, "direct presentation native_layer is not a CAMetalLayer");
			return 0;
		}
		return 1;
	}

	// Main-thread half of the hand-over. A refused surface is left unmodified, and an earlier
	// preparation stays consumable.
	int PrepareOwnerSurface(JxoWexloGsBridgeSurface* surface, char* err, uint32_t err_size)
	{
		AutoreleasePool pool;
		constexpr uint32_t required = JXO_WEXLO_GS_BRIDGE_SURFACE_DIRECT_PRESENTATION | JXO_WEXLO_GS_BRIDGE_SURFACE_VALID;
		// Null is tested before any field is read, and size before kind and flags. Both required
		// flags must be set: with just one, the masked value does not equal the mask.
		if (!surface || !IsMainThread() || surface->size < JXO_WEXLO_GS_BRIDGE_SURFACE_SIZE ||
			surface->kind != JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW || (surface->flags & required) != required)
		{
			SetError(err, err_size, "GS owner surface requires SDL preparation on main");
			return 0;
		}
		if (!ValidateSurface(surface->native_view, surface->native_layer, err, err_size))
			return 0;
		if (Send<id>(surface->native_view, "layer") != surface->native_layer)
		{
			SetError(err, err_size, "GS owner surface layer is not attached to the SDL view");
			return 0;
		}

		// Set before the copy below, so the caller's record and the stored one both carry the
		// mark.
		surface->flags |= JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED;
		std::lock_guard lock(s_preparation_mutex);
		// There is one slot, so a second preparation replaces the first.
		std::memcpy(&s_prepared_surface, surface, sizeof(s_prepared_surface));
		s_surface_prepared = true;
		return 1;
	}

	// Owner-thread half. The flag is cleared under the lock, so one preparation satisfies one
	// call, even when two threads compete. A mismatch leaves the preparation in place for a later
	// call.
	int ConsumeOwnerSurface(const JxoWexloGsBridgeSurface* surface, char* err, uint32_t err_size)
	{
		{
			std::lock_guard lock(s_preparation_mutex);
			// The scale is compared exactly, like the sizes. A surface prepared as 1280 by 720 is
			// refused when presented as 1280 by 721.
			if (surface && s_surface_prepared && s_prepared_surface.native_view == surface->native_view &&
				s_prepared_surface.native_layer == surface->native_layer && s_prepared_surface.width == surface->width &&
				s_prepared_surface.height == surface->height && s_prepared_surface.scale == surface->scale)
			{
				s_surface_prepared = false;
				return 1;
			}
		}
		SetError(err, err_size, "GS owner surface has no matching main-thread preparation");
		return 0;
	}

	int ConfigureNativeSurface(uint32_t kind, uint32_t, void* view, void* layer, uint32_t width, uint32_t height, float scale,
		char* err, uint32_t err_size)
	{
		// The scale test is written as a negated comparison so that NaN is refused along with zero
		// and negative values; scale <= 0 would let NaN through.
		if (kind != JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW || !view || !layer || width == 0 || height == 0 || !(scale > 0.0f))
		{
			SetError(err, err_size, "invalid macOS direct-present surface");
			return 0;
		}
		WindowInfo wi;
		wi.type = WindowInfo::Type::MacOS;
		wi.display_connection = nullptr;
		wi.window_handle = view;
		wi.surface_handle = layer;
		wi.surface_width = width;
		wi.surface_height = height;
		wi.surface_scale = scale;
		wi.surface_refresh_rate = 0.0f;
		std::lock_guard lock(s_render_window_mutex);
		s_native_surface = wi;
		return 1;
	}

	// Later calls of AcquireRenderWindow get a default WindowInfo; copies handed out earlier are
	// not changed.
	void ClearNativeSurface(void)
	{
		std::lock_guard lock(s_render_window_mutex);
		s_native_surface.reset();
	}

	void OwnerCommand(JxoWexloGsBridgeOwnerTask task, void* user)
	{
		AutoreleasePool pool;
		if (task)
			task(user);
	}

	// Returns 0 only off the main thread or without the object runtime. The result is 1 even when
	// the run loop functions were not found and nothing was serviced.
	int PumpMainThread(void)
	{
		if (!IsMainThread())
			return 0;
		AutoreleasePool pool;
		const Runtime& rt = GetRuntime();
		// Runs for at most 0.001 s, and the final 1 ends the call as soon as one source has been
		// handled, so a waiting loop regains control quickly.
		if (rt.run_loop_run_in_mode && rt.default_mode)
			rt.run_loop_run_in_mode(*rt.default_mode, 0.001, 1);
		return 1;
	}

} // namespace

// The exported functions hold no logic of their own: each hands its arguments, inside a lambda, to
// its counterpart above through Guarded.
extern "C"
{
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_validate_macos_surface(void* view, void* layer, char* err, uint32_t err_size)
	{
		return Guarded("validate_macos_surface", err, err_size, 0, [&] { return ValidateSurface(view, layer, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API bool jxo_wexlo_gs_bridge_is_macos_main_thread(void)
	{
		return Guarded("is_macos_main_thread", nullptr, 0, false, [] { return IsMainThread(); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_prepare_owner_surface(
		JxoWexloGsBridgeSurface* surface, char* err, uint32_t err_size)
	{
		return Guarded("prepare_owner_surface", err, err_size, 0, [&] { return PrepareOwnerSurface(surface, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_consume_owner_surface(
		const JxoWexloGsBridgeSurface* surface, char* err, uint32_t err_size)
	{
		return Guarded("consume_owner_surface", err, err_size, 0, [&] { return ConsumeOwnerSurface(surface, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_configure_native_surface(uint32_t kind, uint32_t flags, void* view,
		void* layer, uint32_t width, uint32_t height, float scale, char* err, uint32_t err_size)
	{
		return Guarded("configure_native_surface", err, err_size, 0,
			[&] { return ConfigureNativeSurface(kind, flags, view, layer, width, height, scale, err, err_size); });
	}

	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_clear_native_surface(void)
	{
		Guarded("clear_native_surface", [] { ClearNativeSurface(); });
	}

	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_owner_command(JxoWexloGsBridgeOwnerTask task, void* user)
	{
		Guarded("owner_command", [&] { OwnerCommand(task, user); });
	}

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_pump_main_thread(void)
	{
		return Guarded("pump_main_thread", nullptr, 0, 0, [] { return PumpMainThread(); });
	}

} // extern "C"

// The optional always holds a value: with no surface configured the caller gets a default
// WindowInfo instead of nullopt and must look at its contents. The copy is made under the lock, so
// a concurrent configure or clear cannot tear it. The bool has no effect.
std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	std::lock_guard lock(s_render_window_mutex);
	if (s_native_surface)
		return s_native_surface;
	return WindowInfo{};
}
