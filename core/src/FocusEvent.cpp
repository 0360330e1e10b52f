#include "vumo/FocusEvent.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <unordered_map>

#include "UnicodeText.h"

namespace vumo {

// A year of a heavy phone is most of a million events.
static_assert(sizeof(FocusEvent) == 16);

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using TextNumbers = std::unordered_map<std::string_view, std::uint32_t, TextHash, std::equal_to<>>;

// Every identifier the process has seen, once, by number. Never destroyed:
// events may outlive other statics. Numbers are read without the lock: a
// number's string is in place before the number is handed out, its chunk
// never moves, and the chunk table is fixed.
class Texts {
 public:
  static constexpr std::uint32_t chunkBits = 12;
  static constexpr std::uint32_t chunkSize = 1u << chunkBits;
  static constexpr std::uint32_t chunkCount = 1u << 12;

  Texts() { add({}); }  // number 0, the empty identifier

  const std::string& text(std::uint32_t number) const noexcept {
    return *chunks_[number >> chunkBits].load(std::memory_order_acquire)[number & (chunkSize - 1)];
  }

  std::uint32_t number(std::string_view canonical) {
    const std::lock_guard lock(mutex_);
    if (auto found = numbers_.find(canonical); found != numbers_.end()) {
      return found->second;
    }
    return add(canonical);
  }

 private:
  std::uint32_t add(std::string_view canonical) {
    const auto number = static_cast<std::uint32_t>(strings_.size());
    if (number / chunkSize >= chunkCount) {
      throw std::bad_alloc();
    }
    const std::string& stored = strings_.emplace_back(canonical);
    if (number % chunkSize == 0) {
      chunks_[number >> chunkBits].store(new const std::string*[chunkSize], std::memory_order_release);
    }
    chunks_[number >> chunkBits].load(std::memory_order_relaxed)[number & (chunkSize - 1)] = &stored;
    numbers_.emplace(stored, number);
    return number;
  }

  std::mutex mutex_;
  std::deque<std::string> strings_;  // never moved: the number table and the keys point into it
  TextNumbers numbers_;
  std::unique_ptr<std::atomic<const std::string**>[]> chunks_ {
    new std::atomic<const std::string**>[ chunkCount ]()
  };
};

Texts& texts() {
  static Texts* const all = new Texts;
  return *all;
}

std::uint32_t numberOf(std::string_view canonical) {
  // A thread's own look-up first, without the lock: a folder's records name a
  // few apps over and over. Its keys view the shared copies.
  thread_local TextNumbers seen;
  if (auto found = seen.find(canonical); found != seen.end()) {
    return found->second;
  }
  Texts& all = texts();
  const std::uint32_t number = all.number(canonical);
  seen.emplace(all.text(number), number);
  return number;
}

}  // namespace

const std::string& AppID::str() const noexcept { return texts().text(number_); }

AppID AppID::of(std::string_view bytes) {
  // Bundle identifiers are ASCII nearly always, and ASCII is already NFC.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return AppID(numberOf(bytes));
  }
  return AppID(numberOf(unicode::canonicalUTF8(std::string(bytes))));
}

std::ostream& operator<<(std::ostream& out, const AppID& id) { return out << id.str(); }

FocusEvent::FocusEvent(Timestamp time, std::string_view bundleID, bool isStart)
    : time(time), bundleID(AppID::of(bundleID)), isStart(isStart) {}

}  // namespace vumo
