#pragma once

// The service client's transport: one HTTP exchange under the client's rules (https, or plain
// http to loopback only; bounded replies; time-outs; interruptible), sent by libcurl through
// libzelkor_http, which the first request loads.

#include "host/protocol/http_client.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::protocol::http_client::detail {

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

// Every occurrence of each of `secrets` (those of 4 bytes or more) in `text` replaced by "***",
// so no message can carry a key or a code, whatever a service chose to echo back.
std::string redact(std::string text, const std::vector<std::string>& secrets);

// Raises the ApiError of one request: "Failed" and the request's context, then the cause, with
// the request's secrets redacted.
class Failure
{
public:
  explicit Failure(const Request& request)
    : m_request(request)
  {
  }

  // `status`: the HTTP status of the answer that caused it, if one did.
  [[noreturn]] void operator()(const std::string& cause, long status = 0) const;

private:
  const Request& m_request;
};

// Sends `request` and returns the reply, whatever its status. The URL is checked before
// anything is sent; an HTTP library that cannot be loaded, no answer, a refused address, a reply
// past MAX_REPLY_BYTES and a time-out throw ApiError, and Ctrl+C under an interrupt::Guard
// throws interrupt::Interrupted.
Reply perform(const Request& request);

// A 2xx status.
bool is_success(const Reply& reply);

} // namespace zelkor_precommit::protocol::http_client::detail
