#include "host/protocol/http_client.hpp"

#include "host/interrupt.hpp"
#include "host/json_reader.hpp"
#include "host/protocol/http_client_detail.hpp"
#include "host/terminal.hpp"
#include "host/util/percent_encode.hpp"
#include "host/version.hpp"

#include <atomic>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <optional>

namespace zelkor_precommit::protocol::http_client {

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
  Timeouts t{ detail::CONNECT_TIMEOUT.count(), detail::REQUEST_TIMEOUT.count() };
  if (const char* text = std::getenv(detail::TIMEOUT_ENV); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    // Tests only ever shorten the wait; the variable cannot make a request hang longer.
    if (end != nullptr && *end == '\0' && ms > 0) {
      t.total_ms = std::min(t.total_ms, ms);
      t.connect_ms = std::min(t.connect_ms, ms);
    }
  }
  if (g_total_override_ms.load() > 0) {
    t.total_ms = g_total_override_ms.load();
  }
  if (g_connect_override_ms.load() > 0) {
    t.connect_ms = g_connect_override_ms.load();
  }
  return t;
}

// Every occurrence of a secret in `text` replaced, so no message can carry a key or a code,
// whatever a service chose to echo back.
std::string redact(std::string text, const std::vector<std::string>& secrets)
{
  for (const auto& secret : secrets) {
    if (secret.size() < 4) {
      continue;
    }
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

struct Request
{
  const char* method = "GET";
  std::string url;
  std::optional<std::string> body;
  const std::string* api_key = nullptr;
  std::string_view context;
  std::vector<std::string> secrets;
};

struct Reply
{
  long status = 0;
  std::string status_line; // "401 Unauthorized"
  std::string body;
  std::string url; // as shown in messages
};

class Failure
{
public:
  explicit Failure(const Request& request)
    : m_request(request)
  {
  }

  [[noreturn]] void operator()(const std::string& cause) const
  {
    throw ApiError(redact("Failed" + std::string(m_request.context) + ": " + cause, m_request.secrets));
  }

private:
  const Request& m_request;
};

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
  Checked checked{ url.get(CURLUPART_URL), detail::is_loopback_host(host) };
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
  if (transfer->body.size() + n > detail::MAX_REPLY_BYTES) {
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
               std::to_string(detail::MAX_REPLY_BYTES / (1024 * 1024)) + " MB";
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
  const std::string user_agent = "zelkor-cli/" + std::string(version);

  h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
  h.headers = curl_slist_append(h.headers, "Accept: application/json");
  // No "Expect: 100-continue" round trip for larger bodies.
  h.headers = curl_slist_append(h.headers, "Expect:");
  std::string authorization;
  if (request.api_key != nullptr) {
    // A line break in the key would let it write headers of its own.
    if (terminal::printable(*request.api_key) != *request.api_key) {
      fail("the API key holds control characters; run `zelkor auth login` again");
    }
    authorization = "Authorization: Bearer " + *request.api_key;
    h.headers = curl_slist_append(h.headers, authorization.c_str());
  }

  CURL* easy = h.easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_ms));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_ms));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(detail::MAX_REPLY_BYTES));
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

  if (curl_multi_add_handle(h.multi, easy) != CURLM_OK) {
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
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      code = message->data.result;
    }
  }
  if (code != CURLE_OK) {
    fail(describe(code, easy, checked, transfer, limits, error_buffer));
  }
  Reply reply;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.status_line = transfer.status_line.empty() ? std::to_string(reply.status) : transfer.status_line;
  reply.body = std::move(transfer.body);
  reply.url = checked.shown_url;
  return reply;
}

bool is_success(const Reply& reply)
{
  return reply.status >= 200 && reply.status < 300;
}

// Replies are read in linear time and refused when nested deeper than any service answer is, so
// a hostile reply can neither stall the parse nor exhaust the stack of whatever walks it later.
constexpr std::size_t MAX_REPLY_DEPTH = 512;

std::optional<Json> parse_json(const std::string& text)
{
  try {
    return read_json_document(text, MAX_REPLY_DEPTH);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

std::string status_failure(const Reply& reply)
{
  std::string cause = "HTTP " + std::to_string(reply.status) + " from " + reply.url;
  // The service's own short explanation helps the user; long bodies (HTML pages) do not.
  if (auto body = parse_json(reply.body)) {
    for (const char* member : { "detail", "error" }) {
      const Json* value = find_member(*body, member);
      if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty() &&
          value->get_ref<const std::string&>().size() <= 200) {
        return cause + ": " + terminal::printable(value->get_ref<const std::string&>());
      }
    }
  }
  return cause;
}

Json decode(const Reply& reply, const Failure& fail)
{
  auto json = parse_json(reply.body);
  if (!json) {
    if (!is_success(reply)) {
      fail(status_failure(reply));
    }
    fail("the reply from " + reply.url + " is not JSON (HTTP " + std::to_string(reply.status) + ")");
  }
  return std::move(*json);
}

std::string join(const std::string& api_url, std::string_view path)
{
  return api_url + std::string(path);
}

std::string project_segment(const Json& project_id, const Failure& fail)
{
  if (project_id.is_number_integer()) {
    return project_id.is_number_unsigned() ? std::to_string(project_id.get<std::uint64_t>())
                                           : std::to_string(project_id.get<std::int64_t>());
  }
  if (project_id.is_string() && !project_id.get_ref<const std::string&>().empty()) {
    return detail::percent_encode_segment(project_id.get_ref<const std::string&>());
  }
  fail("the project id must be an integer or non-empty text");
}

void collect_secrets(const Json& body, std::vector<std::string>& secrets)
{
  if (body.is_object()) {
    for (const auto& [name, value] : body.items()) {
      if (value.is_string()) {
        secrets.push_back(value.get<std::string>());
      }
    }
  }
}

} // namespace

namespace detail {

void set_timeouts_for_testing(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
  g_connect_override_ms.store(connect.count());
  g_total_override_ms.store(total.count());
}

std::string percent_encode_segment(std::string_view text)
{
  // A segment of dots alone would be read as "." or ".." and move the request to another path.
  const bool only_dots = text.find_first_not_of('.') == std::string_view::npos;
  return util::percent_encode(text, only_dots ? "-_~" : "-._~");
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
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    const int value = std::stoi(std::string(part));
    if (value > 255) {
      return false;
    }
    if (parts == 0) {
      first = value;
    }
    ++parts;
    at = end + 1;
  }
  return parts == 4 && first == 127;
}

} // namespace detail

Json _post_json_unauthenticated(const std::string& url, const Json& body, const PostOptions& options)
{
  Request request{ .method = "POST", .url = url, .body = body.dump(), .context = options.error_context };
  collect_secrets(body, request.secrets);
  const Failure fail(request);
  const Reply reply = perform(request);
  if (options.raise_on_error && !is_success(reply)) {
    fail(status_failure(reply));
  }
  return decode(reply, fail);
}

std::pair<bool, std::string> verify_api_key(const std::string& api_key, const std::string& api_url)
{
  Request request{ .url = join(api_url, "/api/auth/verify"),
                   .api_key = &api_key,
                   .context = " verifying the API key" };
  request.secrets.push_back(api_key);
  const Failure fail(request);
  const Reply reply = perform(request);
  if (is_success(reply)) {
    return { true, "" };
  }
  if (reply.status == 401 || reply.status == 403) {
    std::string detail = reply.status_line;
    if (auto json = parse_json(reply.body)) {
      for (const char* member : { "detail", "error" }) {
        const Json* value = find_member(*json, member);
        if (value != nullptr && is_set(*value)) {
          detail = value->is_string() ? value->get<std::string>()
                                      : value->dump(-1, ' ', false, Json::error_handler_t::replace);
          break;
        }
      }
    }
    return { false, redact(detail, request.secrets) };
  }
  fail(status_failure(reply));
}

namespace {

// The project's memories endpoint, called with `request`; any status outside 2xx is `fail`ed.
Reply call_memories(Request& request, const Failure& fail, const Json& project_id, const std::string& api_url)
{
  request.url = join(api_url, "/api/projects/" + project_segment(project_id, fail) + "/memories");
  Reply reply = perform(request);
  if (!is_success(reply)) {
    fail(status_failure(reply));
  }
  return reply;
}

} // namespace

std::vector<Json> fetch_memories(const Json& project_id,
                                 const std::string& api_key,
                                 const std::string& api_url)
{
  Request request{ .api_key = &api_key, .context = " fetching memories" };
  request.secrets.push_back(api_key);
  const Failure fail(request);
  const Reply reply = call_memories(request, fail, project_id, api_url);
  const Json answer = decode(reply, fail);
  const Json* list = answer.is_array() ? &answer : find_member(answer, "memories");
  if (list == nullptr || !list->is_array()) {
    fail("the reply from " + reply.url + " is not a list of memories");
  }
  std::vector<Json> memories;
  for (const Json& item : *list) {
    // Only objects can carry a "key"; anything else is no memory.
    if (item.is_object()) {
      memories.push_back(item);
    }
  }
  return memories;
}

Json upload_memory(const Json& project_id,
                   const std::string& api_key,
                   const std::string& api_url,
                   const Json& payload)
{
  Request request{
    .method = "POST", .body = payload.dump(), .api_key = &api_key, .context = " uploading the memory"
  };
  request.secrets.push_back(api_key);
  const Failure fail(request);
  return decode(call_memories(request, fail, project_id, api_url), fail);
}

} // namespace zelkor_precommit::protocol::http_client
