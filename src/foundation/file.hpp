#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::foundation {

// Everything readable from descriptor `fd` until its end of file; the descriptor stays open.
// With `max_bytes` (0: no limit) the read stops once more than that has arrived. Throws
// std::system_error: with the read's errno, or EFBIG past `max_bytes`.
std::string read_all(int fd, std::size_t max_bytes = 0);

// read_all into `text`, replacing what it held and reusing its buffer, with at least `spare`
// bytes of capacity left past the text's end (a parser that loads whole blocks reads there). A
// regular file takes one read of its known size; anything else grows the buffer by doubling.
void read_all_into(int fd, std::string& text, std::size_t spare = 0, std::size_t max_bytes = 0);

// The whole content of the file at `path`, absent when there is no such file. Throws
// std::system_error for any other failure to open or read it.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes all of `data` to descriptor `fd`, retrying short and interrupted writes. Throws
// std::system_error with the write's errno.
void write_all(int fd, std::string_view data);

// The file that `path` names once every symbolic link in its last component is followed (a
// relative target is read from the link's folder): `path` itself when it is no link, and the
// target even when it does not exist yet. Folders on the way are left as they are. Throws
// std::system_error with ELOOP past 40 links, or readlink's errno.
std::filesystem::path resolve_symlinks(const std::filesystem::path& path);

} // namespace zelkor_precommit::foundation
