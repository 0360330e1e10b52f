// The segment walk on any bytes: payloads stay inside the buffer, copies
// match the views, and live records never overlap or go backwards.
#include <cstdlib>

#include "vumo/SEGB.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vumo::ByteView in(data, size);
  const std::vector<vumo::Bytes> records = vumo::SEGB::records(in);
  std::size_t i = 0;
  const std::uint8_t* previousEnd = data;
  vumo::SEGB::walk(in, [&](vumo::ByteView payload) {
    if (payload.data() < data + 40 || payload.data() + payload.size() > data + size ||
        payload.data() < previousEnd) {
      std::abort();
    }
    if (i >= records.size() ||
        !std::equal(payload.begin(), payload.end(), records[i].begin(), records[i].end())) {
      std::abort();
    }
    previousEnd = payload.data() + payload.size();
    ++i;
  });
  if (i != records.size()) {
    std::abort();
  }
  return 0;
}
