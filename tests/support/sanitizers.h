#pragma once
// Whether the test program is built with AddressSanitizer or ThreadSanitizer, as one macro each for
// every compiler: GCC says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, Clang (before 16)
// only through __has_feature. Tests use them to run fewer or smaller inputs where each step costs
// several times as much, and to stretch their time limits.
#if defined(__SANITIZE_ADDRESS__)
#define ZV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ASAN 1
#endif
#endif
#ifndef ZV_ASAN
#define ZV_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define ZV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TSAN 1
#endif
#endif
#ifndef ZV_TSAN
#define ZV_TSAN 0
#endif
