/*
 * Adds the auth command to the root, with login and logout below it. Nothing runs here: the parse
 * sets the flag and then calls the chosen subcommand's callback, which hands over to login or
 * logout.
 */
#include "commands/device_login/auth_group.hpp"

#include "commands/device_login/device_login_detail.hpp"

#include <memory>

namespace zelkor_precommit::commands::device_login {

CLI::App& add_auth_group(CLI::App& root)
{
  CLI::App* auth = root.add_subcommand("auth", "Authenticate zelkor with your account.");
  // Exactly one subcommand must follow, so a bare auth is a parse error.
  auth->require_subcommand(1);
  CLI::App* login_command =
    auth->add_subcommand("login",
                         "Log in via a browser. Opens the zelkor web app so you can approve this machine.\n\n"
                         "This is the canonical way to get a zelkor API key. The command is safe to "
                         "run from SSH, containers, and headless environments — it always prints the "
                         "verification URL and code so you can open them on another device.");
  // CLI11 writes the flag through a reference after this function has returned, so the value lives
  // on the heap and the callback's copy of the pointer keeps it alive.
  auto no_browser = std::make_shared<bool>(false);
  login_command->add_flag(
    "--no-browser", *no_browser, "Don't auto-open the browser. Print the URL and code instead.");
  login_command->callback([no_browser] { login(*no_browser); });

  CLI::App* logout_command = auth->add_subcommand(
    "logout",
    "Remove the stored API key from this machine. The rest of the settings stay.\n\n"
    "A key given for a run by ZELKOR_API_KEY is not stored, so it is not removed; unset the "
    "variable to stop using it.");
  logout_command->callback([] { logout(); });
  return *auth;
}

} // namespace zelkor_precommit::commands::device_login
