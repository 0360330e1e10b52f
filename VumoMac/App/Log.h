#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>

#include "vumo/Common.h"

// The app's one diagnostic output: an append-only UTF-8 text file, one
// time-stamped line per event ("2024-05-01T21:07:33Z message\n").
namespace vumo::Log {

// Appends a line stamped with the given time to the file (the factory says
// where: PlatformServices::logFile). Never fails visibly.
void write(const std::filesystem::path& file, const QString& message, Timestamp at);

// A file-size limit would otherwise kill the agent at its next write (log,
// settings); with the signal ignored such a write fails with EFBIG and is
// skipped like any other failure. Called at start and before every log write.
void ignoreFileSizeSignal();

// The bytes of one line: the UTC time stamp to whole seconds, a space, the message, a line feed.
QByteArray line(const QString& message, Timestamp at);

}  // namespace vumo::Log
