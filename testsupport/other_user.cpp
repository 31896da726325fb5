/*
 * Hands files to another owner with lchown, which acts on a symbolic link itself, and lowers the
 * calling thread's effective capabilities for the life of a guard object. The constructor saves
 * the effective set before clearing the mask's bits, and the destructor restores it only if the
 * drop succeeded. The derived guards only choose the mask.
 */
#include "testsupport/other_user.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelvo::test {
namespace {

constexpr uid_t kNobody = 65534;

// The calling thread's capability sets (the first 32 capabilities).
bool Capabilities(__user_cap_data_struct* data, bool set) {
  // Pid 0 means the calling thread; version 3 of the interface fills two data structs, so callers
  // pass an array of two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

bool GiveToAnotherUser(const std::string& path) { return lchown(path.c_str(), kNobody, kNobody) == 0; }

void TakeBack(const std::string& path) {
  if (lchown(path.c_str(), geteuid(), getegid()) != 0) return;
}

WithoutCapabilities::WithoutCapabilities(unsigned mask) {
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(data, false)) return;
  saved_ = data[0].effective;
  data[0].effective &= ~mask;
  dropped_ = Capabilities(data, true);
}

WithoutCapabilities::~WithoutCapabilities() {
  __user_cap_data_struct data[2] = {};
  // The sets are read afresh so that only the first effective word is changed back.
  if (!dropped_ || !Capabilities(data, false)) return;
  data[0].effective = saved_;
  Capabilities(data, true);
}

WithoutOwnerOverride::WithoutOwnerOverride() : WithoutCapabilities(1u << CAP_FOWNER) {}

WithoutAccessOverride::WithoutAccessOverride()
    : WithoutCapabilities((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH)) {}

}  // namespace zelvo::test
