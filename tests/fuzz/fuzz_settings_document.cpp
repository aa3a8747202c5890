// The settings document: any text parses and writes back byte for byte; checking it, reading the
// launch configuration from it and building the game process's environment never throw, and an
// edit keeps the document's other lines and parses back to the same lines.
#include "fuzz_target.h"

#include "app/settings.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace s = quorel::settings;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        s::IniDocument doc = s::IniDocument::parse(text);
        if (doc.text() != text)
            quorel::fuzz::broken("settings document: text() differs from the parsed text");
        (void)s::check(doc, false, false);
        (void)s::check(doc, true, true);
        (void)s::environment(doc, s::LaunchPaths{});
        (void)s::environment(s::LaunchConfig::fromIni(doc, true), s::LaunchPaths{});
        (void)s::withDefaults(doc, doc);

        const std::size_t before = doc.lines.size();
        doc.set("display", "ratio", "21:9");
        if (doc.get("display", "ratio") != std::string("21:9"))
            quorel::fuzz::broken("settings document: get does not return the value just set");
        if (doc.lines.size() > before + 3)
            quorel::fuzz::broken("settings document: set added more than a blank line, a header and a key");
        const s::IniDocument again = s::IniDocument::parse(doc.text());
        if (again.lines.size() != doc.lines.size())
            quorel::fuzz::broken("settings document: an edited text parses to another number of lines");
        for (std::size_t i = 0; i < doc.lines.size(); ++i)
            if (again.lines[i].raw != doc.lines[i].raw || again.lines[i].section != doc.lines[i].section
                || again.lines[i].key != doc.lines[i].key || again.lines[i].value != doc.lines[i].value)
                quorel::fuzz::broken("settings document: an edited text parses to other lines");
    } catch (const std::exception& e) {
        quorel::fuzz::broken("settings document: an exception escaped:", e.what());
    }
    return 0;
}
