/*
 * Reads and writes the calling thread's capabilities through raw system calls. The constructor
 * saves the effective set and the destructor restores it, so both must run on the same thread.
 */
#include "FileAccess.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vumo::test {

namespace {

constexpr unsigned overrideBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 splits each set into two 32-bit words, hence the array of two; pid 0 means the calling
// thread.
bool getCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool setCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ObeyFilePermissions::ObeyFilePermissions() {
  __user_cap_data_struct data[2] = {};
  if (!getCaps(data)) {
    active_ = ::geteuid() != 0;
    return;
  }
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  // Nothing to drop: active_ stays true and the destructor does nothing.
  if ((data[0].effective & overrideBits) == 0) {
    return;
  }
  data[0].effective &= ~overrideBits;
  changed_ = setCaps(data);
  active_ = changed_;
}

ObeyFilePermissions::~ObeyFilePermissions() {
  if (!changed_) {
    return;
  }
  // Read afresh, so that only the effective words are replaced.
  __user_cap_data_struct data[2] = {};
  if (getCaps(data)) {
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    setCaps(data);
  }
}

}  // namespace vumo::test
