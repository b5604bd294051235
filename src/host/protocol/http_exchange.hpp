#pragma once

// The seam between the transport and libzelkor_http, the only library that links libcurl. The
// transport opens it on its first request, so that a command that sends nothing never loads
// libcurl and the TLS, Kerberos and LDAP libraries behind it. The library knows none of the
// client's rules: the transport decides what may be sent and words every failure but the
// transfer's own. Both sides are built together, so the types cross as they are.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::protocol::http_client::detail {

// A URL as libcurl reads it.
struct ParsedUrl
{
  std::string scheme;
  std::string host;
  std::string shown; // the URL without user name and password
};

// One exchange that the client's rules allow.
struct Exchange
{
  std::string_view url;
  std::string_view shown_url;        // for messages
  const std::string* body = nullptr; // POSTed when set; a GET otherwise
  const std::vector<std::string>* headers = nullptr;
  std::string_view user_agent;
  long long connect_timeout_ms = 0;
  long long total_timeout_ms = 0;
  std::size_t max_reply_bytes = 0;
  bool bypass_proxy = false;
  // Asked between waits; each wait also ends when the descriptor from `wake_fd` (unless -1)
  // turns readable.
  bool (*interrupted)() noexcept = nullptr;
  int (*wake_fd)() noexcept = nullptr;
};

struct Outcome
{
  enum class Kind
  {
    reply,
    failed,
    interrupted
  };
  Kind kind = Kind::failed;
  std::string cause; // failed: in plain words, naming the shown URL
  long status = 0;
  std::string status_line; // the last one received, without the protocol ("404 Not Found")
  std::string body;
};

struct HttpLibrary
{
  // The URL's parts; nullopt when libcurl cannot read it. Throws std::bad_alloc.
  std::optional<ParsedUrl> (*parse_url)(std::string_view url);
  // Runs the exchange to its end: the reply whatever its status, or why there is none.
  Outcome (*exchange)(const Exchange& exchange);
};

// The library's one exported symbol, looked up by this name.
inline constexpr const char* HTTP_LIBRARY_SYMBOL = "zelkor_http_library";

} // namespace zelkor_precommit::protocol::http_client::detail

extern "C"
{
  extern const zelkor_precommit::protocol::http_client::detail::HttpLibrary zelkor_http_library;
}
