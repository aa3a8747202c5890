// Host network texts from the input: the first line names an interface, the rest is read both as a
// kernel route table and as a resolver configuration. Every gateway found comes from a line of that
// interface, every name server from a "nameserver" line, each at most once per line.
#include "fuzz_target.h"

#include "wexlo/emu/DEV9/AdapterUtils.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.find('\n');
    const std::string_view name = std::string_view(text).substr(0, end);
    const std::string_view rest =
        end == std::string::npos ? std::string_view() : std::string_view(text).substr(end + 1);

    size_t interfaceLines = 0;
    size_t serverLines = 0;
    bool header = true;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t stop = rest.find('\n', start);
        if (stop == std::string_view::npos)
            stop = rest.size();
        const std::string_view line = rest.substr(start, stop - start);
        if (!header && !name.empty() && line.find(name) != std::string_view::npos)
            interfaceLines++;
        if (line.starts_with("nameserver"))
            serverLines++;
        header = false;
        start = stop + 1;
    }

    if (AdapterUtils::ParseDefaultGateways(rest, name).size() > interfaceLines)
        quorel::fuzz::broken("more gateways than route lines of the interface");
    if (AdapterUtils::ParseNameServers(rest).size() > serverLines)
        quorel::fuzz::broken("more name servers than nameserver lines");
    return 0;
}
