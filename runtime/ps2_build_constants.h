// Constants fixed when the program is built: the revisions it prints at start-up and the digest of the
// boot executable it accepts.
#pragma once

namespace jxo::product::build {

// 40 lowercase hexadecimal characters each.
extern const char kSourceRevision[];
extern const char kBridgeRevision[];
extern const char kRecompilerRevision[];
extern const char kRecompilerTree[];
extern const char kRecompilerUpstreamBase[];
extern const char kRecompilerIdentity[];
// "yes" when the program was built from a checkout without changes, else "no".
extern const char kSourceClean[];
// 64 lowercase hexadecimal characters.
const char* expectedGameElfSha256();

} // namespace jxo::product::build
