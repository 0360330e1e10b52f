// Differential: our wire decoder against Google protobuf's UnknownFieldSet.
#include <cstdio>
#include <cstdlib>

#include "ProtobufReference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vumo::reference::Comparison result = vumo::reference::compare({data, size});
  if (!result.agree) {
    std::fprintf(stderr, "disagreement: %s\n", result.detail.c_str());
    std::abort();
  }
  return 0;
}
