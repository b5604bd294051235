#include "host/protocol/http_transport.hpp"

#include "host/interrupt.hpp"
#include "host/protocol/http_client_detail.hpp"
#include "host/terminal.hpp"
#include "host/version.hpp"
#include "util/environment.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"

#include <atomic>
#include <curl/curl.h>
#include <mutex>

namespace zelkor_precommit::protocol::http_client::detail {

namespace {

std::atomic<long long> g_connect_override_ms{ 0 };
std::atomic<long long> g_total_override_ms{ 0 };

void global_init()
{
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Timeouts
{
  long long connect_ms;
  long long total_ms;
};

Timeouts timeouts()
{
  Timeouts t{ CONNECT_TIMEOUT.count(), REQUEST_TIMEOUT.count() };
  // Tests only ever shorten the wait; the variable cannot make a request hang longer.
  if (const auto ms = util::parse_decimal(util::env(TIMEOUT_ENV)); ms && *ms > 0) {
    t.total_ms = std::min<long long>(t.total_ms, *ms);
    t.connect_ms = std::min<long long>(t.connect_ms, *ms);
  }
  if (g_total_override_ms.load() > 0) {
    t.total_ms = g_total_override_ms.load();
  }
  if (g_connect_override_ms.load() > 0) {
    t.connect_ms = g_connect_override_ms.load();
  }
  return t;
}

struct CurlUrl
{
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }

  std::string get(CURLUPart part) const
  {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) {
      return "";
    }
    std::string result(text);
    curl_free(text);
    return result;
  }
};

std::string lower(std::string text)
{
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

struct Checked
{
  std::string shown_url; // without user name and password
  bool loopback = false;
};

// Refuses, before anything is sent, every address but https and plain http to this machine:
// a key or a device code must never cross a network in the clear.
Checked check_url(const Request& request, const Failure& fail)
{
  CurlUrl url;
  if (url.handle == nullptr) {
    fail("out of memory");
  }
  if (curl_url_set(url.handle, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    fail("the service address " + request.url + " is not a valid http or https URL");
  }
  const std::string scheme = lower(url.get(CURLUPART_SCHEME));
  const std::string host = url.get(CURLUPART_HOST);
  curl_url_set(url.handle, CURLUPART_USER, nullptr, 0);
  curl_url_set(url.handle, CURLUPART_PASSWORD, nullptr, 0);
  Checked checked{ url.get(CURLUPART_URL), is_loopback_host(host) };
  if (scheme == "https") {
    return checked;
  }
  if (scheme == "http") {
    if (checked.loopback) {
      return checked;
    }
    fail("refusing plain http to " + checked.shown_url + "; the service address must use https");
  }
  fail("the service address " + checked.shown_url + " must use https");
}

struct Transfer
{
  std::string body;
  std::string status_line;
  bool too_big = false;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user)
{
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (transfer->body.size() + n > MAX_REPLY_BYTES) {
    transfer->too_big = true;
    return 0; // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, n);
  return n;
}

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user)
{
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // The last status line wins (after a 100 Continue, for instance).
    const size_t blank = line.find(' ');
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
      rest.remove_suffix(1);
    }
    transfer->status_line = std::string(rest);
  }
  return n;
}

struct Handles
{
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  bool added = false;

  ~Handles()
  {
    if (added) {
      curl_multi_remove_handle(multi, easy);
    }
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

std::string describe(CURLcode code,
                     CURL* easy,
                     const Checked& checked,
                     const Transfer& transfer,
                     const Timeouts& limits,
                     const char* error_buffer)
{
  const std::string& url = checked.shown_url;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "cannot resolve the host of " + url;
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      return (os_errno == ECONNREFUSED ? "connection refused by " : "cannot connect to ") + url;
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out after " + std::to_string((limits.total_ms + 999) / 1000) + " s waiting for " + url;
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      if (transfer.too_big || code == CURLE_FILESIZE_EXCEEDED) {
        return "the reply from " + url + " is larger than " +
               std::to_string(MAX_REPLY_BYTES / (1024 * 1024)) + " MB";
      }
      break;
    case CURLE_GOT_NOTHING:
      return "empty reply from " + url;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return "the connection to " + url + " broke off";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "TLS failure with " + url +
             (*error_buffer != '\0' ? std::string(" (") + error_buffer + ")" : "");
    default:
      break;
  }
  return std::string(curl_easy_strerror(code)) + " (" + url + ")";
}

// The exchange's header lines; the Authorization line only with a key.
curl_slist* header_lines(const Request& request, const Failure& fail)
{
  // A line break in the key would let it write headers of its own.
  if (request.api_key != nullptr && terminal::printable(*request.api_key) != *request.api_key) {
    fail("the API key holds control characters; run `zelkor auth login` again");
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  if (request.api_key != nullptr) {
    headers = curl_slist_append(headers, ("Authorization: Bearer " + *request.api_key).c_str());
  }
  return headers;
}

void configure(CURL* easy,
               const Request& request,
               const Checked& checked,
               const Timeouts& limits,
               curl_slist* headers,
               Transfer& transfer,
               char* error_buffer)
{
  const std::string user_agent = "zelkor-cli/" + std::string(version);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_ms));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_ms));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES));
  // Bodies always go to our buffer: standard output belongs to the command and the MCP protocol.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  if (checked.loopback) {
    // A proxy must not see what is meant for this machine alone.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
}

// Runs the transfer to its end and returns its result.
CURLcode run(Handles& h, const Failure& fail)
{
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
    fail("cannot start an HTTP request");
  }
  h.added = true;

  // The multi interface lets the wait watch the interrupt pipe beside the sockets, so Ctrl+C
  // ends a slow request at once instead of at curl's next progress tick.
  int running = 1;
  for (;;) {
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      fail("the HTTP request failed");
    }
    if (running == 0) {
      break;
    }
    interrupt::throw_if_requested();
    const int wake = interrupt::wake_fd();
    curl_waitfd extra{ wake, CURL_WAIT_POLLIN, 0 };
    curl_multi_poll(h.multi, wake >= 0 ? &extra : nullptr, wake >= 0 ? 1 : 0, 200, nullptr);
    interrupt::throw_if_requested();
  }

  CURLcode code = CURLE_OK;
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(h.multi, &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy) {
      code = message->data.result;
    }
  }
  return code;
}

} // namespace

Reply perform(const Request& request)
{
  const Failure fail(request);
  const Checked checked = check_url(request, fail);
  interrupt::throw_if_requested();
  global_init();

  Handles h;
  if (h.easy == nullptr || h.multi == nullptr) {
    fail("cannot start an HTTP request");
  }
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = "";
  const Timeouts limits = timeouts();
  h.headers = header_lines(request, fail);
  configure(h.easy, request, checked, limits, h.headers, transfer, error_buffer);
  if (const CURLcode code = run(h, fail); code != CURLE_OK) {
    fail(describe(code, h.easy, checked, transfer, limits, error_buffer));
  }
  Reply reply;
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.status_line = transfer.status_line.empty() ? std::to_string(reply.status) : transfer.status_line;
  reply.body = std::move(transfer.body);
  reply.url = checked.shown_url;
  return reply;
}

std::string redact(std::string text, const std::vector<std::string>& secrets)
{
  for (const auto& secret : secrets) {
    if (secret.size() >= 4) {
      text = util::replace_all(std::move(text), secret, "***");
    }
  }
  return text;
}

void Failure::operator()(const std::string& cause, long status) const
{
  throw ApiError(redact("Failed" + std::string(m_request.context) + ": " + cause, m_request.secrets), status);
}

bool is_success(const Reply& reply)
{
  return reply.status >= 200 && reply.status < 300;
}

void set_timeouts_for_testing(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
  g_connect_override_ms.store(connect.count());
  g_total_override_ms.store(total.count());
}

bool is_loopback_host(std::string_view host)
{
  if (lower(std::string(host)) == "localhost") {
    return true;
  }
  if (host == "[::1]" || host == "::1") {
    return true;
  }
  // 127.0.0.0/8 in dotted-quad form, each part a decimal byte.
  int parts = 0;
  size_t at = 0;
  int first = -1;
  while (at <= host.size()) {
    size_t end = host.find('.', at);
    if (end == std::string_view::npos) {
      end = host.size();
    }
    const std::string_view part = host.substr(at, end - at);
    const auto value = part.size() <= 3 && part.find_first_of("+-") == std::string_view::npos
                         ? util::parse_decimal(part)
                         : std::nullopt;
    if (!value || *value > 255) {
      return false;
    }
    if (parts == 0) {
      first = static_cast<int>(*value);
    }
    ++parts;
    at = end + 1;
  }
  return parts == 4 && first == 127;
}

} // namespace zelkor_precommit::protocol::http_client::detail
