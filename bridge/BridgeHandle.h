// The bridge handle as the library lays it out, the error-buffer convention every entry point
// follows, and the guard that keeps exceptions on the library's side of the C interface.
// Library-internal: the main program sees only the opaque handle.
#pragma once

#include "jxo_wexlo_gs_bridge.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

struct JxoWexloGsBridge
{
	// First, because the handle's address is the GS's privileged-register memory.
	GSPrivRegSet regs;

	// The last snapshot; its size starts from the configuration's frame size.
	std::vector<uint32_t> frame_pixels;
	uint32_t frame_width;
	uint32_t frame_height;

	uint64_t field;
	uint64_t frame_sequence;
	// While non-zero, presentation vsync stays off until the vsync whose field reaches it.
	uint64_t fast_forward_field;
	// 1 FIFO, 2 mailbox.
	uint8_t display_sync_mode;

	BridgeStats stats;

	bool display_enabled;
	bool frame_captured;
	bool metal;
	bool direct_presentation;
	bool owner_surface;
	bool capture_in_progress;
	bool fp_isolation;
	uint8_t render_mode;
	bool dof_log;

	uint64_t dof_forward_copies;
	uint64_t dof_return_copies;

	// The sprite-coverage flag of the full render mode; presentation vsync requested at creation.
	bool sprite_coverage;
	bool vsync_requested;
	// The field index of the last vsync, and whether a snapshot ever produced a real frame.
	uint64_t last_field;
	bool real_frame_seen;

	// Indexed by GIF path (1 to 3): whether the first non-empty submission was reported.
	bool path_reported[4];

	// Set as the last step of a successful create; every entry point but destroy refuses a handle
	// without it.
	bool open;
};

static_assert(offsetof(JxoWexloGsBridge, regs) == 0, "the handle begins with its register block");

// Writes one printf-style message into a caller's error buffer: cut to `size` bytes and always
// NUL-terminated; nothing is written for a null buffer or a size of 0.
[[gnu::format(printf, 3, 4)]] void SetError(char* buf, uint32_t size, const char* format, ...);

// Describes the exception being handled as the failure of the entry point `entry`: one message in
// the caller's error buffer (when there is one) and one line on standard error, which is the only
// record for the entry points without a buffer. Call it only from a catch handler.
void ReportEntryFailure(const char* entry, char* err, uint32_t err_size) noexcept;

// Runs an entry point's body so that nothing it throws crosses the C interface: whatever the layers
// below throw (an allocation failure of the rasteriser, a dump or the GIF unit, a host callback's
// exception) becomes the entry point's own failure value with a message.
template <typename Result, typename Body>
Result Guarded(const char* entry, char* err, uint32_t err_size, Result failure, Body&& body) noexcept
{
	try
	{
		return std::forward<Body>(body)();
	}
	catch (...)
	{
		ReportEntryFailure(entry, err, err_size);
		return failure;
	}
}

// The same for an entry point that returns nothing and has no error buffer.
template <typename Body>
void Guarded(const char* entry, Body&& body) noexcept
{
	try
	{
		std::forward<Body>(body)();
	}
	catch (...)
	{
		ReportEntryFailure(entry, nullptr, 0);
	}
}
