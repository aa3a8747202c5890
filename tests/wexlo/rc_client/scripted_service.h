// A scripted achievements service for tests: an HTTP responder on a loopback port that answers each
// request from a per-scenario script, matched by the request's kind (its "r" parameter) and further
// parameters, and records every request it saw. Nothing leaves the machine.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorel::testing
{

	struct ServiceRequest
	{
		std::string kind;                          // the "r" parameter
		std::map<std::string, std::string> params; // query and form parameters, decoded
		std::string text;                          // the request line, headers and body as they came
	};

	struct ServiceRule
	{
		std::string kind;                         // "*" for any
		std::map<std::string, std::string> match; // parameters that must have these values
		std::string body;
		int status = 200;
		int times = -1; // answers left; -1 for any number
	};

	class ScriptedService
	{
	public:
		explicit ScriptedService(std::vector<ServiceRule> script);
		~ScriptedService();
		ScriptedService(const ScriptedService&) = delete;
		ScriptedService& operator=(const ScriptedService&) = delete;

		// "http://127.0.0.1:PORT", the client's host.
		const std::string& host() const { return m_host; }
		std::vector<ServiceRequest> requests() const;
		// The requests of one kind, in the order they came.
		std::vector<ServiceRequest> requests(const std::string& kind) const;

	private:
		void serve();
		void answer(int connection);

		std::vector<ServiceRule> m_script;
		mutable std::mutex m_lock;
		std::vector<ServiceRequest> m_requests;
		std::string m_host;
		int m_listener = -1;
		int m_stop[2] = {-1, -1};
		std::thread m_thread;
	};

} // namespace quorel::testing
