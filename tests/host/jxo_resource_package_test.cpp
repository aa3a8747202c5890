/*
 * Checks how a resource package is verified, leased and used, and what the built package contains.
 * Apart from the path rules and the file list, the tests build a small package in a temporary
 * folder, run a probe program beside it as a child process, and compare its output and exit code.
 * The fixture writes a binding file that describes the package on disk; the probe takes that file
 * as its first argument and a chain of commands after it. A test that changes the package after
 * the binding is written therefore creates a disagreement the probe has to report. The commands of
 * one run act in order within one process, so they can alter files between verification and use.
 */
#include "host/jxo_resource_package.h"

#include "tests/support/build_paths.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorel::testing;
using namespace jxo::resource_package;

// posix_spawn takes the child's environment explicitly; the lock test passes this one on
// unchanged.
extern char** environ;

namespace {

// Turns each digest byte into two lower-case hex digits, high half first, so the byte 0xA7 becomes
// "a7". SHA-256 yields 32 bytes, hence 64 characters, the form in which the binding rows and the
// built inventory hold a digest.
std::string opensslSha256(const void* data, std::size_t size)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, md, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0xF];
    }
    return out;
}

std::string fileSha256(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = readFile(path);
    return opensslSha256(bytes.data(), bytes.size());
}

// Catches std::runtime_error and nothing else, so an exception of another type leaves the helper
// and fails the test. An action that throws nothing gives "(no error)", which matches none of the
// expected messages and reads clearly in a failure.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

void makeFifoAt(const fs::path& path)
{
    // mkfifo fails if the name exists, so the regular file that the fixture put there has to go
    // first.
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}

constexpr const char* kBridge = "libjxo-wexlo-gs-bridge.dylib";
// A made-up digest of the right length, not computed from any content. The package opens because
// the identity file and the binding carry the same value, so a test that changes one of them must
// leave the other alone to get a mismatch.
const std::string kFixtureDigest(64, 'a');

} // namespace

// ---------------------------------------------------------------------------------------------
// Path rules, in process

TEST(ValidateRelative, AcceptsPackagePathsAndRefusesEverythingElse)
{
    // "..a" and "a..b" are valid: dots are refused when they make up a whole path component, not
    // when they are part of a name.
    for (const char* good : {".jxo-resource-package.lock", ".jxo-resource-packages/current", "identity",
                             "resources/icons/flags/gb.svg", "a_b-C.9", "..a", "a..b"})
        EXPECT_NO_THROW(detail::validate_relative(good)) << good;
    for (const char* bad : {"", "/abs", "trailing/", "a//b", ".", "..", "a/./b", "a/../b", "../x", "sp ace",
                            "back\\slash", "colon:", "tilde~", "uml\xc3\xa4ut"}) {
        EXPECT_EQ(messageOf([&] { detail::validate_relative(bad); }), "resource package: invalid package relative path")
            << bad;
    }
    // The explicit length keeps the NUL byte inside the view. Built from a plain character
    // pointer, the view would stop at the NUL and the check would see just "a".
    EXPECT_EQ(messageOf([] { detail::validate_relative(std::string_view("a\0b", 3)); }),
              "resource package: invalid package relative path");
}

// ---------------------------------------------------------------------------------------------
// A package beside a copy of the probe program

// A package of three files and two folders, with the probe program copied into bin/ beside it.
class PackageFixture {
public:
    // The members are initialised before the constructor body runs, so build() can already use
    // tmp.
    PackageFixture() { build(); }

    // Public because tests also put files outside the package root, such as a replacement bridge
    // or a second hard link.
    TempDir tmp;
    fs::path root() const { return tmp.path() / "B"; }
    fs::path packages() const { return root() / ".jxo-resource-packages"; }
    fs::path current() const { return packages() / "current"; }
    fs::path lockFile() const { return root() / ".jxo-resource-package.lock"; }
    fs::path probe() const { return root() / "bin" / "package_probe"; }
    // Lies beside the root, not in it, so rewriting the binding never changes the package it
    // describes.
    fs::path bindingFile() const { return tmp.path() / "binding.txt"; }

    // The order matters at the end: writeBinding() reads sizes and digests from disk, so it must
    // run after all the content is in place. Content changed later is out of step with the binding
    // unless writeBinding() is called again.
    void build()
    {
        fs::create_directories(root() / "bin");
        // A real copy, not a link, because the package is looked for relative to the real path of
        // the running program. A link would lead back to the build folder.
        fs::copy_file(buildDir() / "tests-bin" / "package_probe", probe());
        // The lock file may be empty, but it must exist: without it an open fails with "cannot
        // open package node".
        writeFile(lockFile(), "");
        fs::create_directories(current());
        fs::copy_file(bridgeLibrary(), current() / kBridge);
        writeFile(current() / "resources" / "a.txt", "alpha\n");
        // 70000 bytes is more than one 65536-byte read chunk, which leaves 4464 bytes for a second
        // one. The digest of this file thus covers reading across a chunk border, while a.txt fits
        // in a single read.
        std::vector<std::uint8_t> bytes(70000);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        writeFile(current() / "resources" / "sub" / "b.bin", bytes);
        writeFile(current() / "identity", "jxo-resource-package-v1\n" + kFixtureDigest + "\n");
        writeBinding();
    }

    // Describes the package as it is on disk now (the identity file aside).
    void writeBinding(const std::string& header = "identity jxo-resource-package-v1\ndigest " + kFixtureDigest
                                                  + "\nbridge " + kBridge + "\n")
    {
        std::vector<std::string> rows;
        // The iteration order of a directory is unspecified and the rows are written as they are
        // found, so nothing may count on a sorted binding file.
        for (const auto& entry : fs::recursive_directory_iterator(current())) {
            const std::string relative = fs::relative(entry.path(), current()).string();
            // The identity file is checked against the header's version and digest instead of
            // being listed. A row for it would make it an inventory entry, and the lookup test
            // expects "identity" to be refused as unlisted.
            if (relative == "identity")
                continue;
            // A folder row has just a path; a file row adds size and digest. For the fixture's
            // a.txt, which holds "alpha" and a line feed, the row is "f resources/a.txt 6 "
            // followed by 64 hex digits.
            if (entry.is_directory())
                rows.push_back("d " + relative);
            else
                rows.push_back("f " + relative + " " + std::to_string(fs::file_size(entry.path())) + " "
                               + fileSha256(entry.path()));
        }
        std::string text = header;
        for (const auto& row : rows)
            text += row + "\n";
        writeFile(bindingFile(), text);
    }

    // Starts the probe with the binding file as its first argument and the commands after it. An
    // empty program, the default, means the copy in bin/; the layout test passes a link instead to
    // start the same code from another path.
    ProcessResult run(const std::vector<std::string>& commands, const fs::path& program = {}) const
    {
        std::vector<std::string> args{bindingFile().string()};
        args.insert(args.end(), commands.begin(), commands.end());
        const fs::path exe = program.empty() ? probe() : program;
        return runProcess(exe.string(), [&] {
            std::vector<std::string> argv{exe.string()};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        }());
    }

    // A final line feed adds no empty element, so back() is the last line printed. Empty text
    // gives an empty vector, so back() may be used only when the program has printed something.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

// GoogleTest creates a new object for each test, so each one starts with its own untouched
// package. The fixture is a separate class so that the tamper test can also build one per case
// inside a loop.
class PackageTest : public ::testing::Test, public PackageFixture {};

TEST_F(PackageTest, OpensAVerifiedPackageAndResolvesListedResources)
{
    const ProcessResult r = run({"open", "bridge-path", "resource", "resources", "resource", "resources/sub/b.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The probe reports real paths. The temporary folder may itself be reached through a link, so
    // the expected prefix is made canonical before the comparison.
    const std::string base = fs::canonical(current()).string();
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"opened", base + "/" + kBridge, base + "/resources",
                                                      base + "/resources/sub/b.bin"}));
    // Nobody else holds the lock here, so the notice about waiting for it must not appear.
    EXPECT_EQ(r.err, "");
}

TEST_F(PackageTest, RefusesResourcePathsThatTheInventoryDoesNotList)
{
    // "identity" is the telling case: the file exists in the package, yet the lookup is refused
    // because the inventory does not list it. The others are a trailing slash, a step upwards, a
    // file that does not exist and an empty path.
    for (const char* path : {"resources/", "../x", "resources/missing.txt", "identity", ""}) {
        const ProcessResult r = run({"open", "resource", path});
        EXPECT_EQ(r.exitCode, 2) << path;
        EXPECT_EQ(lines(r.out).back(), "error: resource package: unbound resource lookup") << path;
    }
}

TEST_F(PackageTest, ProvesEverySymbolComesFromTheVerifiedBridge)
{
    // Asks for the same absent name in two ways. "optional" reports null and the run goes on,
    // whereas "symbol" ends it with an error and exit code 2, so "symbol" has to come last.
    const ProcessResult r = run({"open", "symbol", "jxo_wexlo_gs_bridge_version", "call-version", "optional",
                                 "jxo_wexlo_gs_bridge_not_exported", "symbol", "jxo_wexlo_gs_bridge_not_exported"});
    ASSERT_EQ(r.exitCode, 2) << r.out << r.err;
    const std::string bridge = fs::canonical(current() / kBridge).string();
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"opened", "symbol jxo_wexlo_gs_bridge_version from " + bridge,
                                                      "version 5", "optional jxo_wexlo_gs_bridge_not_exported null",
                                                      "error: resource package: bridge symbol is absent"}));
}

TEST_F(PackageTest, LoadsTheBridgeOnceAndUnloadsItWithThePackage)
{
    // The count is 0 straight after "open", so verification alone does not load the bridge. It is
    // still 1 after two explicit loads and a symbol lookup, which must share one image, and
    // closing the package unloads it.
    const ProcessResult r = run({"open", "loaded-count", "open-bridge", "open-bridge", "optional",
                                 "jxo_wexlo_gs_bridge_version", "loaded-count", "close"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{"opened", "loaded 0", "bridge loaded", "bridge loaded",
                                        "optional jxo_wexlo_gs_bridge_version found", "loaded 1", "unloaded"}));
}

TEST_F(PackageTest, HoldsTheLeaseForItsLifeAndNotAfterAFailedOpen)
{
    const std::string lock = lockFile().string();
    // Probes the lock before the open, during it and after the close, all in one process, so the
    // release must come from closing the package and not from the process ending.
    ProcessResult r = run({"lease", lock, "open", "lease", lock, "close", "lease", lock});
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"lease free", "opened", "lease held", "unloaded", "lease free"}))
        << r.err;

    // The binding is deliberately not written again, so the new file is an unexpected entry.
    // "try-open" reports the failure and lets the run continue, which makes it possible to see
    // that the failed open left no lease behind.
    writeFile(current() / "resources" / "extra.txt", "x");
    r = run({"try-open", "lease", lock});
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                "failed: resource package: package inventory has unexpected entries", "lease free"}));
}

TEST_F(PackageTest, RefusesAnInvalidSymbolName)
{
    // An empty name is an invalid request, not an absent symbol: even "optional", which answers
    // null for an unknown name, must report an error.
    const ProcessResult r = run({"open", "optional", ""});
    EXPECT_EQ(lines(r.out).back(), "error: resource package: invalid bridge symbol");
}

// The package is replaced by another one after verification: what the loader maps is not the
// verified file, and no symbol from it is accepted.
TEST_F(PackageTest, RefusesABridgeSwappedInAfterVerification)
{
    // The other bridge is a byte-for-byte copy, so its size and digest would pass. The refusal has
    // to rest on which file was mapped, not on its content.
    fs::create_directories(packages() / "other");
    fs::copy_file(bridgeLibrary(), packages() / "other" / kBridge);
    // The swap works because the bridge is loaded on first use, after "open" has verified it. The
    // link target "other" is relative to the folder that holds "current", where the real package
    // is moved aside as "verified".
    const ProcessResult r = run({"open", "rename", current().string(), (packages() / "verified").string(), "symlink",
                                 "other", current().string(), "optional", "jxo_wexlo_gs_bridge_version"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(lines(r.out).back(), "error: resource package: loaded bridge image identity mismatch");
}

// A file renamed over the verified bridge inside "current" is reached by a fresh walk as well as by
// the loader; it is still not the file that was hashed.
TEST_F(PackageTest, RefusesABridgeReplacedInPlaceAfterVerification)
{
    // Same content and, after the rename, the same path as the verified bridge; what remains
    // different is the file itself. The copy is made outside the package so that "open" still
    // finds the inventory complete.
    fs::copy_file(bridgeLibrary(), tmp.path() / "replacement");
    const ProcessResult r = run({"open", "rename", (tmp.path() / "replacement").string(),
                                 (current() / kBridge).string(), "optional", "jxo_wexlo_gs_bridge_version"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(lines(r.out).back(), "error: resource package: loaded bridge image identity mismatch");
}

// The loader maps a file that stood at the bridge path only while it loaded; the verified file is
// back at the path when the symbol is proved, so only the image actually mapped tells them apart.
TEST_F(PackageTest, RefusesABridgeSwappedInOnlyWhileItLoaded)
{
    fs::copy_file(bridgeLibrary(), tmp.path() / "replacement");
    const std::string bridge = (current() / kBridge).string(), aside = (tmp.path() / "verified").string();
    // "open-bridge" forces the load between the two swaps. Renaming keeps a file's identity, so
    // the one moved back is the very file that was verified. Only the last output line is checked,
    // so the refusal may come from either the load or the lookup.
    const ProcessResult r =
        run({"open", "rename", bridge, aside, "rename", (tmp.path() / "replacement").string(), bridge, "open-bridge",
             "rename", aside, bridge, "optional", "jxo_wexlo_gs_bridge_version"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(lines(r.out).back(), "error: resource package: loaded bridge image identity mismatch");
}

// A FIFO put over the loaded bridge must not stall the next proof, which opens the bridge again.
TEST_F(PackageTest, RefusesAFifoPutOverTheLoadedBridge)
{
    const std::string bridge = (current() / kBridge).string();
    // The first "optional" loads and proves the original bridge, so the FIFO meets a package that
    // is already in use. The second one is the proof that must fail without waiting.
    const ProcessResult r =
        run({"open", "optional", "jxo_wexlo_gs_bridge_version", "rename", bridge, (tmp.path() / "verified").string(),
             "mkfifo", bridge, "optional", "jxo_wexlo_gs_bridge_version"});
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(lines(r.out).back(), "error: resource package: loaded bridge image identity mismatch");
}

// One way to damage a good package. The name labels a failure, change edits a fresh fixture, and
// message is the expected error without its "error: resource package: " prefix.
struct Tamper {
    const char* name;
    std::function<void(PackageFixture&)> change;
    const char* message;
};

TEST(PackageTamper, RefusesEveryTamperedPackage)
{
    // The text is captured by value because the returned function runs later, when the argument it
    // was made from is gone.
    const auto identity = [](std::string text) {
        return [text](PackageFixture& t) { writeFile(t.current() / "identity", text); };
    };
    // 24 bytes for the version line, 64 for the digest and a final line feed make 89. The size
    // cases pad this with line feeds: 39 more reach 128 bytes, which is still read and then found
    // different, and 40 more reach 129, which is refused as oversized.
    const std::string good = "jxo-resource-package-v1\n" + kFixtureDigest + "\n";
    const std::vector<Tamper> cases = {
        {"an extra hidden file", [](PackageFixture& t) { writeFile(t.current() / "resources" / ".DS_Store", "x"); },
         "package inventory has unexpected entries"},
        {"a missing file", [](PackageFixture& t) { fs::remove(t.current() / "resources" / "a.txt"); },
         "package inventory has unexpected entries"},
        {"a file renamed",
         [](PackageFixture& t) {
             // The number of entries stays the same, unlike with an added or a missing file, so
             // the names have to be compared to notice this. The expected message differs
             // accordingly.
             fs::rename(t.current() / "resources" / "a.txt", t.current() / "resources" / "c.txt");
         },
         "package inventory mismatch"},
        {"a directory in place of a file",
         [](PackageFixture& t) {
             fs::remove(t.current() / "resources" / "a.txt");
             // Name and entry count both still match the binding; the kind of entry is what
             // differs.
             fs::create_directory(t.current() / "resources" / "a.txt");
         },
         "package inventory mismatch"},
        {"current as a symbolic link",
         [](PackageFixture& t) {
             fs::rename(t.current(), t.packages() / "v1");
             // The link leads to the complete, unchanged package, so the refusal is about the link
             // itself and not about what it points to.
             fs::create_directory_symlink("v1", t.current());
         },
         "cannot open package node"},
        {"a symbolic link inside",
         [](PackageFixture& t) {
             fs::remove(t.current() / "resources" / "sub" / "b.bin");
             // The target resolves from resources/sub to the existing resources/a.txt, so this is
             // a working link and not a dangling one.
             fs::create_symlink("../a.txt", t.current() / "resources" / "sub" / "b.bin");
         },
         "package contains an unsafe node"},
        {"a hard-linked file",
         [](PackageFixture& t) {
             // The content stays right, but the file now has a second name outside the package,
             // through which it could be changed.
             fs::create_hard_link(t.current() / "resources" / "a.txt", t.tmp.path() / "outside-copy");
         },
         "package contains an unsafe node"},
        {"a changed byte",
         [](PackageFixture& t) {
             std::vector<std::uint8_t> bytes = readFile(t.current() / "resources" / "sub" / "b.bin");
             // Index 65536 is the first byte after a full chunk. The fixture's formula gives 3
             // there and the flip makes it 2. The size stays 70000, so only hashing the whole file
             // can find the change.
             bytes[65536] ^= 1; // in the second read chunk
             writeFile(t.current() / "resources" / "sub" / "b.bin", bytes);
         },
         "package file digest mismatch"},
        {"a grown file", [](PackageFixture& t) { writeFile(t.current() / "resources" / "a.txt", "alpha\n!"); },
         "package file digest mismatch"},
        {"a CR in the identity file", identity("jxo-resource-package-v1\r\n" + kFixtureDigest + "\n"),
         "package identity mismatch"},
        {"an identity without its final line feed", identity(good.substr(0, good.size() - 1)),
         "package identity mismatch"},
        {"another identity digest", identity("jxo-resource-package-v1\n" + std::string(64, 'b') + "\n"),
         "package identity mismatch"},
        {"a 128-byte identity", identity(good + std::string(128 - good.size(), '\n')), "package identity mismatch"},
        {"a 129-byte identity", identity(good + std::string(129 - good.size(), '\n')), "package identity is oversized"},
        {"no identity file", [](PackageFixture& t) { fs::remove(t.current() / "identity"); },
         "cannot open package node"},
        {"an empty binding",
         [](PackageFixture& t) {
             // Written directly because writeBinding() would add rows for the files on disk, and
             // this case needs a header with no inventory.
             writeFile(t.bindingFile(),
                       "identity jxo-resource-package-v1\ndigest " + kFixtureDigest + "\nbridge " + kBridge + "\n");
         },
         "invalid typed package binding"},
        {"a binding without the bridge",
         [](PackageFixture& t) {
             // The package and its rows are correct, but the header names a bridge that has no row
             // among them.
             t.writeBinding("identity jxo-resource-package-v1\ndigest " + kFixtureDigest + "\nbridge other.dylib\n");
         },
         "invalid typed package binding"},
        {"a binding of another version",
         [](PackageFixture& t) {
             t.writeBinding("identity jxo-resource-package-v2\ndigest " + kFixtureDigest + "\nbridge " + kBridge
                            + "\n");
         },
         "invalid typed package binding"},
        {"a lease file that is a symbolic link",
         [](PackageFixture& t) {
             fs::rename(t.lockFile(), t.tmp.path() / "lock");
             fs::create_symlink(t.tmp.path() / "lock", t.lockFile());
         },
         "cannot open package node"},
        {"a hard-linked lease file",
         [](PackageFixture& t) { fs::create_hard_link(t.lockFile(), t.tmp.path() / "lock-link"); },
         "cannot acquire package reader lease"},
        {"no lease file", [](PackageFixture& t) { fs::remove(t.lockFile()); }, "cannot open package node"},
        // Opening a FIFO for reading would wait for a writer that never comes.
        {"a FIFO as the lease file", [](PackageFixture& t) { makeFifoAt(t.lockFile()); },
         "cannot acquire package reader lease"},
        {"a FIFO as the identity file", [](PackageFixture& t) { makeFifoAt(t.current() / "identity"); },
         "package identity is absent"},
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        PackageFixture fresh;
        // Opening first shows that a later refusal comes from the change alone. ASSERT ends the
        // whole test if the fixture itself is broken, while the EXPECT checks below let the
        // remaining cases run.
        ASSERT_EQ(fresh.run({"open"}).exitCode, 0) << "the untampered fixture must open";
        c.change(fresh);
        const ProcessResult r = fresh.run({"open"});
        EXPECT_EQ(r.exitCode, 2);
        // The full output is compared, so a program that printed "opened" before failing would not
        // pass.
        EXPECT_EQ(r.out, std::string("error: resource package: ") + c.message + "\n");
    }
}

// The package is intact in both halves, so the result depends only on where the started program
// really lives.
TEST_F(PackageTest, JudgesTheLayoutOnTheRealPathOfTheProgram)
{
    // Started through a link from elsewhere: the real file is in bin/, so the package is found.
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_symlink(probe(), tmp.path() / "elsewhere" / "probe");
    ProcessResult r = run({"open"}, tmp.path() / "elsewhere" / "probe");
    EXPECT_EQ(r.out, "opened\n") << r.err;

    // A link in bin/ to a program that lives elsewhere is judged where the program lives.
    fs::copy_file(probe(), tmp.path() / "elsewhere" / "real-probe");
    fs::create_symlink(tmp.path() / "elsewhere" / "real-probe", root() / "bin" / "linked-probe");
    r = run({"open"}, root() / "bin" / "linked-probe");
    EXPECT_EQ(r.out, "error: resource package: process image is not in fixed B/bin layout\n");
}

TEST_F(PackageTest, WaitsForAnInstallerAndSaysWhatItWaitsFor)
{
    // Close-on-exec matters here: a flock lock belongs to the open file, and a child that
    // inherited this descriptor would keep the lock held after the test let go, and so wait for
    // itself. Read access is enough for an exclusive flock.
    Fd installer(::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(installer.get(), 0);
    ASSERT_EQ(::flock(installer.get(), LOCK_EX), 0);

    // The child is started by hand because its error output must be read while it is still blocked
    // on the lock.
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    Fd readEnd(errPipe[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy at descriptor 2 does not inherit close-on-exec, so it survives into the probe while
    // the original pipe ends close there. Standard output is discarded to keep "opened" out of the
    // way.
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string exe = probe().string(), binding = bindingFile().string();
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(binding.c_str()), const_cast<char*>("open"),
                    nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    // Both this and the close below come before the check on spawned, so they happen even if the
    // start failed. The parent must give up its write end, or the reads below would never see end
    // of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    ASSERT_EQ(spawned, 0);

    // Read the child's standard error until it says it waits, within a bound.
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool eof = false;
    while (err.find('\n') == std::string::npos && !eof && std::chrono::steady_clock::now() < deadline) {
        pollfd p{readEnd.get(), POLLIN, 0};
        // Waits at most 100 ms at a time, so a silent child cannot hold the loop past its
        // deadline. A timeout or an error just goes round to test the conditions again.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n <= 0)
            eof = true;
        else
            err.append(buf, static_cast<std::size_t>(n));
    }
    const bool sawLine = err.find('\n') != std::string::npos;
    // Must come before waitpid: the child cannot exit until the lock is free. If no notice was
    // seen, the child is killed so that the wait ends, and the assertion comes after it so that no
    // child is left unreaped.
    installer.reset(); // lets the child through
    if (!sawLine)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(sawLine) << "no waiting notice; stderr so far: " << err;
    // Whatever else the child wrote after the lock came free.
    for (char buf[512];;) {
        // The child has exited and its end of the pipe is closed, so this reads what is left and
        // then gets 0 instead of blocking.
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n <= 0)
            break;
        err.append(buf, static_cast<std::size_t>(n));
    }

    // Comparing the entire error output also proves that the notice came once and that nothing
    // followed it.
    EXPECT_EQ(err, "[resource-package] waiting for a shared lock on \"" + fs::canonical(lockFile()).string()
                       + "\": another process holds it exclusively (a package install in progress?)\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the open must go through once the lock is free";
}

// The package that the build assembled beside bin/ is the one the program's binding describes.
TEST_F(PackageTest, TheAssembledPackageMatchesTheBuiltInBinding)
{
    // Swaps the fixture's small package for the built one and keeps the lock file and the probe
    // copy in bin/.
    fs::remove_all(packages());
    fs::create_directories(packages());
    fs::copy(buildDir() / ".jxo-resource-packages" / "current", current(), fs::copy_options::recursive);

    // "built-in" stands where the binding file's path otherwise goes, which is why run(), which
    // puts that path first, is not used.
    const std::vector<std::string> argv{probe().string(), "built-in", "open",
                                        "call-version",   "optional", "jxo_wexlo_gs_bridge_not_exported"};
    const ProcessResult r = runProcess(probe().string(), argv);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{"opened", "version 5", "optional jxo_wexlo_gs_bridge_not_exported null"}));

    EXPECT_EQ(jxo_resource_package_binding.inventory, kInventory);
    EXPECT_EQ(jxo_resource_package_binding.inventory_count, kInventoryCount);
    EXPECT_EQ(kInventory[0].path, kBridge);
    EXPECT_EQ(kInventory[0].digest, fileSha256(bridgeLibrary())) << "the package ships the bridge as built";
    // Comparing neighbours is enough to prove the whole table sorted, and strict order also rules
    // out duplicate paths. The bridge can stand first because "lib" sorts before "resources".
    for (std::size_t i = 1; i < kInventoryCount; ++i)
        EXPECT_LT(kInventory[i - 1].path, kInventory[i].path);
}

// The package holds every file of its layout that the library reads, under the names it reads them by;
// the layout's other files (the disc database, the cover placeholder, the icon and achievement-service
// pictures, the emoji font, the licence texts, the flags of regions the game list never names, the
// Direct3D and OpenGL shaders, the sounds' notes) are left out, as the README's "Resource package"
// says. Any file missing from the build's package, or shipped beyond these, is named.
TEST(PackageInventory, ShipsEveryFileTheLibraryReadsAndNothingElse)
{
    std::vector<std::string> shipped;
    for (std::size_t i = 0; i < kInventoryCount; ++i)
        shipped.emplace_back(kInventory[i].path);

    const std::string r = "resources/";
    // Folders are wanted entries too, since the inventory lists them beside the files. A new
    // resource therefore needs its own name here and, if it brings a new folder, that folder's
    // name as well.
    std::vector<std::string> wanted{kBridge,
                                    "resources",
                                    r + "GameIndex.yaml",
                                    r + "Metal22.metallib",
                                    r + "Metal23.metallib",
                                    r + "default.metallib",
                                    r + "game_controller_db.txt",
                                    r + "fonts",
                                    r + "fullscreenui",
                                    r + "icons",
                                    r + "icons/flags",
                                    r + "shaders",
                                    r + "shaders/common",
                                    r + "shaders/vulkan",
                                    r + "sounds",
                                    r + "sounds/achievements"};
    for (const char* f : {"Roboto-Regular.ttf", "RobotoMono-Medium.ttf", "fa-solid-900.ttf", "promptfont.otf"})
        wanted.push_back(r + "fonts/" + f);
    for (const char* f :
         {"applications-system.svg", "back-icon.svg", "desktop-mode.svg", "drive-cdrom.svg", "exit.svg",
          "media-cdrom.svg", "no-save.png", "placeholder.png", "start-bios.svg", "start-file.svg", "start-game.svg"})
        wanted.push_back(r + "fullscreenui/" + f);
    for (const char* f : {"AppBanner.svg", "AppIconLarge.png", "star-0.svg", "star-1.svg", "star-2.svg", "star-3.svg",
                          "star-4.svg", "star-5.svg"})
        wanted.push_back(r + "icons/" + f);
    // The flags of the regions the game list can name.
    for (const char* f : {"Other", "at", "au", "be", "br", "ch", "cn", "de", "es", "eu",  "fi", "fr", "gb", "gr", "hk",
                          "in",    "it", "jp", "kr", "nl", "no", "pl", "pt", "ru", "scn", "se", "tw", "us", "za"})
        wanted.push_back(r + "icons/flags/" + f + ".svg");
    for (const char* f : {"ffx_a.h", "ffx_cas.h", "fxaa.fx"})
        wanted.push_back(r + "shaders/common/" + f);
    for (const char* f : {"cas.glsl", "convert.glsl", "imgui.glsl", "interlace.glsl", "merge.glsl", "present.glsl",
                          "shadeboost.glsl", "tfx.glsl"})
        wanted.push_back(r + "shaders/vulkan/" + f);
    for (const char* f : {"lbsubmit.wav", "message.wav", "unlock.wav"})
        wanted.push_back(r + "sounds/achievements/" + f);

    const auto listed = [&](const std::string& path) {
        return std::find(shipped.begin(), shipped.end(), path) != shipped.end();
    };
    // The two passes cover the two directions: wanted but not shipped, then shipped but not
    // wanted. Names are collected and compared with an empty list, so a failure shows all of them
    // at once instead of stopping at the first.
    std::vector<std::string> missing;
    for (const std::string& path : wanted)
        if (!listed(path))
            missing.push_back(path);
    EXPECT_EQ(missing, std::vector<std::string>{}) << "files the library reads that the package lacks";

    std::vector<std::string> unexpected;
    for (const std::string& path : shipped)
        if (std::find(wanted.begin(), wanted.end(), path) == wanted.end())
            unexpected.push_back(path);
    EXPECT_EQ(unexpected, std::vector<std::string>{}) << "files the package ships that nothing here reads";
}
