/*
 * Writes and reads single values of desktop entry text. stringValue() applies the file's string
 * escapes and execArgument() puts Exec quoting beneath them. value() undoes the string escapes
 * alone, so Exec quotes and doubled percents stay in what it returns.
 */
#include "linux/DesktopEntry.h"

#include <QStringView>

namespace vumo::DesktopEntry {

namespace {

// Also reads \s as a space, which stringValue() does not write. An unknown escape loses its
// backslash, and a lone backslash at the very end is kept.
QString unescaped(QStringView raw) {
  QString result;
  result.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    QChar c = raw[i];
    if (c != u'\\' || i + 1 == raw.size()) {
      result += c;
      continue;
    }
    QChar next = raw[++i];
    switch (next.unicode()) {
      case 's':
        result += u' ';
        break;
      case 'n':
        result += u'\n';
        break;
      case 't':
        result += u'\t';
        break;
      case 'r':
        result += u'\r';
        break;
      default:
        result += next;
    }
  }
  return result;
}

}  // namespace

QString stringValue(QString text) {
  // Backslashes go first: done later, this would double the ones the other replacements add.
  text.replace(u'\\', QStringLiteral("\\\\"));
  text.replace(u'\n', QStringLiteral("\\n"));
  text.replace(u'\t', QStringLiteral("\\t"));
  text.replace(u'\r', QStringLiteral("\\r"));
  return text;
}

QString execArgument(const QString& argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needsQuotes = argument.isEmpty();
  for (QChar c : argument) {
    needsQuotes = needsQuotes || reserved.contains(c);
  }
  QString quoted;
  if (needsQuotes) {
    // With both layers, the argument a $b is quoted as "a \$b" and reaches the file as "a \\$b".
    quoted += u'"';
    for (QChar c : argument) {
      if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
        quoted += u'\\';
      }
      quoted += c;
    }
    quoted += u'"';
  } else {
    quoted = argument;
  }
  // A literal percent is doubled for the field codes, and the string escapes
  // of the file format apply on top of the Exec quoting.
  quoted.replace(u'%', QStringLiteral("%%"));
  return stringValue(quoted);
}

std::optional<QString> value(const QString& text, const QString& key) {
  bool inMainGroup = false;
  std::optional<QString> found;
  for (QStringView line : QStringView(text).split(u'\n')) {
    QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) {
      continue;
    }
    if (trimmed.startsWith(u'[')) {
      inMainGroup = trimmed == u"[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) {
      continue;
    }
    // The whole text before the first equals sign must match, so Name does not find Name[de], and
    // the value may hold further equals signs.
    qsizetype equals = trimmed.indexOf(u'=');
    if (equals < 0 || trimmed.first(equals).trimmed() != key) {
      continue;
    }
    // A repeated key is invalid; the first one counts.
    if (!found) {
      found = unescaped(trimmed.sliced(equals + 1).trimmed());
    }
  }
  return found;
}

std::optional<bool> boolean(const QString& text, const QString& key) {
  auto raw = value(text, key);
  if (raw == QLatin1String("true")) {
    return true;
  }
  if (raw == QLatin1String("false")) {
    return false;
  }
  return std::nullopt;
}

}  // namespace vumo::DesktopEntry
