#pragma once

// Clang's thread-safety attributes: with -Wthread-safety, clang checks at
// compile time that a field marked GUARDED_BY(m) is touched only with m held,
// and that a function marked REQUIRES(m) is called only with m held. Other
// compilers see nothing. platform/mutex.h has the mutex they name.

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// A class that holds a lock for its own lifetime.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// A field read or written only with `lock` held.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
// A function called only with these locks held; it leaves them held.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes these locks (or, with none named, its own object).
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that lets these locks go (or, with none named, its own object).
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the analysis does not check, for an access whose safety rests
// on something other than a lock; its comment says what.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
