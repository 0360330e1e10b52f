#include "vumo/Protobuf.h"

#include <algorithm>

namespace vumo::Protobuf {

namespace {

bool lessByNumber(const FieldMap::value_type& a, const FieldMap::value_type& b) { return a.first < b.first; }

Value valueOf(const RawField& field) {
  switch (field.kind) {
    case Value::Kind::varint:
      return Value::varint(field.bits);
    case Value::Kind::fixed64:
      return Value::fixed64(field.fixed64());
    case Value::Kind::fixed32:
      return Value::fixed32(field.fixed32());
    case Value::Kind::bytes:
      break;
  }
  return Value::bytes(Bytes(field.payload.begin(), field.payload.end()));
}

}  // namespace

FieldMap::FieldMap(std::initializer_list<value_type> fields) {
  for (const auto& [number, value] : fields) {
    insert(number, value);
  }
}

FieldMap::const_iterator FieldMap::find(std::int64_t number) const {
  auto it =
      std::lower_bound(fields_.begin(), fields_.end(), value_type{number, Value::varint(0)}, lessByNumber);
  return it != fields_.end() && it->first == number ? it : fields_.end();
}

const Value* FieldMap::get(std::int64_t number) const {
  auto it = find(number);
  return it == end() ? nullptr : &it->second;
}

bool FieldMap::insert(std::int64_t number, Value value) {
  auto it =
      std::lower_bound(fields_.begin(), fields_.end(), value_type{number, Value::varint(0)}, lessByNumber);
  if (it != fields_.end() && it->first == number) {
    return false;
  }
  fields_.emplace(it, number, std::move(value));
  return true;
}

Expected<FieldMap, DecodeError> decode(ByteView in) {
  FieldMap map;
  auto& fields = map.fields_;
  // Fields usually come in ascending order, so most land at the back. Once
  // one does not, the rest are appended and sorted at the end: inserting in
  // the middle would be quadratic on a message written backwards.
  bool sorted = true;
  const ScanResult result = scan(in, [&](const RawField& field) {
    if (sorted) {
      if (fields.empty() || fields.back().first < field.number) {
        fields.emplace_back(field.number, valueOf(field));
        return;
      }
      auto it = std::lower_bound(fields.begin(), fields.end(),
                                 FieldMap::value_type{field.number, Value::varint(0)}, lessByNumber);
      if (it->first == field.number) {
        return;
      }
      sorted = false;
    }
    fields.emplace_back(field.number, valueOf(field));
  });
  if (!result.ok()) {
    return make_unexpected(DecodeError{});
  }
  if (!sorted) {
    // Stable, so the first occurrence of each number leads its run.
    std::stable_sort(fields.begin(), fields.end(), lessByNumber);
    auto last = std::unique(fields.begin(), fields.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; });
    fields.erase(last, fields.end());
  }
  return map;
}

}  // namespace vumo::Protobuf
