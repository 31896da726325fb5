#include "utilities/rawdng/libraw_session.h"

#include <new>

namespace zelvo::rawdng {

namespace {

// Runs one LibRaw step; nothing thrown inside leaves it.
template <class Step>
std::string guarded(const char* name, Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return std::string(name) + ": " + e.what();
  } catch (...) {
    return std::string(name) + ": unexpected failure";
  }
}

}  // namespace

RawSession::RawSession() {
  // LibRaw's object is large; it lives on the heap and carries no shared state.
  raw_ = std::unique_ptr<LibRaw>(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
  // LibRaw's own handler prints to stderr; a data error here is a failure.
  if (raw_) raw_->set_dataerror_handler(&RawSession::onDataError, this);
}

RawSession::~RawSession() {
  if (raw_) raw_->recycle();
}

void RawSession::onDataError(void* self, const char*, int) {
  ++static_cast<RawSession*>(self)->dataErrors_;
}

std::string RawSession::errorText(const char* step, int code) {
  return std::string(step) + ": " + libraw_strerror(code);
}

std::string RawSession::open(const std::string& path, int64_t maxBufferedBytes) {
  if (!raw_) return "open: out of memory";
  return guarded("open", [&]() -> std::string {
    const int ret = raw_->open_file(path.c_str(), maxBufferedBytes);
    if (ret != LIBRAW_SUCCESS) return errorText("open", ret);
    if (raw_->imgdata.idata.dng_version == 0) return "open: not a DNG file";
    return {};
  });
}

std::string RawSession::unpack() {
  return guarded("unpack", [&]() -> std::string {
    const int ret = raw_->unpack();
    if (ret != LIBRAW_SUCCESS) return errorText("unpack", ret);
    if (dataErrors_ > 0) return "unpack: the raw data is truncated or corrupt";
    return {};
  });
}

std::string RawSession::process() {
  return guarded("process", [&]() -> std::string {
    const int ret = raw_->dcraw_process();
    if (ret != LIBRAW_SUCCESS) return errorText("process", ret);
    if (dataErrors_ > 0) return "process: the raw data is truncated or corrupt";
    return {};
  });
}

}  // namespace zelvo::rawdng
