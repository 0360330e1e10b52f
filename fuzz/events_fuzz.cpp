// The event reader on a device folder built from the input. Each entry is
// [type][name length][name][data length, 2 bytes LE][data]; type picks a
// regular file, a folder, a symlink to the previous entry or a FIFO.
// The events must equal what SEGB::records and Protobuf::decode give by hand.
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vumo/Protobuf.h"
#include "vumo/SEGB.h"
#include "vumo/ScreenTime.h"

namespace fs = std::filesystem;
using namespace vumo;

namespace {

// The folder is made once per process, under a unique name, so parallel runs do not share files.
// mkdtemp fills in the X's in place, hence the mutable string.
const fs::path& baseFolder() {
  static const fs::path base = [] {
    std::string pattern = (fs::temp_directory_path() / "vumo-fuzz-events-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return fs::path(pattern);
  }();
  return base;
}

// Neither a slash nor a NUL can be part of a file name. The names "", "." and ".." become "0",
// "0." and "0..", which also pass numericFirst.
std::string safeName(const std::uint8_t* p, std::size_t n) {
  std::string name(reinterpret_cast<const char*>(p), n);
  for (char& c : name) {
    if (c == '/' || c == '\0') {
      c = '_';
    }
  }
  if (name.empty() || name == "." || name == "..") {
    name = "0" + name;
  }
  return name;
}

// Lengths are cut to what remains, so truncated input still makes an entry. For bytes 00 01 31 02
// 00 41 42, at moves 0, 3, 5, 7 and a file "1" holding "AB" appears.
void build(const fs::path& folder, const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  std::string previous;
  while (at + 2 <= size) {
    const unsigned type = data[at] % 4;
    const std::size_t nameLength = std::min<std::size_t>(data[at + 1] % 24, size - at - 2);
    const std::string name = safeName(data + at + 2, nameLength);
    at += 2 + nameLength;
    std::size_t length = 0;
    if (at + 2 <= size) {
      length = std::min<std::size_t>(data[at] | std::size_t(data[at + 1]) << 8, size - at - 2);
      at += 2;
    }
    const fs::path path = folder / name;
    std::error_code ignored;
    // symlink_status sees the link itself, so a dangling one counts as taken. Otherwise a later
    // file of the same name would be written through the link, or block on opening a FIFO.
    if (fs::exists(fs::symlink_status(path, ignored))) {
      at += length;
      continue;
    }
    switch (type) {
      case 0: {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(length));
        break;
      }
      case 1:
        fs::create_directory(path, ignored);
        break;
      case 2:
        // The target is relative, so it resolves inside this folder. With no entry before it, the
        // link dangles unless something named "missing" is made.
        fs::create_symlink(previous.empty() ? std::string("missing") : previous, path, ignored);
        break;
      // Nothing ever writes to the FIFO, so a reader that opened it in blocking mode would hang.
      default:
        ::mkfifo(path.c_str(), 0600);
        break;
    }
    at += length;
    previous = name;
  }
}

// Numeric is wider than the ASCII digits: "7a" and "½" pass, "a7" does not. U8_NEXT gives a
// negative c for ill-formed UTF-8, which fails.
bool numericFirst(const std::string& name) {
  UChar32 c = 0;
  std::int32_t i = 0;
  U8_NEXT(name.data(), i, static_cast<std::int32_t>(name.size()), c);
  return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The same folder read through the copying API, one step at a time.
std::vector<FocusEvent> byHand(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting the names fixes which file's events come first when
  // events tie.
  std::sort(names.begin(), names.end());
  std::vector<FocusEvent> events;
  for (const std::string& name : names) {
    std::error_code error;
    // is_regular_file follows links, so a link to a regular file is read as well, under its own
    // name. The error argument keeps a broken link from throwing.
    if (!numericFirst(name) || !fs::is_regular_file(folder / name, error)) {
      continue;
    }
    std::ifstream in(folder / name, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    const Bytes bytes(content.begin(), content.end());
    for (const Bytes& payload : SEGB::records(bytes)) {
      const auto fields = Protobuf::decode(payload);
      if (!fields) {
        continue;
      }
      const Protobuf::Value* kind = fields->get(2);
      const Protobuf::Value* state = fields->get(3);
      const Protobuf::Value* time = fields->get(4);
      const Protobuf::Value* bundle = fields->get(6);
      // An empty optional never equals 1u, so a kind of another wire type is dropped too. Any
      // varint state is kept, but only 1 gives true.
      if (!kind || kind->asVarint() != 1u || !state || !state->asVarint() || !time || !time->asFixed64() ||
          !bundle || !bundle->asBytes() || !std::isfinite(*time->asFixed64())) {
        continue;
      }
      const Bytes& id = *bundle->asBytes();
      events.emplace_back(*time->asFixed64(), std::string(id.begin(), id.end()), *state->asVarint() == 1);
    }
  }
  // Stable, so events that compare equal stay in file and record order, which the exact comparison
  // depends on.
  std::stable_sort(events.begin(), events.end());
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path folder = baseFolder() / "device";
  std::error_code ignored;
  // build skips names already present, so leftovers from an earlier input would change the result.
  fs::remove_all(folder, ignored);
  fs::create_directory(folder);
  build(folder, data, size);

  // Nothing rewrites these files; waiting for freshly written ones to hold still would only slow the run.
  const auto events = ScreenTime::events(folder, {.quiet = std::chrono::milliseconds(0)});
  if (!events) {
    std::abort();
  }
  if (!std::is_sorted(events->begin(), events->end())) {
    std::abort();
  }
  for (const FocusEvent& event : *events) {
    if (!std::isfinite(event.time)) {
      std::abort();
    }
  }
  // byHand reads the files again, so this must come before the folder is removed.
  if (*events != byHand(folder)) {
    std::abort();
  }
  fs::remove_all(folder, ignored);
  return 0;
}
