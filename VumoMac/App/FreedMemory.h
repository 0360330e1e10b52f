#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A pass reads whole device folders and builds every day's report, then frees
// it all; glibc keeps freed pages in its arenas (one per pass thread) until
// asked. The idle agent hands them back, as it holds next to nothing
// between passes.
namespace vumo::FreedMemory {

inline void giveBack() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vumo::FreedMemory
