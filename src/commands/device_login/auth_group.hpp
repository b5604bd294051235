#pragma once

#include <CLI/CLI.hpp>

namespace zelkor_precommit::commands::device_login {

// Adds the `auth` group with its `login` and `logout` commands to `root`.
CLI::App& add_auth_group(CLI::App& root);

} // namespace zelkor_precommit::commands::device_login
