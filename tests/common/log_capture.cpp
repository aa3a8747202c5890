#include "log_capture.h"

#include "common/Console.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace quorel::testing
{

	// A sanitizer build runs the child several times slower: the factor by which runProcess scales its
	// bounds too (tests/support/subprocess.h, a library these tests do not link). gcc names the
	// sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	constexpr unsigned kChildSlowdown = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
	constexpr unsigned kChildSlowdown = 8;
#else
	constexpr unsigned kChildSlowdown = 1;
#endif
#else
	constexpr unsigned kChildSlowdown = 1;
#endif

	ChildOutput RunWithLog(const std::function<int()>& body, unsigned bound_seconds)
	{
		bound_seconds *= kChildSlowdown;
		ChildOutput result;
		int fds[2];
		if (::pipe(fds) != 0)
		{
			ADD_FAILURE() << "pipe() failed";
			return result;
		}

		std::fflush(nullptr);
		const pid_t pid = ::fork();
		if (pid < 0)
		{
			ADD_FAILURE() << "fork() failed";
			return result;
		}
		if (pid == 0)
		{
			::alarm(bound_seconds);
			::close(fds[0]);
			::dup2(fds[1], STDOUT_FILENO);
			::dup2(fds[1], STDERR_FILENO);
			::close(fds[1]);
			Log::SetTimestampsEnabled(false);
			Log::SetConsoleOutputLevel(LOGLEVEL_DEBUG);
			const int code = body();
			std::fflush(nullptr);
			::_exit(code);
		}

		::close(fds[1]);
		char buffer[4096];
		for (;;)
		{
			pollfd pfd{fds[0], POLLIN, 0};
			if (::poll(&pfd, 1, static_cast<int>(bound_seconds + 10) * 1000) <= 0)
			{
				ADD_FAILURE() << "child output timed out";
				::kill(pid, SIGKILL);
				break;
			}
			const ssize_t got = ::read(fds[0], buffer, sizeof(buffer));
			if (got <= 0)
				break;
			result.output.append(buffer, static_cast<size_t>(got));
		}
		::close(fds[0]);

		int status = 0;
		::waitpid(pid, &status, 0);
		result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return result;
	}

} // namespace quorel::testing
