// Patch text: every key=value line goes through the four line handlers into groups split at the
// headers, and the whole text through the scan for lines outside every group and the description
// extractor. What the handlers keep holds only accepted values; the scan and the count of lines
// outside every group agree; descriptions are named, of distinct names, with a place from 0 to 3.
#include "fuzz_target.h"

#include "common/StringUtil.h"
#include "wexlo/patches/Patch.h"

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

void checkGroup(const Patch::PatchGroup& group)
{
    for (const Patch::PatchCommand& command : group.patches) {
        if (command.placetopatch >= Patch::PPT_END_MARKER || command.cpu >= Patch::CPU_END_MARKER
            || command.type >= Patch::TYPE_END_MARKER)
            quorel::fuzz::broken("patch lines: a command outside the tables kept in", group.name.c_str());
        if ((command.type == Patch::BYTES_T) != (command.data_ptr != nullptr))
            quorel::fuzz::broken("patch lines: byte data on a command not of type bytes, or none on one, in",
                                 group.name.c_str());
        if (command.type == Patch::BYTES_T && command.data == 0)
            quorel::fuzz::broken("patch lines: a bytes command without bytes in", group.name.c_str());
        (void)command.ToString();
    }
    if (group.override_aspect_ratio
        && !(std::isfinite(*group.override_aspect_ratio) && *group.override_aspect_ratio > 0.0f))
        quorel::fuzz::broken("patch lines: an aspect ratio that is not positive in", group.name.c_str());
    if (group.override_interlace_mode && *group.override_interlace_mode > 9)
        quorel::fuzz::broken("patch lines: an interlace mode above 9 in", group.name.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    Patch::PatchList groups(1);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        Patch::TrimPatchLine(line);
        if (line.empty())
            continue;
        if (line.front() == '[' && line.size() > 1 && line.back() == ']') {
            groups.emplace_back().name = line.substr(1, line.size() - 2);
            continue;
        }
        std::string_view key, value;
        StringUtil::ParseAssignmentString(line, &key, &value);
        for (const Patch::PatchTextTable& row : Patch::s_patch_commands) {
            if (key == row.keyword)
                row.func(&groups.back(), key, value);
        }
    }
    for (const Patch::PatchGroup& group : groups)
        checkGroup(group);

    std::vector<Patch::PatchInfo> infos;
    u32 unlabelled = 0;
    Patch::ExtractPatchInfo(&infos, &unlabelled, text);
    std::set<std::string> names;
    for (const Patch::PatchInfo& info : infos) {
        if (info.name.empty() || !names.insert(info.name).second)
            quorel::fuzz::broken("patch lines: a description without a name or with a name twice:", info.name.c_str());
        if (info.place && *info.place > 3)
            quorel::fuzz::broken("patch lines: a description with a place above 3:", info.name.c_str());
    }
    if ((unlabelled > 0) != Patch::PatchStringHasUnlabelledPatch(text))
        quorel::fuzz::broken("patch lines: the scan and the count of patch lines before every header disagree");

    // Descriptions added to a list are only those of new names.
    const size_t before = infos.size();
    Patch::ExtractPatchInfo(&infos, nullptr, text);
    if (infos.size() != before)
        quorel::fuzz::broken("patch lines: a second extraction into the same list added a name again");
    return 0;
}
