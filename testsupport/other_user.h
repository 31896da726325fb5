#pragma once
// Files of another user, for tests of what a user may not do to them. Only
// root can give files away; elsewhere the tests that need it skip.
#include <string>

namespace zelvo::test {

// Gives the file or folder to the unprivileged user "nobody" (65534); false
// where this process may not.
bool GiveToAnotherUser(const std::string& path);
// Takes it back for this process's user.
void TakeBack(const std::string& path);

// While it lives, the calling thread goes without the capabilities `mask`
// (bits of the first 32) names; other threads keep their rights.
class WithoutCapabilities {
 public:
  explicit WithoutCapabilities(unsigned mask);
  ~WithoutCapabilities();
  WithoutCapabilities(const WithoutCapabilities&) = delete;
  WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

 private:
  unsigned saved_ = 0;
  bool dropped_ = false;
};

// The calling thread may act on a file as its owner only where it owns it
// (no CAP_FOWNER): root then meets a sticky folder's rule as any user does.
class WithoutOwnerOverride : public WithoutCapabilities {
 public:
  WithoutOwnerOverride();
};

// The calling thread reads, writes and looks into files and folders only as
// their modes allow (no CAP_DAC_OVERRIDE nor CAP_DAC_READ_SEARCH): root then
// meets a folder closed to it as any user does.
class WithoutAccessOverride : public WithoutCapabilities {
 public:
  WithoutAccessOverride();
};

}  // namespace zelvo::test
