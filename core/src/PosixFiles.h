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

}  // namespace vumo::posix
