#pragma once

#include <cstddef>
#include <string>

namespace zelkor_precommit {

// Reads descriptor `fd` to its end into `text`, replacing what it held and reusing its buffer,
// and leaves at least `spare` bytes of capacity past the text's end (a parser that loads whole
// blocks reads there; see JSON_TEXT_PADDING). A regular file takes one read of its known size;
// anything else grows the buffer by doubling. The descriptor stays open. Throws
// std::system_error with the read's errno.
void read_whole_text(int fd, std::string& text, std::size_t spare);

} // namespace zelkor_precommit
