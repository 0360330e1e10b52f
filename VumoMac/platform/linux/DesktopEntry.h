#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Just enough of the Desktop Entry format for the files the agent writes and reads back.
namespace vumo::DesktopEntry {

// A string value, such as TryExec's, escaped for the file.
QString stringValue(QString text);

// One argument of an Exec key, quoted when it needs to be and escaped for the file.
QString execArgument(const QString& argument);

// The value of `key` in the [Desktop Entry] group of `text`, with the string escapes undone.
std::optional<QString> value(const QString& text, const QString& key);

// A boolean key: only "true" and "false" are booleans; anything else is no value.
std::optional<bool> boolean(const QString& text, const QString& key);

}  // namespace vumo::DesktopEntry
