/*
 * Fetches the size and byte ranges of a web resource with libcurl, one blocking request at a time.
 * Both operations hand a set-up step and a finishing step to a shared request loop, which makes
 * the handle, lets the watch follow progress, repeats a stalled request and sorts out failures.
 * Callbacks gather the body and the range header in locals of the read, which the finishing step
 * then compares with what was asked for. The watch and the remembered timeout are shared by all
 * requests of one source, so they carry over from call to call.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "extra_info/io_source.h"

namespace extra_info {

namespace {

// The answer did not carry exactly the bytes that were asked for.
constexpr int kBadRange = -1;

void GlobalInit() {
  // Global set-up must happen once per process, whichever source or thread makes the first
  // request.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  uint8_t* buffer;
  int64_t capacity;
  int64_t received = 0;  // every byte delivered, also those beyond the buffer
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  // Copies only what still fits but counts the whole chunk: with capacity 10 and 8 received, a
  // chunk of 5 copies 2 and makes the count 13, which shows the answer was too long. Returning
  // less than the chunk's size would make libcurl abort.
  const int64_t room = body->capacity - body->received;
  if (room > 0) {
    std::memcpy(body->buffer + body->received, data,
                static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(n))));
  }
  body->received += static_cast<int64_t>(n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  std::string line(data, n);
  static const char kName[] = "content-range:";
  if (line.size() > sizeof(kName) - 1) {
    std::string head = line.substr(0, sizeof(kName) - 1);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Header names are compared in lower case since HTTP ignores their case. A later match
    // replaces an earlier one, and the value keeps its leading space and line end.
    if (head == kName) *static_cast<std::string*>(user) = line.substr(sizeof(kName) - 1);
  }
  return n;
}

// Parses "bytes first-last/..." of a Content-Range value.
bool ParseContentRange(const std::string& value, int64_t* first, int64_t* last) {
  long long a = 0, b = 0;
  if (std::sscanf(value.c_str(), " bytes %lld-%lld", &a, &b) != 2) return false;
  *first = a;
  *last = b;
  return true;
}

class Easy {
 public:
  Easy(const std::string& url, const knife::NetworkLimits& limits) : curl_(curl_easy_init()) {
    if (!curl_) return;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, which are unsuitable for a program with several threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.wait.count()));
  }
  ~Easy() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* get() const { return curl_; }

 private:
  CURL* curl_;
};

// libcurl reports the bytes of a request as it goes; the watch takes them
// and ends a request past the limits.
struct Transfer {
  static int Progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // libcurl reports a running total while the watch takes increments: totals of 100 and then 250
    // are passed on as 100 and 150.
    if (now > transfer->seen) {
      transfer->watch->Came(static_cast<uint64_t>(now - transfer->seen));
      transfer->seen = now;
    }
    // Non-zero makes libcurl abort the transfer, so the verdict is also tested when no new bytes
    // have come.
    return transfer->watch->Check() == knife::TransferWatch::Verdict::kGoing ? 0 : 1;
  }
  knife::TransferWatch* watch;
  curl_off_t seen = 0;
};

}  // namespace

HttpSource::HttpSource(std::string url) : HttpSource(std::move(url), knife::CurrentNetworkLimits()) {}

HttpSource::HttpSource(std::string url, const knife::NetworkLimits& limits)
    : url_(std::move(url)), watch_(limits) {}

// `setUp` runs once per attempt, so it must reset whatever an earlier attempt filled in; `finish`
// runs at most once, while the handle is still alive.
template <typename SetUp, typename Finish>
int HttpSource::Perform(SetUp&& setUp, Finish&& finish) {
  if (timedOut_) return timedOut_;
  GlobalInit();
  for (;;) {
    // Each attempt gets its own handle and a byte count from zero, so nothing set or counted for a
    // stalled one leaks into the next.
    Easy easy(url_, watch_.limits());
    if (!easy.get()) return CURLE_FAILED_INIT;
    Transfer transfer{&watch_};
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);
    setUp(easy.get());
    watch_.Waiting();
    CURLcode rc = curl_easy_perform(easy.get());
    watch_.Idle();
    // libcurl's own bound on the connection is the wait's.
    if (rc == CURLE_OPERATION_TIMEDOUT) watch_.Stalled();
    // Tested before `rc`, because a transfer the watch ended comes back as a callback abort, not
    // as a timeout. Without a retry left, the code is stored and the check at the top answers
    // later calls.
    if (watch_.verdict() != knife::TransferWatch::Verdict::kGoing) {
      if (watch_.Retry()) continue;
      timedOut_ = rc = CURLE_OPERATION_TIMEDOUT;
    }
    if (rc != CURLE_OK) return rc;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 301 is returned as the failure code 301.
    if (status < 200 || status > 299) return static_cast<int>(status);
    return finish(easy.get(), status);
  }
}

int HttpSource::GetSize(int64_t* size) {
  return Perform([](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); },
                 [size](CURL* curl, long) {
                   curl_off_t length = -1;
                   const CURLcode rc = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                   if (rc != CURLE_OK) return static_cast<int>(rc);
                   // Without a known length the trailer cannot be located.
                   if (length < 0) return kBadRange;
                   *size = length;
                   return 0;
                 });
}

int HttpSource::Read(uint8_t* buffer, int length, int64_t position) {
  if (length < 0 || position < 0) return kBadRange;
  if (length == 0) return 0;
  // Both ends of an HTTP range are inclusive: 50 bytes at 100 are asked for as 100-149.
  const int64_t last = position + length - 1;
  const std::string range = "Range: bytes=" + std::to_string(position) + "-" + std::to_string(last);
  // libcurl keeps only a pointer to this list, so it has to outlive every attempt of the request.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, range.c_str()),
                                                                      &curl_slist_free_all);
  Body body{buffer, length};
  std::string content_range;
  return Perform(
      [&](CURL* curl) {
        // A request made again starts its answer afresh.
        body.received = 0;
        content_range.clear();
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &content_range);
      },
      [&](CURL*, long status) {
        if (status == 206) {
          if (body.received != length) return kBadRange;
          int64_t first = 0, end = 0;
          // A 206 without Content-Range passes on its length alone; when the header is there, both
          // ends must match the request.
          if (!content_range.empty() &&
              (!ParseContentRange(content_range, &first, &end) || first != position || end != last)) {
            return kBadRange;
          }
          return 0;
        }
        // A server that ignores Range sends the whole resource: usable only from 0.
        if (status == 200 && position == 0 && body.received >= length) return 0;
        return kBadRange;
      });
}

int HttpSource::Write(const uint8_t*, int, int64_t) { return -1; }

int HttpSource::Truncate(int64_t) { return -1; }

}  // namespace extra_info
