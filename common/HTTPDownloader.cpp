/*
 * Queues HTTP requests, starts them up to a limit and ends them through their callbacks, while a
 * back end derived from the class does the transfers. A new request is started at once or left
 * Pending, and either way joins one shared list. A poll lets the back end move its transfers,
 * takes out requests that finished, ran out of time or were cancelled, then gives free slots to
 * waiting ones, so the owner has to keep polling. The mutex guards the list; functions with Locked
 * in their name expect it to be held.
 */
#include "HTTPDownloader.h"

#include "Console.h"
#include "ProgressCallback.h"
#include "StringUtil.h"
#include "Threading.h"
#include "Timer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace
{
	struct ContentTypeRow
	{
		const char* content_type;
		const char* extension;
	};

	// Searched from the top, so of two rows with the same content type the first wins:
	// text/javascript gives js, not mjs. The count has to match the rows, as a larger one would
	// leave rows of null pointers at the end for the lookup to compare.
	constexpr std::array<ContentTypeRow, 75> table = {{
		{"audio/aac", "aac"},
		{"application/x-abiword", "abw"},
		{"application/x-freearc", "arc"},
		{"image/avif", "avif"},
		{"video/x-msvideo", "avi"},
		{"application/vnd.amazon.ebook", "azw"},
		{"application/octet-stream", "bin"},
		{"image/bmp", "bmp"},
		{"application/x-bzip", "bz"},
		{"application/x-bzip2", "bz2"},
		{"application/x-cdf", "cda"},
		{"application/x-csh", "csh"},
		{"text/css", "css"},
		{"text/csv", "csv"},
		{"application/msword", "doc"},
		{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
		{"application/vnd.ms-fontobject", "eot"},
		{"application/epub+zip", "epub"},
		{"application/gzip", "gz"},
		{"image/gif", "gif"},
		{"text/html", "htm"},
		{"image/vnd.microsoft.icon", "ico"},
		{"text/calendar", "ics"},
		{"application/java-archive", "jar"},
		{"image/jpeg", "jpg"},
		{"text/javascript", "js"},
		{"application/json", "json"},
		{"application/ld+json", "jsonld"},
		{"audio/midi audio/x-midi", "mid"},
		{"text/javascript", "mjs"},
		{"audio/mpeg", "mp3"},
		{"video/mp4", "mp4"},
		{"video/mpeg", "mpeg"},
		{"application/vnd.apple.installer+xml", "mpkg"},
		{"application/vnd.oasis.opendocument.presentation", "odp"},
		{"application/vnd.oasis.opendocument.spreadsheet", "ods"},
		{"application/vnd.oasis.opendocument.text", "odt"},
		{"audio/ogg", "oga"},
		{"video/ogg", "ogv"},
		{"application/ogg", "ogx"},
		{"audio/opus", "opus"},
		{"font/otf", "otf"},
		{"image/png", "png"},
		{"application/pdf", "pdf"},
		{"application/x-httpd-php", "php"},
		{"application/vnd.ms-powerpoint", "ppt"},
		{"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
		{"application/vnd.rar", "rar"},
		{"application/rtf", "rtf"},
		{"application/x-sh", "sh"},
		{"image/svg+xml", "svg"},
		{"application/x-tar", "tar"},
		{"image/tiff", "tif"},
		{"video/mp2t", "ts"},
		{"font/ttf", "ttf"},
		{"text/plain", "txt"},
		{"application/vnd.visio", "vsd"},
		{"audio/wav", "wav"},
		{"audio/webm", "weba"},
		{"video/webm", "webm"},
		{"image/webp", "webp"},
		{"font/woff", "woff"},
		{"font/woff2", "woff2"},
		{"application/xhtml+xml", "xhtml"},
		{"application/vnd.ms-excel", "xls"},
		{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
		{"application/xml", "xml"},
		{"text/xml", "xml"},
		{"application/vnd.mozilla.xul+xml", "xul"},
		{"application/zip", "zip"},
		{"video/3gpp", "3gp"},
		{"audio/3gpp", "3gp"},
		{"video/3gpp2", "3g2"},
		{"audio/3gpp2", "3g2"},
		{"application/x-7z-compressed", "7z"},
	}};
} // namespace

HTTPDownloader::HTTPDownloader() = default;

HTTPDownloader::~HTTPDownloader() = default;

// In seconds. The poll checks running requests against the current value, while libcurl's own
// limit is set as a request starts, so a later change reaches a running request through the poll
// alone.
void HTTPDownloader::SetTimeout(float timeout)
{
	m_timeout = timeout;
}

// Lowering the limit stops nothing that already runs; it holds back new starts until enough
// requests have ended.
void HTTPDownloader::SetMaxActiveRequests(u32 max_active_requests)
{
	m_max_active_requests = max_active_requests;
}

// Copied into each request as it starts, so running requests keep the limit they began with.
void HTTPDownloader::SetMaxBodySize(u64 bytes)
{
	m_max_body_size = bytes;
}

void HTTPDownloader::CreateRequest(std::string url, Request_Callback callback, ProgressCallback* progress)
{
	QueueRequest(Request::Type::Get, std::move(url), std::string(), std::move(callback), progress);
}

void HTTPDownloader::CreatePostRequest(
	std::string url, std::string post_data, Request_Callback callback, ProgressCallback* progress)
{
	QueueRequest(Request::Type::Post, std::move(url), std::move(post_data), std::move(callback), progress);
}

// Takes over the strings and the callback but keeps only a pointer to the progress object, which
// must outlive the request.
void HTTPDownloader::QueueRequest(
	Request::Type type, std::string url, std::string post_data, Request_Callback callback, ProgressCallback* progress)
{
	Request* req = InternalCreateRequest();
	if (!req)
	{
		// Every request ends in one callback, also one that could not be made.
		Console.Error("Failed to create HTTP request for '%s'", url.c_str());
		callback(HTTP_STATUS_ERROR, std::string(), Request_Data());
		return;
	}
	req->parent = this;
	req->type = type;
	req->url = std::move(url);
	req->post_data = std::move(post_data);
	req->callback = std::move(callback);
	req->progress = progress;
	// Set again when the request starts, so time spent waiting for a slot does not count towards
	// the time-out.
	req->start_time = Common::Timer::GetCurrentValue();

	std::unique_lock<std::mutex> lock(m_pending_http_request_lock);
	// With a limit of 4, a request that finds 3 started goes out now; one that finds 4 is listed
	// as Pending until a poll has a slot for it.
	if (LockedGetActiveRequestCount() < m_max_active_requests)
	{
		// On false the back end has already called the callback and deleted the request, so the
		// pointer must be neither used nor listed.
		if (!StartRequest(req))
			return;
	}
	LockedAddRequest(req);
}

void HTTPDownloader::LockedPollRequests(std::unique_lock<std::mutex>& lock)
{
	if (m_pending_http_requests.empty())
		return;

	InternalPollRequests();

	// Read once for the whole pass, after the transfers have moved.
	const Common::Timer::Value current_time = Common::Timer::GetCurrentValue();
	u32 active_requests = 0;
	u32 unstarted_requests = 0;

	// Erasing moves the next request into the same index, so the index advances only past requests
	// that stay. The size is read afresh each turn because a callback may have queued more.
	for (size_t index = 0; index < m_pending_http_requests.size();)
	{
		Request* req = m_pending_http_requests[index];
		const Request::State state = req->state.load(std::memory_order_acquire);
		if (state == Request::State::Pending)
		{
			unstarted_requests++;
			index++;
			continue;
		}

		// A request queued and started during a callback of this pass has a start time later than
		// current_time. Without the first comparison the unsigned difference would wrap to a huge
		// value and time it out at once.
		if (state == Request::State::Started && current_time >= req->start_time &&
			Common::Timer::ConvertValueToSeconds(current_time - req->start_time) >= m_timeout)
		{
			Console.Error("Request for '%s' timed out", req->url.c_str());
			req->state.store(Request::State::Cancelled, std::memory_order_release);
			// Taken off the list before the lock is released, so that another poll cannot find it
			// and call its callback again. The lock is not recursive, and a callback that queues a
			// request needs it.
			m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(index));
			lock.unlock();
			req->callback(HTTP_STATUS_TIMEOUT, std::string(), Request_Data());
			lock.lock();
			CloseRequest(req);
			continue;
		}
		if (state == Request::State::Started && req->progress && req->progress->IsCancelled())
		{
			Console.Error("Request for '%s' cancelled", req->url.c_str());
			req->state.store(Request::State::Cancelled, std::memory_order_release);
			m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(index));
			lock.unlock();
			req->callback(HTTP_STATUS_CANCELLED, std::string(), Request_Data());
			lock.lock();
			CloseRequest(req);
			continue;
		}

		if (state != Request::State::Complete)
		{
			if (req->progress)
			{
				const u64 size = req->data.size();
				// Compared in unscaled bytes, so the progress object hears nothing while no data
				// arrive.
				if (size != req->last_progress_update)
				{
					req->last_progress_update = size;
					const ProgressReport report = ScaleProgress(req->content_length, size);
					req->progress->SetProgressRange(report.range);
					req->progress->SetProgressValue(report.value);
				}
			}
			active_requests++;
			index++;
			continue;
		}

		DevCon.WriteLn("Request for '%s' complete, returned status code %u and %zu bytes", req->url.c_str(),
			static_cast<u32>(req->status_code), req->data.size());
		m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(index));
		lock.unlock();
		req->callback(req->status_code, req->content_type, std::move(req->data));
		// Closed under the lock: another thread polling meanwhile drives the same transfer handles.
		lock.lock();
		CloseRequest(req);
	}

	// Finished requests were not counted above, so their slots are filled in this same poll,
	// oldest first. With a limit of 4, 2 still active and 3 waiting, two are started and the third
	// waits on.
	if (unstarted_requests > 0 && active_requests < m_max_active_requests)
	{
		for (size_t index = 0; index < m_pending_http_requests.size();)
		{
			Request* req = m_pending_http_requests[index];
			if (req->state.load(std::memory_order_acquire) != Request::State::Pending)
			{
				index++;
				continue;
			}
			if (!StartRequest(req))
			{
				// The request itself is already gone; only its pointer is left to remove.
				m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(index));
				continue;
			}
			active_requests++;
			index++;
			if (active_requests >= m_max_active_requests)
				break;
		}
	}
}

void HTTPDownloader::PollRequests()
{
	std::unique_lock<std::mutex> lock(m_pending_http_request_lock);
	LockedPollRequests(lock);
}

void HTTPDownloader::WaitForAllRequests()
{
	std::unique_lock<std::mutex> lock(m_pending_http_request_lock);
	// Requests queued by callbacks during the poll join the list, so they are waited for as well.
	while (!m_pending_http_requests.empty())
	{
		Threading::Sleep(1);
		LockedPollRequests(lock);
	}
}

void HTTPDownloader::LockedAddRequest(Request* request)
{
	m_pending_http_requests.push_back(request);
}

HTTPDownloader::ProgressReport HTTPDownloader::ScaleProgress(u64 content_length, u64 received)
{
	// 6 GiB expected and 3 GiB received: 6442450944 does not fit 32 bits, one shift makes it
	// 3221225472, and the pair becomes 3221225472 and 1610612736, still one half. The larger of
	// the two decides because the length may be 0, or less than what has come.
	const u64 larger = std::max(content_length, received);
	u32 shift = 0;
	while ((larger >> shift) > std::numeric_limits<u32>::max())
		shift++;
	return {static_cast<u32>(content_length >> shift), static_cast<u32>(received >> shift)};
}

// Counts Started only: a Complete request still waiting for its callback takes no slot.
u32 HTTPDownloader::LockedGetActiveRequestCount()
{
	u32 count = 0;
	for (Request* req : m_pending_http_requests)
	{
		if (req->state.load(std::memory_order_acquire) == Request::State::Started)
			count++;
	}
	return count;
}

// A request leaves the list before its callback runs, so this can be false while the last callback
// is still at work.
bool HTTPDownloader::HasAnyRequests()
{
	std::lock_guard<std::mutex> lock(m_pending_http_request_lock);
	return !m_pending_http_requests.empty();
}

std::string HTTPDownloader::GetExtensionForContentType(const std::string& content_type)
{
	for (const ContentTypeRow& row : table)
	{
		if (StringUtil::compareNoCase(content_type, row.content_type))
			return row.extension;
	}
	return std::string();
}
