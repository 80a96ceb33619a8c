// The HTTP client over libcurl: one easy handle per request, driven through a
// multi handle so that a stop request wakes the wait at once instead of
// after curl's next progress tick.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"
#include "core/text.h"
#include "services/http_client.h"

namespace orvek::services {

namespace {

constexpr int kPollMs = 1'000;

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks fill in while one request runs.
struct Transfer {
  std::string body;
  std::vector<HttpHeader> headers;
  std::size_t max_body = 0;
  bool body_too_large = false;
  bool request_sent = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // A body of exactly max_body passes: with a limit of 10 and 8 bytes held, a chunk of 2 is kept
  // and a chunk of 3 is refused whole. The flag lets perform tell this case from other write
  // errors.
  if (transfer->body.size() + bytes > transfer->max_body) {
    transfer->body_too_large = true;
    return 0;  // makes curl give up with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// One header line; a status line starts a new answer (after a 1xx).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  // Passes over the blank line that ends the headers and lines without a name. They still return
  // the full count, since any other value makes curl abort the transfer.
  if (colon == std::string_view::npos || colon == 0) return bytes;
  transfer->headers.push_back(
      {std::string(line.substr(0, colon)), std::string(core::trim_ascii(line.substr(colon + 1)))});
  return bytes;
}

// Runs once the connection (TLS included) is up, just before the request
// goes out: from here on the service may have acted on what it got.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->request_sent = true;
  return CURL_PREREQFUNC_OK;
}

bool global_init_ok() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  // curl_global_init runs once per process, whichever thread comes first, and its result is kept:
  // after a failure every later request ends as ClientBuild without another attempt.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

// `sent` tells the caller whether the service may already have acted on the request, which matters
// before sending it again.
tl::unexpected<HttpError> failure(HttpFailureKind kind, bool sent, std::string text) {
  return tl::unexpected(HttpError{kind, sent, std::move(text)});
}

std::string curl_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  // perform starts the error buffer zeroed, so an empty detail means that curl wrote nothing more
  // specific; otherwise the detail follows in brackets without its trailing line breaks.
  if (detail != nullptr && detail[0] != '\0') {
    text += " (";
    text += detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text += ")";
  }
  return text;
}

// The list holds the token; it lives only as long as the request.
Result<HeaderList> build_headers(const HttpRequest& request) {
  HeaderList list;
  const auto add = [&](const std::string& line) {
    // A failed append returns null and leaves the old list intact, still owned by `list`. On
    // success the old pointer is released before the reset, because resetting to the same head
    // would free the list just extended.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    (void)list.release();  // the head stays the same once the list is not empty
    list.reset(head);
    return true;
  };
  bool ok = add("Expect:");  // no 100-continue round trip for larger bodies
  if (!request.bearer_token.empty()) ok = ok && add("Authorization: Bearer " + request.bearer_token);
  if (!request.content_type.empty()) ok = ok && add("Content-Type: " + request.content_type);
  for (const HttpHeader& header : request.headers) ok = ok && add(header.name + ": " + header.value);
  if (!ok) return fail("out_of_memory", "curl_slist_append");
  return list;
}

class CurlHttpClient final : public HttpClient {
 public:
  HttpResult send(const HttpRequest& request) override {
    // An invalid request is turned away before any curl handle exists, and leaves no log line
    // here.
    if (auto checked = check_http_request(request); !checked) return tl::unexpected(checked.error());
    const std::int64_t started = core::monotonic_ms();
    auto result = perform(request);
    const std::int64_t took = core::monotonic_ms() - started;
    if (result) {
      log::debug("http", "{} {} -> {} in {} ms ({} bytes sent, {} bytes back, bearer {} bytes)", request.method,
                 url_for_log(request.url), result->status, took, request.body.size(), result->body.size(),
                 request.bearer_token.size());
    } else {
      log::debug("http", "{} {} failed after {} ms: {} (bearer {} bytes)", request.method, url_for_log(request.url),
                 took, result.error().text, request.bearer_token.size());
    }
    return result;
  }

 private:
  // Builds the handles, drives one transfer to its end and sorts the outcome into an HttpResponse
  // or one HttpFailureKind. An error status such as 404 is still a response, because curl is not
  // told to fail on it and reports CURLE_OK.
  static HttpResult perform(const HttpRequest& request) {
    if (!global_init_ok()) return failure(HttpFailureKind::ClientBuild, false, "curl_global_init failed");
    Easy easy(curl_easy_init());
    Multi multi(curl_multi_init());
    if (!easy || !multi) return failure(HttpFailureKind::ClientBuild, false, "curl handle creation failed");
    auto headers = build_headers(request);
    if (!headers) return failure(HttpFailureKind::ClientBuild, false, "header list could not be built");

    Transfer transfer;
    transfer.max_body = request.max_response_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (!configure(easy.get(), request, headers->get(), transfer, error_buffer)) {
      return failure(HttpFailureKind::ClientBuild, false, "curl option refused");
    }
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
      return failure(HttpFailureKind::ClientBuild, false, "curl_multi_add_handle failed");
    }
    const auto outcome = drive(multi.get(), request.stop);
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The easy handle leaves the multi handle before either is freed, whichever return follows.
    curl_multi_remove_handle(multi.get(), easy.get());

    if (outcome.cancelled) return failure(HttpFailureKind::Cancelled, transfer.request_sent, "request cancelled");
    if (outcome.code == CURLE_OK) {
      return HttpResponse{static_cast<int>(status), std::move(transfer.body), std::move(transfer.headers)};
    }
    // Checked ahead of the curl code, which would only say that writing failed. Body bytes had
    // arrived, so the request had certainly gone out.
    if (transfer.body_too_large) {
      return failure(HttpFailureKind::Transfer, true,
                     std::string(kAnswerTooLargeText) + std::to_string(request.max_response_bytes) + " bytes");
    }
    const std::string text = curl_text(outcome.code, error_buffer);
    // Tested before the timeout code, so a time limit that runs out during name lookup, connecting
    // or TLS counts as Connect. Timeout therefore means that the request may have reached the
    // service.
    if (!transfer.request_sent) return failure(HttpFailureKind::Connect, false, text);
    if (outcome.code == CURLE_OPERATION_TIMEDOUT) return failure(HttpFailureKind::Timeout, true, text);
    return failure(HttpFailureKind::Transfer, true, text);
  }

  // Applies the options in order until one is refused, then skips the rest and returns false. curl
  // keeps pointers to the body, the header list, the transfer and the error buffer instead of
  // copies, so they must stay in place while the transfer runs. Redirects are not followed: a 3xx
  // answer comes back to the caller as it is.
  static bool configure(CURL* easy, const HttpRequest& request, curl_slist* headers, Transfer& transfer,
                        char* error_buffer) {
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_PREREQFUNCTION, &on_connected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    if (!request.user_agent.empty()) set(CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      set(CURLOPT_POSTFIELDS, request.body.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // The post fields already select POST; for another method, such as PUT, only the method word
      // is replaced and the body travels the same way.
      if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return ok;
  }

  struct Outcome {
    CURLcode code = CURLE_FAILED_INIT;
    bool cancelled = false;
  };

  static Outcome drive(CURLM* multi, std::stop_token stop) {
    // curl_multi_wakeup may be called from another thread, and a wakeup that comes between two
    // polls ends the next one at once, so a stop just after the check below is not lost. The
    // callback is unregistered when drive returns, before perform frees the multi handle.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (running > 0) {
      // Looked at only while the transfer is unfinished; a stop that arrives after the last
      // perform leaves the completed answer standing.
      if (stop.stop_requested()) return {CURLE_ABORTED_BY_CALLBACK, true};
      if (curl_multi_perform(multi, &running) != CURLM_OK) return {CURLE_FAILED_INIT, false};
      if (running > 0 && curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
        return {CURLE_FAILED_INIT, false};
      }
    }
    int left = 0;
    // The multi handle carries one transfer, so the first DONE message holds its result. This is
    // the transfer's own code, separate from the CURLM codes checked above.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) return {message->data.result, false};
    }
    return {CURLE_FAILED_INIT, false};
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client() { return std::make_unique<CurlHttpClient>(); }

// The text is copied because curl_getdate needs a terminated string. The result counts seconds
// from the Unix epoch, so a date one minute after it gives 60; empty or unreadable text gives
// nullopt.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  const std::string value(core::trim_ascii(text));
  if (value.empty()) return std::nullopt;
  const time_t seconds = curl_getdate(value.c_str(), nullptr);
  if (seconds == -1) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace orvek::services
