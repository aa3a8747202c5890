// The remote-control (PINE) server: a Unix-domain stream socket on which outside tools read and write
// EE memory, ask for the running game's identity and the machine's state, and ask for state slots to
// be saved or loaded. One client is served at a time, on a thread of the server's own; each request
// is a batch of commands answered in one reply.
//
// The socket ("wexlo.sock", with "." and the slot for slots other than the default 28011) lives in the
// session's runtime folder ($XDG_RUNTIME_DIR), or without one in the per-user folder closed to others
// that the platform makes for diagnostics; a client of another user is refused: a client may write
// guest memory and load states. Requests may come back to back: the bytes after one are the next.
#pragma once

#include "common/Types.h"

#include <string>

namespace PINEServer
{
	// The commands of a request, by opcode.
	enum IPCCommand : u8
	{
		OpRead8 = 0,
		OpRead16 = 1,
		OpRead32 = 2,
		OpRead64 = 3,
		OpWrite8 = 4,
		OpWrite16 = 5,
		OpWrite32 = 6,
		OpWrite64 = 7,
		OpVersion = 8,
		OpSaveState = 9,
		OpLoadState = 10,
		OpTitle = 11,
		OpId = 12,
		OpUuid = 13,
		OpGameVersion = 14,
		OpStatus = 15,
	};

	// A request's size, its 4-byte size field included, is 4 to MAX_IPC_SIZE bytes; a reply stays
	// below MAX_IPC_RETURN_SIZE bytes.
	constexpr u32 MAX_IPC_SIZE = 650000;
	constexpr u32 MAX_IPC_RETURN_SIZE = 450000;
	constexpr int DEFAULT_SLOT = 28011;

	// The failure reply: its size 5 as a little-endian u32, then the failure code 0xFF, written at
	// the start of the reply buffer (which holds at least 5 bytes). Returns the reply's size.
	u32 WriteFailureReply(u8* reply_buffer);

	// Answers the commands of one request, `payload` being the `payload_size` bytes after its size
	// field, into `reply_buffer` of MAX_IPC_RETURN_SIZE bytes; returns the reply's size. A command that
	// needs a machine while there is none, whose arguments run past the payload, whose result would
	// not fit, or an unknown opcode, makes the reply the failure reply; the commands before it have run.
	u32 ParseCommand(const u8* payload, u32 payload_size, u8* reply_buffer);

	// Where the socket of a slot lives; empty with *error filled when the folder cannot be used (a
	// runtime folder that is not this user's alone, or a diagnostics folder another user has taken).
	std::string GetSocketPath(int slot, std::string* error = nullptr);

	// Opens the socket of the slot and starts the server thread; false, with the reason logged and the
	// server stopped, when the socket cannot be set up. A server still running when the process ends
	// is stopped then; the VM manager's shutdown stops it before.
	bool Initialize(int slot);
	// Stops the server, waking a blocking accept or read, and removes the socket file.
	void Deinitialize();
	bool IsInitialized();
	int GetSlot();
} // namespace PINEServer
