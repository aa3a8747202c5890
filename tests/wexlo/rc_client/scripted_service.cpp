/*
 * Runs a small HTTP server on the loopback interface that answers requests from a list of rules
 * and records what it was sent. The constructor opens the listener and starts one thread, which
 * takes connections in turn, reads a request from each, picks a rule and replies. The rules'
 * remaining counts and the recorded requests change under m_lock, so a test can call requests()
 * while the thread runs. The destructor wakes the thread through a pipe and joins it.
 */
#include "scripted_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quorel::testing
{

	namespace
	{

		std::string Decode(const std::string& text)
		{
			std::string out;
			for (size_t i = 0; i < text.size(); i++)
			{
				if (text[i] == '+')
				{
					out += ' ';
				}
				else if (text[i] == '%' && i + 2 < text.size())
				{
					// Two hex digits become one byte: "%2F" gives 47, a slash. The bound on i + 2
					// keeps both digits inside the text, so a cut-off escape is copied as it
					// stands.
					out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
					i += 2;
				}
				else
				{
					out += text[i];
				}
			}
			return out;
		}

		void AddParams(const std::string& text, std::map<std::string, std::string>& params)
		{
			size_t start = 0;
			while (start < text.size())
			{
				size_t end = text.find('&', start);
				if (end == std::string::npos)
					end = text.size();
				const std::string pair = text.substr(start, end - start);
				const size_t equals = pair.find('=');
				// A piece without '=' is dropped, and a repeated key keeps its last value.
				if (equals != std::string::npos)
					params[Decode(pair.substr(0, equals))] = Decode(pair.substr(equals + 1));
				start = end + 1;
			}
		}

		// Waits at most two seconds for the socket to be readable.
		bool Readable(int fd)
		{
			pollfd p{fd, POLLIN, 0};
			return ::poll(&p, 1, 2000) > 0;
		}

	} // namespace

	ScriptedService::ScriptedService(std::vector<ServiceRule> script)
		: m_script(std::move(script))
	{
		m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back
		// into address for m_host.
		address.sin_port = 0;
		socklen_t length = sizeof(address);
		if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
			::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
			::pipe(m_stop) != 0)
		{
			ADD_FAILURE() << "the scripted service could not listen on the loopback interface";
			// Still a loopback address, where nothing listens: an empty host would send the client to
			// the built-in service out on the network.
			m_host = "http://127.0.0.1:1";
			return;
		}
		m_host = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
		m_thread = std::thread([this] { serve(); });
	}

	ScriptedService::~ScriptedService()
	{
		if (m_thread.joinable())
		{
			const char stop = 1;
			// The byte ends the poll in serve() at once. The join must come before the closes
			// below, since the thread still uses these descriptors.
			[[maybe_unused]] const ssize_t written = ::write(m_stop[1], &stop, 1);
			m_thread.join();
		}
		for (int fd : {m_listener, m_stop[0], m_stop[1]})
			if (fd >= 0)
				::close(fd);
	}

	std::vector<ServiceRequest> ScriptedService::requests() const
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_requests;
	}

	std::vector<ServiceRequest> ScriptedService::requests(const std::string& kind) const
	{
		std::vector<ServiceRequest> of_kind;
		// The other overload locks and returns a copy, so this one must not hold m_lock itself.
		for (const ServiceRequest& request : requests())
			if (request.kind == kind)
				of_kind.push_back(request);
		return of_kind;
	}

	void ScriptedService::serve()
	{
		for (;;)
		{
			pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
			// Stop is checked before the listener, so it wins over a waiting connection. A timeout
			// leaves revents at zero and just loops.
			if (::poll(fds, 2, 1000) < 0 || (fds[1].revents & POLLIN))
				return;
			if (!(fds[0].revents & POLLIN))
				continue;
			const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
			if (connection < 0)
				continue;
			answer(connection);
			::close(connection);
		}
	}

	void ScriptedService::answer(int connection)
	{
		std::string text;
		size_t header_end = std::string::npos;
		size_t content_length = 0;
		char buffer[4096];
		// A request may arrive in several pieces. With the blank line found at 100 and a content
		// length of 20, reading goes on until 124 bytes are held.
		while (header_end == std::string::npos || text.size() < header_end + 4 + content_length)
		{
			if (!Readable(connection))
				return;
			const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
			if (got <= 0)
				return;
			text.append(buffer, static_cast<size_t>(got));
			if (header_end == std::string::npos && (header_end = text.find("\r\n\r\n")) != std::string::npos)
			{
				for (const char* name : {"Content-Length:", "content-length:"})
				{
					const size_t at = text.find(name);
					if (at != std::string::npos && at < header_end)
						content_length = std::strtoul(text.c_str() + at + std::strlen(name), nullptr, 10);
				}
			}
		}

		ServiceRequest request;
		request.text = text;
		const size_t space = text.find(' ');
		const size_t target_end = text.find(' ', space + 1);
		// For "GET /x?r=1 HTTP/1.1" the spaces are at 3 and 10, which gives the six characters
		// "/x?r=1".
		const std::string target = text.substr(space + 1, target_end - space - 1);
		const size_t query = target.find('?');
		if (query != std::string::npos)
			AddParams(target.substr(query + 1), request.params);
		// Body parameters are added after the query's, so they win when both have the same key.
		AddParams(text.substr(header_end + 4), request.params);
		// Without an "r" parameter the kind is the whole target, query string included.
		request.kind = request.params.count("r") ? request.params["r"] : target;

		int status = 404;
		std::string body = "{\"Success\":false,\"Error\":\"Nothing scripted for this request\"}";
		{
			std::lock_guard<std::mutex> guard(m_lock);
			// Recorded before the reply is sent, so a client that has its answer will find the
			// request in requests().
			m_requests.push_back(request);
			for (ServiceRule& rule : m_script)
			{
				// The first fitting rule wins, so order matters. A rule with times 2 serves two
				// requests, then is passed over at 0; a negative count never runs out.
				if ((rule.kind != "*" && rule.kind != request.kind) || rule.times == 0)
					continue;
				bool matches = true;
				for (const auto& [key, value] : rule.match)
					matches = matches && request.params.count(key) && request.params.at(key) == value;
				if (!matches)
					continue;
				if (rule.times > 0)
					rule.times--;
				status = rule.status;
				body = rule.body;
				break;
			}
		}
		const std::string reply = "HTTP/1.1 " + std::to_string(status) +
			" Scripted\r\nContent-Type: application/json\r\n"
			"Content-Length: " +
			std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
		for (size_t sent = 0; sent < reply.size();)
		{
			// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
			// could end the test process. send may take only part of the reply, hence the loop.
			const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
			if (n <= 0)
				return;
			sent += static_cast<size_t>(n);
		}
	}

} // namespace quorel::testing
