/*
 * Turns each refusal kind into an integer error code and back, so a kind can pass through calls
 * that carry only a library error code. The two switches mirror each other over the five tagged
 * codes, so a new kind needs a constant and a case in both; missing from either, it comes back as
 * damage.
 */
#include "ffcodecext/mp4/refusal.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tav::mp4 {

namespace {

// Tags the library does not use: its own all start otherwise.
constexpr int kTooLongCode = FFERRTAG('Z', 'L', 'N', 'G');
constexpr int kEncryptedCode = FFERRTAG('Z', 'E', 'N', 'C');
constexpr int kUnreadVideoCode = FFERRTAG('Z', 'C', 'D', 'C');
constexpr int kNoPictureCode = FFERRTAG('Z', 'N', 'P', 'C');
constexpr int kNoVideoCode = FFERRTAG('Z', 'N', 'V', 'D');

}  // namespace

int RefusalCode(Refusal why) {
  switch (why) {
    case Refusal::kTooLong: return kTooLongCode;
    case Refusal::kEncrypted: return kEncryptedCode;
    case Refusal::kUnreadVideo: return kUnreadVideoCode;
    case Refusal::kNoPicture: return kNoPictureCode;
    case Refusal::kNoVideo: return kNoVideoCode;
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumerators.
    case Refusal::kDamaged: break;
  }
  return AVERROR_INVALIDDATA;
}

Refusal RefusalOf(int code) {
  switch (code) {
    case kTooLongCode: return Refusal::kTooLong;
    case kEncryptedCode: return Refusal::kEncrypted;
    case kUnreadVideoCode: return Refusal::kUnreadVideo;
    case kNoPictureCode: return Refusal::kNoPicture;
    case kNoVideoCode: return Refusal::kNoVideo;
    default: return Refusal::kDamaged;
  }
}

}  // namespace tav::mp4
