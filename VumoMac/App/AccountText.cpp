#include "AccountText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace vumo::AccountText {

namespace {

// Characters that draw nothing of their own but steer how the rest is laid
// out or read: controls, format characters, line and paragraph separators.
bool steers(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// Those that stood between words: removing them outright would join the words.
bool breaksWords(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

std::optional<QString> fromService(const std::optional<std::string>& text, qsizetype length) {
  if (!text) return std::nullopt;
  const auto kept = inert(QString::fromStdString(*text));
  if (!kept) return std::nullopt;
  return cut(*kept, length);
}

}  // namespace

std::optional<QString> inert(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool blank = false;
  for (const uint code : text.toUcs4()) {
    const char32_t c = code;
    if (breaksWords(c) || (QChar::isSpace(c) && !steers(c))) {
      blank = true;
      continue;
    }
    if (steers(c)) continue;
    if (blank && !out.isEmpty()) out += QLatin1Char(' ');
    blank = false;
    out += QString::fromUcs4(&c, 1);
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

QString cut(const QString& text, qsizetype length) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  qsizetype end = 0;
  while (count < length) {
    const qsizetype next = graphemes.toNextBoundary();
    if (next < 0) return text;
    end = next;
    ++count;
  }
  if (end >= text.size()) return text;
  return text.left(end).trimmed() + QChar(0x2026);
}

std::optional<QString> name(const std::optional<std::string>& text) { return fromService(text, nameLength); }

std::optional<QString> email(const std::optional<std::string>& text) {
  return fromService(text, emailLength);
}

}  // namespace vumo::AccountText
