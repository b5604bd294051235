#pragma once

#include "host/json.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor_precommit::protocol::http_client {

// Every failure of a service call: no answer, a refused or insecure address, a status outside
// 2xx where the call does not accept it, a body that is not JSON. The message names the step and
// the cause in plain words and never holds an API key or a device code.
class ApiError : public std::runtime_error
{
public:
  explicit ApiError(const std::string& message, long status = 0)
    : std::runtime_error(message)
    , m_status(status)
  {
  }

  // The HTTP status of the answer that failed the call; 0 when no answer failed it (none came,
  // or its body was unusable).
  long status() const noexcept { return m_status; }

private:
  long m_status;
};

// While it lives, every request of this thread ends within `budget` of its making: each
// request's time-outs are cut to what is left, and one begun with nothing left fails at once as
// timed out. So a check of several requests against a hanging service costs `budget` in all.
// Nested deadlines keep the earlier end.
class RequestDeadline
{
public:
  explicit RequestDeadline(std::chrono::milliseconds budget);
  ~RequestDeadline();
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;

private:
  std::optional<std::chrono::steady_clock::time_point> m_previous;
};

struct PostOptions
{
  // Names the step, beginning with a blank (" starting device flow").
  std::string_view error_context;
  // When false an answer with an error status comes back as its decoded body.
  bool raise_on_error = true;
};

// POSTs `body` as JSON to the full `url` without credentials; returns the decoded JSON answer.
// Throws ApiError.
Json _post_json_unauthenticated(const std::string& url, const Json& body, const PostOptions& options = {});

// The longest explanation of the service's own (a reply's "detail" or "error") that a message
// shows, in characters: a refused key's longer one is cut there and ends with "…"; that of a
// failed request is left out.
inline constexpr std::size_t MAX_DETAIL_CHARS = 200;

// Checks `api_key` against the service: {true, ""} when accepted, {false, detail} when refused
// (401/403; the detail printable and at most MAX_DETAIL_CHARS). Throws ApiError when no verdict
// could be had.
std::pair<bool, std::string> verify_api_key(const std::string& api_key, const std::string& api_url);

struct KeyCheck
{
  bool accepted = false;
  std::string detail;                 // why it was refused: printable, at most MAX_DETAIL_CHARS
  std::optional<std::string> account; // whom the service says the key is for, when it says
};

// verify_api_key with the account: the "user_email" (else "email") text of an accepting reply
// that is a JSON object. Throws ApiError when no verdict could be had.
KeyCheck check_api_key(const std::string& api_key, const std::string& api_url);

// The project's stored memories, each a JSON object. `project_id` is an integer or a string.
// Throws ApiError.
std::vector<Json> fetch_memories(const Json& project_id,
                                 const std::string& api_key,
                                 const std::string& api_url);

// Stores one memory; returns the service's answer (any JSON value). Throws ApiError.
Json upload_memory(const Json& project_id,
                   const std::string& api_key,
                   const std::string& api_url,
                   const Json& payload);

} // namespace zelkor_precommit::protocol::http_client
