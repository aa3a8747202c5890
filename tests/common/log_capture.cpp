/*
 * Forks a child that runs the body with both output streams sent into one pipe, while the parent
 * reads that pipe to its end and only then collects the exit status. The reading comes first
 * because a child that fills the pipe blocks until someone drains it.
 */
#include "log_capture.h"

#include "common/Console.h"
#include "platform/sanitized_build.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace quorel::testing
{

	ChildOutput RunWithLog(const std::function<int()>& body, unsigned bound_seconds)
	{
		// A sanitized build runs the body several times slower; the bound is for a hang, not for that.
		bound_seconds *= jxo::platform::kSanitizedSlowdown;
		ChildOutput result;
		int fds[2];
		if (::pipe(fds) != 0)
		{
			ADD_FAILURE() << "pipe() failed";
			return result;
		}

		// Text still in the stdio buffers would be copied by the fork and printed a second time,
		// into the capture.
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
			// With a bound of 30 and a slowdown of 1 this waits up to 40 seconds for more output,
			// so the child's alarm goes off first.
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
