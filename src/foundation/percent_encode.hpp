#pragma once

#include <string>
#include <string_view>

namespace zelkor_precommit::foundation {

// `text` with every byte of its UTF-8 form that is neither an ASCII letter, a digit nor one of
// `keep` written as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view keep);

} // namespace zelkor_precommit::foundation
