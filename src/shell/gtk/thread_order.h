// GLib orders what one thread hands to another through a main context (a
// source attached on one thread runs on the context's thread after the
// attach) with its own locks. A GLib built without ThreadSanitizer takes
// those locks on futexes the sanitizer cannot see, so in the sanitizer's
// build the hand-over is marked for it here: handed_over() on the sending
// side before the attach, taken_over() first thing in the callback, both
// on the same address. In every other build they are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VELNA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELNA_THREAD_SANITIZER 1
#endif
#endif

#ifdef VELNA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace velna::shell::gtk {

inline void handed_over([[maybe_unused]] void* what) {
#ifdef VELNA_THREAD_SANITIZER
    __tsan_release(what);
#endif
}

inline void taken_over([[maybe_unused]] void* what) {
#ifdef VELNA_THREAD_SANITIZER
    __tsan_acquire(what);
#endif
}

}  // namespace velna::shell::gtk
