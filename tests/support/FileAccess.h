#pragma once

namespace vumo::test {

// While alive, the current thread obeys file permissions even as root: it
// drops the capabilities that override them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) from its effective set, and takes them back after.
// Without root it changes nothing.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions();
  ~ObeyFilePermissions();
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

  // Whether permissions now apply (false only if the capabilities could not be dropped).
  bool active() const { return active_; }

 private:
  bool changed_ = false;
  bool active_ = true;
  unsigned effective_[2] = {0, 0};
};

}  // namespace vumo::test
