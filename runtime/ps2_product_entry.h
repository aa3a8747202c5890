// Pieces of the game process's entry that stand on their own: the boot executable's identity check,
// the bounded-test limit and the lines of the final verdict.
#pragma once

#include "host/driver/jxo_gs_backend.h"
#include "ps2_terminal_outcome.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string_view>

namespace jxo::product {

// Reads the file in 64 KiB chunks into a SHA-256 and compares the digest with `expected`, reporting
// on `out`.
bool verifyGameElfIdentity(const std::filesystem::path& path, std::string_view expected, std::ostream& out);

// JXO_TEST_PRESENT_LIMIT: 0 when unset or empty; otherwise a positive decimal integer, else
// std::invalid_argument.
std::uint64_t testPresentLimit();

// The "guest-terminal-outcome" and "presentation-stats" lines, on standard error.
void printTerminalOutcome(const jxo::guestoutcome::TerminalOutcome& outcome);
void printStats(const jxo::gsbackend::PresentationStats& stats);

} // namespace jxo::product
