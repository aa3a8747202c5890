#include "wexlo/PINE.h"

#include "common/BuildVersion.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/Threading.h"
#include "platform/diagnostics_folder.h"
#include "wexlo/Host.h"
#include "wexlo/SaveState.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/vtlb.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
	constexpr const char* SOCKET_NAME = "wexlo.sock";

	std::atomic<bool> s_end{true};
	int s_slot = 0;
	std::string s_socket_name;
	std::atomic<int> s_sock{-1};
	std::atomic<int> s_msgsock{-1};
	// The server thread closes a client that left while the stopping thread may be shutting the same
	// descriptor down: both happen under this lock, so a shutdown never reaches a descriptor that was
	// closed and perhaps handed out again.
	std::mutex s_msgsock_mutex;
	std::unique_ptr<u8[]> s_ipc_buffer;
	std::unique_ptr<u8[]> s_ret_buffer;
	std::thread s_thread;

	template <typename T>
	T FromLE(const u8* bytes)
	{
		T value;
		std::memcpy(&value, bytes, sizeof(T));
		return value;
	}

	template <typename T>
	void ToLE(u8* bytes, T value)
	{
		std::memcpy(bytes, &value, sizeof(T));
	}

	// What a command takes from the payload after its opcode and puts into the reply, and whether it
	// needs a machine. Text results are sized when they are known.
	struct CommandShape
	{
		u32 args;
		u32 result;
		bool needs_vm;
	};

	constexpr CommandShape SHAPES[] = {
		{4, 1, true}, {4, 2, true}, {4, 4, true}, {4, 8, true},  // reads
		{5, 0, true}, {6, 0, true}, {8, 0, true}, {12, 0, true}, // writes
		{0, 0, false},                                           // version (text)
		{1, 0, true}, {1, 0, true},                              // save and load state
		{0, 0, true}, {0, 0, true}, {0, 0, true}, {0, 0, true},  // title, serial, CRC, disc version (text)
		{0, 4, false},                                           // status
	};
	static_assert(std::size(SHAPES) == PINEServer::OpStatus + 1);

	std::string TextResult(u8 opcode)
	{
		switch (opcode)
		{
			case PINEServer::OpVersion: return fmt::format("WEXLO {}", BuildVersion::GitRev);
			case PINEServer::OpTitle: return VMManager::GetTitle(false);
			case PINEServer::OpId: return VMManager::GetDiscSerial();
			case PINEServer::OpUuid: return fmt::format("{:08x}", VMManager::GetDiscCRC());
			case PINEServer::OpGameVersion: return VMManager::GetDiscVersion();
			default: return {};
		}
	}

	bool IsTextCommand(u8 opcode)
	{
		return opcode == PINEServer::OpVersion || (opcode >= PINEServer::OpTitle && opcode <= PINEServer::OpGameVersion);
	}

	u32 StatusCode()
	{
		switch (VMManager::GetState())
		{
			case VMState::Running: return 0;
			case VMState::Paused: return 1;
			default: return 2;
		}
	}

	template <typename T>
	void ReadGuest(u32 address, u8* out)
	{
		// A page that is not straight memory reads as 0, and the command still succeeds.
		ToLE(out, vtlb_ramRead<T>(address, nullptr));
	}

	template <typename T>
	void WriteGuest(u32 address, const u8* in)
	{
		vtlb_ramWrite(address, FromLE<T>(in));
	}

	void CloseSocket(std::atomic<int>& sock)
	{
		const int fd = sock.exchange(-1);
		if (fd >= 0)
			::close(fd);
	}

	void ShutdownSocket(const std::atomic<int>& sock)
	{
		const int fd = sock.load();
		if (fd >= 0)
			::shutdown(fd, SHUT_RDWR);
	}

	// Accepts one client of this user; false when none was accepted.
	bool AcceptClient()
	{
		const int listener = s_sock.load();
		if (listener < 0)
			return false;
		const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
		if (client < 0)
		{
			const int err = errno;
			if (err != ECONNABORTED && err != EINTR && err != EAGAIN && !s_end.load())
				Console.Error("PINE: accept() returned error %d", err);
			return false;
		}

		// The server writes guest memory and loads states for its clients: only the user's own
		// programs are served.
		ucred peer{};
		socklen_t peer_size = sizeof(peer);
		if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid())
		{
			Console.Error("PINE: Refused a client of user %u.", static_cast<unsigned>(peer.uid));
			::close(client);
			return false;
		}

		{
			std::lock_guard<std::mutex> lock(s_msgsock_mutex);
			s_msgsock.store(client);
		}
		Console.WriteLn("PINE: New client with FD %d connected.", client);
		return true;
	}

	// Sends the whole reply; false when the client is gone. No SIGPIPE is raised for a closed peer.
	bool SendReply(int client, const u8* data, u32 size)
	{
		u32 sent = 0;
		while (sent < size)
		{
			const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			sent += static_cast<u32>(n);
		}
		return true;
	}

	// Reads until at least `wanted` bytes are in the receive buffer; false when the client is gone.
	bool ReadAtLeast(int client, u32& have, u32 wanted)
	{
		while (have < wanted)
		{
			const ssize_t n = ::recv(client, s_ipc_buffer.get() + have, PINEServer::MAX_IPC_SIZE - have, 0);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			have += static_cast<u32>(n);
		}
		return true;
	}

	// Drops the first `used` bytes of the receive buffer: what came after them is the start of the
	// next request.
	void Consume(u32& have, u32 used)
	{
		std::memmove(s_ipc_buffer.get(), s_ipc_buffer.get() + used, have - used);
		have -= used;
	}

	// A client may send requests back to back, so one read can hold the end of one request and the
	// start of the next: the bytes after a request, or after a size field that is no request's size,
	// stay in the buffer and are read as the next request.
	void ClientLoop()
	{
		const int client = s_msgsock.load();
		u32 have = 0;
		while (!s_end.load())
		{
			if (!ReadAtLeast(client, have, 4))
				return;
			const u32 size = FromLE<u32>(s_ipc_buffer.get());
			if (size < 4 || size > PINEServer::MAX_IPC_SIZE)
			{
				Consume(have, 4); // the size field alone is dropped; no reply
				continue;
			}
			if (!ReadAtLeast(client, have, size))
				return;

			const u32 reply_size = PINEServer::ParseCommand(s_ipc_buffer.get() + 4, size - 4, s_ret_buffer.get());
			Consume(have, size);
			if (!SendReply(client, s_ret_buffer.get(), reply_size))
				return;
		}
	}

	void MainLoop()
	{
		Threading::SetNameOfCurrentThread("PINE Server");
		while (!s_end.load())
		{
			if (!AcceptClient())
				continue;
			ClientLoop();
			Console.WriteLn("PINE: Client disconnected.");
			std::lock_guard<std::mutex> lock(s_msgsock_mutex);
			CloseSocket(s_msgsock);
		}
	}

	bool FailStart(const char* message)
	{
		const int reason = errno;
		Console.Error("%s", message);
		Console.Error("PINE: The server did not start: %s", std::strerror(reason));
		PINEServer::Deinitialize();
		return false;
	}
} // namespace

u32 PINEServer::WriteFailureReply(u8* reply_buffer)
{
	constexpr u32 kSize = 5;
	constexpr u8 kFailure = 0xFF;
	ToLE(reply_buffer, kSize);
	reply_buffer[4] = kFailure;
	return kSize;
}

u32 PINEServer::ParseCommand(const u8* payload, u32 payload_size, u8* reply_buffer)
{
	u32 ret_cnt = 5;
	u32 buf_cnt = 0;
	while (buf_cnt < payload_size)
	{
		if (ret_cnt >= MAX_IPC_RETURN_SIZE)
			return WriteFailureReply(reply_buffer);

		const u8 opcode = payload[buf_cnt++];
		if (opcode > OpStatus)
			return WriteFailureReply(reply_buffer);
		const CommandShape& shape = SHAPES[opcode];
		if (shape.needs_vm && !VMManager::HasValidVM())
			return WriteFailureReply(reply_buffer);
		if (shape.args > payload_size - buf_cnt)
			return WriteFailureReply(reply_buffer);

		std::string text;
		u32 result = shape.result;
		if (IsTextCommand(opcode))
		{
			text = TextResult(opcode);
			// The length counts the terminating zero; a text too long for any reply fails like any result.
			result = text.size() < MAX_IPC_RETURN_SIZE ? 4 + static_cast<u32>(text.size()) + 1 : MAX_IPC_RETURN_SIZE;
		}
		if (result >= MAX_IPC_RETURN_SIZE - ret_cnt)
			return WriteFailureReply(reply_buffer);

		const u8* args = payload + buf_cnt;
		u8* out = reply_buffer + ret_cnt;
		const u32 address = shape.args >= 4 ? FromLE<u32>(args) : 0;
		switch (opcode)
		{
			case OpRead8: ReadGuest<u8>(address, out); break;
			case OpRead16: ReadGuest<u16>(address, out); break;
			case OpRead32: ReadGuest<u32>(address, out); break;
			case OpRead64: ReadGuest<u64>(address, out); break;
			case OpWrite8: WriteGuest<u8>(address, args + 4); break;
			case OpWrite16: WriteGuest<u16>(address, args + 4); break;
			case OpWrite32: WriteGuest<u32>(address, args + 4); break;
			case OpWrite64: WriteGuest<u64>(address, args + 4); break;
			case OpSaveState:
			{
				const s32 slot = args[0];
				Host::RunOnCPUThread(
					[slot]() {
						VMManager::SaveStateToSlot(
							slot, true, [slot](const std::string& error) { SaveState_ReportSaveErrorOSD(error, slot); });
					});
				break;
			}
			case OpLoadState:
			{
				const s32 slot = args[0];
				Host::RunOnCPUThread(
					[slot]()
					{
						Error error;
						if (!VMManager::LoadStateFromSlot(slot, false, &error))
							SaveState_ReportLoadErrorOSD(error.GetDescription(), slot, false);
					});
				break;
			}
			case OpStatus: ToLE(out, StatusCode()); break;
			default:
				// The text results.
				ToLE(out, static_cast<u32>(text.size() + 1));
				std::memcpy(out + 4, text.data(), text.size());
				out[4 + text.size()] = 0;
				break;
		}
		buf_cnt += shape.args;
		ret_cnt += result;
	}

	ToLE(reply_buffer, ret_cnt);
	reply_buffer[4] = 0;
	return ret_cnt;
}

std::string PINEServer::GetSocketPath(int slot, std::string* error)
{
	// The session's runtime folder is the user's own by its definition; the temporary folder is shared,
	// and the private folder made in it can be taken by another user first.
	std::string folder;
	if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] != '\0')
	{
		folder = runtime;
		struct stat st
		{
		};
		if (folder[0] != '/' || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
			(st.st_mode & 077) != 0)
		{
			if (error)
				*error = fmt::format("XDG_RUNTIME_DIR ({}) is not a folder of this user closed to others", folder);
			return {};
		}
		while (folder.size() > 1 && folder.back() == '/')
			folder.pop_back();
	}
	else
	{
		folder = jxo::platform::diagnosticsFolder(error);
		if (folder.empty())
			return {};
	}
	std::string path = folder + "/" + SOCKET_NAME;
	if (slot != DEFAULT_SLOT)
		path += fmt::format(".{}", slot);
	return path;
}

bool PINEServer::IsInitialized()
{
	return !s_end.load();
}

int PINEServer::GetSlot()
{
	return s_slot;
}

bool PINEServer::Initialize(int slot)
{
	if (IsInitialized())
		Deinitialize();
	s_end.store(false);
	s_slot = slot;

	std::string error;
	const std::string path = GetSocketPath(slot, &error);
	if (path.empty())
	{
		Console.Error("PINE: The server did not start: no private folder for its socket: %s", error.c_str());
		Deinitialize();
		return false;
	}

	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (path.size() >= sizeof(address.sun_path))
	{
		Console.Error("PINE: The socket path %s is too long for a socket address. Shutting down...", path.c_str());
		Deinitialize();
		return false;
	}
	std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

	const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (sock < 0)
		return FailStart("PINE: Cannot open socket! Shutting down...");
	s_sock.store(sock);

	// Only a socket left behind by an earlier server is removed; the folder is this user's alone, and
	// anything else of that name stays, so the bind below fails.
	struct stat st
	{
	};
	if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
		::unlink(path.c_str());

	const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
	if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), length) != 0)
		return FailStart("PINE: Error while binding to socket! Shutting down...");
	s_socket_name = path;

	if (::listen(sock, 4096) != 0)
		return FailStart("PINE: Cannot listen for connections! Shutting down...");

	s_ipc_buffer = std::make_unique<u8[]>(MAX_IPC_SIZE);
	s_ret_buffer = std::make_unique<u8[]>(MAX_IPC_RETURN_SIZE);
	// A process that ends with the server running would destroy a thread still joinable, which ends
	// it with an abort: the server is stopped first, before the objects it uses are destroyed (those
	// made before this point go after the handlers registered now).
	static std::once_flag s_exit_handler;
	std::call_once(s_exit_handler, [] { std::atexit([] { PINEServer::Deinitialize(); }); });
	s_thread = std::thread(MainLoop);
	return true;
}

void PINEServer::Deinitialize()
{
	s_end.store(true);
	if (!s_socket_name.empty())
	{
		::unlink(s_socket_name.c_str());
		s_socket_name.clear();
	}
	// Shutting the sockets down wakes a blocking accept or read; they are closed once the thread,
	// which may still hold them, has ended.
	ShutdownSocket(s_sock);
	{
		std::lock_guard<std::mutex> lock(s_msgsock_mutex);
		ShutdownSocket(s_msgsock);
	}
	if (s_thread.joinable())
		s_thread.join();
	CloseSocket(s_sock);
	CloseSocket(s_msgsock);
	s_ipc_buffer.reset();
	s_ret_buffer.reset();
}
