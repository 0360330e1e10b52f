/*
 * Builds candidate paths for a helper program and settles on the first that is executable.
 */
#include "HelperPrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vumo {

QString helperProgram(const QString& agentFolder, const QString& name) {
  const QDir folder(agentFolder);
  for (const QString& candidate :
       {folder.filePath(name),
        QDir::cleanPath(folder.filePath(QStringLiteral(VUMO_LIBEXEC_FROM_BIN "/") + name))}) {
    if (QFileInfo(candidate).isExecutable()) return candidate;
  }
  // Returned without a check, so the caller gets a path even when nothing exists there.
  return QStringLiteral(VUMO_LIBEXEC_DIR "/") + name;
}

QString helperProgram(const QString& name) {
  return helperProgram(QCoreApplication::applicationDirPath(), name);
}

}  // namespace vumo
