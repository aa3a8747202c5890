// Nothing the library throws crosses its C interface: every entry point is driven with the
// allocations of the calling thread failing one at a time (the program replaces the global operator
// new and exports it, so the loaded library allocates through it). Each call that meets a failed
// allocation returns its failure value with a message, in its error buffer or, for an entry point
// without one, on standard error; none terminates the process, and the library goes on working.

// operator new is replaced below (with malloc and free); the compiler cannot pair the two through it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tests/bridge/bridge_api.h"

#include "bridge/BridgeHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unwind.h>

namespace
{

	// Allocations left on this thread before the one that fails; negative while none is to fail.
	thread_local long t_countdown = -1;
	// Whether the planned failure happened.
	thread_local bool t_failed = false;
	// The frame of the test's call into the library while a plan runs: the walk of an allocation's
	// stack (OwnAllocation) ends there.
	thread_local std::uintptr_t t_plan_frame = 0;
	// Set while this thread walks a stack, so that nothing the unwinder allocates is planned.
	thread_local bool t_walking = false;

	// Where code lies: in this program, in the library, in the standard C++ library, or elsewhere.
	enum class Module
	{
		Other,
		Program,
		Library,
		StandardLibrary
	};

	struct Span
	{
		std::uintptr_t begin = 0, end = 0;
		Module module = Module::Other;
	};

	// The executable segments of the first three kinds of module, taken when a plan starts (the
	// library is loaded by then); whatever lies outside them is Other.
	Span s_spans[32];
	int s_span_count = 0;

	int CollectSpans(dl_phdr_info* info, std::size_t, void* first_module)
	{
		bool& first = *static_cast<bool*>(first_module);
		const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
		Module module = Module::Other;
		if (first)
			module = Module::Program; // the dynamic linker lists the executable first
		else if (name.find("libjxo-wexlo-gs-bridge") != std::string_view::npos)
			module = Module::Library;
		else if (name.find("libstdc++") != std::string_view::npos)
			module = Module::StandardLibrary;
		first = false;
		for (int i = 0; module != Module::Other && i < info->dlpi_phnum && s_span_count < 32; i++)
		{
			const ElfW(Phdr)& ph = info->dlpi_phdr[i];
			if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
				s_spans[s_span_count++] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz, module};
		}
		return 0;
	}

	void TakeSpans()
	{
		s_span_count = 0;
		bool first = true;
		::dl_iterate_phdr(CollectSpans, &first);
	}

	Module ModuleOf(std::uintptr_t address)
	{
		for (int i = 0; i < s_span_count; i++)
		{
			if (address >= s_spans[i].begin && address < s_spans[i].end)
				return s_spans[i].module;
		}
		return Module::Other;
	}

	struct Walk
	{
		std::uintptr_t caller;
		bool at_caller = false;
		bool own = false;
	};

	_Unwind_Reason_Code WalkStep(_Unwind_Context* context, void* data)
	{
		Walk& walk = *static_cast<Walk*>(data);
		const std::uintptr_t ip = _Unwind_GetIP(context);
		// The allocation functions' own frames come first.
		if (!walk.at_caller && ip != walk.caller)
			return _URC_NO_REASON;
		walk.at_caller = true;
		if (_Unwind_GetCFA(context) > t_plan_frame)
		{
			walk.own = true;
			return _URC_END_OF_STACK;
		}
		// A return address may be the first byte after its call, which can be the next function.
		return ModuleOf(ip - 1) == Module::Other ? _URC_END_OF_STACK : _URC_NO_REASON;
	}

	// Whether an allocation made from `caller` is the system's own: every frame from it up to the
	// test's call into the library is in the library, this program or the standard C++ library. The
	// graphics driver beneath the library (the Vulkan loader, its layers, the driver and its compiler,
	// and the dynamic linker that loads them) is C code or built without unwinding in mind: a throw
	// from inside it, even from a standard-library call it makes, would leave it locked or half made,
	// as a real allocation failure there ends the process anyway. Its allocations are not planned to
	// fail. A stack that cannot be walked to the test's call counts as not the system's own.
	bool OwnAllocation(void* caller)
	{
		const Module module = ModuleOf(reinterpret_cast<std::uintptr_t>(caller) - 1);
		if (module == Module::Other || t_walking)
			return false;
		Walk walk{reinterpret_cast<std::uintptr_t>(caller)};
		t_walking = true;
		_Unwind_Backtrace(WalkStep, &walk);
		t_walking = false;
		return walk.own;
	}

	void* Allocate(std::size_t size, std::size_t align, void* caller)
	{
		if (t_countdown >= 0 && OwnAllocation(caller) && t_countdown-- == 0)
		{
			t_failed = true;
			throw std::bad_alloc();
		}
		if (size == 0)
			size = 1;
		void* p =
			align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align) : std::malloc(size);
		if (!p)
			throw std::bad_alloc();
		return p;
	}

	void* AllocateOrNull(std::size_t size, std::size_t align, void* caller) noexcept
	{
		try
		{
			return Allocate(size, align, caller);
		}
		catch (const std::bad_alloc&)
		{
			return nullptr;
		}
	}

} // namespace

// The replaceable allocation functions, all of them, so that every allocation of the library and the
// standard library passes the plan (OwnAllocation) and every release matches its allocation.
void* operator new(std::size_t n)
{
	return Allocate(n, 0, __builtin_return_address(0));
}
void* operator new[](std::size_t n)
{
	return Allocate(n, 0, __builtin_return_address(0));
}
void* operator new(std::size_t n, std::align_val_t a)
{
	return Allocate(n, static_cast<std::size_t>(a), __builtin_return_address(0));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
	return Allocate(n, static_cast<std::size_t>(a), __builtin_return_address(0));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
	return AllocateOrNull(n, 0, __builtin_return_address(0));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
	return AllocateOrNull(n, 0, __builtin_return_address(0));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
	return AllocateOrNull(n, static_cast<std::size_t>(a), __builtin_return_address(0));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
	return AllocateOrNull(n, static_cast<std::size_t>(a), __builtin_return_address(0));
}
void operator delete(void* p) noexcept
{
	std::free(p);
}
void operator delete[](void* p) noexcept
{
	std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
	std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
	std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
	std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
	std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
	std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
	std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
	std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
	std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
	std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
	std::free(p);
}

namespace
{

	using quorel::testing::BridgeApi;
	using quorel::testing::InBridgeChild;
	using namespace quorel::testing::gif;

	// Runs `body` with no allocation failing, whatever the plan, and restores the plan.
	template <typename Body>
	void Unplanned(Body body)
	{
		const long saved = t_countdown;
		t_countdown = -1;
		body();
		t_countdown = saved;
	}

	// Standard error of the calling process, caught for the length of one call.
	class StderrCapture
	{
	public:
		StderrCapture()
		{
			std::fflush(stderr);
			m_file = std::tmpfile();
			m_saved = ::dup(STDERR_FILENO);
			::dup2(::fileno(m_file), STDERR_FILENO);
		}
		std::string Finish()
		{
			std::fflush(stderr);
			::dup2(m_saved, STDERR_FILENO);
			::close(m_saved);
			std::string text;
			std::rewind(m_file);
			char buffer[4096];
			for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), m_file)) > 0;)
				text.append(buffer, got);
			std::fclose(m_file);
			return text;
		}

	private:
		std::FILE* m_file = nullptr;
		int m_saved = -1;
	};

	// What one call did: whether it succeeded, its error buffer and what it printed.
	struct Outcome
	{
		bool ok = false;
		std::string err;
		std::string log;
	};

	template <typename Call>
	Outcome Run(Call& call, long fail_at)
	{
		char err[256] = "";
		StderrCapture capture;
		TakeSpans();
		t_plan_frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
		t_failed = false;
		t_countdown = fail_at;
		const bool ok = call(err);
		t_countdown = -1;
		return {ok, err, capture.Finish()};
	}

	struct SweepResult
	{
		int faults = 0;
		// Calls that met a failed allocation, and those of them that the interface guard reported.
		long failures = 0;
		long guarded = 0;
	};

	// The allocation to fail after allocation k: every one of the first 64, then ever wider apart, so
	// that a creation, whose graphics device makes tens of thousands, is still swept end to end in time.
	long NextFailure(long k)
	{
		return k < 64 ? k + 1 : k + k / 2;
	}

	// Calls `call` (given the error buffer, answering whether the entry point succeeded) with its first
	// allocation failing, then its second, and so on (NextFailure) until a call no longer meets the failure; that
	// call must succeed. A call that does meet it must fail and say so: in the error buffer, or for an
	// entry point without one (whose call answers true), in the line the library prints. Prints one
	// line for the entry point and adds the faults it found to `faults`.
	// Where an entry point says that it failed.
	enum class Report
	{
		ErrorBuffer,
		PrintedLine
	};

	template <typename Call>
	SweepResult Sweep(int& faults, const char* entry, Report report, Call call)
	{
		const bool has_error_buffer = report == Report::ErrorBuffer;
		const std::string line = std::string("[wexlo-gs-bridge] ") + entry + " failed: ";
		SweepResult r;
		for (long k = 0;; k = NextFailure(k))
		{
			const Outcome o = Run(call, k);
			const bool printed = o.log.find(line) != std::string::npos;
			if (!t_failed)
			{
				std::printf("%s: %ld failed allocations, %ld reported by the interface guard\n", entry, r.failures, r.guarded);
				if (!o.ok || printed)
				{
					std::printf("FAULT %s: fails with no allocation failing: '%s'\n%s", entry, o.err.c_str(), o.log.c_str());
					r.faults++;
				}
				faults += r.faults;
				return r;
			}
			r.failures++;
			const bool said = has_error_buffer ? !o.err.empty() : printed;
			if ((has_error_buffer && o.ok) || !said)
			{
				std::printf(
					"FAULT %s: allocation %ld failed: ok=%d err='%s'\n%s", entry, k, o.ok ? 1 : 0, o.err.c_str(), o.log.c_str());
				r.faults++;
				faults += r.faults;
				return r;
			}
			r.guarded += o.log.find(line + "out of memory") != std::string::npos;
			if (has_error_buffer && printed && o.err.find(" failed: out of memory") == std::string::npos)
			{
				std::printf("FAULT %s: the guard's message is not the error record's: '%s'\n", entry, o.err.c_str());
				r.faults++;
				faults += r.faults;
				return r;
			}
		}
	}

	// A sweep whose calls are sure to allocate (a creation, or a host's task or callback that allocates)
	// proved nothing when it met no allocation: that is a fault too.
	void Allocating(int& faults, const char* entry, const SweepResult& r)
	{
		if (r.failures > 0)
			return;
		std::printf("FAULT %s: no allocation was met\n", entry);
		faults++;
	}

	JxoWexloGsBridgeCapabilities Caps()
	{
		JxoWexloGsBridgeCapabilities caps{};
		caps.size = sizeof(caps);
		return caps;
	}

	JxoWexloGsBridgeConfig Config(uint32_t renderer_kind, uint32_t sw_threads)
	{
		JxoWexloGsBridgeConfig config{};
		config.size = sizeof(config);
		config.renderer_kind = renderer_kind;
		config.sw_threads = sw_threads;
		return config;
	}

	// A create that must succeed, made with nothing failing.
	JxoWexloGsBridge* Open(BridgeApi& api, const JxoWexloGsBridgeConfig* config)
	{
		JxoWexloGsBridge* b = nullptr;
		Unplanned(
			[&]
			{
				JxoWexloGsBridgeCapabilities caps = Caps();
				char err[256] = "";
				b = api.create(config, &caps, err, sizeof(err));
				if (!b)
					std::printf("create: %s\n", err);
			});
		return b;
	}

	// Creation from nothing (the process's base settings included), with rasteriser threads and on the
	// hardware renderer, and destruction.
	TEST(BridgeGuard, CreateAndDestroy)
	{
		const std::string log = InBridgeChild(
			[](BridgeApi& api)
			{
				int faults = 0;
				for (const JxoWexloGsBridgeConfig& config : {Config(1, 0), Config(1, 2), Config(2, 0)})
				{
					const SweepResult r = Sweep(faults, "create", Report::ErrorBuffer,
						[&](char* err)
						{
							JxoWexloGsBridgeCapabilities caps = Caps();
							JxoWexloGsBridge* b = api.create(&config, &caps, err, 256);
							Unplanned([&] { api.destroy(b); });
							return b != nullptr;
						});
					Allocating(faults, "create", r);
					if (r.guarded == 0)
					{
						std::printf("FAULT create: the interface guard reported none of the failed allocations\n");
						faults++;
					}
				}
				Sweep(faults, "destroy", Report::PrintedLine,
					[&](char*)
					{
						const JxoWexloGsBridgeConfig config = Config(1, 2);
						JxoWexloGsBridge* b = Open(api, &config);
						api.destroy(b);
						// A closed GS lets the next creation succeed.
						return b != nullptr;
					});
				const JxoWexloGsBridgeConfig config = Config(1, 0);
				JxoWexloGsBridge* b = Open(api, &config);
				if (!b)
					return 90;
				api.destroy(b);
				return faults;
			},
			180); // three creation sweeps, each a few hundred creations: about 25 s on a loaded machine
		EXPECT_EQ(log.find("FAULT"), std::string::npos) << log;
	}

	// A task or a host callback that throws is reported as its entry point's failure too.
	void ThrowingTask(void* what)
	{
		if (std::strcmp(static_cast<const char*>(what), "logic") == 0)
			throw std::logic_error("the task's own failure");
		throw 7;
	}

	void AllocatingTask(void*)
	{
		std::string text(64, 'x');
		(void)text;
	}

	TEST(BridgeGuard, EveryCallOnAnOpenHandle)
	{
		const std::string log = InBridgeChild(
			[](BridgeApi& api)
			{
				const JxoWexloGsBridgeConfig config = Config(1, 2);
				JxoWexloGsBridge* b = Open(api, &config);
				if (!b)
					return 90;
				const std::vector<u32> px = Image();
				const JxoWexloGsPrivilegedRegisters regs = Display(1);
				std::vector<u8> image(4194304);
				u64 field = 0;
				int faults = 0;

				// A submission cut short by a failure leaves the GS where it stopped, part way into an
				// image transfer; a reset brings it back to the start of a packet.
				std::vector<u8> upload;
				for (const Q& q : Upload(px))
					upload.insert(upload.end(), reinterpret_cast<const u8*>(&q), reinterpret_cast<const u8*>(&q) + 16);
				Sweep(faults, "submit", Report::ErrorBuffer,
					[&](char* err) { return api.submit(b, 2, upload.data(), static_cast<u32>(upload.size()), err, 256) != 0; });
				Sweep(faults, "reset_gs", Report::ErrorBuffer, [&](char* err) { return api.reset_gs(b, err, 256) != 0; });

				// A local-to-host read of an uploaded image, set up once: a read that fails leaves the
				// transfer for the next one.
				const u64 bitbltbuf = 1ull << 16, trxreg = kW | (u64(kH) << 32);
				char err[256] = "";
				if (!Submit(api, b, 2, Upload(px), err) ||
					!Submit(api, b, 2, {Tag(4, 0, 1, 0xe, true), AD(0x50, bitbltbuf), AD(0x51, 0), AD(0x52, trxreg), AD(0x53, 1)},
						err))
					return 93;
				std::vector<u8> read(px.size() * 4);
				Sweep(faults, "read_local_memory", Report::ErrorBuffer,
					[&](char* err) {
						return api.read_local_memory(
								   b, read.data(), static_cast<u32>(read.size()), bitbltbuf, 0, trxreg, err, 256) != 0;
					});
				if (std::memcmp(read.data(), px.data(), read.size()) != 0)
					return 94;

				Sweep(faults, "vsync", Report::ErrorBuffer,
					[&](char* err)
					{
						field++;
						return api.vsync(b, &regs, field, field & 1, err, 256) != 0;
					});
				Sweep(faults, "snapshot", Report::ErrorBuffer,
					[&](char* err)
					{
						JxoWexloGsBridgeFrame frame{};
						frame.size = sizeof(frame);
						return api.snapshot(b, &frame, err, 256) != 0;
					});
				Sweep(faults, "capture", Report::ErrorBuffer,
					[&](char* err)
					{
						BridgeStats stats{};
						stats.size = sizeof(stats);
						Unplanned([&] { api.get_stats(b, &stats, err, 256); });
						BridgeCaptureRequest request{sizeof(request), 0, 1, field, stats.presented};
						BridgeCaptureResult result{};
						result.size = sizeof(result);
						return api.capture(b, &request, &result, err, 256) != 0;
					});
				Sweep(faults, "get_stats", Report::ErrorBuffer,
					[&](char* err)
					{
						BridgeStats stats{};
						stats.size = sizeof(stats);
						return api.get_stats(b, &stats, err, 256) != 0;
					});
				Sweep(faults, "readback", Report::ErrorBuffer,
					[&](char* err)
					{
						u64 csr = 0, siglblid = 0;
						return api.readback(b, &csr, &siglblid, err, 256) != 0;
					});
				Sweep(faults, "snapshot_local_memory", Report::ErrorBuffer,
					[&](char* err) { return api.snapshot_local_memory(b, image.data(), 4194304, err, 256) != 0; });
				Sweep(faults, "restore_local_memory", Report::ErrorBuffer,
					[&](char* err) { return api.restore_local_memory(b, image.data(), 4194304, err, 256) != 0; });

				// The calls without a handle or an error buffer.
				Sweep(faults, "set_overlay", Report::PrintedLine,
					[&](char*)
					{
						api.set_overlay(nullptr, nullptr);
						return true;
					});
				Allocating(faults, "owner_command",
					Sweep(faults, "owner_command", Report::PrintedLine,
						[&](char*)
						{
							api.owner_command(AllocatingTask, nullptr);
							return true;
						}));
				Sweep(faults, "owner_thread_init", Report::PrintedLine,
					[&](char*)
					{
						api.owner_thread_init();
						return true;
					});
				Sweep(faults, "version", Report::PrintedLine, [&](char*) { return api.version() == 5; });
				Sweep(faults, "pump_main_thread", Report::PrintedLine, [&](char*) { return api.pump_main_thread() == 1; });
				for (const char* what : {"logic", "int"})
				{
					StderrCapture capture;
					api.owner_command(ThrowingTask, const_cast<char*>(what));
					std::printf("%s", capture.Finish().c_str());
				}

				// The library still works: an upload shows in the next field.
				api.restore_local_memory(b, image.data(), 4194304, err, sizeof(err));
				if (!Submit(api, b, 2, Upload(px), err) || !api.vsync(b, &regs, field + 1, 0, err, sizeof(err)))
					return 91;
				JxoWexloGsBridgeFrame frame{};
				frame.size = sizeof(frame);
				if (!api.snapshot(b, &frame, err, sizeof(err)) || frame.width != kW ||
					std::memcmp(frame.pixels, Shown(px).data(), px.size() * 4) != 0)
					return 92;
				api.destroy(b);
				return faults;
			});
		EXPECT_EQ(log.find("FAULT"), std::string::npos) << log;
		EXPECT_NE(log.find("[wexlo-gs-bridge] owner_command failed: the task's own failure\n"), std::string::npos) << log;
		EXPECT_NE(log.find("[wexlo-gs-bridge] owner_command failed: an exception of unknown type\n"), std::string::npos) << log;
	}

	// The program's stand-ins, reached through the exported runtime as the library reaches them.
	extern "C" void* objc_getClass(const char*);
	extern "C" const void* sel_registerName(const char*);
	extern "C" void objc_msgSend();

	void* Send(void* receiver, const char* selector)
	{
		return reinterpret_cast<void* (*)(void*, const void*)>(&objc_msgSend)(receiver, sel_registerName(selector));
	}

	// The library's exports that the main program does not bind, found by name.
	struct HostApi
	{
		explicit HostApi(void* library)
			: lib(library)
		{
		}
		template <typename F>
		F Find(const char* name) const
		{
			return reinterpret_cast<F>(::dlsym(lib, name));
		}

		void* lib;
		decltype(&::jxo_wexlo_gs_bridge_initialize_host_console) initialize_host_console =
			Find<decltype(initialize_host_console)>("jxo_wexlo_gs_bridge_initialize_host_console");
		decltype(&::jxo_wexlo_gs_bridge_validate_macos_surface) validate_macos_surface =
			Find<decltype(validate_macos_surface)>("jxo_wexlo_gs_bridge_validate_macos_surface");
		decltype(&::jxo_wexlo_gs_bridge_is_macos_main_thread) is_macos_main_thread =
			Find<decltype(is_macos_main_thread)>("jxo_wexlo_gs_bridge_is_macos_main_thread");
		decltype(&::jxo_wexlo_gs_bridge_consume_owner_surface) consume_owner_surface =
			Find<decltype(consume_owner_surface)>("jxo_wexlo_gs_bridge_consume_owner_surface");
		decltype(&::jxo_wexlo_gs_bridge_configure_native_surface) configure_native_surface =
			Find<decltype(configure_native_surface)>("jxo_wexlo_gs_bridge_configure_native_surface");
		decltype(&::jxo_wexlo_gs_bridge_clear_native_surface) clear_native_surface =
			Find<decltype(clear_native_surface)>("jxo_wexlo_gs_bridge_clear_native_surface");

		bool Complete() const
		{
			return initialize_host_console && validate_macos_surface && is_macos_main_thread && consume_owner_surface &&
				configure_native_surface && clear_native_surface;
		}
	};

	// The overlay callback as a host might write it: it allocates, and opens a menu it never ends.
	void AllocatingOverlay(void* user, const JxoWexloGsBridgeUi* ui)
	{
		ui->BeginMenu("Menu", 1);
		std::string text(64, 'x');
		ui->Text(text.c_str());
		++*static_cast<int*>(user);
	}

	// Direct presentation: the surface calls, creation on a prepared surface, resize, and field ends
	// that run a host overlay callback that allocates.
	TEST(BridgeGuard, DirectPresentationAndTheSurfaceCalls)
	{
		const std::string log = InBridgeChild(
			[](BridgeApi& api)
			{
				const HostApi host(api.lib);
				if (!host.Complete())
					return 95;
				void* view = Send(Send(objc_getClass("NSView"), "alloc"), "init");
				void* layer = Send(Send(objc_getClass("CAMetalLayer"), "alloc"), "init");
				reinterpret_cast<void (*)(void*, const void*, void*)> (&objc_msgSend)(view, sel_registerName("setLayer:"), layer);
				JxoWexloGsBridgeConfig config = Config(2, 0);
				config.presentation_mode = 1;
				config.surface = {48, 1, 3, 0, view, layer, 640, 448, 2.0f, 0};
				int faults = 0;
				Sweep(faults, "initialize_host_console", Report::PrintedLine,
					[&](char*)
					{
						host.initialize_host_console();
						return true;
					});
				Sweep(faults, "is_macos_main_thread", Report::PrintedLine, [&](char*) { return host.is_macos_main_thread(); });
				Sweep(faults, "validate_macos_surface", Report::ErrorBuffer,
					[&](char* err) { return host.validate_macos_surface(view, layer, err, 256) != 0; });
				Sweep(faults, "configure_native_surface", Report::ErrorBuffer,
					[&](char* err) { return host.configure_native_surface(1, 3, view, layer, 640, 448, 2.0f, err, 256) != 0; });
				Sweep(faults, "clear_native_surface", Report::PrintedLine,
					[&](char*)
					{
						host.clear_native_surface();
						return true;
					});
				JxoWexloGsBridgeSurface prepared = config.surface;
				Sweep(faults, "prepare_owner_surface", Report::ErrorBuffer,
					[&](char* err)
					{
						prepared = config.surface;
						return api.prepare_owner_surface(&prepared, err, 256) != 0;
					});
				Sweep(faults, "consume_owner_surface", Report::ErrorBuffer,
					[&](char* err)
					{
						Unplanned([&] { api.prepare_owner_surface(&prepared, err, 256); });
						return host.consume_owner_surface(&prepared, err, 256) != 0;
					});

				// Each creation consumes the preparation made for it.
				Allocating(faults, "create",
					Sweep(faults, "create", Report::ErrorBuffer,
						[&](char* err)
						{
							JxoWexloGsBridgeConfig owned = config;
							Unplanned([&] { api.prepare_owner_surface(&owned.surface, err, 256); });
							JxoWexloGsBridgeCapabilities caps = Caps();
							JxoWexloGsBridge* b = api.create(&owned, &caps, err, 256);
							Unplanned([&] { api.destroy(b); });
							return b != nullptr && (caps.flags & JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION) != 0;
						}));

				JxoWexloGsBridge* b = Open(api, &config);
				if (!b)
					return 96;
				Sweep(faults, "resize", Report::ErrorBuffer,
					[&](char* err) { return api.resize(b, 800, 600, 1.0f, err, 256) != 0; });
				int overlay_calls = 0;
				api.set_overlay(AllocatingOverlay, &overlay_calls);
				const JxoWexloGsPrivilegedRegisters regs = Display(1);
				u64 field = 0;
				Allocating(faults, "vsync",
					Sweep(faults, "vsync", Report::ErrorBuffer,
						[&](char* err)
						{
							field++;
							return api.vsync(b, &regs, field, field & 1, err, 256) != 0;
						}));
				// The callback's own allocation was among those failed, and later field ends run it again.
				char err[256] = "";
				const int before = overlay_calls;
				if (!api.vsync(b, &regs, field + 1, 0, err, sizeof(err)) || overlay_calls != before + 1)
					return 97;
				api.set_overlay(nullptr, nullptr);
				api.destroy(b);
				return faults;
			});
		EXPECT_EQ(log.find("FAULT"), std::string::npos) << log;
	}

} // namespace
