/*
 * Runs a preview engine over clips described by plain arguments, records what it reports, and
 * offers a command-line tool built on both. Clip descriptions become render tracks; a session
 * hands them to the engine and points its notifier and video callback at a recorder. Each callback
 * appends a record under one mutex and wakes the waiters, which test their condition again over
 * the whole history. The tool parses all its arguments first, picks the sound backend before any
 * engine exists, prepares, runs the actions in command-line order, and derives its exit code from
 * the waits and the recorded failures.
 */
#include "tests/probe/preview_probe.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/render_track.h"
#include "editor2/utils/media_sample.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "testsupport/media_fixtures.h"

namespace previewprobe {

namespace {

// Adds one clip per argument in the given order; the same type goes to the track and to each of
// its clips, so a track never mixes audio and video.
std::shared_ptr<tav::RenderTrack> TrackOf(tav::AVType type, const std::vector<ClipArg>& clips) {
  auto track = std::make_shared<tav::RenderTrack>(type);
  for (const auto& arg : clips) {
    track->AddClip(std::make_shared<tav::FileClip>(arg.files, arg.srcStartMs, arg.srcEndMs, type,
                                                   std::vector<tav::TimeScale>{}, arg.endTransitionMs, 0.0, 1.0, 0,
                                                   0));
  }
  return track;
}

// A null sample gives -1 instead of being skipped, so the frame lists built from this stay index
// for index with the sample lists.
int FrameOf(const std::shared_ptr<tav::MediaSample>& sample) {
  return sample ? DecodedFrameNumber(sample->GetFrame().get()) : -1;
}

}  // namespace

std::shared_ptr<tav::RenderTrack> BuildVideoTrack(const std::vector<ClipArg>& clips) {
  return TrackOf(tav::AVType::VIDEO, clips);
}

std::shared_ptr<tav::RenderTrack> BuildAudioTrack(const std::vector<ClipArg>& clips) {
  return TrackOf(tav::AVType::AUDIO, clips);
}

tav::PreviewerOptions AppOptions() {
  return {{tav::PreviewerOptionKey::kEnableHwaccel, tav::any(true)}, {tav::PreviewerOptionKey::kThreads, tav::any(0)}};
}

// Reads the number burnt into the picture from the first plane, reached in one of two ways
// depending on where the pixels live. Returns -1 when there is no frame or no first plane to read.
int DecodedFrameNumber(const AVFrame* frame) {
  if (!frame) return -1;
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    // For VideoToolbox frames FFmpeg puts the CVPixelBufferRef in data[3]; data[0] is not a pixel
    // plane there.
    auto buffer = reinterpret_cast<tav::CVPixelBufferRef>(frame->data[3]);
    // The base address may be read by the CPU only while the buffer is locked, and the unlock must
    // pass the same flag. The number is kept in a local so that the unlock comes before the
    // return.
    tav::CVPixelBufferLockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly);
    const int number = zelvo::test::ReadBurntInFrameNumber(
        static_cast<const uint8_t*>(tav::CVPixelBufferGetBaseAddressOfPlane(buffer, 0)),
        static_cast<int>(tav::CVPixelBufferGetBytesPerRowOfPlane(buffer, 0)),
        static_cast<int>(tav::CVPixelBufferGetWidth(buffer)));
    tav::CVPixelBufferUnlockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly);
    return number;
  }
  if (!frame->data[0]) return -1;
  return zelvo::test::ReadBurntInFrameNumber(frame->data[0], frame->linesize[0], frame->width);
}

std::string Describe(const NotifyRecord& record) {
  std::ostringstream os;
  os << "notify " << record.type << " value=" << record.value << " extra=" << record.extra
     << " domain=" << record.domain << " desc=" << record.desc;
  return os.str();
}

// The two frame lists are printed only when filled, so their fields are absent when frame reading
// is off. Frames 12 and 13 print as " frames=12,13". Source times are recorded but not printed.
std::string Describe(const GroupRecord& record) {
  std::ostringstream os;
  os << "group media=" << record.mediaTimeMs << " serial=" << record.serialId << " clip=" << record.clipIndex
     << " files=" << record.fileCount << " transitions=" << record.transitionCount;
  if (!record.frames.empty()) {
    os << " frames=";
    for (size_t i = 0; i < record.frames.size(); ++i) os << (i ? "," : "") << record.frames[i];
  }
  if (!record.transitionFrames.empty()) {
    os << " transition_frames=";
    for (size_t i = 0; i < record.transitionFrames.size(); ++i) os << (i ? "," : "") << record.transitionFrames[i];
  }
  return os.str();
}

void Recorder::OnNotify(tav::PreviewerNotifyType type, int value, int extra, const std::string& domain,
                        const std::string& desc) {
  NotifyRecord record{type, value, extra, domain, desc};
  std::lock_guard<std::mutex> lock(mutex_);
  // Printing under the lock keeps the printed order equal to the stored order. The print callback
  // must therefore not call the recorder's locking methods, since the mutex is not recursive. The
  // text is made before the record is moved away.
  if (print_) print_(Describe(record));
  notifications_.push_back(std::move(record));
  cond_.notify_all();
}

// The record is filled before the lock is taken, so slow pixel reading does not hold up waiters or
// notifications. Time, serial and clip index come from the first sample; an empty group leaves
// them at the record's defaults.
void Recorder::OnGroup(const std::shared_ptr<tav::VideoSampleGroup>& group) {
  GroupRecord record;
  record.fileCount = static_cast<int>(group->samples.size());
  record.transitionCount = static_cast<int>(group->cutsceneSamples.size());
  if (!group->samples.empty() && group->samples.front()) {
    const tav::MediaSampleMeta& meta = *group->samples.front()->GetMeta();
    record.mediaTimeMs = meta.mediaTimeMs;
    record.serialId = meta.serialId;
    record.clipIndex = meta.clipIndex;
  }
  for (const auto& sample : group->samples) record.srcTimesMs.push_back(sample->GetMeta()->srcTimeMs);
  for (const auto& sample : group->cutsceneSamples) {
    record.transitionSrcTimesMs.push_back(sample->GetMeta()->srcTimeMs);
    record.transitionClips.push_back(sample->GetMeta()->clipIndex);
  }
  if (readFrames_) {
    for (const auto& sample : group->samples) record.frames.push_back(FrameOf(sample));
    for (const auto& sample : group->cutsceneSamples) record.transitionFrames.push_back(FrameOf(sample));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (print_) print_(Describe(record));
  groups_.push_back(std::move(record));
  cond_.notify_all();
}

// Returns a copy made under the lock, so the caller can walk it while callbacks keep adding
// records.
std::vector<NotifyRecord> Recorder::Notifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

std::vector<GroupRecord> Recorder::Groups() {
  std::lock_guard<std::mutex> lock(mutex_);
  return groups_;
}

size_t Recorder::GroupCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return groups_.size();
}

// Counts over the whole history, which lets a caller take a baseline before it triggers something.
size_t Recorder::CountOf(tav::PreviewerNotifyType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& record : notifications_) n += record.type == type;
  return n;
}

// The condition is tested before the first sleep and again after each wake-up, so records that
// arrived earlier count too. It runs with the mutex held and must use the vectors it is given, not
// the locking methods. On timeout the result is the condition's last value.
bool Recorder::WaitFor(
    const std::function<bool(const std::vector<NotifyRecord>&, const std::vector<GroupRecord>&)>& done,
    int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return done(notifications_, groups_); });
}

// The count is a total since the recorder was made, not a number of new arrivals. With 2 answers
// already recorded and 3 more expected, pass 5.
bool Recorder::WaitNotify(tav::PreviewerNotifyType type, size_t count, int timeoutMs) {
  return WaitFor(
      [type, count](const std::vector<NotifyRecord>& records, const std::vector<GroupRecord>&) {
        size_t n = 0;
        for (const auto& record : records) n += record.type == type;
        return n >= count;
      },
      timeoutMs);
}

bool Recorder::WaitGroups(size_t count, int timeoutMs) {
  return WaitFor([count](const std::vector<NotifyRecord>&, const std::vector<GroupRecord>& groups) {
    return groups.size() >= count;
  }, timeoutMs);
}

Session::Session(const std::vector<std::shared_ptr<tav::RenderTrack>>& tracks, SessionOptions options)
    : recorder_(std::make_shared<Recorder>(options.readFrames, options.print)),
      engine_(std::make_shared<tav::Previewer2>()) {
  // The callbacks capture the shared pointer rather than the session, so the recorder lives as
  // long as the engine holds either callback.
  std::shared_ptr<Recorder> recorder = recorder_;
  engine_->SetNotifier([recorder](tav::Previewer2*, tav::PreviewerNotifyType type, int value, int extra,
                                  const std::string& domain, const std::string& desc, const tav::any&) {
    recorder->OnNotify(type, value, extra, domain, desc);
  });
  engine_->SetSource(tracks);
  auto hook = options.renderHook;
  engine_->SetVideoRender([recorder, hook](const std::shared_ptr<tav::VideoSampleGroup>& group) {
    // The hook runs before the group is recorded, so once a waiter sees the group, the hook has
    // already returned for it.
    if (hook) hook(group);
    recorder->OnGroup(group);
  });
  engine_->SetOptions(options.options);
  engine_->SetVolume(options.volume);
  engine_->SetPlayRate(options.rate);
  if (options.time) engine_->SetTimeSourceForTesting(options.time);
}

Session::~Session() { Release(); }

// The destructor calls this as well, so after an explicit call the engine receives a second
// Release and has to accept it.
void Session::Release() { engine_->Release(); }

// ---- The tool

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: preview_probe [options]\n"
               "  --video FILE[,FILE2]:START:END[:TRANSITION]  a clip of the video track (ms; repeat for more)\n"
               "  --audio FILE:START:END    a clip of the audio track\n"
               "  --start MS                prepare at MS (default 0)\n"
               "  --paused                  stay paused after prepare\n"
               "  --seek MS                 seek and wait for its answer\n"
               "  --burst MS,MS,...         seeks issued back to back; waits for every answer\n"
               "  --pause | --play          pause or play\n"
               "  --wait MS                 let the engine run for MS of wall time\n"
               "  --rate R | --volume V     play rate or volume\n"
               "  --wave FILE               sound to a wave file through OpenAL Soft (default: null backend)\n"
               "  --timeout S               seconds to wait for each answer (default 120)\n");
}

// Takes up to three numbers off the right end; what remains is the file list. "a:b.mp4:0:5000:300"
// gives 300, 5000 and 0 in turn and leaves "a:b.mp4". The clip must come in empty, because file
// names are appended to it.
bool ParseClip(const std::string& text, bool video, ClipArg* clip) {
  std::vector<std::string> parts;
  std::string rest = text;
  // Numbers from the right, so that the file names keep any colon.
  for (int i = 0; i < 3; ++i) {
    const size_t at = rest.rfind(':');
    if (at == std::string::npos) break;
    // Inserting at the front restores the written order: start, end, transition.
    parts.insert(parts.begin(), rest.substr(at + 1));
    rest = rest.substr(0, at);
    bool numeric = !parts.front().empty() && parts.front().find_first_not_of("0123456789") == std::string::npos;
    if (!numeric) {
      // The piece is not a number, so it belongs to a file name and is put back with its colon. In
      // "dir:a.mp4:0:5000" the third pass takes "a.mp4" and returns it here.
      rest += ":" + parts.front();
      parts.erase(parts.begin());
      break;
    }
  }
  // Start and end are required; a transition is accepted for video only.
  if (parts.size() < 2 || (!video && parts.size() > 2)) return false;
  std::stringstream files(rest);
  std::string file;
  // Commas separate files and empty pieces are dropped, so "a.mp4,,b.mp4" gives two files.
  while (std::getline(files, file, ',')) {
    if (!file.empty()) clip->files.push_back(file);
  }
  if (clip->files.empty()) return false;
  // The pieces hold digits only, but a value too large still throws; the caller's handler turns
  // that into a usage error.
  clip->srcStartMs = std::stoll(parts[0]);
  clip->srcEndMs = std::stoll(parts[1]);
  clip->endTransitionMs = parts.size() > 2 ? std::stoll(parts[2]) : 0;
  return true;
}

// A step to run after prepare. The value stays as text until the step runs, and is empty for pause
// and play.
struct Action {
  std::string name;
  std::string value;
};

// OpenAL Soft reads its backend once per process, so this runs before any
// engine exists.
bool ChooseSoundBackend(const std::string& wave) {
  if (wave.empty()) {
    setenv("ALSOFT_DRIVERS", "null", 1);
    return true;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string conf = std::string(tmp && *tmp ? tmp : "/tmp") + "/preview_probe_alsoft_XXXXXX";
  // mkstemp replaces the X characters in place, so afterwards the string holds the real path that
  // is exported below.
  const int fd = mkstemp(&conf[0]);
  if (fd < 0) return false;
  const std::string text =
      "[general]\nfrequency=48000\nchannels=stereo\nsample-type=int16\ndither=false\n[wave]\nfile=" + wave + "\n";
  // A short write counts as failure, and the descriptor is closed either way.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) return false;
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  setenv("ALSOFT_DRIVERS", "wave", 1);
  return true;
}

}  // namespace

// Returns 2 for bad usage, 1 for a setup error, a timeout or a reported failure, and 0 otherwise.
int ProbeMain(int argc, char** argv) {
  std::vector<ClipArg> videoClips;
  std::vector<ClipArg> audioClips;
  std::vector<Action> actions;
  std::string wave;
  int64_t startMs = 0;
  bool paused = false;
  int timeoutMs = 120000;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        // Moves the loop's own index, so the value is not parsed as an option on the next pass.
        return argv[++i];
      };
      if (arg == "--video" || arg == "--audio") {
        ClipArg clip;
        const std::string text = value();
        if (!ParseClip(text, arg == "--video", &clip)) throw std::invalid_argument("bad clip: " + text);
        (arg == "--video" ? videoClips : audioClips).push_back(clip);
      } else if (arg == "--start") {
        startMs = std::stoll(value());
      } else if (arg == "--paused") {
        paused = true;
      } else if (arg == "--wave") {
        wave = value();
      } else if (arg == "--timeout") {
        timeoutMs = std::stoi(value()) * 1000;
      } else if (arg == "--seek" || arg == "--burst" || arg == "--wait" || arg == "--rate" || arg == "--volume") {
        // Only these options and pause or play depend on their position; the others apply to the
        // whole run wherever they stand.
        actions.push_back({arg, value()});
      } else if (arg == "--pause" || arg == "--play") {
        actions.push_back({arg, ""});
      } else {
        throw std::invalid_argument("unknown option: " + arg);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Usage();
    return 2;
  }
  if (videoClips.empty()) {
    Usage();
    return 2;
  }
  if (!ChooseSoundBackend(wave)) {
    std::fprintf(stderr, "cannot write the OpenAL configuration\n");
    return 1;
  }

  std::vector<std::shared_ptr<tav::RenderTrack>> tracks{BuildVideoTrack(videoClips)};
  if (!audioClips.empty()) tracks.push_back(BuildAudioTrack(audioClips));
  SessionOptions options;
  options.print = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushing each line makes it appear at once even when the output is a pipe.
    std::fflush(stdout);
  };
  Session session(tracks, options);
  tav::Previewer2& engine = session.engine();
  Recorder& recorder = session.recorder();
  using Type = tav::PreviewerNotifyType;

  engine.PrepareAsync(startMs);
  if (!recorder.WaitNotify(Type::PREPARE, 1, timeoutMs)) {
    std::printf("timeout waiting for PREPARE\n");
    return 1;
  }
  // The wait succeeded, so the list has at least one entry.
  if (recorder.Notifications().front().value != 0) return 1;
  if (!paused) engine.Play();

  // Number of completions seen before the latest seek. The final wait asks for one more, so a
  // completion from before that seek cannot satisfy it. Without a seek it stays 0, and a
  // completion during an earlier step counts.
  size_t completeBaseline = 0;
  for (const auto& action : actions) {
    if (action.name == "--seek" || action.name == "--burst") {
      std::vector<int64_t> targets;
      std::stringstream list(action.value);
      std::string item;
      while (std::getline(list, item, ',')) targets.push_back(std::stoll(item));
      completeBaseline = recorder.CountOf(Type::COMPLETE);
      // Taken before the first seek goes out, so answers arriving while the burst is still being
      // issued are counted. After 1 earlier answer, "--burst 0,500,900" waits for a total of 4.
      const size_t answered = recorder.CountOf(Type::SEEK);
      for (int64_t target : targets) std::printf("seek %lld serial=%d\n", static_cast<long long>(target),
                                                 engine.Seek(target));
      if (!recorder.WaitNotify(Type::SEEK, answered + targets.size(), timeoutMs)) {
        std::printf("timeout waiting for SEEK\n");
        return 1;
      }
    } else if (action.name == "--pause") {
      engine.Pause();
      // Tracks the latest pause or play, because the final wait for completion is skipped when the
      // run ends paused.
      paused = true;
    } else if (action.name == "--play") {
      engine.Play();
      paused = false;
    } else if (action.name == "--wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(action.value)));
    } else if (action.name == "--rate") {
      engine.SetPlayRate(std::stod(action.value));
    } else if (action.name == "--volume") {
      engine.SetVolume(std::stod(action.value));
    }
  }
  int code = 0;
  if (!paused && !recorder.WaitNotify(Type::COMPLETE, completeBaseline + 1, timeoutMs)) {
    std::printf("timeout waiting for COMPLETE\n");
    code = 1;
  }
  const tav::PlayPosition position = engine.GetPlayPosition();
  std::printf("position %lld\n", static_cast<long long>(position.positionMs));
  session.Release();
  // Scanned after the release so that a failure recorded up to that point counts, even if every
  // wait succeeded.
  for (const auto& record : recorder.Notifications()) {
    if (record.type == Type::FAIL) code = 1;
  }
  return code;
}

}  // namespace previewprobe
