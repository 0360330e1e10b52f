#include "Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "Clock.h"

namespace vumo::Log {

namespace {

void append(const std::filesystem::path& file, const QByteArray& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    return;
  }
  // One write() per line, so lines from several writers never interleave.
  ssize_t written = 0;
  do {
    written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  } while (written < 0 && errno == EINTR);
  // A short write (disk full, size limit) leaves part of a line; the next line
  // would run on from it, so the part is taken back.
  if (written > 0 && written < bytes.size()) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end >= written) {
      // If this fails too, the part stays; there is nothing left to try.
      [[maybe_unused]] const int truncated = ::ftruncate(fd, end - written);
    }
  }
  ::close(fd);
}

}  // namespace

void ignoreFileSizeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

QByteArray line(const QString& message, Timestamp at) {
  QString stamp = Clock::dateTime(at).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
  QByteArray bytes = stamp.toUtf8();
  bytes += ' ';
  bytes += message.toUtf8();
  bytes += '\n';
  return bytes;
}

void write(const std::filesystem::path& file, const QString& message, Timestamp at) {
  ignoreFileSizeSignal();
  // Linux has no log folder of its own for the app, so the app makes it.
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  append(file, line(message, at));
}

}  // namespace vumo::Log
