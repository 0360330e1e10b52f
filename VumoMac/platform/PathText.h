#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <filesystem>

// The one way a path crosses between the core (std::filesystem) and Qt: as
// the bytes the file system holds, decoded as Qt decodes file names, so that
// a name that is not valid UTF-8 still names the same file both ways.
namespace vumo::PathText {

inline QString toQString(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

inline std::filesystem::path toPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace vumo::PathText
