#pragma once

// Value converters of the telemetry record.

#include "host/json.hpp"

#include <optional>
#include <string>

namespace zelkor_precommit::agents::entire {

// A number as a double; booleans, strings (even numeric ones), containers and absent (nullptr)
// give 0.0.
double _safe_float(const Json* value);

// Absent for absent (nullptr) or null, a string unchanged, anything else its JSON text (an
// integer its decimal digits).
std::optional<std::string> _safe_str(const Json* value);

} // namespace zelkor_precommit::agents::entire
