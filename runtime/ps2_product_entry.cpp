/*
 * Hashes the game executable and accepts it only when its SHA-256 equals the expected text, reads
 * an optional present limit from the environment, and prints the two final lines on standard
 * error. A failed check answers false with an explanation on the caller's stream, while a
 * malformed limit throws. The functions share no state here, so none has to run before another.
 */
#include "ps2_product_entry.h"

#include "app/disc.h"
#include "runtime/switches/ps2_env.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace jxo::product {

using jxo::guestoutcome::TerminalOutcome;

// Reads the file in 64 KiB chunks into a SHA-256 and compares the digest with `expected`.
bool verifyGameElfIdentity(const std::filesystem::path& path, std::string_view expected, std::ostream& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out << "[jxo-product] cannot open the game ELF: " << path.string() << "\n";
        return false;
    }
    quorel::disc::detail::Sha256 sha;
    std::vector<char> buffer(65536);
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A read shorter than the buffer still delivers bytes, so the count is taken before the
        // stream state is judged; a 70000-byte file arrives as 65536 and then 4464 bytes.
        const std::streamsize got = in.gcount();
        if (got > 0)
            sha.update(buffer.data(), static_cast<std::size_t>(got));
        // The last short read sets the fail bit along with the end bit, so the end has to be
        // tested first, or a good file would finish as a read error.
        if (in.eof() && !in.bad())
            break;
        if (!in) {
            out << "[jxo-product] error while reading the game ELF: " << path.string() << "\n";
            return false;
        }
    }
    const std::string digest = sha.finishHex();
    // This compares text, so `expected` must use the same letter case as finishHex gives.
    if (digest.size() != expected.size() || digest != expected) {
        out << "[jxo-product] this is not the game ELF this build was made from.\n"
            << "  file:     " << path.string() << "\n"
            << "  SHA-256:  " << digest << "\n"
            << "  expected: " << expected << "  (SLUS_907.31, Velvet Circuit, USA, SLUS-90731)\n"
            << "The recompiled game code only works with an unmodified SLUS_907.31 from your own copy of that disc.\n";
        return false;
    }
    out << "[jxo-product] game ELF verified sha256=" << digest << "\n";
    return true;
}

std::uint64_t testPresentLimit()
{
    const char* v = jxo::env::nonEmptyOrNull("JXO_TEST_PRESENT_LIMIT");
    if (!v)
        return 0;
    const auto fail = [] { return std::invalid_argument("JXO_TEST_PRESENT_LIMIT must be a positive integer"); };
    std::uint64_t n = 0;
    // Zero is refused because it already means that no limit was set.
    if (!jxo::env::wholeDecimal(v, n) || n == 0)
        throw fail();
    return n;
}

void printTerminalOutcome(const TerminalOutcome& outcome)
{
    std::fprintf(stderr, "[jxo-product] guest-terminal-outcome=%s pc=0x%x ra=0x%x sp=0x%x detail=%s\n",
                 jxo::guestoutcome::kindName(outcome.kind), outcome.pc, outcome.ra, outcome.sp, outcome.detail);
}

void printStats(const jxo::gsbackend::PresentationStats& s)
{
    std::fprintf(stderr,
                 "[jxo-product] presentation-stats presented=%llu direct-gpu=%llu captures-requested=%llu "
                 "captures-completed=%llu sync-readbacks=%llu unexpected-readbacks=%llu cpu-waits=%llu\n",
                 static_cast<unsigned long long>(s.presented), static_cast<unsigned long long>(s.directGpu),
                 static_cast<unsigned long long>(s.capturesRequested),
                 static_cast<unsigned long long>(s.capturesCompleted), static_cast<unsigned long long>(s.syncReadbacks),
                 static_cast<unsigned long long>(s.unexpectedReadbacks), static_cast<unsigned long long>(s.cpuWaits));
}

} // namespace jxo::product
