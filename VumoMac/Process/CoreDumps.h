#pragma once

#include <sys/resource.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

// The agent and its dashboard helper hold the bearer token in memory, so a
// crash must not write it to a core file, and other processes of the user
// must not read it through /proc. Called first thing in main(), before any
// token is read; the limit is inherited by the helper's web engine processes.
namespace vumo::CoreDumps {

inline void disable() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace vumo::CoreDumps
