/*
 * Copies each payload that walk visits, so the records outlive the input.
 */
#include "vumo/SEGB.h"

namespace vumo::SEGB {

std::vector<Bytes> records(ByteView in) {
  std::vector<Bytes> result;
  walk(in, [&](ByteView payload) { result.emplace_back(payload.begin(), payload.end()); });
  return result;
}

}  // namespace vumo::SEGB
