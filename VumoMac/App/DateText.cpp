#include "DateText.h"

#include <QVector>

#include "Clock.h"

namespace vumo::DateText {

namespace {

// One piece of a Qt date format: a run of one pattern letter, a quoted
// literal, or a run of other literal characters.
struct Token {
  enum Kind { field, quoted, literal } kind;
  QString text;
};

QVector<Token> tokenize(const QString& format) {
  QVector<Token> tokens;
  int i = 0;
  while (i < format.size()) {
    const QChar c = format.at(i);
    int j = i + 1;
    if (c == QLatin1Char('\'')) {
      // A quoted literal runs to the next lone quote; '' inside is a quote.
      while (j < format.size()) {
        if (format.at(j) == QLatin1Char('\'')) {
          if (j + 1 < format.size() && format.at(j + 1) == QLatin1Char('\'')) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      tokens.append({Token::quoted, format.mid(i, j - i)});
    } else if (c.isLetter()) {
      while (j < format.size() && format.at(j) == c) ++j;
      tokens.append({Token::field, format.mid(i, j - i)});
    } else {
      while (j < format.size() && !format.at(j).isLetter() && format.at(j) != QLatin1Char('\'')) ++j;
      tokens.append({Token::literal, format.mid(i, j - i)});
    }
    i = j;
  }
  return tokens;
}

bool isWeekday(const Token& token) {
  return token.kind == Token::field && token.text.startsWith(QLatin1String("ddd"));
}

}  // namespace

QString mediumFormat(const QLocale& locale) {
  QVector<Token> tokens = tokenize(locale.dateFormat(QLocale::LongFormat));
  for (int i = 0; i < tokens.size();) {
    if (!isWeekday(tokens[i])) {
      ++i;
      continue;
    }
    // The weekday goes with the separator that joined it to the rest
    // ("dddd, d 'de' MMMM" or "d MMMM yyyy, dddd").
    tokens.remove(i);
    if (i < tokens.size() && tokens[i].kind == Token::literal) {
      tokens.remove(i);
    } else if (i > 0 && tokens[i - 1].kind == Token::literal) {
      tokens.remove(i - 1);
      --i;
    }
  }
  QString date;
  for (const Token& token : tokens) {
    if (token.kind == Token::field && token.text == QLatin1String("MMMM")) {
      date += QLatin1String("MMM");
    } else {
      date += token.text;
    }
  }
  return date.trimmed() + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
}

QString medium(const QDateTime& when, const QLocale& locale) {
  return locale.toString(when, mediumFormat(locale));
}

QLocale interfaceLocale(const QLocale& system) {
  return system.language() == QLocale::C ? QLocale(QLocale::Portuguese, QLocale::Brazil) : system;
}

QDateTime fromTimestamp(Timestamp timestamp) { return Clock::dateTime(timestamp).toLocalTime(); }

}  // namespace vumo::DateText
