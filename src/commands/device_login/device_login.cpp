#include "commands/device_login/device_login_detail.hpp"
#include "foundation/integer.hpp"
#include "foundation/percent_encode.hpp"
#include "foundation/text.hpp"
#include "host/browser.hpp"
#include "host/config/settings.hpp"
#include "host/interrupt.hpp"
#include "host/protocol/http_client.hpp"
#include "host/terminal.hpp"
#include "host/version.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace zelkor_precommit::commands::device_login {

namespace term = zelkor_precommit::terminal;
namespace http = zelkor_precommit::protocol::http_client;
using term::Stream;

namespace {

constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();

using foundation::saturating_add;
using foundation::saturating_mul;

// Monotonic milliseconds: steady_clock does not jump when the wall clock is set, so a deadline
// stays valid. Its epoch is arbitrary, so compare a result only with others from this function.
std::int64_t now_ms()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
           std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

// Points into `object` instead of copying, so the result is valid only while that Json lives
// unmodified. Gives nullptr when the member is missing, not text, or refused by is_set().
const std::string* set_text(const Json& object, std::string_view name)
{
  const Json* value = find_member(object, name);
  return value != nullptr && value->is_string() && is_set(*value) ? &value->get_ref<const std::string&>()
                                                                  : nullptr;
}

// The reply as text for the user, with the device code masked should the service echo it, and
// the value of an "api_key" member masked: a key of the wrong shape is still a credential.
std::string reply_text(const Json& reply, const std::string& device_code)
{
  const Json* key = reply.is_object() ? find_member(reply, "api_key") : nullptr;
  Json shown;
  if (key != nullptr && is_set(*key)) {
    shown = reply;
    shown["api_key"] = "***";
  }
  std::string text = (shown.is_null() ? reply : shown).dump(-1, ' ', false, Json::error_handler_t::replace);
  return foundation::replace_all(std::move(text), device_code, "***");
}

[[noreturn]] void end_unexpected(const Json& reply, const std::string& device_code)
{
  term::print_styled(
    Stream::err, "\n✗ Unexpected response from server: " + reply_text(reply, device_code), term::red);
  term::exit_command(1);
}

} // namespace

namespace detail {

std::optional<std::int64_t> whole_seconds(const Json& value)
{
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX_VALUE));
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (number >= 9.2e18) {
      return INT64_MAX_VALUE;
    }
    if (number <= -9.2e18) {
      return INT64_MIN_VALUE;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    return foundation::parse_decimal(value.get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<InitReply> read_init_reply(const Json& reply)
{
  if (!reply.is_object()) {
    return std::nullopt;
  }
  InitReply init;
  const std::string* device_code = set_text(reply, "device_code");
  const std::string* user_code = set_text(reply, "user_code");
  if (device_code == nullptr || user_code == nullptr) {
    return std::nullopt;
  }
  init.device_code = *device_code;
  init.user_code = *user_code;
  // A missing interval keeps the default of 5 seconds and a missing expires_in that of 900, but
  // one that is present and unreadable, such as true, rejects the whole reply.
  if (const Json* interval = find_member(reply, "interval")) {
    const auto seconds = whole_seconds(*interval);
    if (!seconds) {
      return std::nullopt;
    }
    init.interval = *seconds;
  }
  if (const Json* expires_in = find_member(reply, "expires_in")) {
    const auto seconds = whole_seconds(*expires_in);
    if (!seconds) {
      return std::nullopt;
    }
    init.expires_in = *seconds;
  }
  return init;
}

std::string percent_encode_code(std::string_view code)
{
  return foundation::percent_encode(code, "-._~/");
}

} // namespace detail

std::string _poll_for_token(const std::string& api_url,
                            const std::string& device_code,
                            std::int64_t interval,
                            std::int64_t expires_in)
{
  const std::string url = api_url + "/api/auth/device/token";
  // An expires_in of 900 puts the deadline 900000 ms from now. Both steps saturate, so a huge
  // lifetime gives a very late deadline instead of wrapping into the past; zero or less skips the
  // loop and goes straight to the time-out message.
  const std::int64_t deadline = saturating_add(now_ms(), saturating_mul(expires_in, 1000));
  const Json body{ { "device_code", device_code } };

  try {
    interrupt::Guard guard;
    while (now_ms() < deadline) {
      Json reply;
      try {
        // raise_on_error is off because the flow's normal "not yet" answers arrive as an `error`
        // member, which the code below reads itself. An ApiError that is still thrown ends the
        // login.
        reply = http::_post_json_unauthenticated(
          url, body, { .error_context = " polling device-flow token", .raise_on_error = false });
      } catch (const http::ApiError& e) {
        term::print_styled(Stream::err, std::string("\n✗ ") + e.what(), term::red);
        term::print_line(Stream::err, "  Run `zelkor auth login` again once your connection is back.");
        term::exit_command(1);
      }

      if (reply.is_object()) {
        if (const Json* key = find_member(reply, "api_key"); key != nullptr && is_set(*key)) {
          if (!key->is_string()) {
            end_unexpected(reply, device_code);
          }
          const std::string* email = set_text(reply, "user_email");
          if (email != nullptr) {
            term::print_line(Stream::out,
                             "  ✓ Authenticated as " +
                               term::styled(Stream::out, term::printable(*email), term::cyan));
          } else {
            term::print_line(Stream::out, "  ✓ Authenticated.");
          }
          return key->get<std::string>();
        }
      }

      const Json* error = find_member(reply, "error");
      // An `error` that is missing or not text matches none of the codes below, so the reply is
      // reported as unexpected.
      const std::string error_code = error != nullptr && error->is_string() ? error->get<std::string>() : "";
      if (error_code == "authorization_pending" || error_code == "slow_down") {
        if (error_code == "slow_down") {
          // The raise carries over to later rounds: from an interval of 5, two slow_down replies
          // give pauses of 10 and then 15 seconds.
          interval = saturating_add(interval, detail::SLOW_DOWN_STEP);
        }
        // A negative interval pauses not at all.
        interrupt::sleep_for(
          std::chrono::milliseconds(std::max<std::int64_t>(0, saturating_mul(interval, 1000))));
        continue;
      }
      if (error_code == "expired_token") {
        term::print_styled(Stream::err, "\n✗ The device code expired or was never approved.", term::red);
        term::print_line(Stream::err, "  Run `zelkor auth login` again to get a new code.");
        term::exit_command(1);
      }
      end_unexpected(reply, device_code);
    }
    term::print_styled(
      Stream::err, "\n✗ Timed out waiting for approval. Run `zelkor auth login` again.", term::red);
    term::exit_command(1);
  } catch (const interrupt::Interrupted&) {
    term::print_line(Stream::out, "\nCancelled.");
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    term::exit_command(130);
  }
}

void login(bool no_browser)
{
  const config::Settings settings = config::Settings::load();
  const std::string api_url(foundation::strip_trailing(settings.api_url(), '/'));

  // The question is about the stored key; a ZELKOR_API_KEY of the run is not replaced by a login.
  if (settings.stored_api_key() && !settings.stored_api_key()->empty()) {
    term::print_styled(Stream::out, "You are already authenticated.", term::yellow);
    if (!term::confirm("Re-authenticate and replace the stored key?", false)) {
      term::print_line(Stream::out, "Cancelled. No changes made.");
      return;
    }
  }

  Json init_response;
  try {
    init_response =
      http::_post_json_unauthenticated(api_url + "/api/auth/device/init",
                                       Json{ { "client_name", "zelkor-cli/" + std::string(version) } },
                                       { .error_context = " starting device flow" });
  } catch (const http::ApiError& e) {
    term::print_styled(Stream::err, std::string("✗ ") + e.what(), term::red);
    term::exit_command(1);
  }

  const auto init = detail::read_init_reply(init_response);
  if (!init) {
    term::print_styled(
      Stream::err,
      "✗ Server returned an incomplete device-flow response. Try again later, or check the zelkor "
      "status page.",
      term::red);
    term::exit_command(1);
  }

  const std::string verification_uri = api_url + "/auth/device";
  const std::string verification_uri_complete =
    verification_uri + "?code=" + detail::percent_encode_code(init->user_code);

  if (!no_browser) {
    try {
      browser::open_url(verification_uri_complete);
      term::print_line(Stream::out,
                       "  Opening browser to " + term::styled(Stream::out, verification_uri, term::cyan));
    } catch (const std::exception&) {
      term::print_line(Stream::out, "  Could not open browser automatically. Visit the URL below.");
    }
  }
  term::print_line(Stream::out, "");
  term::print_line(Stream::out,
                   "  If the browser doesn't open, visit " +
                     term::styled(Stream::out, verification_uri, term::cyan) + " and enter the code:");
  term::print_line(Stream::out, "");
  term::print_line(Stream::out,
                   "    " + term::styled(Stream::out, term::printable(init->user_code), term::bold_green));
  term::print_line(Stream::out, "");
  term::print_line(Stream::out, "  Waiting for approval...");

  const std::string api_key = _poll_for_token(api_url, init->device_code, init->interval, init->expires_in);

  const config::Settings new_settings = settings.model_copy({ .api_key = api_key });
  new_settings.save();
  term::print_line(Stream::out,
                   "  ✓ API key saved to " +
                     term::styled(Stream::out, config::get_config_file().string(), term::cyan));

  const auto [ok, detail] = http::verify_api_key(api_key, api_url);
  if (ok) {
    term::print_styled(Stream::out, "  ✓ Authentication verified.", term::green);
    term::print_line(Stream::out, "");
    term::print_line(Stream::out, "  Run `zelkor setup` to connect a project.");
  } else {
    term::print_styled(
      Stream::out, "  ⚠ Saved the key, but verification failed: " + term::printable(detail), term::yellow);
    term::print_line(Stream::out, "    The key is stored anyway. Try `zelkor status` to diagnose.");
  }
}

} // namespace zelkor_precommit::commands::device_login
