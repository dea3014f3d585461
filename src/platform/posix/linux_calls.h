#pragma once

// Whether the posix backend takes Linux's own calls where Linux has a
// better one than POSIX (an unnamed file linked into place, a hang-up seen
// on a half-closed socket, a nice value per thread, ...). Each has a
// portable path beside it, the one a macOS build takes; a build with
// IPHONE_SCREEN_PORTABLE_POSIX takes the portable paths on Linux too, so
// that the tests run them here.
#if defined(__linux__) && !defined(IPHONE_SCREEN_PORTABLE_POSIX)
#define IPHONE_SCREEN_LINUX_CALLS 1
#else
#define IPHONE_SCREEN_LINUX_CALLS 0
#endif
