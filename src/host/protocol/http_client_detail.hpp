#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Internals of the service HTTP client, for its tests.
namespace zelkor_precommit::protocol::http_client::detail {

// Replies larger than this are refused rather than held in memory.
inline constexpr std::size_t MAX_REPLY_BYTES = 16 * 1024 * 1024;

inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{ 10'000 };
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{ 30'000 };

// The environment variable that shortens the whole-request time-out (milliseconds), so that
// tests of a hanging service need not wait 30 s. Not meant for users.
inline constexpr const char* TIMEOUT_ENV = "ZELKOR_TEST_HTTP_TIMEOUT_MS";

// Replaces both time-outs for this process; zero restores the defaults.
void set_timeouts_for_testing(std::chrono::milliseconds connect, std::chrono::milliseconds total);

// `text` percent-encoded as one URL path segment: only unreserved characters stay, and a
// segment of dots alone is encoded too so that it cannot climb the path.
std::string percent_encode_segment(std::string_view text);

// True for localhost, 127.0.0.0/8 and ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

} // namespace zelkor_precommit::protocol::http_client::detail
