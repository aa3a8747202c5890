// The HTTP downloader against a small HTTP server that the test runs on 127.0.0.1: the limit of active
// requests, the time-out and the body limit, cancellation, refused connections, binary POST bodies
// and content types. Every wait is bounded.
#include "common/HTTPDownloader.h"
#include "common/ProgressCallback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
	// One thread per connection; the handlers end by themselves within a few seconds.
	class LoopbackServer
	{
	public:
		// Binds to port 0 so that the kernel picks a free port, then reads the number back for
		// Url(). This lets several servers or test runs exist side by side.
		LoopbackServer()
		{
			m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
			const int one = 1;
			::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
			sockaddr_in addr = {};
			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			addr.sin_port = 0;
			::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
			socklen_t len = sizeof(addr);
			::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
			m_port = ntohs(addr.sin_port);
			::listen(m_listen, 16);
			// Started last, once the socket listens and the members declared after m_accept are
			// built, because the loop uses them at once.
			m_accept = std::thread([this] { AcceptLoop(); });
		}
		// The order matters. The stop flag ends the loops, and the releases wake handlers waiting
		// in /hold, which could otherwise take 10 s. The accept thread is joined before the vector
		// is walked, since it is the one that appends to it. The listening socket is closed when
		// nobody polls it any more.
		~LoopbackServer()
		{
			m_stop = true;
			ReleaseHeld(1000);
			m_accept.join();
			for (std::thread& t : m_connections)
				t.join();
			::close(m_listen);
		}

		std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
		int Arrivals() const { return m_arrivals.load(); }
		std::string LastUserAgent()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_user_agent;
		}
		// Lets `count` requests waiting in /hold answer.
		void ReleaseHeld(int count)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Releases are a stored count, so one given before its request arrives is not lost.
			// All waiters wake, but each takes one release and the rest go back to waiting.
			m_releases += count;
			m_cv.notify_all();
		}

	private:
		void AcceptLoop()
		{
			while (!m_stop)
			{
				pollfd p = {m_listen, POLLIN, 0};
				// The short time-out lets the loop notice m_stop within about 50 ms; a blocking
				// accept would hang the join in the destructor.
				if (::poll(&p, 1, 50) <= 0)
					continue;
				const int fd = ::accept(m_listen, nullptr, nullptr);
				if (fd < 0)
					continue;
				m_connections.emplace_back(
					[this, fd]
					{
						Serve(fd);
						::close(fd);
					});
			}
		}

		// Reads up to the blank line that ends the head, then as much body as Content-Length
		// declares. Both loops share one deadline of 5 s. Returns false when the client closes, a
		// read fails or the time runs out before the request is whole.
		static bool ReadRequest(int fd, std::string& head, std::string& body)
		{
			std::string data;
			char buf[4096];
			const auto deadline = std::chrono::steady_clock::now() + 5s;
			// Searches all the data gathered so far, because the four-byte terminator may be split
			// between two reads.
			while (data.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
			{
				pollfd p = {fd, POLLIN, 0};
				if (::poll(&p, 1, 50) <= 0)
					continue;
				const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
				if (n <= 0)
					return false;
				data.append(buf, static_cast<size_t>(n));
			}
			const size_t end = data.find("\r\n\r\n");
			if (end == std::string::npos)
				return false;
			head = data.substr(0, end);
			// The read that completed the head may already have brought part of the body, so those
			// bytes are kept.
			body = data.substr(end + 4);
			size_t length = 0;
			// The name is matched in exactly this spelling. Without it the length stays 0 and the
			// body loop ends at once, as for a plain GET.
			const size_t cl = head.find("Content-Length: ");
			if (cl != std::string::npos)
				length = std::stoul(head.substr(cl + 16));
			while (body.size() < length && std::chrono::steady_clock::now() < deadline)
			{
				pollfd p = {fd, POLLIN, 0};
				if (::poll(&p, 1, 50) <= 0)
					continue;
				const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
				if (n <= 0)
					return false;
				body.append(buf, static_cast<size_t>(n));
			}
			return body.size() >= length;
		}

		// MSG_NOSIGNAL turns a write to a client that has left into an error return; otherwise
		// SIGPIPE would end the whole test process.
		static void Send(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

		static std::string Response(const std::string& content_type, const std::string& body)
		{
			return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
				"\r\nConnection: close\r\n\r\n" + body;
		}

		void Serve(int fd)
		{
			std::string head, body;
			if (!ReadRequest(fd, head, body))
				return;
			// Counted as soon as the request is read and before it is answered, so Arrivals()
			// includes requests still waiting in /hold.
			m_arrivals++;
			// Takes the text between the first two spaces. In "GET /ok HTTP/1.1" they stand at 3
			// and 7, so this is substr(4, 3), "/ok".
			const std::string path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				const size_t ua = head.find("User-Agent: ");
				if (ua != std::string::npos)
					m_user_agent = head.substr(ua + 12, head.find("\r\n", ua) - ua - 12);
			}
			if (path == "/ok")
			{
				Send(fd, Response("text/plain", "hello"));
			}
			else if (path == "/hold")
			{
				std::unique_lock<std::mutex> lock(m_mutex);
				// After 10 s without a release the request is answered anyway, so a failed test
				// cannot block its server for good. The check that follows keeps the count from
				// going below zero in that case.
				m_cv.wait_for(lock, 10s, [this] { return m_releases > 0; });
				if (m_releases > 0)
					m_releases--;
				// Sending needs no shared state, and holding the lock would make other handlers
				// and ReleaseHeld() wait for this client.
				lock.unlock();
				Send(fd, Response("text/plain", "held"));
			}
			else if (path == "/trickle")
			{
				// A byte every 50 ms for at most 5 s, or until the client leaves.
				Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
				for (int i = 0; i < 100 && !m_stop; i++)
				{
					std::this_thread::sleep_for(50ms);
					if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1)
						break;
				}
			}
			else if (path == "/large" || path == "/large-unsized")
			{
				// 1 MiB and one byte, with its length declared or in chunks without one; sending
				// stops when the client leaves.
				const std::string chunk(64 * 1024, 'b');
				// Sixteen full pieces of 64 KiB and a last piece of a single byte, just past a
				// limit of 1 MiB.
				const size_t total = 1024 * 1024 + 1;
				if (path == "/large")
				{
					Send(fd,
						"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(total) +
							"\r\nConnection: close\r\n\r\n");
					for (size_t sent = 0; sent < total && !m_stop;)
					{
						const size_t n = std::min(chunk.size(), total - sent);
						if (::send(fd, chunk.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
							break;
						sent += n;
					}
				}
				else
				{
					Send(fd,
						"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
					for (size_t sent = 0; sent < total && !m_stop;)
					{
						const size_t n = std::min(chunk.size(), total - sent);
						char size_line[32];
						std::snprintf(size_line, sizeof(size_line), "%zx\r\n", n);
						// Each chunk is its size in hexadecimal, the data and a line end: a full
						// one starts with "10000", the last is "1\r\nb\r\n". Joining them lets one
						// send and one length check cover the chunk.
						const std::string piece = size_line + chunk.substr(0, n) + "\r\n";
						if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
							break;
						sent += n;
					}
					// A chunk of size zero marks the end of the body, which the client cannot
					// learn otherwise as no length was declared.
					Send(fd, "0\r\n\r\n");
				}
			}
			else if (path == "/stall")
			{
				// Promises ten bytes and sends one, then keeps the connection open for up to 60 *
				// 50 ms = 3 s. A time-out under test must be shorter than that.
				Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\nx");
				for (int i = 0; i < 60 && !m_stop; i++)
					std::this_thread::sleep_for(50ms);
			}
			else if (path == "/echo")
			{
				Send(fd, Response("application/octet-stream", body));
			}
			else if (path.rfind("/ctype/", 0) == 0)
			{
				// The upper-case type checks that the extension lookup ignores case.
				Send(fd, Response(path.substr(7) == "json" ? "application/json" : "IMAGE/JPEG", "{}"));
			}
			else
			{
				Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
			}
		}

		int m_listen = -1;
		u16 m_port = 0;
		std::atomic<bool> m_stop{false};
		std::atomic<int> m_arrivals{0};
		std::thread m_accept;
		std::vector<std::thread> m_connections;
		// Guards m_releases and m_user_agent. The stop flag and the arrival count are atomic
		// because they are used without it.
		std::mutex m_mutex;
		std::condition_variable m_cv;
		int m_releases = 0;
		std::string m_user_agent;
	};

	// Lets a test request cancellation and read back the last progress reported; the other
	// callbacks do nothing.
	class Cancellable final : public ProgressCallback
	{
	public:
		std::atomic<bool> cancelled{false};
		std::atomic<u32> range{0};
		std::atomic<u32> value{0};

		void PushState() override {}
		void PopState() override {}
		bool IsCancelled() const override { return cancelled; }
		bool IsCancellable() const override { return true; }
		void SetCancellable(bool) override {}
		void SetTitle(const char*) override {}
		void SetStatusText(const char*) override {}
		void SetProgressRange(u32 r) override { range = r; }
		void SetProgressValue(u32 v) override { value = v; }
		void IncrementProgressValue() override {}
		void SetProgressState(ProgressState) override {}
		void DisplayError(const char*) override {}
		void DisplayWarning(const char*) override {}
		void DisplayInformation(const char*) override {}
		void DisplayDebugMessage(const char*) override {}
		void ModalError(const char*) override {}
		bool ModalConfirmation(const char*) override { return false; }
		void ModalInformation(const char*) override {}
	};

	struct Result
	{
		bool done = false;
		// A value no test expects, so a callback that did not run cannot pass for status 0, which
		// some tests do expect.
		s32 status = 99;
		std::string content_type;
		std::vector<u8> data;
	};

	// The callback keeps a reference, so the Result must stay in place until the request has
	// completed.
	HTTPDownloader::Request_Callback Into(Result& r)
	{
		return [&r](s32 status, const std::string& content_type, std::vector<u8> data)
		{
			r.done = true;
			r.status = status;
			r.content_type = content_type;
			r.data = std::move(data);
		};
	}

	// Polls until `done` holds or the time is up.
	template <typename Done>
	bool PollUntil(HTTPDownloader& http, Done done, std::chrono::milliseconds limit = 10s)
	{
		// A condition that already holds returns without polling. With one that is always false,
		// this simply polls for the whole limit, which the tests use to show that something does
		// not happen.
		const auto deadline = std::chrono::steady_clock::now() + limit;
		while (!done() && std::chrono::steady_clock::now() < deadline)
		{
			http.PollRequests();
			std::this_thread::sleep_for(2ms);
		}
		// Asked once more, since the last poll may have met the condition just as the time ran
		// out.
		return done();
	}

	std::string Text(const std::vector<u8>& v)
	{
		return std::string(v.begin(), v.end());
	}
} // namespace

TEST(HTTPDownloader, AFifthRequestWaitsForOneOfTheFirstFour)
{
	LoopbackServer server;
	auto http = HTTPDownloader::Create("quorel-test/1");
	ASSERT_TRUE(http);
	Result results[5];
	for (Result& r : results)
		http->CreateRequest(server.Url("/hold"), Into(r));
	PollUntil(*http, [&] { return server.Arrivals() >= 4; });
	// Goes on polling for 300 ms so that a fifth request, if wrongly started, would have time to
	// reach the server.
	PollUntil(
		*http, [] { return false; }, 300ms);
	EXPECT_EQ(server.Arrivals(), 4) << "the fifth waits while four are active";

	server.ReleaseHeld(1);
	ASSERT_TRUE(PollUntil(*http, [&] { return server.Arrivals() == 5; }));
	int done = 0;
	for (const Result& r : results)
		done += r.done;
	EXPECT_EQ(done, 1) << "it started in the poll that handed over the first result";
	// Four are still held: three of the first four and the fifth. They must be released before the
	// wait below, or they would answer only when /hold gives up.
	server.ReleaseHeld(4);
	http->WaitForAllRequests();
	for (const Result& r : results)
	{
		EXPECT_EQ(r.status, 200);
		EXPECT_EQ(Text(r.data), "held");
		EXPECT_EQ(r.content_type, "text/plain");
	}
	EXPECT_EQ(server.LastUserAgent(), "quorel-test/1");
	EXPECT_FALSE(http->HasAnyRequests());
}

TEST(HTTPDownloader, TheTimeOutCountsFromTheStartSoATrickleIsCutToo)
{
	LoopbackServer server;
	auto http = HTTPDownloader::Create("quorel-test/1");
	ASSERT_TRUE(http);
	http->SetTimeout(0.5f);
	Result stalled, trickled;
	const auto start = std::chrono::steady_clock::now();
	http->CreateRequest(server.Url("/stall"), Into(stalled));
	http->CreateRequest(server.Url("/trickle"), Into(trickled));
	ASSERT_TRUE(PollUntil(*http, [&] { return stalled.done && trickled.done; }));
	EXPECT_EQ(stalled.status, HTTPDownloader::HTTP_STATUS_TIMEOUT);
	// One byte had already arrived here, and the trickle had sent several by half a second, yet a
	// timed-out request hands over no partial body.
	EXPECT_TRUE(stalled.data.empty());
	EXPECT_EQ(trickled.status, HTTPDownloader::HTTP_STATUS_TIMEOUT)
		<< "a byte every 50 ms keeps no request open past its time-out";
	EXPECT_TRUE(trickled.data.empty());
	EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "cut at the time-out, well before the trickle's 5 s";

	// With the time-out long enough, what arrived steadily completes.
	http->SetTimeout(10.0f);
	Result whole;
	// The trickle needs about 100 * 50 ms = 5 s, which fits both the new time-out and the 10 s
	// limit of PollUntil.
	http->CreateRequest(server.Url("/trickle"), Into(whole));
	ASSERT_TRUE(PollUntil(*http, [&] { return whole.done; }));
	EXPECT_EQ(whole.status, 200);
	EXPECT_EQ(whole.data.size(), 100u);
}

TEST(HTTPDownloader, ABodyPastTheLimitEndsTheRequestWithNothingHandedOver)
{
	LoopbackServer server;
	auto http = HTTPDownloader::Create("quorel-test/1");
	ASSERT_TRUE(http);
	http->SetMaxBodySize(1024 * 1024);
	Result sized, unsized;
	http->CreateRequest(server.Url("/large"), Into(sized));
	// No length is declared here, so only counting the bytes as they arrive can show that the body
	// is too large.
	http->CreateRequest(server.Url("/large-unsized"), Into(unsized));
	ASSERT_TRUE(PollUntil(*http, [&] { return sized.done && unsized.done; }));
	for (const Result* r : {&sized, &unsized})
	{
		// A refused connection also gives 0, so the status alone does not tell a caller which of
		// the two happened.
		EXPECT_EQ(r->status, 0) << "a transfer ended by the downloader";
		EXPECT_TRUE(r->data.empty());
	}

	// One byte more of room and both complete.
	http->SetMaxBodySize(1024 * 1024 + 1);
	Result fits;
	http->CreateRequest(server.Url("/large-unsized"), Into(fits));
	ASSERT_TRUE(PollUntil(*http, [&] { return fits.done; }));
	EXPECT_EQ(fits.status, 200);
	EXPECT_EQ(fits.data.size(), 1024u * 1024 + 1);
	EXPECT_EQ(HTTPDownloader::DEFAULT_MAX_BODY_SIZE, 16u * 1024 * 1024);
}

TEST(HTTPDownloader, CancellationEndsOnlyStartedRequests)
{
	LoopbackServer server;
	auto http = HTTPDownloader::Create("quorel-test/1");
	ASSERT_TRUE(http);
	// With a single slot the second request has to queue behind the held one, which keeps it
	// unstarted for as long as the test needs.
	http->SetMaxActiveRequests(1);
	Cancellable first_progress, waiting_progress;
	Result first, waiting;
	http->CreateRequest(server.Url("/hold"), Into(first), &first_progress);
	http->CreateRequest(server.Url("/ok"), Into(waiting), &waiting_progress);
	waiting_progress.cancelled = true;
	PollUntil(*http, [&] { return server.Arrivals() >= 1; });
	PollUntil(
		*http, [] { return false; }, 100ms);
	EXPECT_FALSE(waiting.done) << "a waiting request is not cancelled";

	first_progress.cancelled = true;
	ASSERT_TRUE(PollUntil(*http, [&] { return first.done; }));
	EXPECT_EQ(first.status, HTTPDownloader::HTTP_STATUS_CANCELLED);
	ASSERT_TRUE(PollUntil(*http, [&] { return waiting.done; }));
	EXPECT_EQ(waiting.status, HTTPDownloader::HTTP_STATUS_CANCELLED) << "once started, its cancellation counts";
	// The cancelled request's handler is still waiting on the server side; this lets it finish.
	server.ReleaseHeld(1);
}

TEST(HTTPDownloader, ARefusedPortCompletesWithStatusZero)
{
	// A port that was free a moment ago and has no listener now.
	const int s = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
	// The kernel chose the port at bind, so it has to be read before the socket is closed.
	socklen_t len = sizeof(addr);
	::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
	::close(s);
	auto http = HTTPDownloader::Create("quorel-test/1");
	ASSERT_TRUE(http);
	Result r;
	http->CreateRequest("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", Into(r));
	ASSERT_TRUE(PollUntil(*http, [&] { return r.done; }));
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.data.empty());
}

TEST(HTTPDownloader, BinaryPostBodiesArriveWhole)
{
	LoopbackServer server;
	auto http = HTTPDownloader::Create("quorel-test/1");
	ASSERT_TRUE(http);
	std::string body;
	// Zero bytes fall at 0, 7, 14 and so on, so code treating the body as a C string would send
	// nothing at all. The rest take the low eight bits of i, which covers values above 0x7F too.
	for (int i = 0; i < 1000; i++)
		body.push_back(static_cast<char>(i % 7 == 0 ? 0 : i));
	Result r;
	http->CreatePostRequest(server.Url("/echo"), body, Into(r));
	ASSERT_TRUE(PollUntil(*http, [&] { return r.done; }));
	EXPECT_EQ(r.status, 200);
	EXPECT_EQ(Text(r.data), body) << "the body's NUL bytes do not end it";
	EXPECT_EQ(r.content_type, "application/octet-stream");
}

TEST(HTTPDownloader, ContentTypesAndTheirExtensions)
{
	LoopbackServer server;
	auto http = HTTPDownloader::Create("quorel-test/1");
	ASSERT_TRUE(http);
	Result json, jpeg, missing;
	http->CreateRequest(server.Url("/ctype/json"), Into(json));
	http->CreateRequest(server.Url("/ctype/jpeg"), Into(jpeg));
	http->CreateRequest(server.Url("/absent"), Into(missing));
	http->WaitForAllRequests();
	EXPECT_EQ(HTTPDownloader::GetExtensionForContentType(json.content_type), "json");
	EXPECT_EQ(HTTPDownloader::GetExtensionForContentType(jpeg.content_type), "jpg") << jpeg.content_type;
	EXPECT_EQ(missing.status, 404);

	// An unmatched type gives an empty extension, not an error; the row with a charset parameter
	// and the empty type are such cases.
	const std::map<std::string, std::string> table = {
		{"IMAGE/JPEG", "jpg"},
		{"text/javascript", "js"},
		{"text/xml", "xml"},
		{"application/x-7z-compressed", "7z"},
		{"text/html; charset=utf-8", ""},
		{"", ""},
	};
	for (const auto& [type, ext] : table)
		EXPECT_EQ(HTTPDownloader::GetExtensionForContentType(type), ext) << type;
}

namespace
{
	// A back end that never touches the network: the test decides how far each request has come.
	class ScriptedDownloader final : public HTTPDownloader
	{
	public:
		// Borrowed: CloseRequest() deletes the object, so the pointer must not be used once its
		// request has been closed.
		Request* last = nullptr;

	protected:
		Request* InternalCreateRequest() override { return last = new Request(); }
		void InternalPollRequests() override {}
		bool StartRequest(Request* request) override
		{
			request->state.store(Request::State::Started);
			return true;
		}
		void CloseRequest(Request* request) override { delete request; }
	};
} // namespace

TEST(HTTPDownloader, ProgressPastFourGibibytesKeepsItsProportion)
{
	constexpr u64 GiB = u64{1} << 30;
	struct Case
	{
		u64 length, received;
		u32 range, value;
	};
	// Where a number exceeds 32 bits, both are halved together until they fit. For 6 GiB and 5 GiB
	// one halving gives 0xC0000000 and 0xA0000000; a length of 2^40 needs nine, which turns 2^30
	// received into 2^21. Values that already fit, up to 0xFFFFFFFF, stay exact.
	const Case cases[] = {
		{1000, 250, 1000, 250},
		{0, 12345, 0, 12345}, // length unknown
		{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
		{u64{0x100000000}, 3 * GiB, 0x80000000u, 0x60000000u},
		{6 * GiB, 5 * GiB, 0xC0000000u, 0xA0000000u},
		{0, 5 * GiB, 0, 0xA0000000u},
		{u64{1} << 40, GiB, 0x80000000u, 0x00200000u},
	};
	for (const Case& c : cases)
	{
		const HTTPDownloader::ProgressReport r = HTTPDownloader::ScaleProgress(c.length, c.received);
		EXPECT_EQ(r.range, c.range) << c.length << " " << c.received;
		EXPECT_EQ(r.value, c.value) << c.length << " " << c.received;
	}

	// The poll reports a 5 GiB download's first kilobyte without wrapping the length.
	ScriptedDownloader http;
	Cancellable progress;
	Result r;
	http.CreateRequest("http://unused/", Into(r), &progress);
	ASSERT_NE(http.last, nullptr);
	// Sets by hand what a transfer would have filled in. The length needs one halving to fit, so
	// the 4096 bytes received are reported as 2048.
	http.last->content_length = 5 * GiB;
	http.last->data.assign(4096, 0);
	http.PollRequests();
	EXPECT_EQ(progress.range.load(), 0xA0000000u);
	EXPECT_EQ(progress.value.load(), 2048u);
	// Marking the request complete makes the next poll run its callback.
	http.last->state.store(HTTPDownloader::Request::State::Complete);
	http.PollRequests();
	EXPECT_TRUE(r.done);
}
