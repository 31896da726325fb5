/*
 * Reads random bytes from the system and builds UUID texts from them: GenerateUUID takes two
 * 64-bit values from RandUint64, which fills each through RandBytes. RandBytes reports a failed
 * read to its caller, while RandUint64 treats it as fatal, so no UUID is built from a failed read.
 */
#include "knifebase/uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "llog/llog.h"

namespace knife {
namespace {

constexpr const char* kSource = "Uuid";

std::string ErrorText(int error) {
  char buffer[256];
  // GNU strerror_r: thread-safe, may return a static text instead of buffer.
  return std::string(strerror_r(error, buffer, sizeof(buffer)));
}

}  // namespace

bool RandBytes(void* output, size_t count) {
  if (output == nullptr) {
    tav::Log.e(nullptr, "CHECK_NE(%s, %s) failed<%s, %s>(%s:%d:%s)", "output", "nullptr",
               tav::ToString(output).c_str(), tav::ToString(nullptr).c_str(), kSource, __LINE__,
               "RandBytes");
    tav::CheckAbort();
  }
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved before logging, as the calls made there may change errno.
    const int error = errno;
    LLOG_AT(kSource, "RandBytes", tav::kLogE)
        << "failed open " << "/dev/urandom: " << ErrorText(error);
    return false;
  }
  ssize_t got;
  // A signal that arrives before any byte was read is not a failure, so the read is made again.
  do {
    got = read(fd, output, count);
  } while (got < 0 && errno == EINTR);
  const int error = errno;
  // The sign is tested before the cast, which would turn -1 into a huge count. A short read is not
  // continued: it counts as a failure.
  if (got >= 0 && static_cast<size_t>(got) == count) {
    close(fd);
    return true;
  }
  LLOG_AT(kSource, "RandBytes", tav::kLogE)
      << "failed read data from /dev/urandom, expect: " << count << ", got: " << got
      << ", error: " << ErrorText(error);
  close(fd);
  return false;
}

uint64_t RandUint64() {
  uint64_t value = 0;
  const bool success = RandBytes(&value, sizeof(value));
  LLOG_CHECK_AT(success, kSource, "RandUint64") << "RandBytes failed";
  return value;
}

std::string GenerateUUID() {
  const uint64_t a = RandUint64();
  const uint64_t b = RandUint64();
  // The masks clear the fixed bits and the additions set them: the third group runs from 4000 to
  // 4fff (the version) and the fourth from 8000 to bfff (the variant), since 0x3fff + 0x8000 =
  // 0xbfff. The other 122 bits stay random.
  return tav::StringPrintf("%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                           static_cast<unsigned>((a >> 16) & 0xffff),
                           static_cast<unsigned>((a & 0x0fff) + 0x4000),
                           static_cast<unsigned>(((b >> 48) & 0x3fff) + 0x8000),
                           static_cast<unsigned long long>(b & 0x0000ffffffffffffULL));
}

}  // namespace knife
