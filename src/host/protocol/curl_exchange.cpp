// libzelkor_http: one HTTP exchange on libcurl, opened by the transport on its first request.

#include "host/protocol/http_exchange.hpp"

#include <cerrno>
#include <curl/curl.h>
#include <mutex>
#include <new>
#include <variant>

namespace zelkor_precommit::protocol::http_client::detail {

namespace {

// libcurl's global setup has to precede the first handle and must not run twice at once; call_once
// makes concurrent first requests wait until one of them has finished it.
void global_init()
{
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one libcurl URL handle for the length of a scope. The handle is null when libcurl could not
// allocate it, so parse_url checks it before using get.
struct CurlUrl
{
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }

  std::string get(CURLUPart part) const
  {
    // libcurl allocates the text and the caller must release it with curl_free, hence the copy. A
    // part the URL does not have reads as an empty string.
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) {
      return "";
    }
    std::string result(text);
    curl_free(text);
    return result;
  }
};

// Splits a URL with libcurl's own parser, so that the scheme and host examined are those the
// transfer would use. Text it cannot parse gives nullopt, while running out of memory throws.
std::optional<ParsedUrl> parse_url(std::string_view text)
{
  CurlUrl url;
  if (url.handle == nullptr) {
    throw std::bad_alloc();
  }
  // A string_view need not end in a NUL, so libcurl gets a terminated copy. With flags of 0 no
  // scheme is guessed: "example.com/x" is refused.
  if (curl_url_set(url.handle, CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl parsed{ .scheme = url.get(CURLUPART_SCHEME), .host = url.get(CURLUPART_HOST) };
  curl_url_set(url.handle, CURLUPART_USER, nullptr, 0);
  curl_url_set(url.handle, CURLUPART_PASSWORD, nullptr, 0);
  parsed.shown = url.get(CURLUPART_URL);
  return parsed;
}

// What the two callbacks gather during one transfer. libcurl holds its address as a raw pointer,
// so it must stay in place until the transfer is over.
struct Transfer
{
  std::size_t max_bytes = 0;
  std::string body;
  std::string status_line;
  bool too_big = false;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user)
{
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // A body of exactly max_bytes passes. With a limit of 10 and 8 bytes held, a chunk of 3 makes 11
  // and is dropped whole. The flag lets describe tell this deliberate stop from other write
  // errors.
  if (transfer->body.size() + n > transfer->max_bytes) {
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
  // libcurl passes one complete header line per call, without a terminating NUL, so the length has
  // to come from n.
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // The last status line wins (after a 100 Continue, for instance).
    const size_t blank = line.find(' ');
    // Keeps what follows the protocol version: "HTTP/1.1 404 Not Found\r\n" becomes "404 Not
    // Found". A line without a blank gives an empty status line.
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
      rest.remove_suffix(1);
    }
    transfer->status_line = std::string(rest);
  }
  return n;
}

// Owns the libcurl objects of one exchange, so every early return releases them. Either handle may
// be null after construction; exchange checks both before use, and the cleanup calls accept null.
struct Handles
{
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  bool added = false;

  ~Handles()
  {
    // The order matters: the easy handle leaves the multi handle before either is destroyed, and
    // the header list, which libcurl uses without copying, is freed last.
    if (added) {
      curl_multi_remove_handle(multi, easy);
    }
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

// Turns a libcurl result into a message for the user, naming the address by shown_url rather than
// by the URL actually requested. Codes without a wording of their own get libcurl's general text.
std::string describe(CURLcode code,
                     CURL* easy,
                     const Exchange& exchange,
                     const Transfer& transfer,
                     const char* error_buffer)
{
  const std::string url(exchange.shown_url);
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
      // Rounds up to whole seconds: 1500 ms reads as 2 s, and 1 ms as 1 s instead of 0.
      return "timed out after " + std::to_string((exchange.total_timeout_ms + 999) / 1000) +
             " s waiting for " + url;
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      // The size limit shows up in two ways: libcurl refuses a reply whose announced length is too
      // large, and on_body stops one that grows past it. A write error without too_big falls
      // through to the general text.
      if (transfer.too_big || code == CURLE_FILESIZE_EXCEEDED) {
        return "the reply from " + url + " is larger than " +
               std::to_string(exchange.max_reply_bytes / (1024 * 1024)) + " MB";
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

// libcurl copies the URL and user agent strings, but keeps bare pointers to the headers, the
// transfer, the error buffer and the request body. Those must outlive the transfer.
void configure(CURL* easy,
               const Exchange& exchange,
               const std::string& url,
               const std::string& user_agent,
               curl_slist* headers,
               Transfer& transfer,
               char* error_buffer)
{
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as an ordinary 3xx reply, so the request headers are not sent on to the
  // address it names.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.connect_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(exchange.total_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(exchange.max_reply_bytes));
  // Bodies always go to our buffer: standard output belongs to the command and the MCP protocol.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  if (exchange.bypass_proxy) {
    // The asterisk matches every host, which also overrides proxies set through the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  // A null body means GET; an empty one is still a POST. The explicit size lets the body contain
  // NUL bytes.
  if (exchange.body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
}

Outcome failed(std::string cause)
{
  return { .kind = Outcome::Kind::failed, .cause = std::move(cause) };
}

// Runs the transfer: its result once it ended, or the Outcome that ended it first.
std::variant<CURLcode, Outcome> run(Handles& h, const Exchange& exchange)
{
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
    return failed("cannot start an HTTP request");
  }
  // Set only after the add succeeded, because the Handles destructor removes the easy handle on
  // the strength of this flag.
  h.added = true;

  // The multi interface lets the wait watch the interrupt descriptor beside the sockets, so
  // Ctrl+C ends a slow request at once instead of at curl's next progress tick.
  const Outcome interrupted{ .kind = Outcome::Kind::interrupted };
  int running = 1;
  for (;;) {
    // Does whatever work is possible without blocking. A running count of 0 means the transfer
    // ended, whether well or badly; that is tested before the interrupt, so a finished reply is
    // not thrown away.
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      return failed("the HTTP request failed");
    }
    if (running == 0) {
      break;
    }
    if (exchange.interrupted()) {
      return interrupted;
    }
    const int wake = exchange.wake_fd();
    curl_waitfd extra{ wake, CURL_WAIT_POLLIN, 0 };
    // Waits for socket activity, the wake descriptor or 200 ms. Without a descriptor (a negative
    // value) the timeout bounds how late an interrupt is noticed.
    curl_multi_poll(h.multi, wake >= 0 ? &extra : nullptr, wake >= 0 ? 1 : 0, 200, nullptr);
    if (exchange.interrupted()) {
      return interrupted;
    }
  }

  CURLcode code = CURLE_OK;
  int pending = 0;
  // The multi calls report only their own errors; how the transfer itself ended is found in this
  // queue. The result is copied out because a message does not outlive its handle.
  while (CURLMsg* message = curl_multi_info_read(h.multi, &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy) {
      code = message->data.result;
    }
  }
  return code;
}

// Runs one request from setup to Outcome. The buffers libcurl writes to live in this frame, so
// configure and run must both happen before it returns.
Outcome exchange(const Exchange& exchange)
{
  global_init();
  Handles h;
  if (h.easy == nullptr || h.multi == nullptr) {
    return failed("cannot start an HTTP request");
  }
  for (const std::string& line : *exchange.headers) {
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  Transfer transfer{ .max_bytes = exchange.max_reply_bytes };
  char error_buffer[CURL_ERROR_SIZE] = "";
  const std::string url(exchange.url);
  const std::string user_agent(exchange.user_agent);
  configure(h.easy, exchange, url, user_agent, h.headers, transfer, error_buffer);
  auto ran = run(h, exchange);
  if (auto* ended = std::get_if<Outcome>(&ran)) {
    return std::move(*ended);
  }
  if (const CURLcode code = std::get<CURLcode>(ran); code != CURLE_OK) {
    return failed(describe(code, h.easy, exchange, transfer, error_buffer));
  }
  // Any HTTP status counts as a reply, 404 and 500 included; judging it is left to the caller.
  // Failed means that no complete answer arrived.
  Outcome outcome{ .kind = Outcome::Kind::reply };
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.status_line = std::move(transfer.status_line);
  outcome.body = std::move(transfer.body);
  return outcome;
}

} // namespace

} // namespace zelkor_precommit::protocol::http_client::detail

extern "C"
{
  // The functions above have internal linkage and are reached from outside through these two
  // pointers. C linkage keeps the table's name unmangled, so it can be looked up as written.
  const zelkor_precommit::protocol::http_client::detail::HttpLibrary zelkor_http_library{
    .parse_url = &zelkor_precommit::protocol::http_client::detail::parse_url,
    .exchange = &zelkor_precommit::protocol::http_client::detail::exchange,
  };
}
