#pragma once

// Lock annotations for clang's thread-safety analysis (-Wthread-safety). Under clang they become
// the attributes the analysis checks; other compilers see nothing, so GCC builds are unchanged.
#if defined(__clang__)
#define NETINFO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define NETINFO_THREAD_ATTRIBUTE(x)
#endif

// A type that works as a lock; x names the kind of lock in messages ("mutex").
#define CAPABILITY(x) NETINFO_THREAD_ATTRIBUTE(capability(x))
// An object that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY NETINFO_THREAD_ATTRIBUTE(scoped_lockable)

// A field read or written only with the lock held (PT_: the data the pointer field points to).
#define GUARDED_BY(x) NETINFO_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) NETINFO_THREAD_ATTRIBUTE(pt_guarded_by(x))

// Lock order: this lock is taken only after (before) the ones named.
#define ACQUIRED_AFTER(...) NETINFO_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) NETINFO_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))

// The caller holds the locks named (exclusively, or at least shared) on entry and on return.
#define REQUIRES(...) NETINFO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) NETINFO_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))

// The function takes (gives up) the locks named, or the object itself when none is named.
#define ACQUIRE(...) NETINFO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) NETINFO_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) NETINFO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) NETINFO_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
// Takes the lock only when it returns the first argument.
#define TRY_ACQUIRE(...) NETINFO_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

// The caller must not hold the locks named: the function takes them itself.
#define EXCLUDES(...) NETINFO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// Tells the analysis the lock is held here, where it cannot see how.
#define ASSERT_CAPABILITY(x) NETINFO_THREAD_ATTRIBUTE(assert_capability(x))
// The function returns a reference to the lock named.
#define RETURN_CAPABILITY(x) NETINFO_THREAD_ATTRIBUTE(lock_returned(x))

// Leaves a function out of the analysis. Each use says why the analysis cannot follow it.
#define NO_THREAD_SAFETY_ANALYSIS NETINFO_THREAD_ATTRIBUTE(no_thread_safety_analysis)
