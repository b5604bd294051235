#include "host/protocol/http_transport.hpp"

#include "foundation/environment.hpp"
#include "foundation/integer.hpp"
#include "foundation/text.hpp"
#include "host/interrupt.hpp"
#include "host/protocol/http_client_detail.hpp"
#include "host/protocol/http_exchange.hpp"
#include "host/terminal.hpp"
#include "host/version.hpp"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>

namespace zelkor_precommit::protocol::http_client::detail {

namespace {

std::atomic<long long> g_connect_override_ms{ 0 };
std::atomic<long long> g_total_override_ms{ 0 };
thread_local std::optional<std::chrono::steady_clock::time_point> t_deadline;

struct Loaded
{
  const HttpLibrary* library = nullptr;
  std::string error;
};

// The library's path: beside this one, wherever the build or the install put the two. Not found
// through the run path: a sanitizer's dlopen interceptor makes itself the caller, and the
// loader would then read the interceptor's run path instead of ours.
std::string library_path()
{
  Dl_info self{};
  if (::dladdr(&g_connect_override_ms, &self) == 0 || self.dli_fname == nullptr) {
    return ZELKOR_HTTP_LIBRARY;
  }
  // Installed, this library's name reads ".../bin/../lib/zelkor/": $ORIGIN is the executable's
  // resolved folder, so the ".." can go by text alone and the messages name a plain path.
  return (std::filesystem::path(self.dli_fname).parent_path() / ZELKOR_HTTP_LIBRARY)
    .lexically_normal()
    .string();
}

// Loaded once, it stays for the life of the process.
Loaded load_library()
{
  const std::string path = library_path();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const void* symbol = handle != nullptr ? ::dlsym(handle, HTTP_LIBRARY_SYMBOL) : nullptr;
  if (symbol == nullptr) {
    const char* error = ::dlerror();
    std::string_view why = error != nullptr ? error : "unknown error";
    // The loader names the file it could not open; name it once.
    if (why.substr(0, path.size() + 2) == path + ": ") {
      why.remove_prefix(path.size() + 2);
    }
    return { nullptr, "cannot load the HTTP library " + path + ": " + std::string(why) };
  }
  return { static_cast<const HttpLibrary*>(symbol), "" };
}

const HttpLibrary& library(const Failure& fail)
{
  static const Loaded loaded = load_library();
  if (loaded.library == nullptr) {
    fail(loaded.error);
  }
  return *loaded.library;
}

struct Timeouts
{
  long long connect_ms;
  long long total_ms;
};

// The time-outs of a request begun now; `fail`s when the thread's deadline has passed.
Timeouts timeouts(const Failure& fail)
{
  Timeouts t{ CONNECT_TIMEOUT.count(), REQUEST_TIMEOUT.count() };
  // Tests only ever shorten the wait; the variable cannot make a request hang longer.
  if (const auto ms = foundation::parse_decimal(foundation::env(TIMEOUT_ENV)); ms && *ms > 0) {
    t.total_ms = std::min<long long>(t.total_ms, *ms);
    t.connect_ms = std::min<long long>(t.connect_ms, *ms);
  }
  if (g_total_override_ms.load() > 0) {
    t.total_ms = g_total_override_ms.load();
  }
  if (g_connect_override_ms.load() > 0) {
    t.connect_ms = g_connect_override_ms.load();
  }
  if (t_deadline) {
    const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*t_deadline - std::chrono::steady_clock::now())
        .count();
    if (left <= 0) {
      fail("timed out: no time was left for it");
    }
    t.total_ms = std::min<long long>(t.total_ms, left);
    t.connect_ms = std::min<long long>(t.connect_ms, left);
  }
  return t;
}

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
Checked check_url(const HttpLibrary& http, const Request& request, const Failure& fail)
{
  const std::optional<ParsedUrl> url = http.parse_url(request.url);
  if (!url) {
    fail("the service address " + request.url + " is not a valid http or https URL");
  }
  const std::string scheme = lower(url->scheme);
  Checked checked{ url->shown, is_loopback_host(url->host) };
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

// The exchange's header lines; the Authorization line only with a key.
std::vector<std::string> header_lines(const Request& request, const Failure& fail)
{
  // A line break in the key would let it write headers of its own.
  if (request.api_key != nullptr && terminal::printable(*request.api_key) != *request.api_key) {
    fail("the API key holds control characters; run `zelkor auth login` again");
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  std::vector<std::string> headers{ "Content-Type: application/json", "Accept: application/json", "Expect:" };
  if (request.api_key != nullptr) {
    headers.push_back("Authorization: Bearer " + *request.api_key);
  }
  return headers;
}

} // namespace

Reply perform(const Request& request)
{
  const Failure fail(request);
  const HttpLibrary& http = library(fail);
  const Checked checked = check_url(http, request, fail);
  interrupt::throw_if_requested();

  const Timeouts limits = timeouts(fail);
  const std::vector<std::string> headers = header_lines(request, fail);
  const std::string user_agent = "zelkor-cli/" + std::string(version);
  Outcome outcome = http.exchange({ .url = request.url,
                                    .shown_url = checked.shown_url,
                                    .body = request.body ? &*request.body : nullptr,
                                    .headers = &headers,
                                    .user_agent = user_agent,
                                    .connect_timeout_ms = limits.connect_ms,
                                    .total_timeout_ms = limits.total_ms,
                                    .max_reply_bytes = MAX_REPLY_BYTES,
                                    // A proxy must not see what is meant for this machine alone.
                                    .bypass_proxy = checked.loopback,
                                    .interrupted = &interrupt::requested,
                                    .wake_fd = &interrupt::wake_fd });
  switch (outcome.kind) {
    case Outcome::Kind::interrupted:
      throw interrupt::Interrupted();
    case Outcome::Kind::failed:
      fail(outcome.cause);
    case Outcome::Kind::reply:
      break;
  }
  Reply reply;
  reply.status = outcome.status;
  reply.status_line =
    outcome.status_line.empty() ? std::to_string(reply.status) : std::move(outcome.status_line);
  reply.body = std::move(outcome.body);
  reply.url = checked.shown_url;
  return reply;
}

std::string redact(std::string text, const std::vector<std::string>& secrets)
{
  for (const auto& secret : secrets) {
    if (secret.size() >= 4) {
      text = foundation::replace_all(std::move(text), secret, "***");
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
                         ? foundation::parse_decimal(part)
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

namespace zelkor_precommit::protocol::http_client {

RequestDeadline::RequestDeadline(std::chrono::milliseconds budget)
  : m_previous(detail::t_deadline)
{
  const auto end = std::chrono::steady_clock::now() + budget;
  detail::t_deadline = m_previous ? std::min(*m_previous, end) : end;
}

RequestDeadline::~RequestDeadline()
{
  detail::t_deadline = m_previous;
}

} // namespace zelkor_precommit::protocol::http_client
