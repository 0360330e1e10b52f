/*
 * Text primitives built on ICU: they bring bytes to one canonical spelling, test whether text
 * begins with a number, and count what a reader sees as characters. The functions share no state,
 * and two of them skip the UTF-16 conversion for plain ASCII. Where ICU reports a failure, they
 * fall back to a coarser result instead of telling the caller.
 */
#include "UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace vumo::unicode {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

}  // namespace

std::string canonicalUTF8(std::string bytes) {
  // Bundle identifiers are ASCII nearly always, and ASCII is already NFC.
  if (isASCII(bytes)) {
    return bytes;
  }
  // fromUTF8 substitutes U+FFFD per maximal subpart of an ill-formed sequence.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes);
  // ICU calls return at once when the status already holds a failure, so it must start at zero. If
  // either step fails, the text stays valid UTF-8 but keeps its spelling: "e" plus U+0301 is then
  // not joined into U+00E9.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString normalized = nfc->normalize(text, status);
    if (U_SUCCESS(status)) {
      text = std::move(normalized);
    }
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool startsWithNumeric(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  UChar32 c = 0;
  std::int32_t i = 0;
  // A UTF-8 sequence has at most four bytes, so the first scalar needs no more than these.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
  U8_NEXT(text.data(), i, length, c);
  // U8_NEXT leaves c negative for an ill-formed sequence. The bytes C2 BD decode to U+00BD, one
  // half, which counts as numeric.
  return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::size_t characterCount(std::string_view text) {
  // CR LF is one character, so only other ASCII text counts by bytes.
  if (isASCII(text) && text.find('\r') == std::string_view::npos) {
    return text.size();
  }
  const icu::UnicodeString utf16 =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // Without an iterator this counts code points, so "e" plus U+0301 gives 2 instead of 1.
    return static_cast<std::size_t>(utf16.countChar32());
  }
  breaks->setText(utf16);
  std::size_t count = 0;
  // The iterator starts at offset 0 and each next() moves to the end of one cluster, so the
  // boundaries passed equal the characters.
  for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
    ++count;
  }
  return count;
}

}  // namespace vumo::unicode
