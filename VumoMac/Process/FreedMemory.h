#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A pass reads whole device folders and builds every day's report, and a
// settings write rewrites the whole file; both then free it all, and glibc
// keeps freed pages in its arenas (one per thread) until asked. The idle
// agent hands them back, as it holds next to nothing between passes.
namespace vumo::FreedMemory {

inline void giveBack() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// One arena for the whole agent, set before any thread starts. The pass runs
// on a pool thread, which would get an arena of its own, and the trim cannot
// shrink such an arena's top: a heavy phone's pass left 20 MB resident for
// good. The agent's few threads rarely allocate at once, so sharing the
// arena's lock costs the pass nothing measurable.
inline void useOneArena() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace vumo::FreedMemory
