#include "PosixFiles.h"

#include <cerrno>
#include <string_view>

namespace vumo::posix {

Expected<std::vector<std::string>, std::error_code> listNames(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return make_unexpected(std::error_code(errno, std::system_category()));
  }
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(dir);
  if (error != 0) {
    return make_unexpected(std::error_code(error, std::system_category()));
  }
  return names;
}

namespace {

// read or write, until every byte has gone through.
template <class Byte, class Call>
bool whole(Call call, int fd, Byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = call(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const char* data, std::size_t size) { return whole(::write, fd, data, size); }

bool readAll(int fd, char* data, std::size_t size) { return whole(::read, fd, data, size); }

}  // namespace vumo::posix
