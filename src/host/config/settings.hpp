#pragma once

#include "host/json.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace zelkor_precommit::config {

// A settings file that cannot be read or parsed, or cannot be written. Names the file.
class SettingsError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The service used when neither the settings file nor ZELKOR_API_URL names one.
inline constexpr const char* DEFAULT_API_URL = "https://api.zelkor.dev";

// The settings file: $ZELKOR_HOME/config.yaml, by default ~/.zelkor/config.yaml.
std::filesystem::path get_config_file();

class Settings;

namespace detail {

// load() and save() without the file: the settings that `text` holds, read as the content of
// `file` (which only names it in messages), and the text that save() would write. Throw
// SettingsError.
Settings parse_settings(std::string text, const std::filesystem::path& file);
std::string render_settings(const Settings& settings, const std::filesystem::path& file);

} // namespace detail

// The user's settings. Keys the tool does not know are kept and written back by save().
class Settings
{
public:
  struct Update
  {
    std::optional<std::string> api_key;
  };

  // Reads the settings file (a missing file gives the defaults); ZELKOR_API_URL, when set,
  // overrides api_url for this run only. Throws SettingsError.
  static Settings load();

  // The service's API base URL in effect for this run.
  const std::string& api_url() const;
  // The stored API key, absent when none is stored.
  const std::optional<std::string>& api_key() const;
  // The stored project id (integer or string), null when none.
  const Json& project_id() const;

  // A new record equal to this one but for the fields that `update` sets.
  Settings model_copy(const Update& update) const;

  // Writes the record atomically (mode 0600, folder 0700). The run's ZELKOR_API_URL override is
  // never written. Throws SettingsError; the previous file is then intact.
  void save() const;

private:
  friend Settings detail::parse_settings(std::string text, const std::filesystem::path& file);
  friend std::string detail::render_settings(const Settings& settings, const std::filesystem::path& file);

  Settings() = default;

  std::string m_api_url;
  std::optional<std::string> m_stored_api_url;
  std::optional<std::string> m_api_key;
  Json m_project_id;
  // The file's text as read (empty when there was none): save() writes it back with only the
  // changed fields replaced, so keys the tool does not know keep their values and types.
  std::string m_source;
};

} // namespace zelkor_precommit::config
