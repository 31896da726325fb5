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

// While it lives, the calling thread may act on a file as its owner only
// where it owns it (no CAP_FOWNER): root then meets a sticky folder's rule as
// any user does. Other threads keep their rights.
class WithoutOwnerOverride {
 public:
  WithoutOwnerOverride();
  ~WithoutOwnerOverride();
  WithoutOwnerOverride(const WithoutOwnerOverride&) = delete;
  WithoutOwnerOverride& operator=(const WithoutOwnerOverride&) = delete;

 private:
  unsigned saved_ = 0;
  bool dropped_ = false;
};

}  // namespace zelvo::test
