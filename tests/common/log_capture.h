// Runs code in a forked child with the library's console log switched on (no
// timestamps) and its standard output and error joined into one pipe, and returns what it printed
// and its exit code. The log's state is process-wide, so checks of logged lines run there.
#pragma once

#include <functional>
#include <string>

namespace quorel::testing
{

	struct ChildOutput
	{
		std::string output;
		// The body's return value; -1 when the child did not exit normally.
		int exitCode = -1;
	};

	// The child is ended after `bound_seconds` (a child that hangs cannot hold up the suite), as many times
	// that in a sanitized build; a body that does much work under a loaded machine asks for more than the
	// default.
	ChildOutput RunWithLog(const std::function<int()>& body, unsigned bound_seconds = 30);

} // namespace quorel::testing
