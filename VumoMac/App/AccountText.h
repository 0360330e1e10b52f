#pragma once

#include <QString>
#include <optional>
#include <string>

// What the service says about an account (its name and e-mail) comes from
// whoever made the account: a stranger's account can carry line breaks that
// push its real address out of sight, or bidirectional controls that make it
// read backwards. The model keeps only inert text, so every view shows the
// same harmless value.
namespace vumo::AccountText {

// A name longer than this many characters (as a reader counts them) ends in "…".
inline constexpr qsizetype nameLength = 64;
// The longest address mail can carry; anything longer is not one, and ends in "…".
inline constexpr qsizetype emailLength = 254;

// Controls, line and paragraph separators and format characters (the
// bidirectional controls and the zero-width ones) removed; a line break or a
// tab between words becomes a space, and runs of blanks one. Absent when
// nothing is left.
std::optional<QString> inert(const QString& text);
// The first `length` characters of `text`, never splitting one, and "…" when
// something was left out.
QString cut(const QString& text, qsizetype length);

std::optional<QString> name(const std::optional<std::string>& text);
std::optional<QString> email(const std::optional<std::string>& text);

}  // namespace vumo::AccountText
