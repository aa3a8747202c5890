// The PlayStation BIOS's text output as the IOP console sees it: the calls through the A and B tables
// that print to standard output are watched (never taken over), their text gathered into lines and
// runs of one repeated line folded into a count. The call and the reset are declared with the IOP's
// devices (wexlo/emu/IOP/IopDevices.h).
#pragma once

#include <string>

// Writes out the complete lines waiting; with `force`, the unfinished rest too, and a pending count
// of repeats.
void flush_stdout(bool force);

namespace PsxBiosInternal
{
	// The text waiting for a line end (never more than kMaxPending bytes).
	constexpr size_t kMaxPending = 4096;
	const std::string& Pending();
	// Forgets the waiting text, the last line and the count (a new process's state).
	void Clear();
} // namespace PsxBiosInternal
