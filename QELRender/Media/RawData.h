#pragma once
// The trailer's per-recording tables (gyro samples, exposure times, timelapse
// frame timestamps) as item buffers in memory or as byte windows of the
// file, and the read-only objects the stabilisers query.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tav {
namespace Stabilizer {
enum GYROTYPE : int32_t;
}  // namespace Stabilizer
}  // namespace tav

namespace qelrender {

// Little-endian records exactly as the trailer stores them.
struct RawGyroItem {
  int64_t time;  // ms
  double values[6];  // accelerometer x, y, z, then gyroscope x, y, z
};
struct RawExposureItem {
  int64_t time;  // ms
  double shutter;  // seconds
};
struct RawTimelapseItem {
  int64_t systemTime;  // ms; item i belongs to video frame i
};
static_assert(sizeof(RawGyroItem) == 56, "gyro item layout");
static_assert(sizeof(RawExposureItem) == 16, "exposure item layout");
static_assert(sizeof(RawTimelapseItem) == 8, "timelapse item layout");

template <class T>
class RawDataBuffer {
 public:
  using ConsumeFn = std::function<void(T* items, size_t count, bool& stop)>;
  virtual bool Read(size_t index, T& out) = 0;
  // Replaces out by items [start, start + count).
  virtual bool ReadBatch(size_t start, size_t count, std::vector<T>& out) = 0;
  // Hands the whole table over in batches (0: one batch), then empties it.
  virtual void Consume(size_t batch, const ConsumeFn& fn) = 0;
  virtual bool Seek(size_t index) = 0;
  virtual size_t Tell() = 0;
  virtual size_t Size() = 0;

 protected:
  ~RawDataBuffer() = default;
  static size_t ChunkOf(size_t batch, size_t total) {
    return (batch >= 1 && batch <= total) ? batch : total;
  }
};

template <class T>
class MemoryBuffer final : public RawDataBuffer<T> {
 public:
  // A trailing partial item is not addressable.
  explicit MemoryBuffer(const std::vector<uint8_t>& bytes) : items_(bytes.size() / sizeof(T)) {
    if (!items_.empty()) std::memcpy(items_.data(), bytes.data(), items_.size() * sizeof(T));
  }
  explicit MemoryBuffer(const std::vector<T>& items) : items_(items) {}

  bool Read(size_t index, T& out) override {
    if (index >= items_.size()) return false;
    out = items_[index];
    return true;
  }
  bool ReadBatch(size_t start, size_t count, std::vector<T>& out) override {
    if (start > items_.size() || count > items_.size() - start) return false;
    out.assign(items_.begin() + start, items_.begin() + start + count);
    return true;
  }
  void Consume(size_t batch, const typename RawDataBuffer<T>::ConsumeFn& fn) override {
    const size_t total = items_.size();
    const size_t chunk = RawDataBuffer<T>::ChunkOf(batch, total);
    for (size_t start = 0; start < total; start += chunk) {
      bool stop = false;
      fn(&items_[start], std::min(chunk, total - start), stop);
      if (stop) break;
    }
    std::vector<T>().swap(items_);
    position_ = 0;
  }
  bool Seek(size_t index) override {
    if (index >= items_.size()) return false;
    position_ = index;
    return true;
  }
  size_t Tell() override { return position_; }
  size_t Size() override { return items_.size(); }

 private:
  std::vector<T> items_;
  size_t position_ = 0;
};

// Reads the items of a byte window [begin, end) of a file on demand.
template <class T>
class FileBuffer final : public RawDataBuffer<T> {
 public:
  FileBuffer(const std::string& path, int64_t begin, int64_t end)
      : file_(std::fopen(path.c_str(), "rb")), begin_(begin), end_(std::max(begin, end)) {
    if (file_) std::fseek(file_, static_cast<long>(begin_), SEEK_SET);
  }
  ~FileBuffer() {
    if (file_) std::fclose(file_);
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  bool Seek(size_t index) override {
    // Past the window (also every index of an emptied buffer).
    if (index >= Size()) return false;
    if (index == position_) return file_ != nullptr;
    const int64_t byte = begin_ + static_cast<int64_t>(index * sizeof(T));
    if (!file_ || std::fseek(file_, static_cast<long>(byte), SEEK_SET) != 0) {
      position_ = Size();
      return false;
    }
    position_ = index;
    return true;
  }
  bool Read(size_t index, T& out) override {
    if (!Seek(index)) return false;
    if (std::fread(&out, sizeof(T), 1, file_) != 1) {
      resync();
      return false;
    }
    position_ += 1;
    return true;
  }
  bool ReadBatch(size_t start, size_t count, std::vector<T>& out) override {
    if (count > Size() || start > Size() - count || !Seek(start)) return false;
    out.resize(count);
    if (count > 0 && std::fread(out.data(), sizeof(T), count, file_) != count) {
      resync();
      return false;
    }
    position_ += count;
    return true;
  }
  void Consume(size_t batch, const typename RawDataBuffer<T>::ConsumeFn& fn) override {
    const size_t total = Size();
    const size_t chunk = RawDataBuffer<T>::ChunkOf(batch, total);
    std::vector<T> items;
    for (size_t start = 0; start < total; start += chunk) {
      if (!ReadBatch(start, std::min(chunk, total - start), items)) break;
      bool stop = false;
      fn(items.data(), items.size(), stop);
      if (stop) break;
    }
    begin_ = end_;
    position_ = 0;
  }
  size_t Tell() override { return position_; }
  size_t Size() override { return static_cast<size_t>(end_ - begin_) / sizeof(T); }

 private:
  // After a short read the stream position is unknown: the next access seeks.
  void resync() { position_ = static_cast<size_t>(-1); }

  std::FILE* file_;
  int64_t begin_, end_;
  size_t position_ = 0;
};

class GyroRawData {
 public:
  using ConsumeFn =
      std::function<void(RawGyroItem* items, size_t count, size_t batchIndex, bool& stop)>;
  GyroRawData(int32_t gyroType, int64_t timeOffsetMs)
      : gyroType_(gyroType), timeOffsetMs_(timeOffsetMs) {}
  virtual ~GyroRawData() = default;
  tav::Stabilizer::GYROTYPE GyroType() const {
    return static_cast<tav::Stabilizer::GYROTYPE>(gyroType_);
  }
  int64_t GyroTimeOffsetMs() const { return timeOffsetMs_; }
  // Once: times arrive relative to the first frame (time - offset, ms).
  virtual void Consume(size_t batch, const ConsumeFn& fn) = 0;
  virtual size_t Size() = 0;

 private:
  int32_t gyroType_;
  int64_t timeOffsetMs_;
};

class FixedGyroRawData final : public GyroRawData {
 public:
  FixedGyroRawData(int32_t gyroType, int64_t timeOffsetMs,
                   std::shared_ptr<RawDataBuffer<RawGyroItem>> buffer)
      : GyroRawData(gyroType, timeOffsetMs), buffer_(std::move(buffer)) {}
  void Consume(size_t batch, const ConsumeFn& fn) override;
  size_t Size() override { return buffer_ ? buffer_->Size() : 0; }

 private:
  std::shared_ptr<RawDataBuffer<RawGyroItem>> buffer_;
};

class ExposureRawData {
 public:
  explicit ExposureRawData(int64_t timeOffsetMs) : timeOffsetMs_(timeOffsetMs) {}
  virtual ~ExposureRawData() = default;
  int64_t ExposureTimeOffsetMs() const { return timeOffsetMs_; }
  // Seconds: the last item at or before the frame time (first and last item
  // outside the table); 0 for an empty table.
  virtual double GetShutterSpeed(int64_t frameTimeMs) = 0;
  virtual size_t Size() = 0;

 private:
  int64_t timeOffsetMs_;
};

class FixedExposureRawData final : public ExposureRawData {
 public:
  FixedExposureRawData(int64_t timeOffsetMs, std::shared_ptr<RawDataBuffer<RawExposureItem>> buffer)
      : ExposureRawData(timeOffsetMs), buffer_(std::move(buffer)) {}
  double GetShutterSpeed(int64_t frameTimeMs) override;
  size_t Size() override { return buffer_->Size(); }

 private:
  std::shared_ptr<RawDataBuffer<RawExposureItem>> buffer_;
  std::unique_ptr<RawExposureItem> cursor_;
  size_t cursorIndex_ = 0;
  std::mutex mutex_;
};

class TimelapseRawData {
 public:
  TimelapseRawData(double interval, double frameRate) : interval_(interval), frameRate_(frameRate) {}
  virtual ~TimelapseRawData() = default;
  double Interval() const { return interval_; }
  double FrameRate() const { return frameRate_; }
  virtual double SystemTimestampFromVideoPts(double ptsMs) = 0;
  virtual double SystemTimestampToVideoPts(double systemTimeMs) = 0;
  virtual size_t Size() = 0;

 private:
  double interval_;
  double frameRate_;
};

class FixedTimelapseRawData final : public TimelapseRawData {
 public:
  FixedTimelapseRawData(double interval, double frameRate,
                        std::shared_ptr<RawDataBuffer<RawTimelapseItem>> buffer)
      : TimelapseRawData(interval, frameRate), buffer_(std::move(buffer)) {}
  double SystemTimestampFromVideoPts(double ptsMs) override;
  double SystemTimestampToVideoPts(double systemTimeMs) override;
  size_t Size() override { return buffer_->Size(); }

 private:
  struct Cursor {
    size_t index;
    int64_t systemTime;
  };
  std::shared_ptr<RawDataBuffer<RawTimelapseItem>> buffer_;
  std::unique_ptr<Cursor> cursor_;
  std::mutex mutex_;
};

}  // namespace qelrender
