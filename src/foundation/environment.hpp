#pragma once

#include <string>

namespace zelkor_precommit::foundation {

// The value of the environment variable `name`, empty when it is unset.
std::string env(const char* name);

} // namespace zelkor_precommit::foundation
