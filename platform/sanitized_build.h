#pragma once

// Whether this build runs under the address or thread sanitizer (gcc names them with macros, clang
// through __has_feature), and by how much a wait for another thread's work is stretched in it: such
// a build runs its threads several times slower, and a bound set for the normal build would end
// sound work that is merely slow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUOREL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUOREL_SANITIZED_BUILD 1
#endif
#endif

namespace jxo::platform {

#if defined(QUOREL_SANITIZED_BUILD)
inline constexpr int kSanitizedSlowdown = 8;
#else
inline constexpr int kSanitizedSlowdown = 1;
#endif

} // namespace jxo::platform
