#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "vumo/Common.h"

// Dates as the panel shows them: an abbreviated-month date with hours and
// minutes, in the user's locale.
namespace vumo::DateText {

// The locale's long date format without the weekday and with the month name
// abbreviated, then its short time format. Qt has no medium date format.
QString mediumFormat(const QLocale& locale);
QString medium(const QDateTime& when, const QLocale& locale = QLocale());
// The locale dates are written in: the system's, except that a session with
// no language chosen (the C locale) gets Brazilian Portuguese, the language
// of every other text, instead of English month names.
QLocale interfaceLocale(const QLocale& system = QLocale::system());
// A stream timestamp in the user's time zone.
QDateTime fromTimestamp(Timestamp timestamp);

}  // namespace vumo::DateText
