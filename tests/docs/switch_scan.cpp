/*
 * Compares the quoted JXO_ names in a source tree with those in a Markdown table. switchReads
 * walks the tree line by line, listedSwitches parses the table, and missingSwitchReport joins the
 * two results into text for a failing test. The scan is textual, so a quoted name counts even
 * inside a comment.
 */
#include "switch_scan.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace quorel::testing {

namespace fs = std::filesystem;

namespace {

bool isSource(const fs::path& path)
{
    // Matching is case-sensitive and includes the dot: "part.inl" passes, "notes.txt" does not.
    static const std::set<std::string> kSuffixes = {".h",  ".hpp", ".hh",  ".inl", ".inc", ".c",
                                                    ".cc", ".cpp", ".cxx", ".m",   ".mm",  ".S"};
    return kSuffixes.count(path.extension().string()) != 0;
}

bool skipFolder(const fs::path& folder, const fs::path& root)
{
    const std::string name = folder.filename().string();
    if (name.empty() || name[0] == '.')
        return true;
    // Only direct children of the root are left out by these names; a folder such as runtime/tests
    // is still scanned.
    if (folder.parent_path() == root && (name == "tests" || name == "bench" || name == "docs"))
        return true;
    std::error_code ec;
    // An error while looking for the cache file gives false, so the folder is scanned.
    return fs::exists(folder / "CMakeCache.txt", ec);
}

} // namespace

std::vector<SwitchRead> switchReads(const fs::path& root)
{
    // Both quotes must touch the name, so "JXO_LISTED=1 needs more" gives no match.
    static const std::regex kQuoted("\"(JXO_[A-Z0-9_]+)\"");
    std::vector<SwitchRead> reads;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->is_directory(ec)) {
            // This must come before the loop's increment, which would otherwise enter the folder.
            if (skipFolder(it->path(), root))
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || !isSource(it->path()))
            continue;
        std::ifstream in(it->path());
        std::string text;
        int lineNumber = 0;
        while (std::getline(in, text)) {
            ++lineNumber;
            for (std::sregex_iterator m(text.begin(), text.end(), kQuoted), end; m != end; ++m)
                reads.push_back({(*m)[1].str(), fs::relative(it->path(), root).generic_string(), lineNumber});
        }
    }
    // Directory iteration has no specified order; sorting keeps the report the same from run to
    // run.
    std::sort(reads.begin(), reads.end(), [](const SwitchRead& a, const SwitchRead& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    return reads;
}

std::set<std::string> listedSwitches(const fs::path& list)
{
    static const std::regex kRow(R"(^\|\s*`(JXO_[A-Z0-9_]+)`\s*\|)");
    std::set<std::string> names;
    // A list that cannot be opened yields an empty set, which callers must tell apart from a
    // complete list.
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kRow))
            names.insert(m[1].str());
    }
    return names;
}

std::string missingSwitchReport(const std::vector<SwitchRead>& reads, const std::set<std::string>& listed)
{
    // One entry per missing name, with every place that reads it.
    std::map<std::string, std::vector<const SwitchRead*>> missing;
    // The map holds pointers into `reads`, sorts the names and keeps each name's places in scan
    // order.
    for (const SwitchRead& read : reads)
        if (listed.count(read.name) == 0)
            missing[read.name].push_back(&read);
    if (missing.empty())
        return {};
    std::ostringstream out;
    out << missing.size() << " environment switch(es) read by the sources are not listed in docs/SWITCHES.md.\n"
        << "For each, add a row to the table of the section of the unit that reads it (or start a section\n"
        << "for that unit), with the reading rule from \"Reading rules\" and what the switch does:\n";
    for (const auto& [name, places] : missing) {
        out << "\n  " << name << ", read at";
        for (const SwitchRead* place : places)
            out << ' ' << place->file << ':' << place->line;
        out << "\n  add to docs/SWITCHES.md:  | `" << name
            << "` | <reading, e.g. once, exactly 1> | <what it does> |\n";
    }
    return out.str();
}

} // namespace quorel::testing
