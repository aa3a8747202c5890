// The host callbacks the machine's memory code and its CDVD drive call: the error reports are
// recorded for the tests.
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

// The CDVD drive's power-off command asks the host to end the VM; no VM runs here.
void Host::RequestVMShutdown(bool, bool, bool) {}

std::vector<std::string>& EEHostDoubles::Reports()
{
	return s_reports;
}
