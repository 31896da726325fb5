// Why the editor refuses a media file, in the terms the user is told. Each
// kind has an error code of its own in the codec library's range, so that it
// travels wherever an open's code does (a demuxer's return, tav::Error's
// code, the preview's prepare report) and is read back at the window without
// parsing any text. Damage keeps the library's AVERROR_INVALIDDATA.
#pragma once

namespace tav::mp4 {

enum class Refusal {
  kDamaged,
  kTooLong,      // its index is past what the editor keeps for a file
  kEncrypted,    // the editor has no keys
  kUnreadVideo,  // its only video is of a codec the editor does not read
  kNoPicture,    // its video ends before its first picture (cut short, or an init segment)
  kNoVideo,      // it is whole but has no video track (sound or subtitles alone)
};

int RefusalCode(Refusal why);
// The kind of an error code: kDamaged for every code not made by RefusalCode.
Refusal RefusalOf(int code);

}  // namespace tav::mp4
