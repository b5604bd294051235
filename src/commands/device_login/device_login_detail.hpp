#pragma once

// Internals of the login, for its tests.

#include "host/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::commands::device_login {

// Polls the token endpoint under `api_url` until the login is approved and returns the new API
// key, having printed the approval line. Every other outcome prints its lines and ends the
// command (exit status 1, or 130 on Ctrl+C); the device code is never shown.
std::string _poll_for_token(const std::string& api_url,
                            const std::string& device_code,
                            std::int64_t interval,
                            std::int64_t expires_in);

// The `login` command's action.
void login(bool no_browser);

// The `logout` command's action: removes the stored API key and keeps the rest of the settings.
void logout();

namespace detail {

inline constexpr std::int64_t DEFAULT_INTERVAL = 5;
inline constexpr std::int64_t DEFAULT_EXPIRES_IN = 900;
// RFC 8628 §3.5: every "slow_down" lengthens the pause for the rest of the login.
inline constexpr std::int64_t SLOW_DOWN_STEP = 5;

// A reply member read as whole seconds: an integer as it is (saturated), a fraction cut toward
// zero, text holding a decimal integer as that integer. Absent for anything else.
std::optional<std::int64_t> whole_seconds(const Json& value);

struct InitReply
{
  std::string device_code;
  std::string user_code;
  std::int64_t interval = DEFAULT_INTERVAL;
  std::int64_t expires_in = DEFAULT_EXPIRES_IN;
};

// The members of the init reply that the login uses; absent when the reply is no object, lacks
// a set text "device_code" or "user_code", or has an "interval" or "expires_in" that cannot be
// read as whole seconds.
std::optional<InitReply> read_init_reply(const Json& reply);

// `code` for the approval address: letters, digits and "-._~/" stay, every other byte becomes
// %XX.
std::string percent_encode_code(std::string_view code);

} // namespace detail

} // namespace zelkor_precommit::commands::device_login
