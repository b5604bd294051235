/*
 * Copies the value, turning the null of an unset variable into an empty string.
 */
#include "foundation/environment.hpp"

#include <cstdlib>

namespace zelkor_precommit::foundation {

std::string env(const char* name)
{
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

} // namespace zelkor_precommit::foundation
