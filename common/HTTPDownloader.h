// HTTP GET and POST requests run in the background: a limit of active requests, a time-out on each
// whole request, a limit on each body, progress and cancellation through a ProgressCallback, and each result handed to its
// callback when the owner polls. The back end is libcurl's multi interface.
#pragma once

#include "Types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ProgressCallback;

class HTTPDownloader
{
public:
	enum : s32
	{
		HTTP_STATUS_CANCELLED = -3,
		HTTP_STATUS_TIMEOUT = -2,
		HTTP_STATUS_ERROR = -1,
		HTTP_STATUS_OK = 200,
	};

	using Request_Data = std::vector<u8>;
	// Status code, content type, body.
	using Request_Callback = std::function<void(s32 status_code, const std::string& content_type, Request_Data data)>;

	struct Request
	{
		enum class Type : u32
		{
			Get = 0,
			Post = 1,
		};
		enum class State : u32
		{
			Pending = 0,
			Cancelled = 1,
			Started = 2,
			Complete = 4,
		};

		virtual ~Request() = default;

		HTTPDownloader* parent = nullptr;
		Request_Callback callback;
		ProgressCallback* progress = nullptr;
		std::string url;
		std::string post_data;
		std::string content_type;
		Request_Data data;
		u64 start_time = 0;
		s32 status_code = 0;
		// Bytes: a download may pass 4 GiB.
		u64 content_length = 0;
		u64 last_progress_update = 0;
		Type type = Type::Get;
		std::atomic<State> state{State::Pending};
	};

	HTTPDownloader();
	virtual ~HTTPDownloader();

	// Null, with the error logged, when libcurl cannot be set up.
	static std::unique_ptr<HTTPDownloader> Create(std::string user_agent);
	static std::string GetExtensionForContentType(const std::string& content_type);

	struct ProgressReport
	{
		u32 range;
		u32 value;
	};
	// What a ProgressCallback, which counts in 32 bits, is told for `received` bytes of
	// `content_length` (0 while unknown): both scaled down alike until the larger fits.
	static ProgressReport ScaleProgress(u64 content_length, u64 received);

	// A body larger than this ends its request with status 0 and no data: what the callers fetch is a
	// picture or a JSON answer, far below it.
	static constexpr u64 DEFAULT_MAX_BODY_SIZE = 16 * 1024 * 1024;

	// The time-out counts from a request's start, however steadily its data arrive.
	void SetTimeout(float timeout);
	void SetMaxActiveRequests(u32 max_active_requests);
	void SetMaxBodySize(u64 bytes);

	void CreateRequest(std::string url, Request_Callback callback, ProgressCallback* progress = nullptr);
	void CreatePostRequest(
		std::string url, std::string post_data, Request_Callback callback, ProgressCallback* progress = nullptr);
	void PollRequests();
	void WaitForAllRequests();
	bool HasAnyRequests();

protected:
	virtual Request* InternalCreateRequest() = 0;
	virtual void InternalPollRequests() = 0;
	virtual bool StartRequest(Request* request) = 0;
	virtual void CloseRequest(Request* request) = 0;

	void LockedAddRequest(Request* request);
	u32 LockedGetActiveRequestCount();
	void QueueRequest(
		Request::Type type, std::string url, std::string post_data, Request_Callback callback, ProgressCallback* progress);
	void LockedPollRequests(std::unique_lock<std::mutex>& lock);

	float m_timeout = 30.0f;
	u32 m_max_active_requests = 4;
	u64 m_max_body_size = DEFAULT_MAX_BODY_SIZE;
	std::mutex m_pending_http_request_lock;
	std::vector<Request*> m_pending_http_requests;
};
