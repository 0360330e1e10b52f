#pragma once

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vumo/Common.h"

namespace vumo::posix {

// Owns an open file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The names in a folder, without "." and "..", in the order the file system
// gives them; the system's error when the folder cannot be listed.
Expected<std::vector<std::string>, std::error_code> listNames(const std::filesystem::path& folder);

// Every byte, retried on EINTR; false at an error or, reading, the end of the file first.
bool writeAll(int fd, const char* data, std::size_t size);
bool readAll(int fd, char* data, std::size_t size);

}  // namespace vumo::posix
