#pragma once
// A file system that numbers its files as it loads them and forgets every
// entry that nothing holds open between two looks, as exFAT through FUSE does
// once the kernel drops its cached entries (under memory pressure, in a long
// export): each look at a name gives the file a new number, except while a
// descriptor of it is open, since the kernel keeps the entry of an open file
// and FUSE numbers an entry only when it loads it. The files themselves are
// the real ones; only their numbers are this file system's.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "utilities/file_identity.h"

namespace zelvo::test {

class RenumberingLookup : public util::FileLookup {
 public:
  // In place of the system's while it lives.
  struct Installed {
    Installed() { util::FileLookup::set(std::make_shared<RenumberingLookup>()); }
    ~Installed() { util::FileLookup::set(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
  };

  std::optional<util::FileIdentity> atName(const QString& path) override {
    return renumbered(util::FileLookup::atName(path));
  }
  int open(const QString& path) override {
    const int descriptor = util::FileLookup::open(path);
    if (descriptor < 0) return descriptor;
    const std::optional<util::FileIdentity> real = util::FileLookup::ofDescriptor(descriptor);
    std::lock_guard<std::mutex> lock(mutex_);
    if (real) {
      Pin& pin = pinned_[Key(*real)];
      if (pin.holders++ == 0) pin.number = ++lastNumber_;
      held_[descriptor] = Key(*real);
    }
    return descriptor;
  }
  std::optional<util::FileIdentity> ofDescriptor(int descriptor) override {
    return renumbered(util::FileLookup::ofDescriptor(descriptor));
  }
  void close(int descriptor) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto held = held_.find(descriptor);
      if (held != held_.end()) {
        const auto pin = pinned_.find(held->second);
        if (pin != pinned_.end() && --pin->second.holders == 0) pinned_.erase(pin);
        held_.erase(held);
      }
    }
    util::FileLookup::close(descriptor);
  }

 private:
  using FileKey = std::pair<uint64_t, uint64_t>;
  struct Pin {
    uint64_t number = 0;
    int holders = 0;
  };
  static FileKey Key(const util::FileIdentity& identity) { return {identity.device, identity.inode}; }

  std::optional<util::FileIdentity> renumbered(std::optional<util::FileIdentity> identity) {
    if (!identity) return identity;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto pin = pinned_.find(Key(*identity));
    identity->inode = pin != pinned_.end() ? pin->second.number : ++lastNumber_;
    return identity;
  }

  std::mutex mutex_;
  std::map<FileKey, Pin> pinned_;
  std::map<int, FileKey> held_;
  uint64_t lastNumber_ = 1000000000;
};

}  // namespace zelvo::test
