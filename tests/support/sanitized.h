// sanitized.h - whether this test build runs under a sanitizer.
#pragma once

namespace kel::test {

// A sanitizer slows kel's own code, not the runtime's, so kel's share of a profiled call grows
// and a time compared with one taken outside kel stops meaning anything.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

}  // namespace kel::test
