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

}  // namespace vumo::FreedMemory
