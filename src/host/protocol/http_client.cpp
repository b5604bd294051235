#include "host/protocol/http_client.hpp"

#include "foundation/percent_encode.hpp"
#include "foundation/utf8.hpp"
#include "host/json_reader.hpp"
#include "host/protocol/http_client_detail.hpp"
#include "host/protocol/http_transport.hpp"
#include "host/terminal.hpp"

#include <optional>

namespace zelkor_precommit::protocol::http_client {

namespace {

using detail::Failure;
using detail::is_success;
using detail::perform;
using detail::redact;
using detail::Reply;
using detail::Request;

// Replies are read in linear time and refused when nested deeper than any service answer is, so
// a hostile reply can neither stall the parse nor exhaust the stack of whatever walks it later.
constexpr std::size_t MAX_REPLY_DEPTH = 512;

// An empty optional means unreadable text. The valid document "null" gives a filled optional
// holding a JSON null, so callers must test the optional and not the value.
std::optional<Json> parse_json(const std::string& text)
{
  try {
    return read_json_document(text, MAX_REPLY_DEPTH);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

// The service's explanation, its secrets redacted, as a message shows it: a long one would bury
// the rest of the line.
std::string readable_detail(const std::string& text)
{
  const std::string shown = terminal::printable(text);
  if (foundation::utf8_length(shown) <= MAX_DETAIL_CHARS) {
    return shown;
  }
  return shown.substr(0, foundation::utf8_prefix_bytes(shown, MAX_DETAIL_CHARS - 1)) + "…";
}

std::string status_failure(const Reply& reply)
{
  std::string cause = "HTTP " + std::to_string(reply.status) + " from " + reply.url;
  // The service's own short explanation helps the user; long bodies (HTML pages) do not. A long
  // one is left out rather than cut: the secrets are redacted from the whole message later, and
  // a cut one would no longer match.
  if (auto body = parse_json(reply.body)) {
    for (const char* member : { "detail", "error" }) {
      const Json* value = find_member(*body, member);
      if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty() &&
          foundation::utf8_length(value->get_ref<const std::string&>()) <= MAX_DETAIL_CHARS) {
        return cause + ": " + terminal::printable(value->get_ref<const std::string&>());
      }
    }
  }
  return cause;
}

// Returns any readable JSON, even from an error status; callers that accept only 2xx must check
// before calling. An unreadable body is reported by its status when that is an error, and
// otherwise as not being JSON.
Json decode(const Reply& reply, const Failure& fail)
{
  auto json = parse_json(reply.body);
  if (!json) {
    if (!is_success(reply)) {
      fail(status_failure(reply), reply.status);
    }
    // No status is passed here: the answer itself succeeded and only its body was unusable, so the
    // error keeps the default of 0.
    fail("the reply from " + reply.url + " is not JSON (HTTP " + std::to_string(reply.status) + ")");
  }
  return std::move(*json);
}

// Plain concatenation: the path brings its own leading slash, and api_url is expected to end
// without one.
std::string join(const std::string& api_url, std::string_view path)
{
  return api_url + std::string(path);
}

// Gives the id as one piece of a URL path. Fractions, booleans, null and empty text end in fail.
std::string project_segment(const Json& project_id, const Failure& fail)
{
  if (project_id.is_number_integer()) {
    // Unsigned values are read as such because those above the signed 64-bit maximum, such as
    // 18446744073709551615, would turn negative otherwise.
    return project_id.is_number_unsigned() ? std::to_string(project_id.get<std::uint64_t>())
                                           : std::to_string(project_id.get<std::int64_t>());
  }
  if (project_id.is_string() && !project_id.get_ref<const std::string&>().empty()) {
    return detail::percent_encode_segment(project_id.get_ref<const std::string&>());
  }
  fail("the project id must be an integer or non-empty text");
}

// Nothing in a body marks which strings are confidential, so each top-level one is treated as a
// secret. Nested strings and other types are not collected.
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

std::string percent_encode_segment(std::string_view text)
{
  // A segment of dots alone would be read as "." or ".." and move the request to another path.
  const bool only_dots = text.find_first_not_of('.') == std::string_view::npos;
  return foundation::percent_encode(text, only_dots ? "-_~" : "-._~");
}

} // namespace detail

Json _post_json_unauthenticated(const std::string& url, const Json& body, const PostOptions& options)
{
  Request request{ .method = "POST", .url = url, .body = body.dump(), .context = options.error_context };
  collect_secrets(body, request.secrets);
  const Failure fail(request);
  const Reply reply = perform(request);
  // With raise_on_error off, a 400 with a JSON body is returned like a success, so the caller has
  // to tell them apart by content. A 400 without JSON still fails in decode.
  if (options.raise_on_error && !is_success(reply)) {
    fail(status_failure(reply), reply.status);
  }
  return decode(reply, fail);
}

std::pair<bool, std::string> verify_api_key(const std::string& api_key, const std::string& api_url)
{
  KeyCheck check = check_api_key(api_key, api_url);
  return { check.accepted, std::move(check.detail) };
}

KeyCheck check_api_key(const std::string& api_key, const std::string& api_url)
{
  Request request{ .url = join(api_url, "/api/auth/verify"),
                   .api_key = &api_key,
                   .context = " verifying the API key" };
  request.secrets.push_back(api_key);
  const Failure fail(request);
  const Reply reply = perform(request);
  if (is_success(reply)) {
    KeyCheck check{ .accepted = true };
    if (auto json = parse_json(reply.body)) {
      for (const char* member : { "user_email", "email" }) {
        const Json* value = find_member(*json, member);
        if (value != nullptr && value->is_string() && is_set(*value)) {
          check.account = redact(value->get<std::string>(), request.secrets);
          break;
        }
      }
    }
    return check;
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
    return { .accepted = false, .detail = readable_detail(redact(detail, request.secrets)) };
  }
  fail(status_failure(reply), reply.status);
}

namespace {

// The project's memories endpoint, called with `request`; any status outside 2xx is `fail`ed.
Reply call_memories(Request& request, const Failure& fail, const Json& project_id, const std::string& api_url)
{
  // Fills in the URL that the callers leave unset. An unusable project id fails here, before
  // anything is sent.
  request.url = join(api_url, "/api/projects/" + project_segment(project_id, fail) + "/memories");
  Reply reply = perform(request);
  if (!is_success(reply)) {
    fail(status_failure(reply), reply.status);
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
  // Accepts both a bare array and an object with a "memories" member. The pointer refers into
  // answer, which must therefore live until the loop below is done.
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
  // A status outside 2xx has already failed in call_memories, so decode can fail here only over a
  // body that is not JSON.
  return decode(call_memories(request, fail, project_id, api_url), fail);
}

} // namespace zelkor_precommit::protocol::http_client
