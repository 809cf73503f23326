// Inlining hints, one spelling for the whole tree. ZV_ALWAYS_INLINE goes before a declaration
// (`ZV_ALWAYS_INLINE inline int f()`) or after a lambda's parameter list (`[&](int x) ZV_ALWAYS_INLINE
// { ... }`, where only this form of the attribute applies to the lambda's call); ZV_NOINLINE keeps a
// rarely taken path out of its caller's code.
//
// The rule for keeping or adding a hint, and any other spelling written for speed alone (a branch hint,
// [[likely]] or [[unlikely]]; code written twice where one helper would do; a loop of its own beside a
// general one; a callback whose only job is inlining): it stays while removing it costs more than 0.3 %
// of the instructions on some program of bench/peers, counted by callgrind on tivra-run built for
// Release. Hints are measured in groups (a file's or a few files' hints of one kind, removed at once),
// and each kept group, twin, loop or callback says beside it, in one line, what removing it costs. A new
// hint joins a group and is measured with it; a group whose removal costs no more than that goes.
#pragma once

#define ZV_ALWAYS_INLINE __attribute__((always_inline))
#define ZV_NOINLINE __attribute__((noinline))
