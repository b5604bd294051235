#pragma once

#include "host/json.hpp"

#include <cstddef>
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

// The folder of the settings file, the service address and the API key for one run.
inline constexpr const char* HOME_ENV = "ZELKOR_HOME";
inline constexpr const char* API_URL_ENV = "ZELKOR_API_URL";
inline constexpr const char* API_KEY_ENV = "ZELKOR_API_KEY";

// The largest settings file read: one is a few hundred bytes, anything near this is no settings
// file (a link to /dev/zero, a log). The reader also refuses a YAML text nested deeper than
// detail::MAX_YAML_DEPTH levels, or whose aliases expand to more than detail::MAX_YAML_NODES
// nodes, before anything walks it.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 1024 * 1024;

// Where a value in effect for this run comes from.
enum class ValueSource
{
  none,
  default_value,
  settings_file,
  environment,
};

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
    // An integer or a text.
    std::optional<Json> project_id;
  };

  // Reads the settings file (a missing file gives the defaults); ZELKOR_API_URL and
  // ZELKOR_API_KEY, when set, override api_url and api_key for this run only. Throws
  // SettingsError.
  static Settings load();

  // The settings of a run without a settings file: the defaults and the environment's overrides.
  static Settings defaults();

  // The service's API base URL in effect for this run.
  const std::string& api_url() const;
  ValueSource api_url_source() const;
  // The API key in effect for this run (ZELKOR_API_KEY, else the stored one), absent when none.
  const std::optional<std::string>& api_key() const;
  // The API key stored in the settings file, absent when none is stored.
  const std::optional<std::string>& stored_api_key() const;
  // environment, settings_file (a non-empty stored key) or none.
  ValueSource api_key_source() const;
  // The stored project id (integer or string), null when none.
  const Json& project_id() const;

  // A new record equal to this one but for the fields that `update` sets.
  Settings model_copy(const Update& update) const;

  // A new record equal to this one but without a stored API key.
  Settings without_api_key() const;

  // Writes the record atomically (mode 0600, folder 0700) under an exclusive lock on
  // config.yaml.lock beside the file: the file is read again under the lock, and only the
  // members this record changed through model_copy() or without_api_key() (api_key, project_id)
  // are replaced, added or removed in its text, so comments, the order of the lines and another
  // process's save in the meantime stay. A settings file that is a symbolic link stays one: the
  // file it points to is replaced, in its own folder. Only a regular file or a name not taken yet
  // is written; anything else (a device, a FIFO, a folder) is refused. The run's ZELKOR_API_URL
  // and ZELKOR_API_KEY are never written. Throws SettingsError; the previous file is then intact.
  void save() const;

private:
  friend Settings detail::parse_settings(std::string text, const std::filesystem::path& file);
  friend std::string detail::render_settings(const Settings& settings, const std::filesystem::path& file);

  Settings() = default;
  void apply_environment();

  std::string m_api_url;
  std::optional<std::string> m_stored_api_url;
  std::optional<std::string> m_api_key;
  std::optional<std::string> m_environment_api_key;
  bool m_api_url_from_environment = false;
  Json m_project_id;
  // The file's text as read (empty when there was none).
  std::string m_source;
  // The members that save() writes: those this record was made to change.
  static constexpr unsigned API_KEY_CHANGED = 1;
  static constexpr unsigned PROJECT_ID_CHANGED = 2;
  unsigned m_changes = 0;
};

} // namespace zelkor_precommit::config
