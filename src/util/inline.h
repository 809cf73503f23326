// Inlining hints, one spelling for the whole tree. ZV_ALWAYS_INLINE goes before a declaration
// (`ZV_ALWAYS_INLINE inline int f()`) or after a lambda's parameter list (`[&](int x) ZV_ALWAYS_INLINE
// { ... }`, where only this form of the attribute applies to the lambda's call); ZV_NOINLINE keeps a
// rarely taken path out of its caller's code.
#pragma once

#define ZV_ALWAYS_INLINE __attribute__((always_inline))
#define ZV_NOINLINE __attribute__((noinline))
