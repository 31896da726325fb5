#include "editor2/audio/al_audio_render.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "llog/llog.h"

namespace tav {

namespace {
const char* const kTag = "ALAudioRender";
// How far ahead of its position the mixer reads a source, with room to spare.
constexpr double kMixerLookAheadSeconds = 0.005;
}  // namespace

ALAudioRender::~ALAudioRender() {
  LLOG_CHECK(!configured_) << "ALAudioRender not released";
}

void ALAudioRender::ClearError() { alGetError(); }

ALenum ALAudioRender::CheckError(const char* label) {
  const ALenum err = alGetError();
  if (err != AL_NO_ERROR) Log.e(kTag, "%s error: %d", label, err);
  return err;
}

void ALAudioRender::LogConfigureFailure(const char* text) {
  if (configureFailureLogged) return;
  configureFailureLogged = true;
  Log.e(kTag, "%s", text);
}

void ALAudioRender::Configure(int ch, int rate) {
  channels = ch;
  sampleRate = rate;
  if (configured_.load()) return;
  // Without a format (Play before any Configure) the buffer sizes below
  // would divide by zero.
  if (channels <= 0 || sampleRate <= 0) {
    LogConfigureFailure(StringPrintf("no output format: %d channels, %d Hz", channels, sampleRate).c_str());
    return;
  }
  if (!alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT")) {
    LogConfigureFailure("ALC_ENUMERATION_EXT not exists.");
    return;
  }
  const ALCchar* name = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  alcGetError(nullptr);
  ALCdevice* dev = alcOpenDevice(name);
  if (!dev) {
    const ALCenum err = alcGetError(nullptr);
    if (err != ALC_NO_ERROR && !configureFailureLogged) Log.e(kTag, "%s error: %d", "open device", err);
    LogConfigureFailure("Open device failed");
    return;
  }
  ALCcontext* ctx = alcCreateContext(dev, nullptr);
  if (!ctx) {
    alcCloseDevice(dev);
    LogConfigureFailure("Create openal context failed");
    return;
  }
  alcMakeContextCurrent(ctx);
  device = dev;
  context = ctx;
  ClearError();
  alGenSources(1, &source);
  CheckError("gen source");
  alSourcef(source, AL_GAIN, 1.0f);
  alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  alGenBuffers(kBufferCount, buffers);
  CheckError("gen buffers");
  deviceClock = nullptr;
  sourceClock = nullptr;
  updateSeconds = 0;
  ALCint refresh = 0;
  alcGetIntegerv(dev, ALC_REFRESH, 1, &refresh);
  if (refresh > 0 && alcIsExtensionPresent(dev, "ALC_SOFT_device_clock") &&
      alIsExtensionPresent("AL_SOFT_source_latency")) {
    deviceClock = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(dev, "alcGetInteger64vSOFT"));
    sourceClock = reinterpret_cast<LPALGETSOURCEDVSOFT>(alGetProcAddress("alGetSourcedvSOFT"));
    updateSeconds = 1.0 / refresh;
  }
  freeBuffers.clear();
  freeBuffers.insert(buffers, buffers + kBufferCount);
  configureFailureLogged = false;
  configured_.exchange(true);
}

void ALAudioRender::Start() {
  if (configured_.load()) alSourcePlay(source);
  playing = true;
}

void ALAudioRender::Pause() {
  if (configured_.load()) alSourcePause(source);
  playing = false;
}

void ALAudioRender::Play(unsigned char* data, int size) {
  if (!configured_.load()) {
    Configure(channels, sampleRate);
    if (!configured_.load()) return;
    if (playing) Start();
    if (volume != 1.0) SetVolume(volume);
  }
  if (!DoPlay(data, size)) Release();
}

bool ALAudioRender::DoPlay(unsigned char* data, int size) {
  CHECK_EQ(configured_.load(), true);
  if (bufferSize == 0) {
    bufferSize = size;
    bufferDurationUs = static_cast<int32_t>(static_cast<int64_t>(bufferSize) * 1000000 /
                                            (static_cast<int64_t>(sampleRate) * 2 * channels));
    Log.i(kTag, "buffer duration %d microseconds", bufferDurationUs);
  }
  if (size < bufferSize) {
    Log.i(kTag, "buffer size smaller than first one, assume it's the last buffer");
    padBuffer.assign(bufferSize, 0);
    std::memcpy(padBuffer.data(), data, size);
    data = padBuffer.data();
    size = bufferSize;
  } else if (size > bufferSize) {
    Log.e(kTag, "buffer size changed: %d=>%d", bufferSize, size);
    return true;
  }

  ALuint buffer = 0;
  if (!freeBuffers.empty()) {
    buffer = *freeBuffers.begin();
    freeBuffers.erase(freeBuffers.begin());
  } else {
    const auto start = std::chrono::steady_clock::now();
    ALint processed = 0;
    while (true) {
      ClearError();
      alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
      if (CheckError("check processed source") != AL_NO_ERROR) return false;
      if (processed > 0) break;
      if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(500000000)) {
        Log.e(kTag, "timed out to wait processed buffer");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ClearError();
    alSourceUnqueueBuffers(source, 1, &buffer);
    const ALenum err = alGetError();
    if (err != AL_NO_ERROR) {
      Log.e(kTag, "unqueue buffer met error: %d", err);
      return false;
    }
  }

  ALenum format = AL_FORMAT_STEREO16;
  if (channels == 1) {
    format = AL_FORMAT_MONO16;
  } else if (channels != 2) {
    CHECK_MSG(false, StringPrintf("channel count %d is not support", channels));
  }
  ClearError();
  alBufferData(buffer, format, data, size, sampleRate);
  const ALenum err = alGetError();
  if (err != AL_NO_ERROR) {
    Log.e(kTag, "buffer data error: %d", err);
    return false;
  }
  return Enqueue(buffer);
}

bool ALAudioRender::QueueBuffer(ALuint buffer) {
  ClearError();
  alSourceQueueBuffers(source, 1, &buffer);
  const ALenum err = alGetError();
  if (err != AL_NO_ERROR) {
    Log.e(kTag, "queue buffer error: %d", err);
    return false;
  }
  return true;
}

double ALAudioRender::DeviceSeconds() {
  ALCint64SOFT ns = 0;
  deviceClock(device, ALC_DEVICE_CLOCK_SOFT, 1, &ns);
  return static_cast<double>(ns) / 1e9;
}

bool ALAudioRender::PlaysUntil(double* end) {
  if (!deviceClock || !sourceClock) return false;
  ALdouble at[2] = {0, 0};  // the position in the queue and the device clock, read together
  sourceClock(source, AL_SEC_OFFSET_CLOCK_SOFT, at);
  // Read after the position: a source playing now was playing then.
  ALint state = 0, queued = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  if (state != AL_PLAYING) return false;
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  *end = at[1] + queued * (bufferDurationUs / 1e6) - at[0];
  return true;
}

// A source that ran dry stops with the buffers it played still queued, and
// playing it again starts at the head of its queue: so whether it ran dry
// before the new buffer joined it must be known. OpenAL also garbles a buffer
// queued while the mixer is reading up to the source's end (silence for part
// of it, on one channel or both). So a buffer joins a playing source only
// while what that holds outlasts the mixer's next pass, and the clock shows
// afterwards that the mixer had not come near the end meanwhile (a pass in
// progress holds the clock back); otherwise the source is paused first, which
// waits for the mixer and leaves it paused, or stopped had it run dry.
bool ALAudioRender::Enqueue(ALuint buffer) {
  bool queued = false;
  double end = 0;
  if (PlaysUntil(&end) && end - DeviceSeconds() >= updateSeconds + kMixerLookAheadSeconds) {
    if (!QueueBuffer(buffer)) return false;
    queued = true;
    if (end - DeviceSeconds() >= kMixerLookAheadSeconds) return true;
  }
  ALint state = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  if (state == AL_PLAYING) {
    if (queued) return true;  // it has not run dry: the buffer joined it
    alSourcePause(source);
    alGetSourcei(source, AL_SOURCE_STATE, &state);
  }
  if (state == AL_STOPPED) {
    // Everything ahead of the new buffer was played. Had this thread been
    // held up past the source's end right around queueing it, whether it was
    // heard is unknown: it is taken as not heard.
    ALint played = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &played);
    for (played -= queued ? 1 : 0; played > 0; --played) {
      ALuint done = 0;
      ClearError();
      alSourceUnqueueBuffers(source, 1, &done);
      if (CheckError("unqueue played buffer") != AL_NO_ERROR) return false;
      freeBuffers.insert(done);
    }
  }
  if (!queued && !QueueBuffer(buffer)) return false;
  alSourcePlay(source);
  return true;
}

int ALAudioRender::GetLantencyUs() {
  if (!configured_.load()) return 0;
  ClearError();
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  const ALenum err = alGetError();
  if (err != AL_NO_ERROR) {
    Log.e(kTag, "get buffer processed met error: %d", err);
    return 0;
  }
  const int bufferProcessing = kBufferCount - static_cast<int>(freeBuffers.size()) - processed;
  CHECK_OP(bufferProcessing, 0, >=);
  return bufferProcessing * bufferDurationUs;
}

void ALAudioRender::Flush() {
  if (!configured_.load()) return;
  ClearError();
  alSourceRewind(source);
  CheckError("Rewind");
  ClearError();
  alSourcei(source, AL_BUFFER, 0);
  CheckError("alSourcei AL_BUFFER 0");
  freeBuffers.clear();
  freeBuffers.insert(buffers, buffers + kBufferCount);
}

void ALAudioRender::SetVolume(double v) {
  volume = v;
  if (!configured_.load()) return;
  ClearError();
  alSourcef(source, AL_GAIN, static_cast<float>(v));
  CheckError("alSourcef AL_GAIN");
}

double ALAudioRender::GetVolume() {
  if (!configured_.load()) return volume;
  ClearError();
  ALfloat gain = 0.0f;
  alGetSourcef(source, AL_GAIN, &gain);
  CheckError("alGetSourcef AL_GAIN");
  return gain;
}

void ALAudioRender::Release() {
  if (!configured_.load()) return;
  ClearError();
  alSourceStop(source);
  CheckError("stop source");
  ClearError();
  alSourcei(source, AL_BUFFER, 0);
  CheckError("alSourcei AL_BUFFER 0");
  ClearError();
  alDeleteSources(1, &source);
  CheckError("delete source");
  ClearError();
  alDeleteBuffers(kBufferCount, buffers);
  CheckError("delete buffers");
  source = 0;
  std::fill(buffers, buffers + kBufferCount, 0u);
  freeBuffers.clear();
  if (context) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    context = nullptr;
  }
  if (device) {
    alcCloseDevice(device);
    device = nullptr;
  }
  configured_.exchange(false);
  Log.i(kTag, "released");
}

}  // namespace tav
