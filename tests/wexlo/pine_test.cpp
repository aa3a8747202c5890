// The remote-control server: its commands answered from EE memory the tests map and a machine state
// they set, the reply limits, and the server on its socket in the per-user folder with real clients,
// another user's among them. Every wait on the socket is bounded.
#include "wexlo/PINE.h"

#include "common/BuildVersion.h"
#include "wexlo/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/vtlb.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	// Runs inside every socket shutdown of this process, before the shutdown itself, while a test sets it.
	std::function<void(int)> g_before_shutdown;
} // namespace

// The server's shutdowns pass through here, so a test can act between the moment the server chose a
// descriptor and the moment it shuts it down.
extern "C" int shutdown(int fd, int how)
{
	if (g_before_shutdown)
		g_before_shutdown(fd);
	return static_cast<int>(::syscall(SYS_shutdown, fd, how));
}

namespace
{

	using testing::ElementsAre;
	using testing::HasSubstr;

	constexpr u32 kPage = 0x00100000; // one page of EE memory; the pages around it are not mapped
	constexpr u32 kPageSize = 0x1000;

	using Bytes = std::vector<u8>;

	void Append32(Bytes& b, u32 v)
	{
		for (int i = 0; i < 4; i++)
			b.push_back(static_cast<u8>(v >> (8 * i)));
	}

	void Append64(Bytes& b, u64 v)
	{
		Append32(b, static_cast<u32>(v));
		Append32(b, static_cast<u32>(v >> 32));
	}

	u32 Get32(const Bytes& b, size_t at)
	{
		u32 v;
		std::memcpy(&v, &b.at(at), 4);
		return v;
	}

	// Commands, built up one by one.
	struct Request
	{
		Bytes payload;
		Request& Op(u8 opcode)
		{
			payload.push_back(opcode);
			return *this;
		}
		Request& Op(u8 opcode, u32 address)
		{
			Op(opcode);
			Append32(payload, address);
			return *this;
		}
		Request& Read8(u32 a) { return Op(PINEServer::OpRead8, a); }
		Request& Read16(u32 a) { return Op(PINEServer::OpRead16, a); }
		Request& Read32(u32 a) { return Op(PINEServer::OpRead32, a); }
		Request& Read64(u32 a) { return Op(PINEServer::OpRead64, a); }
		Request& Write8(u32 a, u8 v)
		{
			Op(PINEServer::OpWrite8, a);
			payload.push_back(v);
			return *this;
		}
		Request& Write32(u32 a, u32 v)
		{
			Op(PINEServer::OpWrite32, a);
			Append32(payload, v);
			return *this;
		}
		Request& Write64(u32 a, u64 v)
		{
			Op(PINEServer::OpWrite64, a);
			Append64(payload, v);
			return *this;
		}
		// The whole message with its size field.
		Bytes Message() const
		{
			Bytes m;
			Append32(m, static_cast<u32>(payload.size() + 4));
			m.insert(m.end(), payload.begin(), payload.end());
			return m;
		}
	};

	Bytes Parse(const Request& request)
	{
		std::vector<u8> reply(PINEServer::MAX_IPC_RETURN_SIZE, 0xCC);
		const u32 size = PINEServer::ParseCommand(request.payload.data(), static_cast<u32>(request.payload.size()), reply.data());
		EXPECT_GE(size, 5u);
		EXPECT_EQ(Get32(reply, 0), size) << "the size field is the reply's size";
		reply.resize(size);
		return reply;
	}

	const Bytes kFailure = {5, 0, 0, 0, 0xFF};

	Bytes Success(const Bytes& results)
	{
		Bytes r;
		Append32(r, static_cast<u32>(results.size() + 5));
		r.push_back(0);
		r.insert(r.end(), results.begin(), results.end());
		return r;
	}

	Bytes Text(const std::string& text)
	{
		Bytes r;
		Append32(r, static_cast<u32>(text.size() + 1));
		r.insert(r.end(), text.begin(), text.end());
		r.push_back(0);
		return r;
	}

	// One page of EE memory in a page map that is otherwise unmapped, a machine state, a game and a
	// queue for the CPU thread's tasks.
	class PINETest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_ram.assign(kPageSize, 0);
			m_map.resize(vtlb_private::VTLB_VMAP_ITEMS);
			for (u32 page = 0; page < vtlb_private::VTLB_VMAP_ITEMS; page++)
				m_map[page] = static_cast<std::intptr_t>(0x8000000000000000ull - (static_cast<u64>(page) << 12));
			m_map[kPage >> 12] = reinterpret_cast<std::intptr_t>(m_ram.data()) - static_cast<std::intptr_t>(kPage);
			vtlb_private::vtlbdata.vmap = m_map.data();
			VMManager::Internal::StoreState(VMState::Running);
			VMManager::Internal::DiscIdentity game;
			game.serial = "SLUS-12345";
			game.crc = 0x0ABCDEF1;
			game.version = "1.01";
			game.title = "A Game";
			VMManager::Internal::SetDiscIdentityForTest(game);
			Host::Internal::SetCPUThreadExecutor([this](std::function<void()> f, bool) { m_cpu_tasks.push_back(std::move(f)); });
			Host::ClearOSDMessages();
		}
		void TearDown() override
		{
			PINEServer::Deinitialize();
			Host::Internal::SetCPUThreadExecutor({});
			VMManager::Internal::StoreState(VMState::Shutdown);
			vtlb_private::vtlbdata.vmap = nullptr;
		}

		std::vector<u8> m_ram;
		std::vector<std::intptr_t> m_map;
		std::vector<std::function<void()>> m_cpu_tasks;
	};

	TEST_F(PINETest, ReadsAndWritesReachMappedMemoryOnlyAndNeverFail)
	{
		Request writes;
		writes.Write8(kPage, 0x11)
			.Write32(kPage + kPageSize - 4, 0xAABBCCDD)
			.Write64(kPage + kPageSize - 8 + 0x1000, 1)
			.Write8(0, 1);
		EXPECT_EQ(Parse(writes), Success({}));
		EXPECT_EQ(m_ram[0], 0x11);
		EXPECT_EQ(Get32(m_ram, kPageSize - 4), 0xAABBCCDDu);

		Request reads;
		reads.Read8(kPage).Read16(kPage + kPageSize - 2).Read32(kPage + kPageSize - 4).Read64(kPage + kPageSize - 8);
		// Unmapped, and running from the last bytes into the unmapped next page: 0.
		reads.Read32(0).Read64(kPage + kPageSize - 4).Read16(0xFFFFFFFF);
		Bytes expected = {0x11, 0xBB, 0xAA};
		Append32(expected, 0xAABBCCDD);
		Append64(expected, 0xAABBCCDD00000000ull);
		Append32(expected, 0);
		Append64(expected, 0);
		expected.insert(expected.end(), {0, 0});
		EXPECT_EQ(Parse(reads), Success(expected));
	}

	TEST_F(PINETest, WithoutAMachineOnlyTheVersionAndTheStatusAnswer)
	{
		const std::string version = fmt::format("WEXLO {}", BuildVersion::GitRev);
		struct Case
		{
			VMState state;
			u32 status;
		};
		for (const Case& c :
			{Case{VMState::Running, 0}, Case{VMState::Paused, 1}, Case{VMState::Shutdown, 2}, Case{VMState::Stopping, 2}})
		{
			SCOPED_TRACE(static_cast<int>(c.state));
			VMManager::Internal::StoreState(c.state);
			Request request;
			request.Op(PINEServer::OpVersion).Op(PINEServer::OpStatus);
			Bytes expected = Text(version);
			Append32(expected, c.status);
			EXPECT_EQ(Parse(request), Success(expected));
		}

		VMManager::Internal::StoreState(VMState::Shutdown);
		for (u8 opcode = 0; opcode <= PINEServer::OpGameVersion; opcode++)
		{
			if (opcode == PINEServer::OpVersion)
				continue;
			SCOPED_TRACE(static_cast<int>(opcode));
			Request request;
			request.payload = {opcode, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
			EXPECT_EQ(Parse(request), kFailure);
		}
		EXPECT_TRUE(m_cpu_tasks.empty());
	}

	TEST_F(PINETest, TheGamesIdentityAnswersAsText)
	{
		Request request;
		request.Op(PINEServer::OpTitle).Op(PINEServer::OpId).Op(PINEServer::OpUuid).Op(PINEServer::OpGameVersion);
		Bytes expected;
		for (const char* text : {"A Game", "SLUS-12345", "0abcdef1", "1.01"})
		{
			const Bytes t = Text(text);
			expected.insert(expected.end(), t.begin(), t.end());
		}
		EXPECT_EQ(Parse(request), Success(expected));
	}

	TEST_F(PINETest, AFailingCommandFailsTheWholeReplyAfterTheEarlierOnesRan)
	{
		struct Case
		{
			const char* name;
			Bytes tail; // after a write of 0x5A at the page's first byte and a read of it
		};
		const std::vector<Case> cases = {
			{"a word write whose value runs past the payload", {PINEServer::OpWrite32, 0x04, 0x00, 0x10, 0x00, 1, 2, 3}},
			{"a read without its whole address", {PINEServer::OpRead8, 0x00, 0x00, 0x10}},
			{"a state slot missing", {PINEServer::OpSaveState}},
			{"opcode 16", {16}},
			{"opcode 255", {255}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			m_ram[0] = 0;
			m_ram[4] = 0;
			Request request;
			request.Write8(kPage, 0x5A).Read8(kPage);
			request.payload.insert(request.payload.end(), c.tail.begin(), c.tail.end());
			EXPECT_EQ(Parse(request), kFailure);
			EXPECT_EQ(m_ram[0], 0x5A) << "the write before the failing command stays done";
			EXPECT_EQ(m_ram[4], 0) << "the failing write wrote nothing";
		}
	}

	// A request that fills the reply up to `position` (from 5) with reads of 8 and 1 bytes, then `last`.
	Request FilledTo(u32 position, u8 last)
	{
		Request request;
		u32 at = 5;
		while (position - at >= 8)
		{
			request.Read64(kPage);
			at += 8;
		}
		while (at < position)
		{
			request.Read8(kPage);
			at++;
		}
		return request.Op(last, kPage);
	}

	TEST_F(PINETest, AResultMustLeaveTheReplyBelowItsLimit)
	{
		struct Case
		{
			u8 opcode;
			u32 last_good; // the last reply position where the read still fits
		};
		for (const Case& c : {Case{PINEServer::OpRead8, 449998}, Case{PINEServer::OpRead16, 449997},
				 Case{PINEServer::OpRead32, 449995}, Case{PINEServer::OpRead64, 449991}})
		{
			SCOPED_TRACE(static_cast<int>(c.opcode));
			const Bytes fits = Parse(FilledTo(c.last_good, c.opcode));
			EXPECT_EQ(fits.size(), c.last_good + (1u << c.opcode));
			EXPECT_EQ(fits[4], 0);
			EXPECT_EQ(Parse(FilledTo(c.last_good + 1, c.opcode)), kFailure);
		}
		// A status that would end exactly at the limit fails too.
		EXPECT_EQ(Parse(FilledTo(449996, PINEServer::OpStatus)), kFailure);
	}

	TEST_F(PINETest, SavesAndLoadsArePostedToTheCPUThreadWithTheirSlot)
	{
		// Without a serial the save finds no file name; without a file the load finds its slot empty.
		VMManager::Internal::DiscIdentity game;
		VMManager::Internal::SetDiscIdentityForTest(game);
		Request request;
		request.payload = {PINEServer::OpSaveState, 7, PINEServer::OpLoadState, 3};
		EXPECT_EQ(Parse(request), Success({}));
		ASSERT_EQ(m_cpu_tasks.size(), 2u);
		EXPECT_TRUE(Host::GetOSDMessages().empty()) << "nothing runs before the CPU thread does";
		for (const std::function<void()>& task : m_cpu_tasks)
			task();
		std::vector<std::string> texts;
		for (const Host::OSDMessage& message : Host::GetOSDMessages())
			texts.push_back(message.key + ": " + message.text);
		EXPECT_THAT(texts,
			ElementsAre("SaveState: Failed to save state to slot 7: Cannot generate filename for save state.",
				"LoadState: Failed to load state from slot 3: The save slot is empty."));
	}

	// A client of the server's socket; every wait ends within two seconds.
	class Client
	{
	public:
		explicit Client(const std::string& path)
		{
			m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
			sockaddr_un address{};
			address.sun_family = AF_UNIX;
			std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
			m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
		}
		~Client() { Close(); }
		bool Connected() const { return m_connected; }
		void Close()
		{
			if (m_fd >= 0)
				::close(m_fd);
			m_fd = -1;
		}
		bool Send(const Bytes& bytes)
		{
			return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
		}
		// One reply, or nothing when none comes within the time (or the server closed the connection).
		std::optional<Bytes> Reply(int timeout_ms = 2000)
		{
			Bytes reply;
			u32 wanted = 4;
			while (reply.size() < wanted)
			{
				pollfd pfd{m_fd, POLLIN, 0};
				if (::poll(&pfd, 1, timeout_ms) <= 0)
					return std::nullopt;
				u8 chunk[65536];
				const ssize_t n = ::recv(m_fd, chunk, std::min<size_t>(sizeof(chunk), wanted - reply.size()), 0);
				if (n <= 0)
					return std::nullopt;
				reply.insert(reply.end(), chunk, chunk + n);
				if (reply.size() >= 4)
					wanted = Get32(reply, 0);
			}
			return reply;
		}
		// Whether the server has closed the connection: the end of the stream, or a reset when it closed
		// with our request unread.
		bool ClosedByServer()
		{
			pollfd pfd{m_fd, POLLIN, 0};
			if (::poll(&pfd, 1, 2000) <= 0)
				return false;
			u8 byte;
			const ssize_t n = ::recv(m_fd, &byte, 1, 0);
			return n == 0 || (n < 0 && errno == ECONNRESET);
		}

	private:
		int m_fd = -1;
		bool m_connected = false;
	};

	class PINEServerTest : public PINETest
	{
	protected:
		void SetUp() override
		{
			PINETest::SetUp();
			ASSERT_TRUE(PINEServer::Initialize(PINEServer::DEFAULT_SLOT));
			m_path = PINEServer::GetSocketPath(PINEServer::DEFAULT_SLOT);
		}
		std::string m_path;
	};

	TEST_F(PINEServerTest, RequestsOfBadSizeGetNoReplyAndTheNextRequestIsRead)
	{
		Client client(m_path);
		ASSERT_TRUE(client.Connected());
		ASSERT_TRUE(client.Send({4, 0, 0, 0}));
		EXPECT_EQ(client.Reply(), Success({}));

		for (const u32 bad : {3u, PINEServer::MAX_IPC_SIZE + 1})
		{
			SCOPED_TRACE(bad);
			Bytes header;
			Append32(header, bad);
			ASSERT_TRUE(client.Send(header));
			EXPECT_EQ(client.Reply(200), std::nullopt);
			Request status;
			status.Op(PINEServer::OpStatus);
			ASSERT_TRUE(client.Send(status.Message()));
			Bytes expected;
			Append32(expected, 0);
			EXPECT_EQ(client.Reply(), Success(expected));
		}

		m_ram[0] = 0x42;
		Request read;
		read.Read8(kPage).Read8(kPage);
		Request status;
		status.Op(PINEServer::OpStatus);
		Bytes running;
		Append32(running, 0);
		Bytes bad;
		Append32(bad, 2);
		// Requests sent back to back arrive in one read: the bytes after a request, and after a size
		// field that is no request's size, are read as the next request.
		struct Case
		{
			const char* name;
			std::vector<Bytes> parts;
			std::vector<Bytes> replies;
		};
		const Case cases[] = {
			{"two requests", {read.Message(), status.Message()}, {Success({0x42, 0x42}), Success(running)}},
			{"a bad size, then a request", {bad, status.Message()}, {Success(running)}},
			{"a request, a bad size, a request", {status.Message(), bad, read.Message()},
				{Success(running), Success({0x42, 0x42})}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Bytes write;
			for (const Bytes& part : c.parts)
				write.insert(write.end(), part.begin(), part.end());
			ASSERT_TRUE(client.Send(write));
			for (const Bytes& reply : c.replies)
				EXPECT_EQ(client.Reply(), reply);
			EXPECT_EQ(client.Reply(200), std::nullopt);
		}
	}

	TEST_F(PINEServerTest, AClientGoneDuringAReplyRaisesNoSignalAndTheNextClientIsServed)
	{
		// Nearly 450,000 bytes of reply, never read.
		{
			Client gone(m_path);
			ASSERT_TRUE(gone.Connected());
			ASSERT_TRUE(gone.Send(FilledTo(449000, PINEServer::OpRead8).Message()));
			gone.Close();
		}
		Client next(m_path);
		ASSERT_TRUE(next.Connected());
		ASSERT_TRUE(next.Send({4, 0, 0, 0}));
		EXPECT_EQ(next.Reply(), Success({}));
	}

	TEST_F(PINEServerTest, TheSocketLivesInTheUsersPrivateFolderUnderItsSlotsName)
	{
		const std::filesystem::path path(m_path);
		EXPECT_EQ(path.filename(), "wexlo.sock");
		EXPECT_EQ(path.parent_path(), std::filesystem::path(std::getenv("XDG_RUNTIME_DIR"))) << "the session's own folder";
		struct stat st
		{
		};
		ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0700u);
		EXPECT_EQ(st.st_uid, ::getuid());
		ASSERT_EQ(::lstat(path.c_str(), &st), 0);
		EXPECT_TRUE(S_ISSOCK(st.st_mode));

		EXPECT_EQ(std::filesystem::path(PINEServer::GetSocketPath(28012)).filename(), "wexlo.sock.28012");
		ASSERT_TRUE(PINEServer::Initialize(28012));
		EXPECT_EQ(PINEServer::GetSlot(), 28012);
		EXPECT_FALSE(std::filesystem::exists(path)) << "the earlier server's socket went with it";
		Client client(PINEServer::GetSocketPath(28012));
		ASSERT_TRUE(client.Connected());
		ASSERT_TRUE(client.Send({4, 0, 0, 0}));
		EXPECT_EQ(client.Reply(), Success({}));

		PINEServer::Deinitialize();
		EXPECT_FALSE(PINEServer::IsInitialized());
		EXPECT_FALSE(std::filesystem::exists(PINEServer::GetSocketPath(28012)));
	}

	TEST_F(PINEServerTest, OnlyASocketIsReplacedAndNothingOutsideTheFolderIsTouched)
	{
		PINEServer::Deinitialize();
		// A file of the socket's name in the temporary folder itself stays as it is.
		const char* tmp = std::getenv("TMPDIR");
		const std::filesystem::path outside = std::filesystem::path(tmp ? tmp : "/tmp") / "wexlo.sock";
		{
			std::ofstream(outside) << "keep";
		}
		// A file that is not a socket in the folder makes the start fail, and stays.
		{
			std::ofstream(m_path) << "not a socket";
		}
		EXPECT_FALSE(PINEServer::Initialize(PINEServer::DEFAULT_SLOT));
		EXPECT_FALSE(PINEServer::IsInitialized());
		EXPECT_TRUE(std::filesystem::is_regular_file(m_path));
		std::filesystem::remove(m_path);
		ASSERT_TRUE(PINEServer::Initialize(PINEServer::DEFAULT_SLOT));
		std::string text;
		std::getline(std::ifstream(outside), text);
		EXPECT_EQ(text, "keep");
		std::filesystem::remove(outside);
	}

	TEST_F(PINEServerTest, AClientOfAnotherUserIsRefused)
	{
		if (::getuid() != 0)
			GTEST_SKIP() << "connecting as another user needs root";
		// The child reaches the folder as root but connects as nobody: the server sees nobody's user.
		const pid_t child = ::fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			::alarm(10);
			if (::setegid(65534) != 0 || ::seteuid(65534) != 0)
				::_exit(2);
			::setfsuid(0);
			Client client(m_path);
			if (!client.Connected())
				::_exit(3);
			client.Send({4, 0, 0, 0});
			::_exit(client.ClosedByServer() ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(::waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not change user, 3: could not connect";

		Client own(m_path);
		ASSERT_TRUE(own.Connected());
		ASSERT_TRUE(own.Send({4, 0, 0, 0}));
		EXPECT_EQ(own.Reply(), Success({}));
	}

	TEST_F(PINEServerTest, StoppingWakesABlockingAcceptAndABlockingRead)
	{
		auto stopped = std::async(std::launch::async, [] { PINEServer::Deinitialize(); });
		EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);

		ASSERT_TRUE(PINEServer::Initialize(PINEServer::DEFAULT_SLOT));
		Client idle(m_path);
		ASSERT_TRUE(idle.Connected());
		ASSERT_TRUE(idle.Send({4, 0, 0, 0}));
		EXPECT_EQ(idle.Reply(), Success({}));
		// The server now waits in a read of this client.
		auto stopped_again = std::async(std::launch::async, [] { PINEServer::Deinitialize(); });
		EXPECT_EQ(stopped_again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
		EXPECT_TRUE(idle.ClosedByServer());
	}

	TEST_F(PINEServerTest, StoppingNeverShutsDownAClientTheServerHasClosed)
	{
		Client client(m_path);
		ASSERT_TRUE(client.Connected());
		ASSERT_TRUE(client.Send({4, 0, 0, 0}));
		ASSERT_EQ(client.Reply(), Success({}));

		// The client leaves just as the server is stopped: the server thread closes its end while the
		// stopping thread is about to shut it down.
		std::atomic<bool> shut_down_closed{false};
		std::atomic<int> client_shutdowns{0};
		g_before_shutdown = [&](int fd)
		{
			int listening = 0;
			socklen_t size = sizeof(listening);
			if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
				return;
			client_shutdowns++;
			client.Close();
			const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
			while (std::chrono::steady_clock::now() < until && ::fcntl(fd, F_GETFD) != -1)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			if (::fcntl(fd, F_GETFD) == -1)
				shut_down_closed = true;
		};
		auto stopped = std::async(std::launch::async, [] { PINEServer::Deinitialize(); });
		const auto status = stopped.wait_for(std::chrono::seconds(10));
		g_before_shutdown = nullptr;
		ASSERT_EQ(status, std::future_status::ready);
		EXPECT_EQ(client_shutdowns.load(), 1);
		EXPECT_FALSE(shut_down_closed) << "the shutdown went to a descriptor already closed, which may belong to anyone by then";
	}

	// Sets an environment variable (or removes it, for null) for the life of the object.
	class ScopedEnv
	{
	public:
		ScopedEnv(const char* name, const char* value)
			: m_name(name)
		{
			const char* old = std::getenv(name);
			if (old)
				m_old = old;
			value ? ::setenv(name, value, 1) : ::unsetenv(name);
		}
		~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

	private:
		const char* m_name;
		std::optional<std::string> m_old;
	};

	TEST(PINEServerStart, APathTooLongForTheAddressRefusesTheStart)
	{
		quorel::testing::TempDir tmp;
		const std::string deep = (tmp.path() / std::string(100, 'd')).string();
		std::filesystem::create_directories(deep);
		ASSERT_EQ(::chmod(deep.c_str(), 0700), 0);
		for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"})
		{
			SCOPED_TRACE(variable);
			ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
			ScopedEnv folder(variable, deep.c_str());
			EXPECT_FALSE(PINEServer::Initialize(PINEServer::DEFAULT_SLOT));
			EXPECT_FALSE(PINEServer::IsInitialized());
		}
	}

	// The temporary folder is shared: another user may make the folder of this user's name there first.
	// The session's runtime folder is used where it is set, and a start that cannot be made says why.
	TEST(PINEServerStart, TheRuntimeFolderIsUsedAndAFolderTakenByOthersIsReported)
	{
		quorel::testing::TempDir tmp;
		const std::filesystem::path taken = tmp.path() / ("quorel-" + std::to_string(::getuid()));
		std::filesystem::create_directories(taken);
		ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
		const std::filesystem::path runtime = tmp.path() / "runtime";
		std::filesystem::create_directories(runtime);
		ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
		ScopedEnv folder("TMPDIR", tmp.path().c_str());

		{
			ScopedEnv session("XDG_RUNTIME_DIR", runtime.c_str());
			EXPECT_EQ(PINEServer::GetSocketPath(PINEServer::DEFAULT_SLOT), (runtime / "wexlo.sock").string());
			ASSERT_TRUE(PINEServer::Initialize(PINEServer::DEFAULT_SLOT));
			Client client((runtime / "wexlo.sock").string());
			ASSERT_TRUE(client.Connected());
			ASSERT_TRUE(client.Send({4, 0, 0, 0}));
			EXPECT_EQ(client.Reply(), Success({}));
			PINEServer::Deinitialize();

			// A runtime folder open to others is no private folder either.
			ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
			EXPECT_EQ(PINEServer::GetSocketPath(PINEServer::DEFAULT_SLOT), "");
		}

		ScopedEnv no_session("XDG_RUNTIME_DIR", nullptr);
		const quorel::testing::ChildOutput child =
			quorel::testing::RunWithLog([] { return PINEServer::Initialize(PINEServer::DEFAULT_SLOT) ? 1 : 0; });
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output,
			HasSubstr("PINE: The server did not start: no private folder for its socket: " + taken.string() +
				" is not a private folder of this user"));
	}

	// The server's thread must not outlive the process's static objects: ending the program while it
	// runs, with a client connected, ends it normally.
	TEST_F(PINEServerTest, AnExitWithTheServerRunningEndsWithStatusZero)
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_EXIT(
			{
				Client client(m_path);
				client.Send({4, 0, 0, 0});
				client.Reply();
				std::exit(0);
			},
			testing::ExitedWithCode(0), "");
	}

	TEST(PINEServerReply, TheFailureReplyIsFiveBytes)
	{
		u8 reply[16];
		std::memset(reply, 0xAA, sizeof(reply));
		EXPECT_EQ(PINEServer::WriteFailureReply(reply), 5u);
		const std::vector<u8> expected = {0x05, 0x00, 0x00, 0x00, 0xFF, 0xAA};
		EXPECT_EQ(std::vector<u8>(reply, reply + 6), expected);
	}

} // namespace
