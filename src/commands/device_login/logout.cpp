/*
 * Removes the stored API key by saving a copy of the settings without it, and leaves the file
 * alone when no key is stored.
 */
#include "commands/device_login/device_login_detail.hpp"
#include "host/config/settings.hpp"
#include "host/terminal.hpp"

namespace zelkor_precommit::commands::device_login {

namespace term = zelkor_precommit::terminal;
using term::Stream;

void logout()
{
  const config::Settings settings = config::Settings::load();
  const std::string file = term::styled(Stream::out, config::get_config_file().string(), term::cyan);
  if (settings.stored_api_key() && !settings.stored_api_key()->empty()) {
    settings.without_api_key().save();
    term::print_line(Stream::out, "  ✓ Removed the API key from " + file);
  } else {
    term::print_line(Stream::out, "  ✓ No API key is stored in " + file + "; nothing to remove.");
  }
  // Checked whether or not a key was removed: the environment's key is not in the file, so saving
  // cannot take it away.
  if (settings.api_key_source() == config::ValueSource::environment) {
    term::print_styled(Stream::out,
                       std::string("  ⚠ ") + config::API_KEY_ENV +
                         " is still set here: commands run with it keep using that key.",
                       term::yellow);
  }
}

} // namespace zelkor_precommit::commands::device_login
