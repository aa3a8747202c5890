// The host callback the machine's memory code calls, recorded for the tests.
#include "tests/wexlo/emu/EE/EEHostDoubles.h"

#include "wexlo/Host.h"

namespace
{
	std::vector<std::string> s_reports;
} // namespace

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	s_reports.push_back(std::string(title) + ": " + std::string(message));
}

std::vector<std::string>& EEHostDoubles::Reports()
{
	return s_reports;
}
