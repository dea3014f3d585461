#pragma once

namespace testing_support {

// Whether the tests run in a sanitizer build, where everything is several
// times slower and memory is the sanitizer's: tests that look at time, frame
// counts or resident memory loosen or skip those looks there.
#ifdef SANITIZED_BUILD
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

}  // namespace testing_support
