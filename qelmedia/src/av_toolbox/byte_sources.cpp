#include "av_toolbox/byte_sources.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/sha.h>
}

#include "av_toolbox/ffmpeg_init.h"
#include "ffcodecext/mp4/mp4_check.h"
#include "knifebase/network_limits.h"
#include "llog/llog.h"

namespace tav {

namespace {

constexpr uint64_t kNowhere = std::numeric_limits<uint64_t>::max();

// The library's seek in an input of `size` bytes (negative: unknown) that it
// reads at `*pos`: the size for AVSEEK_SIZE, else the new position, which
// `*pos` takes; or a negative code.
int64_t LibrarySeek(int64_t offset, int whence, int64_t size, uint64_t* pos) {
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<int64_t>(*pos) + offset; break;
    case SEEK_END:
      if (size < 0) return AVERROR(ENOSYS);
      target = size + offset;
      break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  *pos = static_cast<uint64_t>(target);
  return target;
}

// Where an input's bytes come from: read forward, from where a read starts.
class Feed {
 public:
  virtual ~Feed() = default;
  // The size claimed; negative when unknown.
  virtual int64_t Size() = 0;
  // Whether a read may start anywhere.
  virtual bool TakesRanges() = 0;
  // Starts a read of the bytes from `offset` to `end` (kNowhere: to the
  // input's end): anywhere when the feed takes ranges, else only from the
  // start, when the bytes can be had again. 0, or a negative code.
  virtual int StartAt(uint64_t offset, uint64_t end) = 0;
  // Up to `n` more bytes of the read: their count, 0 at the input's end, or
  // a negative code.
  virtual int ReadSome(uint8_t* dst, int n) = 0;
  // Why a read ended with AVERROR(ETIMEDOUT).
  virtual std::string Why() const { return ""; }
};

// An address read through the library's own protocols (HTTP, HTTPS), each
// read a request of its own, under the editor's network limits: a server gone
// silent (after its headers or within a body) or one whose bytes come too
// slowly ends the read with AVERROR(ETIMEDOUT). A read that stalled is asked
// for again once, from where it stood.
class ProtocolFeed : public Feed {
 public:
  static std::unique_ptr<Feed> Open(const std::string& url, const AVDictionary* options,
                                    const AVIOInterruptCB& outer, int* error) {
    std::unique_ptr<ProtocolFeed> feed(new ProtocolFeed(url, options, outer));
    *error = feed->StartAt(0, kNowhere);
    if (*error < 0) return nullptr;
    feed->size_ = avio_size(feed->pb_);
    feed->ranged_ = (feed->pb_->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    return feed;
  }
  ~ProtocolFeed() override {
    avio_closep(&pb_);
    av_dict_free(&options_);
  }

  int64_t Size() override { return size_; }
  bool TakesRanges() override { return ranged_; }
  int StartAt(uint64_t offset, uint64_t end) override {
    if (!ranged_ && offset > 0) return AVERROR(ESPIPE);
    from_ = offset;
    end_ = end;
    delivered_ = 0;
    return Resume();
  }
  int ReadSome(uint8_t* dst, int n) override {
    for (;;) {
      const int got = pb_ ? Read(dst, n) : AVERROR(EIO);
      if (got > 0) delivered_ += static_cast<uint64_t>(got);
      if (got >= 0 || got == AVERROR_EOF) return std::max(got, 0);
      if (!Again()) return Code(got);
      const int resumed = Resume();
      if (resumed < 0) return resumed;
    }
  }
  std::string Why() const override { return watch_.Why(); }

 private:
  ProtocolFeed(std::string url, const AVDictionary* options, const AVIOInterruptCB& outer)
      : url_(std::move(url)), outer_(outer) {
    av_dict_copy(&options_, options, 0);
  }

  // Asks for the bytes from where the read stands to its end: in a range of
  // its own, or, from a server without ranges, from the start again, the
  // bytes already delivered read past.
  int Resume() {
    for (;;) {
      // Asked for what it needs, a server sends no more: a read of the
      // boxes between the samples takes no samples with it.
      AVDictionary* range = nullptr;
      av_dict_set_int(&range, "offset", static_cast<int64_t>(ranged_ ? from_ + delivered_ : 0), 0);
      if (end_ != kNowhere) av_dict_set_int(&range, "end_offset", static_cast<int64_t>(end_), 0);
      int ret = Request(range);
      av_dict_free(&range);
      std::vector<uint8_t> passed(ret == 0 && !ranged_ && delivered_ > 0 ? 64 << 10 : 0);
      for (uint64_t left = ranged_ ? 0 : delivered_; ret == 0 && left > 0;) {
        const int got = Read(passed.data(), static_cast<int>(std::min<uint64_t>(left, passed.size())));
        if (got > 0) left -= static_cast<uint64_t>(got);
        if (got == 0 || got == AVERROR_EOF) ret = AVERROR(EIO);
        if (got < 0) ret = got;
      }
      if (ret >= 0) return 0;
      if (!Again()) return Code(ret);
    }
  }

  // A read that stalled is asked for once more (logged): whether it is.
  bool Again() {
    const std::string why = watch_.Why();
    if (!watch_.Retry()) return false;
    LLOGW << url_ << ": " << why << "; asked again";
    return true;
  }

  int Request(const AVDictionary* range) {
    avio_closep(&pb_);
    AVDictionary* options = nullptr;
    av_dict_copy(&options, options_, 0);
    av_dict_copy(&options, range, 0);
    const AVIOInterruptCB interrupt{&ProtocolFeed::Interrupted, this};
    watch_.Waiting();
    const int ret = avio_open2(&pb_, url_.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    watch_.Idle();
    av_dict_free(&options);
    return ret;
  }

  int Read(uint8_t* dst, int n) {
    watch_.Waiting();
    const int got = avio_read_partial(pb_, dst, n);
    if (got > 0) watch_.Came(static_cast<uint64_t>(got));
    watch_.Idle();
    return got;
  }

  // Polled by the library, on the reading thread, while it waits.
  static int Interrupted(void* opaque) {
    auto* feed = static_cast<ProtocolFeed*>(opaque);
    if (feed->outer_.callback && feed->outer_.callback(feed->outer_.opaque)) return 1;
    return feed->watch_.Check() == knife::TransferWatch::Verdict::kGoing ? 0 : 1;
  }
  int Code(int ret) const {
    return watch_.verdict() == knife::TransferWatch::Verdict::kGoing ? ret : AVERROR(ETIMEDOUT);
  }

  const std::string url_;
  AVDictionary* options_ = nullptr;
  AVIOInterruptCB outer_;
  knife::TransferWatch watch_;
  AVIOContext* pb_ = nullptr;
  int64_t size_ = -1;
  bool ranged_ = false;
  uint64_t from_ = 0;            // where the read under way starts
  uint64_t end_ = kNowhere;      // and ends
  uint64_t delivered_ = 0;       // how much of it was handed out
};

// A caller's source: in ranges when it seeks, else a stream read once.
class SourceFeed : public Feed {
 public:
  explicit SourceFeed(std::shared_ptr<IOSource> source)
      : source_(std::move(source)), ranged_(source_->IsSeekable()) {}

  int64_t Size() override { return ranged_ ? source_->Seek(0, AVSEEK_SIZE) : -1; }
  bool TakesRanges() override { return ranged_; }
  int StartAt(uint64_t offset, uint64_t) override {
    if (!ranged_) return AVERROR(ESPIPE);
    const int64_t at = source_->Seek(static_cast<int64_t>(offset), SEEK_SET);
    if (at == static_cast<int64_t>(offset)) return 0;
    return at < 0 ? static_cast<int>(at) : AVERROR(EIO);
  }
  int ReadSome(uint8_t* dst, int n) override {
    const int got = source_->Read(dst, n);
    return got == AVERROR_EOF ? 0 : got;
  }

 private:
  std::shared_ptr<IOSource> source_;
  const bool ranged_;
};

using Digest = std::array<uint8_t, 32>;

// An input read from a feed, once for the check and the library both. The
// bytes the check reads are kept in windows, and the library takes them from
// there; beyond what is kept a window leaves its digest, and when the library
// (or the check) reads it again from the feed, the bytes must match it.
//
// A feed in ranges of a known size is read where the check reads, each read
// asking for what it takes: the samples between the boxes stay on the
// server, and the library reads them once. Any other feed (a server that
// takes no ranges, or gives no length) is read as a stream from its start,
// kept while it fits, the check walking it as it arrives; the library then
// reads it forward, and what it has passed is dropped.
class FedBytes : public IOSource, public mp4::ByteSource {
 public:
  // `seeksKept`: a stream kept whole is read by a library that seeks in it.
  FedBytes(std::unique_ptr<Feed> feed, std::string name, bool seeksKept)
      : feed_(std::move(feed)), name_(std::move(name)), ranged_(feed_->TakesRanges()), seeksKept_(seeksKept),
        size_(feed_->Size()), sha_(av_sha_alloc(), &av_free) {
    if (!sha_) {
      Fail(AVERROR(ENOMEM), "");
    } else if (!ranged_) {
      at_ = 0;
    } else if (size_ > 0) {
      // A size the feed cannot back is no size: its last byte must be there.
      uint8_t last;
      int got = feed_->StartAt(static_cast<uint64_t>(size_ - 1), static_cast<uint64_t>(size_));
      if (got == 0) got = feed_->ReadSome(&last, 1);
      if (got == 1) {
        at_ = readEnd_ = static_cast<uint64_t>(size_);
      } else {
        size_ = -1;
        if (got == AVERROR(ETIMEDOUT)) Fail(got, "");
      }
    }
    streaming_ = !ranged_ || size_ < 0;
  }

  int Check(std::string* refusal, mp4::Findings* findings) {
    checking_ = true;
    mp4::Refusal kind = mp4::Refusal::kDamaged;
    mp4::Verdict verdict = failure_ ? mp4::Verdict::kUnreadable : mp4::CheckBoxes(*this, refusal, findings, &kind);
    if (verdict == mp4::Verdict::kAllowed && streaming_) {
      // Read to its end, a stream gives its length, and the walk is made
      // again with it; one that fits is kept whole.
      const bool unknown = size_ < 0;
      if (unknown || static_cast<uint64_t>(size_) <= kKept) Skip(kNowhere);
      if (!failure_ && unknown) {
        verdict = mp4::CheckBoxes(*this, refusal, findings, &kind);
      }
    }
    checking_ = streaming_ = false;
    whole_ = size_ >= 0 && keptBytes_ == static_cast<uint64_t>(size_);
    seekable_ = ranged_ || (seeksKept_ && whole_);
    if (verdict == mp4::Verdict::kDamaged) return mp4::RefusalCode(kind);
    if (failure_) {
      if (refusal) *refusal = failureText_;
      return failure_;
    }
    return verdict == mp4::Verdict::kAllowed ? 0 : AVERROR(EIO);
  }

  // A library in ranges may read the windows again: unless the input is kept
  // whole, they go over to their digests.
  void Indexed() {
    if (!ranged_ || whole_) return;
    Seal();
    for (auto& [begin, window] : windows_) {
      if (window.bytes.empty()) continue;
      window.digest = DigestOf(window.bytes);
      window.bytes = std::vector<uint8_t>();
    }
    keptBytes_ = 0;
  }

  int Failure() const { return failure_; }

  // The library's reads.
  bool IsSeekable() override { return seekable_; }
  bool IsWritable() override { return false; }
  int Write(const uint8_t*, int) override { return AVERROR(EINVAL); }

  int Read(uint8_t* buffer, int size) override {
    if (size <= 0) return 0;
    if (failure_) return failure_;
    if (size_ >= 0 && pos_ >= static_cast<uint64_t>(size_)) return AVERROR_EOF;
    uint64_t begin = 0, next = 0;
    if (Window* window = WindowAt(pos_, &begin, &next)) {
      const uint8_t* bytes = BytesOf(begin, *window);
      if (!bytes) return failure_;
      const auto n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), begin + window->length - pos_));
      std::copy_n(bytes + (pos_ - begin), n, buffer);
      pos_ += n;
      if (!seekable_) DropPassed();
      return static_cast<int>(n);
    }
    // Bytes no check read (samples): from the feed as they come.
    if (!Reach(pos_, kNowhere)) return failure_;
    const int got = ReadFeed(buffer, static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(size), next - pos_)));
    if (got > 0) pos_ += static_cast<uint64_t>(got);
    return got == 0 ? AVERROR_EOF : got;
  }

  int64_t Seek(int64_t offset, int whence) override { return LibrarySeek(offset, whence, size_, &pos_); }

  // The check's reads.
  int64_t Size() override { return size_; }
  void ReadsEndBy(uint64_t end) override { readsEnd_ = end; }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) override {
    while (n > 0) {
      uint64_t begin = 0, next = 0;
      Window* window = WindowAt(offset, &begin, &next);
      if (!window) {
        // A request costs more than a few kilobytes more of it, and asks
        // for what the reads to come take.
        const uint64_t ahead = std::max(readsEnd_ > offset ? std::min(readsEnd_ - offset, kWindow) : 0, kLeast);
        const uint64_t length = std::min(std::max<uint64_t>(n, ahead), next - offset);
        if (!Fetch(offset, length, std::max(offset + length, std::min(readsEnd_, next)))) return false;
        continue;
      }
      const uint8_t* bytes = BytesOf(begin, *window);
      if (!bytes) return false;
      const auto take = static_cast<size_t>(std::min<uint64_t>(n, begin + window->length - offset));
      std::copy_n(bytes + (offset - begin), take, dst);
      offset += take;
      dst += take;
      n -= take;
    }
    return true;
  }

 private:
  // A window grows to this, and the check reads up to this far ahead.
  static constexpr uint64_t kWindow = 1 << 20;
  // The least the check reads at a time.
  static constexpr uint64_t kLeast = 4 << 10;
  // The most a read of the check asks for ahead of what it takes.
  static constexpr uint64_t kFarthest = 16 << 20;
  // A gap this short is read through rather than skipped by a new request.
  static constexpr uint64_t kShortGap = 64 << 10;
  // Beyond this much kept, a window keeps only its digest.
  static constexpr uint64_t kKept = 64 << 20;

  Digest DigestOf(const std::vector<uint8_t>& bytes) {
    Digest digest{};
    av_sha_init(sha_.get(), 256);
    av_sha_update(sha_.get(), bytes.data(), bytes.size());
    av_sha_final(sha_.get(), digest.data());
    return digest;
  }

  struct Window {
    uint64_t length = 0;
    std::vector<uint8_t> bytes;  // empty when not kept
    Digest digest{};             // when not kept, once sealed
  };

  bool Fail(int code, const std::string& why) {
    if (!failure_) {
      failure_ = code;
      const std::string timedOut = code == AVERROR(ETIMEDOUT) ? feed_->Why() : "";
      if (!timedOut.empty()) {
        failureText_ = timedOut;
      } else {
        failureText_ = why.empty() ? "cannot read it: " + FFmpegErrorToString(code) : why;
      }
      LLOGW << name_ << ": " << failureText_;
    }
    return false;
  }

  // The window holding `offset`, with its first byte in `begin`; else null,
  // with the first byte of the next window (or kNowhere) in `next`.
  Window* WindowAt(uint64_t offset, uint64_t* begin, uint64_t* next) {
    const auto after = windows_.upper_bound(offset);
    if (after != windows_.begin()) {
      auto& [first, window] = *std::prev(after);
      if (offset - first < window.length) {
        *begin = first;
        return &window;
      }
    }
    *next = after != windows_.end() ? after->first : kNowhere;
    return nullptr;
  }

  // A window's bytes: kept, in the spare, or read again and matched against
  // its digest.
  const uint8_t* BytesOf(uint64_t begin, Window& window) {
    if (!window.bytes.empty()) return window.bytes.data();
    if (spareAt_ == begin) return spare_.data();
    Seal();
    std::vector<uint8_t> again(static_cast<size_t>(window.length));
    if (!Reach(begin, checking_ ? begin + window.length : kNowhere)) return nullptr;
    if (ReadFully(again.data(), again.size()) != again.size() || DigestOf(again) != window.digest) {
      Fail(AVERROR_INVALIDDATA, "the bytes at " + std::to_string(begin) + " are not those read before");
      return nullptr;
    }
    spare_ = std::move(again);
    spareAt_ = begin;
    return spare_.data();
  }

  // The spare holds the last window past the budget; its digest is taken
  // once it has grown to its end.
  void Seal() {
    if (!spareOpen_) return;
    windows_[spareAt_].digest = DigestOf(spare_);
    spareOpen_ = false;
  }

  // Keeps `n` bytes read at `offset`: joined to the window ending there when
  // it has room, else a window of their own; as bytes while the budget lasts,
  // else in the spare until their digest is taken.
  void Store(uint64_t offset, const uint8_t* data, size_t n) {
    const auto after = windows_.lower_bound(offset);
    if (after != windows_.begin()) {
      const uint64_t begin = std::prev(after)->first;
      Window& window = std::prev(after)->second;
      if (begin + window.length == offset && window.length + n <= kWindow) {
        if (!window.bytes.empty() && keptBytes_ + n <= kKept) {
          window.bytes.insert(window.bytes.end(), data, data + n);
          window.length += n;
          keptBytes_ += n;
          return;
        }
        if (!window.bytes.empty()) {
          // The budget ends within it: it goes over to its digest.
          Seal();
          keptBytes_ -= window.bytes.size();
          spare_ = std::move(window.bytes);
          window.bytes = std::vector<uint8_t>();
          spareAt_ = begin;
          spareOpen_ = true;
        }
        if (spareOpen_ && spareAt_ == begin) {
          spare_.insert(spare_.end(), data, data + n);
          window.length += n;
          return;
        }
      }
    }
    Window& window = windows_[offset];
    window.length = n;
    if (keptBytes_ + n <= kKept) {
      window.bytes.assign(data, data + n);
      keptBytes_ += n;
      return;
    }
    Seal();
    spare_.assign(data, data + n);
    spareAt_ = offset;
    spareOpen_ = true;
  }

  // Reads a window for the check at `offset`, on a read that goes on to
  // `until`; with the short gap behind the window before it when the feed
  // stands at its end.
  bool Fetch(uint64_t offset, uint64_t length, uint64_t until) {
    if (size_ >= 0) {
      if (offset >= static_cast<uint64_t>(size_)) return false;
      length = std::min(length, static_cast<uint64_t>(size_) - offset);
      until = std::min(until, static_cast<uint64_t>(size_));
    }
    uint64_t from = offset;
    const auto after = windows_.lower_bound(offset);
    if (after != windows_.begin()) {
      const uint64_t end = std::prev(after)->first + std::prev(after)->second.length;
      if (end == at_ && offset - end <= kShortGap) from = end;
    }
    uint64_t end = std::max(until, offset + length);
    // Read on from where the last read ended, a read asks for twice as much.
    if (at_ == from && readEnd_ == from) end = std::max(end, from + std::min(2 * asked_, kFarthest));
    if (size_ >= 0) end = std::min(end, static_cast<uint64_t>(size_));
    if (!Reach(from, streaming_ ? kNowhere : end)) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(offset - from + length));
    const size_t got = ReadFully(bytes.data(), bytes.size());
    if (got <= offset - from) return false;
    Store(from, bytes.data(), got);
    return true;
  }

  // Readies the feed to read from `offset` up to `end`: on the read under
  // way when that is there (a short gap read through; any gap in a stream),
  // else on a read of its own, or on the stream read again from its start.
  bool Reach(uint64_t offset, uint64_t end) {
    if (failure_) return false;
    const bool onTheWay = at_ != kNowhere && offset >= at_ && end <= readEnd_ &&
                          (streaming_ || !ranged_ || offset - at_ <= kShortGap);
    if (!onTheWay) {
      const uint64_t start = ranged_ ? offset : 0;
      const uint64_t until = ranged_ && !streaming_ ? end : kNowhere;
      const int started = feed_->StartAt(start, until);
      if (started < 0) {
        at_ = kNowhere;
        return Fail(started, "");
      }
      at_ = start;
      readEnd_ = until;
      asked_ = until - start;
    }
    return Skip(offset);
  }

  // Reads the feed up to `offset` (to its end for kNowhere): kept while the
  // check walks a stream and it was not read before.
  bool Skip(uint64_t offset) {
    scratch_.resize(64 << 10);
    while (at_ < offset) {
      const uint64_t first = at_;
      const bool fresh = streaming_ && first >= seen_;
      const int got = ReadFeed(scratch_.data(), static_cast<int>(std::min<uint64_t>(scratch_.size(), offset - at_)));
      if (got <= 0) return got == 0 && offset == kNowhere;
      if (fresh && keptBytes_ + static_cast<uint64_t>(got) <= kKept) Store(first, scratch_.data(), static_cast<size_t>(got));
    }
    return true;
  }

  // Up to `n` bytes of the read under way; the end of the input gives a
  // stream its length.
  int ReadFeed(uint8_t* dst, int n) {
    if (readEnd_ != kNowhere) n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), readEnd_ - at_));
    const int got = n > 0 ? feed_->ReadSome(dst, n) : AVERROR(EIO);
    if (got < 0) {
      at_ = kNowhere;
      Fail(got, "");
      return got;
    }
    if (got == 0) {
      if (size_ < 0) {
        size_ = static_cast<int64_t>(at_);
      } else if (at_ < static_cast<uint64_t>(size_)) {
        Fail(AVERROR(EIO), "it ends at " + std::to_string(at_) + " of its " + std::to_string(size_) + " bytes");
        return failure_;
      }
      return 0;
    }
    at_ += static_cast<uint64_t>(got);
    seen_ = std::max(seen_, at_);
    return got;
  }

  size_t ReadFully(uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
      const int got = ReadFeed(dst + done, static_cast<int>(std::min<size_t>(n - done, 1 << 20)));
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  // A library reading a stream never goes back.
  void DropPassed() {
    for (auto it = windows_.begin(); it != windows_.end() && it->first + it->second.length <= pos_;) {
      keptBytes_ -= it->second.bytes.size();
      if (spareAt_ == it->first) {
        spare_ = std::vector<uint8_t>();
        spareAt_ = kNowhere;
        spareOpen_ = false;
      }
      it = windows_.erase(it);
    }
  }

  std::unique_ptr<Feed> feed_;
  const std::string name_;
  const bool ranged_;
  const bool seeksKept_;
  bool whole_ = false;     // every byte kept
  bool seekable_ = false;  // for the library
  int64_t size_;
  bool checking_ = false;
  bool streaming_ = false;      // the check walks a stream as it arrives
  uint64_t at_ = kNowhere;      // the feed's position; kNowhere when unknown
  uint64_t readEnd_ = kNowhere;  // where the read under way ends
  uint64_t asked_ = 0;           // and how much it asked for
  uint64_t seen_ = 0;           // how far the feed has been read
  uint64_t pos_ = 0;            // the library's
  uint64_t readsEnd_ = 0;
  std::map<uint64_t, Window> windows_;  // by their first byte, none overlapping
  uint64_t keptBytes_ = 0;
  uint64_t spareAt_ = kNowhere;
  std::vector<uint8_t> spare_;
  bool spareOpen_ = false;
  std::vector<uint8_t> scratch_;
  std::unique_ptr<AVSHA, decltype(&av_free)> sha_;
  int failure_ = 0;
  std::string failureText_;
};

class FedInput : public InputBytes {
 public:
  explicit FedInput(std::shared_ptr<FedBytes> bytes) : bytes_(std::move(bytes)) {}
  int Check(std::string* refusal, mp4::Findings* findings) override { return bytes_->Check(refusal, findings); }
  std::shared_ptr<IOSource> ForLibrary() override { return bytes_; }
  void Indexed() override { bytes_->Indexed(); }
  int Failure() const override { return bytes_->Failure(); }

 private:
  std::shared_ptr<FedBytes> bytes_;
};

// A local file read by offset from one descriptor: the check walks it, and
// the library reads it through a position of its own, within the size the
// check judged. Opened by its path, the library asks the system for the
// file's size at every top-level box and moves the file position at every
// jump: a recording of a fragment a frame has half a million top-level boxes
// an hour, and the calls cost several times the parsing.
class LocalFile : public IOSource, public mp4::ByteSource {
 public:
  explicit LocalFile(int fd) : fd_(fd), size_(lseek(fd, 0, SEEK_END)) {}
  ~LocalFile() override { close(fd_); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // The check has walked it: its window goes.
  void Checked() { window_ = std::vector<uint8_t>(); }

  // The library's reads.
  bool IsSeekable() override { return true; }
  bool IsWritable() override { return false; }
  int Write(const uint8_t*, int) override { return AVERROR(EINVAL); }
  int Read(uint8_t* buffer, int size) override {
    if (size <= 0) return 0;
    if (pos_ >= static_cast<uint64_t>(size_)) return AVERROR_EOF;
    const auto n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), static_cast<uint64_t>(size_) - pos_));
    const ssize_t got = ReadFile(pos_, buffer, n);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    pos_ += static_cast<uint64_t>(got);
    return static_cast<int>(got);
  }
  int64_t Seek(int64_t offset, int whence) override { return LibrarySeek(offset, whence, size_, &pos_); }

  // The check's reads, through a window: it reads a few bytes a box, and a
  // call to the system for each would cost more than the walk. A window
  // reaches past where the walk says its reads end (that bound keeps a
  // network source from fetching samples; here the bytes are at hand).
  int64_t Size() override { return size_; }
  void ReadsEndBy(uint64_t end) override { readsEnd_ = end; }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) override {
    if (size_ < 0) return ReadFully(offset, dst, n);
    const auto size = static_cast<uint64_t>(size_);
    if (offset > size || n > size - offset) return false;
    while (n > 0) {
      if (offset < windowAt_ || offset - windowAt_ >= window_.size()) {
        const uint64_t wanted = readsEnd_ > offset ? std::min(readsEnd_ - offset, kMostAhead) : 0;
        const uint64_t length = std::min(size - offset, std::max<uint64_t>({n, kLeastAhead, wanted}));
        window_.resize(static_cast<size_t>(length));
        windowAt_ = offset;
        if (!ReadFully(offset, window_.data(), window_.size())) {
          window_.clear();
          return false;
        }
      }
      const auto take = static_cast<size_t>(std::min<uint64_t>(n, windowAt_ + window_.size() - offset));
      std::copy_n(window_.data() + (offset - windowAt_), take, dst);
      offset += take;
      dst += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr uint64_t kLeastAhead = 64 << 10;
  static constexpr uint64_t kMostAhead = 1 << 20;

  ssize_t ReadFile(uint64_t offset, uint8_t* dst, size_t n) {
    ssize_t got;
    do {
      got = pread(fd_, dst, n, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
  }
  bool ReadFully(uint64_t offset, uint8_t* dst, size_t n) {
    while (n > 0) {
      const ssize_t got = ReadFile(offset, dst, n);
      if (got <= 0) return false;
      offset += static_cast<uint64_t>(got);
      dst += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  const int fd_;
  const int64_t size_;  // negative when it cannot seek
  uint64_t pos_ = 0;    // the library's
  uint64_t readsEnd_ = 0;
  uint64_t windowAt_ = 0;
  std::vector<uint8_t> window_;
};

// A local file: the check reads it, and the library reads what the check
// read. One that does not open is not checked: the library fails to open it
// the same way. One that cannot seek (a pipe) is opened by the library by its
// path.
class LocalInput : public InputBytes {
 public:
  explicit LocalInput(const std::string& url) : path_(url.rfind("file:", 0) == 0 ? url.substr(5) : url) {}
  int Check(std::string* refusal, mp4::Findings* findings) override {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    file_ = std::make_shared<LocalFile>(fd);
    mp4::Refusal kind = mp4::Refusal::kDamaged;
    const mp4::Verdict verdict = mp4::CheckBoxes(*file_, refusal, findings, &kind);
    file_->Checked();
    switch (verdict) {
      case mp4::Verdict::kAllowed: return 0;
      case mp4::Verdict::kDamaged: return mp4::RefusalCode(kind);
      default: return AVERROR(EIO);
    }
  }
  std::shared_ptr<IOSource> ForLibrary() override {
    if (!file_ || file_->Size() < 0) return nullptr;
    return file_;
  }

 private:
  std::string path_;
  std::shared_ptr<LocalFile> file_;
};

bool IsLocal(const std::string& url) {
  const char* protocol = avio_find_protocol_name(url.c_str());
  return protocol && std::string(protocol) == "file";
}

}  // namespace

std::unique_ptr<InputBytes> OpenInputBytes(const std::string& url, std::shared_ptr<IOSource> source,
                                           const AVDictionary* options, const AVIOInterruptCB& interrupt,
                                           int* error) {
  *error = 0;
  if (!source && IsLocal(url)) return std::make_unique<LocalInput>(url);
  // A caller's source that cannot seek keeps the library from seeking.
  const bool seeksKept = !source;
  std::unique_ptr<Feed> feed =
      source ? std::make_unique<SourceFeed>(std::move(source)) : ProtocolFeed::Open(url, options, interrupt, error);
  if (!feed) return nullptr;
  return std::make_unique<FedInput>(std::make_shared<FedBytes>(std::move(feed), url, seeksKept));
}

}  // namespace tav
