#pragma once

namespace testing_support {

// Whether the posix backend takes the portable path of every Linux-only
// call (IPHONE_SCREEN_PORTABLE_POSIX, which platform_posix hands on to what
// links it), as a macOS build does. It then names no thread, lowers no
// thread's priority, and sees a socket whose other side shut down its
// writing after bytes still unread as hung up only once they are read:
// POSIX has no call and no event for these.
#ifdef IPHONE_SCREEN_PORTABLE_POSIX
inline constexpr bool portablePosix = true;
#else
inline constexpr bool portablePosix = false;
#endif

}  // namespace testing_support
