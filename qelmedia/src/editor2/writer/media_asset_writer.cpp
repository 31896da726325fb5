/*
 * Encodes frames and muxes the resulting packets into one output file. The caller adds inputs and
 * calls StartWriting, which lets each input set up its stream before the muxer opens; AppendSample
 * on a frame input then carries each frame through its encoder into the muxer, and FinishWriting
 * drains the inputs before it closes the file. The writer and its inputs share one Muxer.
 * Container settings are applied when the writer is constructed, stream settings during Init.
 */
#include "editor2/writer/media_asset_writer.h"

#include "av_toolbox/stream_util.h"
#include "llog/llog.h"

namespace tav {

namespace {
const std::shared_ptr<Error> kSuccess;
constexpr int32_t kDefaultFramesPerFragment = 90;
}  // namespace

// ---------------------------------------------------------------- writer

MediaAssetWriter::MediaAssetWriter(const std::string& path, const std::string& formatName,
                                   const std::map<InputSettingKey, tav::any>& s)
    : settings(s) {
  formatContext_ = NewOutputAVFormatContext(formatName, path);
  muxer = std::make_shared<Muxer>(formatContext_);
  // Comes after both the format context and the muxer exist, because the settings write into the
  // one and flag the other.
  for (const auto& entry : settings) ParseSetting(entry.first, entry.second);
}

MediaAssetWriter::~MediaAssetWriter() {
  // The flag starts out true and only a successful StartWriting clears it, so a writer that was
  // never started passes.
  LLOG_CHECK(writingFinished_) << "You must FinishWriting if you have started writing.";
  muxer.reset();
  formatContext_.reset();
  inputs.clear();
  settings.clear();
}

void MediaAssetWriter::ParseSetting(InputSettingKey key, const tav::any& value) {
  switch (key) {
    case InputSettingKey::kFragmentedMP4: {
      const bool fragmented = tav::any_cast<bool>(value);
      const char* name = formatContext_->oformat ? formatContext_->oformat->name : "unknown";
      // The match is on the exact muxer name, so any other container ignores the request and stays
      // unfragmented.
      if (!fragmented || std::string(name) != "mp4") break;
      // The MP4 muxer of this library version already allows flushing and
      // global headers and its descriptor is read-only: fragments are asked
      // for through its options alone.
      av_opt_set(formatContext_->priv_data, "movflags", "+frag_custom+empty_moov", 0);
      muxer->set_fragmented(true);
      LLOGI << "output fragmented mp4: " << "yes";
      break;
    }
    case InputSettingKey::kMetadata: {
      const auto entries = tav::any_cast<std::map<std::string, std::string>>(value);
      for (const auto& entry : entries) {
        LLOGI << "set metadata: " << entry.first << "=" << entry.second;
        av_dict_set(&formatContext_->metadata, entry.first.c_str(), entry.second.c_str(), 0);
      }
      // The MP4 muxer keeps only its fixed tag list ("make" and "model" are not
      // on it) unless told to write every entry.
      const char* name = formatContext_->oformat ? formatContext_->oformat->name : "unknown";
      if (!entries.empty() && std::string(name) == "mp4") {
        // The leading "+" adds this flag to those already set, so the fragment flags survive
        // whichever setting is parsed first.
        av_opt_set(formatContext_->priv_data, "movflags", "+use_metadata_tags", 0);
      }
      break;
    }
    default:
      LLOGW << "invalid key: " << key;
      break;
  }
}

void MediaAssetWriter::AddInput(const std::shared_ptr<AbstractMediaAssetWriterInput>& input) {
  inputs.push_back(input);
}

std::shared_ptr<Error> MediaAssetWriter::StartWriting() {
  // Every input has to add its stream before the muxer opens. The first failure ends the start and
  // leaves writingFinished_ true, so the destructor does not demand a finish.
  for (const auto& input : inputs) {
    auto error = input->Init(muxer);
    if (error) return error;
  }
  int ret = muxer->Open(nullptr);
  if (ret != 0) return NewAVError(ret, "");
  writingFinished_ = false;
  return kSuccess;
}

std::shared_ptr<Error> MediaAssetWriter::FinishWriting() {
  std::shared_ptr<Error> result;
  // A failed input does not stop the loop: the others still get their buffered packets written,
  // and the muxer is closed in any case. Flushing has to come first because it still writes
  // packets.
  for (const auto& input : inputs) {
    auto error = input->Flush();
    if (error) result = error;
  }
  int ret = muxer->Close();
  if (ret != 0) result = NewAVError(ret, "");
  // ParseSetting dereferences this pointer for both keys it handles, so it must not be called from
  // here on.
  formatContext_.reset();
  writingFinished_ = true;
  return result;
}

// ---------------------------------------------------------------- frame input

MediaAssetWriterFrameInput::MediaAssetWriterFrameInput(const std::map<InputSettingKey, tav::any>& settings)
    : inputSettings_(settings) {
  auto itr = inputSettings_.find(InputSettingKey::kTimebase);
  LLOG_CHECK(itr!= inputSettings_.end()) << "MediaAssetWriterFrameInput: timebase must be set in setting.";
  timebase = tav::any_cast<AVRational>(itr->second);
  encoder = std::make_shared<FFmpegEncoder>();
}

MediaAssetWriterFrameInput::~MediaAssetWriterFrameInput() = default;

std::shared_ptr<Error> MediaAssetWriterFrameInput::Init(const std::shared_ptr<Muxer>& m) {
  muxer = m;
  // Opening comes before the parameters are copied to the stream, since an encoder settles some of
  // them, such as its extradata, only when opened.
  auto error = encoder->Open(inputSettings_);
  if (error) return error;
  stream = muxer->AddStream();
  avcodec_parameters_from_context(stream->codecpar, encoder->GetCodecContext().get());
  streamIndex = stream->index;
  LLOGV << "timebase: " << timebase.num << "/" << timebase.den;
  // Needs the stream to exist, as the timebase and frame rate are stored in it, and must precede
  // the checks below, which read the projection, stereo and fragment fields it fills.
  for (const auto& entry : inputSettings_) ParseSetting(entry.first, entry.second);

  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // One of the two settings alone writes no panorama metadata.
    if (!sphericalProjection.empty() && !stereoType.empty()) {
      muxer->set_panorama_video_metadata(stream, sphericalProjection, stereoType);
    }
    if (muxer->fragmented()) {
      if (framesPerFragment <= 0) {
        framesPerFragment = kDefaultFramesPerFragment;
        LLOGI << "use default fragment size: " << kDefaultFramesPerFragment << " video frames";
      }
    } else {
      // Zero turns off the cutting in AppendSample, so a requested fragment size has no effect on
      // an unfragmented file.
      framesPerFragment = 0;
    }
  } else {
    // Only video inputs cut fragments; a count set on another kind of stream is dropped.
    framesPerFragment = 0;
  }
  return kSuccess;
}

void MediaAssetWriterFrameInput::ParseSetting(InputSettingKey key, const tav::any& value) {
  switch (key) {
    case InputSettingKey::kOutStreamTimebase: {
      AVRational tb = tav::any_cast<AVRational>(value);
      stream->time_base = tb;
      LLOGV << "WriterInput set output timebase(in format info):" << tb.num << "/" << tb.den;
      break;
    }
    case InputSettingKey::kVideoFramerate: {
      AVRational rate = tav::any_cast<AVRational>(value);
      stream->avg_frame_rate = rate;
      LLOGV << "WriterInput set framerate:" << rate.num << "/" << rate.den;
      break;
    }
    case InputSettingKey::kSphericalProjection:
      sphericalProjection = tav::any_cast<std::string>(value);
      LLOGV << "WriteInput set spherical projection: " << sphericalProjection;
      break;
    case InputSettingKey::kStereoType:
      stereoType = tav::any_cast<std::string>(value);
      LLOGV << "WriteInput set stereo 3d: " << stereoType;
      break;
    case InputSettingKey::kFramesPerFragment:
      framesPerFragment = tav::any_cast<int>(value);
      LLOGV << "WriteInput set frames every fragment: " << framesPerFragment;
      break;
    // Init passes the whole settings map through here, so keys meant for elsewhere, such as
    // kTimebase, routinely end up in this branch.
    default:
      LLOGI << "MediaAssetWriterFrameInput ignore unsuported setting: " << key;
      break;
  }
}

std::shared_ptr<Error> MediaAssetWriterFrameInput::WritePackets(const std::vector<std::shared_ptr<AVPacket>>& packets) {
  for (const auto& packet : packets) {
    packet->stream_index = streamIndex;
    int ret = muxer->WritePacket(packet, timebase);
    // The packets after a failed one are not written.
    if (ret != 0) return NewAVError(ret, "");
  }
  return kSuccess;
}

std::shared_ptr<Error> MediaAssetWriterFrameInput::AppendSample(const std::shared_ptr<MediaSample>& sample) {
  LLOG_CHECK(sample != nullptr && sample->GetFrame() != nullptr);
  if (framesPerFragment > 0) {
    // Counts frames handed in, not packets written. With 90 frames a fragment, n is 90 at the 91st
    // frame, so the cut comes before that frame is encoded, then again before the 181st. Packets
    // the encoder is still holding at a cut go to a later fragment.
    const int64_t n = frameCount++;
    if (n > 0 && n % framesPerFragment == 0) {
      // The codec library answers a flush with 1 ("flushed, nothing more to flush").
      int ret = muxer->WriteNewFragmentMP4();
      if (ret < 0) return NewAVError(ret, "MediaAssetWriterInput write new fragment");
    }
  }
  std::vector<std::shared_ptr<AVPacket>> packets;
  auto error = encoder->EncodeFrame(sample->GetFrame(), packets);
  if (error) return error;
  // An encoder may buffer a frame and give no packet yet; the empty list then writes nothing and
  // counts as success.
  return WritePackets(packets);
}

std::shared_ptr<Error> MediaAssetWriterFrameInput::Flush() {
  std::vector<std::shared_ptr<AVPacket>> packets;
  auto drainError = encoder->SendEOF(packets);
  // What the drain gave before failing is still written, but the failure is
  // reported: the file lacks its last frames.
  auto writeError = WritePackets(packets);
  // When both steps fail, the drain error is the one returned.
  return drainError ? drainError : writeError;
}

}  // namespace tav
