#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The core's text rule: identifiers are valid UTF-8 in NFC, compared as bytes
// (which is code-point order).
namespace vumo::unicode {

// `bytes` as valid UTF-8 (one U+FFFD per maximal invalid subpart), in NFC.
std::string canonicalUTF8(std::string bytes);

// Whether the first scalar of `text` has a numeric type (digits of any script,
// fractions, numerals). Empty or invalid UTF-8 text has none.
bool startsWithNumeric(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

}  // namespace vumo::unicode
