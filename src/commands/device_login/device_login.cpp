#include "commands/device_login/auth_group.hpp"

#include <stdexcept>
#include <string>

namespace zelkor_precommit::commands::device_login {

CLI::App& add_auth_group(CLI::App& root)
{
  CLI::App* auth = root.add_subcommand("auth", "Authenticate zelkor with your account.");
  auth->require_subcommand(1);
  CLI::App* login = auth->add_subcommand("login", "Log in via a browser.");
  login->add_flag("--no-browser")->description("Don't auto-open the browser. Print the URL and code instead.");
  login->callback([] { throw std::runtime_error("zelkor auth login is not available in this build yet"); });
  return *auth;
}

} // namespace zelkor_precommit::commands::device_login
