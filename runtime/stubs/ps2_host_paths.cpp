// Where host paths lead once their symbolic links are followed, for the units that must keep a guest-
// given path inside one host folder.
#include "runtime/stubs/ps2_host_paths.h"

#include <deque>

namespace fs = std::filesystem;

namespace ps2_stubs {
namespace {

// Counts every link met in one walk, nested or not, so a link that points back to itself ends the
// walk when it is met for the 41st time.
constexpr int kMaxLinkDepth = 40;

} // namespace

std::optional<fs::path> resolvedHostLocation(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec)
        return std::nullopt;
    const fs::path components = absolute.relative_path();
    std::deque<fs::path> rest(components.begin(), components.end());
    fs::path current = absolute.root_path();
    int links = 0;
    bool missing = false;
    while (!rest.empty()) {
        const fs::path part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".")
            continue;
        // Steps up from where the links led, not from the path as written: after a link to /x/y,
        // ".." gives /x. At the root it stays at the root.
        if (part == "..") {
            if (current != current.root_path())
                current = current.parent_path();
            continue;
        }
        const fs::path next = current / part;
        if (!missing) {
            const fs::file_status st = fs::symlink_status(next, ec);
            // Tested before `ec`, since an absent entry may set the error code too; a path that is
            // yet to be created must still resolve.
            if (st.type() == fs::file_type::not_found) {
                missing = true;
            } else if (ec) {
                return std::nullopt;
            } else if (fs::is_symlink(st)) {
                if (++links > kMaxLinkDepth)
                    return std::nullopt;
                const fs::path target = fs::read_symlink(next, ec);
                if (ec)
                    return std::nullopt;
                const fs::path relative = target.relative_path();
                // The target's parts go in front of what is left, so links inside the target are
                // followed as well. `current` still names the link's own folder, the start of a
                // relative target: with /a/l linking to ../b, /a/l/f continues as "..", "b", "f"
                // from /a and ends at /b/f.
                rest.insert(rest.begin(), relative.begin(), relative.end());
                if (target.has_root_directory())
                    current = target.root_path();
                continue;
            }
        }
        current = next;
    }
    return current;
}

bool hostPathStaysInside(const fs::path& path, const fs::path& folder)
{
    const std::optional<fs::path> where = resolvedHostLocation(path);
    const std::optional<fs::path> root = resolvedHostLocation(folder);
    if (!where || !root)
        return false;
    auto w = where->begin();
    // Compares whole components, because a text prefix would accept /cards/mc01 as lying inside
    // /cards/mc0.
    for (auto r = root->begin(); r != root->end(); ++r, ++w) {
        if (r->empty())
            continue;
        if (w == where->end() || *w != *r)
            return false;
    }
    return true;
}

} // namespace ps2_stubs
