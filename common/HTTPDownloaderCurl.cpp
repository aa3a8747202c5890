// The libcurl back end of the HTTP downloader: one easy handle per request on one multi handle.
#include "HTTPDownloader.h"

#include "Console.h"
#include "Timer.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <cstdlib>
#include <mutex>
#include <pthread.h>

namespace
{
	// Shared by all downloaders of the process. The set-up is tried once, so if it fails, later
	// calls of Create return null too.
	std::once_flag s_curl_once;
	bool s_curl_initialized = false;

	// make_format_args keeps references to the arguments, so the message has to be written before
	// this call returns.
	template <typename... T>
	void LogError(fmt::format_string<T...> fmt, T&&... args)
	{
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongRed, fmt, fmt::make_format_args(args...));
	}

	// Transfers move only inside InternalPollRequests, on the thread that polls. The downcasts to
	// its own Request hold because InternalCreateRequest makes every request this class is given.
	class HTTPDownloaderCurl final : public HTTPDownloader
	{
	public:
		// Owns its easy handle; both are freed together, in CloseRequest or after a failed start.
		struct Request : HTTPDownloader::Request
		{
			CURL* handle = nullptr;
			u64 max_body_size = 0;
			// Tells a transfer ended by the body limit from other write errors, which libcurl
			// reports with the same code.
			bool body_too_large = false;
		};

		// Takes over the multi handle, which the destructor cleans up.
		HTTPDownloaderCurl(CURLM* multi, std::string user_agent)
			: m_multi(multi)
			, m_user_agent(std::move(user_agent))
		{
		}
		~HTTPDownloaderCurl() override
		{
			if (m_multi)
				curl_multi_cleanup(m_multi);
		}

	protected:
		HTTPDownloader::Request* InternalCreateRequest() override
		{
			CURL* handle = curl_easy_init();
			if (!handle)
				return nullptr;
			Request* req = new Request();
			req->handle = handle;
			return req;
		}

		// Called by libcurl during curl_multi_perform, once for each piece of the body, with the
		// downloader's lock held by the poll.
		static size_t WriteCallback(char* ptr, size_t size, size_t nmemb, void* userdata)
		{
			Request* req = static_cast<Request*>(userdata);
			// With a limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11 ends the
			// transfer. Comparing with the room left avoids a sum that could overflow, and the min
			// keeps that room from going below zero.
			const size_t bytes = size * nmemb;
			// A body past the limit ends the transfer (a short count is libcurl's write error); the
			// time-out keeps counting from the start, so a server trickling bytes cannot hold a
			// request open either.
			if (bytes > req->max_body_size - std::min<u64>(req->data.size(), req->max_body_size))
			{
				req->body_too_large = true;
				return 0;
			}
			req->data.insert(req->data.end(), reinterpret_cast<const u8*>(ptr), reinterpret_cast<const u8*>(ptr) + bytes);
			// The headers have been read by now. libcurl gives -1 for a length the server did not
			// declare, and content_length then stays 0, meaning unknown.
			if (req->content_length == 0)
			{
				curl_off_t length = 0;
				if (curl_easy_getinfo(req->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
					req->content_length = static_cast<u64>(length);
			}
			return bytes;
		}

		// Called with the lock held. On false the request has had its callback and no longer
		// exists.
		bool StartRequest(HTTPDownloader::Request* request) override
		{
			Request* req = static_cast<Request*>(request);
			curl_easy_setopt(req->handle, CURLOPT_URL, req->url.c_str());
			curl_easy_setopt(req->handle, CURLOPT_USERAGENT, m_user_agent.c_str());
			curl_easy_setopt(req->handle, CURLOPT_WRITEFUNCTION, &WriteCallback);
			curl_easy_setopt(req->handle, CURLOPT_WRITEDATA, req);
			// Keeps libcurl from using signals for its time-outs, which would not suit a program
			// with several threads.
			curl_easy_setopt(req->handle, CURLOPT_NOSIGNAL, 1L);
			// Leads from a finished easy handle back to its request in InternalPollRequests.
			curl_easy_setopt(req->handle, CURLOPT_PRIVATE, req);
			curl_easy_setopt(req->handle, CURLOPT_FOLLOWLOCATION, 1L);
			// The whole request within the downloader's time-out, and a declared length over the
			// body limit refused before any of the body is taken.
			req->max_body_size = m_max_body_size;
			// libcurl takes 0 as no time limit, so the lower bound turns it into 1 ms; the usual
			// 30 seconds become 30000.
			curl_easy_setopt(req->handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp(m_timeout, 0.001f, 1.0e9f) * 1000.0f));
			// curl_off_t is signed: a limit above its maximum is cut to it rather than turned
			// negative by the cast.
			curl_easy_setopt(req->handle, CURLOPT_MAXFILESIZE_LARGE,
				static_cast<curl_off_t>(
					std::min<u64>(m_max_body_size, static_cast<u64>(std::numeric_limits<curl_off_t>::max()))));
			if (req->type == Request::Type::Post)
			{
				curl_easy_setopt(req->handle, CURLOPT_POST, 1L);
				// With its length: a binary body is sent whole, not up to its first NUL.
				curl_easy_setopt(req->handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->post_data.size()));
				// libcurl does not copy this body, so post_data must stay unchanged until the
				// transfer has ended.
				curl_easy_setopt(req->handle, CURLOPT_POSTFIELDS, req->post_data.data());
			}

			Log::WriteFmtArgs(LOGLEVEL_DEV, Color_Default, "Started HTTP request for '{}'", fmt::make_format_args(req->url));
			req->state.store(Request::State::Started, std::memory_order_release);
			req->start_time = Common::Timer::GetCurrentValue();

			// Only registers the transfer; data start to move at the next curl_multi_perform.
			const CURLMcode err = curl_multi_add_handle(m_multi, req->handle);
			if (err != CURLM_OK)
			{
				LogError("curl_multi_add_handle() returned {}", static_cast<int>(err));
				req->callback(HTTP_STATUS_ERROR, std::string(), req->data);
				// The handle never joined the multi handle, so it is freed without being removed
				// from it.
				curl_easy_cleanup(req->handle);
				delete req;
				return false;
			}
			return true;
		}

		void InternalPollRequests() override
		{
			// A peer closing the connection must not end the process while libcurl writes.
			sigset_t block, old;
			sigemptyset(&block);
			sigaddset(&block, SIGPIPE);
			if (pthread_sigmask(SIG_BLOCK, &block, &old) != 0)
				Console.Warning("Failed to block SIGPIPE");

			int running = 0;
			// Does what can be done now and returns without waiting. After an error the messages
			// of finished transfers are still read below.
			const CURLMcode err = curl_multi_perform(m_multi, &running);
			if (err != CURLM_OK)
				LogError("curl_multi_perform() returned {}", static_cast<int>(err));

			for (;;)
			{
				int left = 0;
				CURLMsg* msg = curl_multi_info_read(m_multi, &left);
				if (!msg)
					break;
				if (msg->msg != CURLMSG_DONE)
				{
					Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongOrange, "Unexpected multi message {}",
						fmt::make_format_args(static_cast<int>(msg->msg)));
					continue;
				}
				Request* req = nullptr;
				if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &req) != CURLE_OK || !req)
				{
					Console.Error("curl_easy_getinfo() failed");
					continue;
				}
				// CURLE_OK means the exchange completed, not that the server agreed: a 404 comes
				// through here with its own status and body.
				if (msg->data.result == CURLE_OK)
				{
					long response_code = 0;
					curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &response_code);
					req->status_code = static_cast<s32>(response_code);
					// The text belongs to the easy handle, hence the copy; it is null when the
					// server sent no such header.
					char* content_type = nullptr;
					if (curl_easy_getinfo(req->handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
						req->content_type = content_type;
					Log::WriteFmtArgs(LOGLEVEL_DEV, Color_Default, "Request for '{}' returned status code {} and {} bytes",
						fmt::make_format_args(req->url, req->status_code, req->data.size()));
				}
				else
				{
					// The limit shows in two ways: WriteCallback refused a piece, or libcurl
					// refused the declared length.
					if (req->body_too_large || msg->data.result == CURLE_FILESIZE_EXCEEDED)
						LogError("Request for '{}' ended: its body passes the limit of {} bytes", req->url, req->max_body_size);
					else
						LogError("Request for '{}' returned error {}", req->url, static_cast<int>(msg->data.result));
					// Nothing of a body cut short is handed over; a request that ran out of time ends
					// as a time-out, whichever of libcurl and the poll saw it first.
					req->data.clear();
					// Other failures keep the status 0 that the request was made with.
					if (msg->data.result == CURLE_OPERATION_TIMEDOUT)
						req->status_code = HTTP_STATUS_TIMEOUT;
				}
				// Stored last, once status, type and data are final. LockedPollRequests then runs
				// the callback and closes the request, which keeps the handles valid throughout
				// this loop.
				req->state.store(Request::State::Complete, std::memory_order_release);
			}

			if (pthread_sigmask(SIG_SETMASK, &old, nullptr) != 0)
				Console.Warning("Failed to unblock SIGPIPE");
		}

		// Also ends a transfer still running after a time-out or cancellation. The handle leaves
		// the multi handle before it is freed, and the request goes last because the handle still
		// points to it and its post_data.
		void CloseRequest(HTTPDownloader::Request* request) override
		{
			Request* req = static_cast<Request*>(request);
			curl_multi_remove_handle(m_multi, req->handle);
			curl_easy_cleanup(req->handle);
			delete req;
		}

	private:
		CURLM* m_multi;
		std::string m_user_agent;
	};
} // namespace

std::unique_ptr<HTTPDownloader> HTTPDownloader::Create(std::string user_agent)
{
	std::call_once(s_curl_once,
		[]
		{
			s_curl_initialized = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
			if (s_curl_initialized)
			{
				// Registered only after a successful set-up. Clearing the flag makes a Create call
				// later during exit return null.
				std::atexit(
					[]
					{
						curl_global_cleanup();
						s_curl_initialized = false;
					});
			}
		});
	if (!s_curl_initialized)
	{
		Console.Error("curl_global_init() failed");
		return nullptr;
	}
	// Each downloader has its own multi handle, so its lock covers its own transfers alone.
	CURLM* multi = curl_multi_init();
	if (!multi)
	{
		Console.Error("curl_multi_init() failed");
		return nullptr;
	}
	return std::make_unique<HTTPDownloaderCurl>(multi, std::move(user_agent));
}
