#include "host/config/settings.hpp"

#include "foundation/atomic_file.hpp"
#include "foundation/environment.hpp"
#include "foundation/file.hpp"
#include "foundation/file_lock.hpp"
#include "foundation/integer.hpp"
#include "foundation/utf8.hpp"
#include "host/config/yaml_document.hpp"
#include "host/config/yaml_edit.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

namespace zelkor_precommit::config {

namespace {

std::filesystem::path home_dir()
{
  std::string home = foundation::env("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      home = pw->pw_dir;
    }
  }
  if (home.empty()) {
    throw SettingsError("Cannot find the settings folder: neither ZELKOR_HOME nor HOME is set");
  }
  return home;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file, const std::string& why)
{
  throw SettingsError(what + " " + file.string() + ": " + why);
}

std::optional<std::string> read_settings_file(const std::filesystem::path& file)
{
  // Without O_NONBLOCK a FIFO in the file's place would stall the open for good.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    fail("Cannot read settings file", file, std::strerror(errno));
  }
  struct Closer
  {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{ fd };
  struct stat status = {};
  if (::fstat(fd, &status) != 0) {
    fail("Cannot read settings file", file, std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    fail("Cannot read settings file",
         file,
         S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  const std::string too_large = "larger than " + std::to_string(MAX_SETTINGS_BYTES / (1024 * 1024)) + " MiB";
  if (static_cast<std::uintmax_t>(status.st_size) > MAX_SETTINGS_BYTES) {
    fail("Cannot read settings file", file, too_large);
  }
  try {
    // Bounded again while reading: the file may grow after the fstat.
    return foundation::read_all(fd, MAX_SETTINGS_BYTES);
  } catch (const std::system_error& e) {
    fail("Cannot read settings file",
         file,
         e.code().value() == EFBIG ? too_large : std::strerror(e.code().value()));
  }
}

// The file a save replaces: the settings file, or the end of its chain of links. Only a regular
// file or a name not taken yet is written; a link to a device or a FIFO is refused rather than
// replaced by the settings.
std::filesystem::path write_target(const std::filesystem::path& file)
{
  std::filesystem::path target;
  try {
    target = foundation::resolve_symlinks(file);
  } catch (const std::system_error& e) {
    fail("Cannot write settings file", file, std::strerror(e.code().value()));
  }
  struct stat status = {};
  if (::lstat(target.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return target;
    }
    fail("Cannot write settings file", file, std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    fail("Cannot write settings file",
         file,
         target == file ? std::string("not a regular file") : target.string() + " is not a regular file");
  }
  return target;
}

YAML::Node parse(const std::string& text, const std::filesystem::path& file)
{
  // yaml-cpp takes any bytes but writes text back as UTF-8, with U+FFFD for what it cannot
  // decode: a save would silently change such a value, so the file is refused instead.
  if (!foundation::is_valid_utf8(text)) {
    fail("Cannot parse settings file", file, "not valid UTF-8");
  }
  // YAML allows no NUL in a file, and yaml-cpp misreads one (zk\0_live came back as zk\xA0live).
  if (text.find('\0') != std::string::npos) {
    fail("Cannot parse settings file", file, "holds a NUL byte");
  }
  // yaml-cpp reads some broken texts as something else (an unterminated quoted scalar to the end
  // of the file, a lone CR as nothing): the strict reader must accept the text first.
  try {
    detail::read_yaml_source(text);
  } catch (const detail::YamlTextError& e) {
    fail("Cannot parse settings file", file, e.what());
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    fail("Cannot parse settings file", file, e.what());
  }
  if (root.IsNull()) {
    return YAML::Node(YAML::NodeType::Map);
  }
  if (!root.IsMap()) {
    fail("Cannot parse settings file", file, "expected a mapping of keys to values");
  }
  return root;
}

// A text setting: absent when missing or null; anything but a plain value is an error.
std::optional<std::string> text_value(const YAML::Node& root,
                                      const char* key,
                                      const std::filesystem::path& file)
{
  const YAML::Node node = root[key];
  if (!node.IsDefined() || node.IsNull()) {
    return std::nullopt;
  }
  if (!node.IsScalar()) {
    fail("Cannot parse settings file", file, std::string("'") + key + "' must be text");
  }
  return node.Scalar();
}

// An integer of at most 18 digits, which no int64 overflows; a longer one stays text.
std::optional<std::int64_t> small_integer(const std::string& text)
{
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return text.size() - sign <= 18 ? foundation::parse_decimal(text) : std::nullopt;
}

// Holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT for its lifetime; one that came meanwhile is
// delivered on destruction, with its usual effect.
class SignalsHeld
{
public:
  SignalsHeld()
  {
    sigset_t held;
    sigemptyset(&held);
    for (const int number : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
      sigaddset(&held, number);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
  sigset_t m_previous;
};

} // namespace

std::filesystem::path get_config_file()
{
  const std::string zelkor_home = foundation::env("ZELKOR_HOME");
  const std::filesystem::path dir =
    zelkor_home.empty() ? home_dir() / ".zelkor" : std::filesystem::path(zelkor_home);
  return dir / "config.yaml";
}

namespace detail {

Settings parse_settings(std::string text, const std::filesystem::path& file)
{
  Settings settings;
  const YAML::Node root = parse(text, file);
  settings.m_source = std::move(text);
  // yaml-cpp keeps a key given twice; lookups find the first, a save replaces only that one, and
  // the next load would see the other.
  for (const char* key : { "api_url", "api_key", "project_id" }) {
    std::size_t count = 0;
    for (const auto& member : root) {
      count += member.first.IsScalar() && member.first.Scalar() == key ? 1 : 0;
    }
    if (count > 1) {
      fail("Cannot parse settings file", file, std::string("'") + key + "' is given more than once");
    }
  }
  settings.m_stored_api_url = text_value(root, "api_url", file);
  settings.m_api_key = text_value(root, "api_key", file);
  const YAML::Node project = root["project_id"];
  if (project.IsDefined() && !project.IsNull()) {
    if (!project.IsScalar()) {
      fail("Cannot parse settings file", file, "'project_id' must be an integer or text");
    }
    // A quoted value stays text even when it holds digits, and so does one tagged as text.
    const bool may_be_number = project.Tag() == "?" || project.Tag() == "tag:yaml.org,2002:int";
    const auto number = may_be_number ? small_integer(project.Scalar()) : std::nullopt;
    settings.m_project_id = number ? Json(*number) : Json(project.Scalar());
  }
  settings.m_api_url = settings.m_stored_api_url.value_or(DEFAULT_API_URL);
  return settings;
}

std::string render_settings(const Settings& settings, const std::filesystem::path& file)
{
  const std::string& source = settings.m_source;
  // What the file holds now, read as load() read it; only what differs from it is edited.
  const Settings loaded = source.empty() ? Settings() : parse_settings(source, file);
  std::string text = source;
  try {
    if (settings.m_api_key != loaded.m_api_key) {
      text = settings.m_api_key ? set_top_level_value(text, "api_key", yaml_scalar(*settings.m_api_key))
                                : remove_top_level_member(text, "api_key");
    }
    if (settings.m_project_id != loaded.m_project_id) {
      const Json& project = settings.m_project_id;
      text = project.is_null() ? remove_top_level_member(text, "project_id")
             : project.is_string()
               ? set_top_level_value(text, "project_id", yaml_scalar(project.get_ref<const std::string&>()))
               : set_top_level_value(text, "project_id", project.dump());
    }
  } catch (const YamlTextError&) {
    fail("Cannot write settings file", file, "its YAML cannot be written back unchanged");
  }
  if (text == source) {
    return text;
  }
  // The edited text must read back as the intended document: the new values, and every other
  // member as it was, in its place. Otherwise the save fails and the file stays as it is.
  std::optional<Settings> reread;
  YAML::Node written;
  try {
    reread = parse_settings(text, file);
    written = parse(text, file);
  } catch (const SettingsError&) {
  }
  const auto others = [](const YAML::Node& root) {
    std::vector<std::pair<YAML::Node, YAML::Node>> members;
    for (const auto& member : root) {
      if (!(member.first.IsScalar() &&
            (member.first.Scalar() == "api_key" || member.first.Scalar() == "project_id"))) {
        members.emplace_back(member.first, member.second);
      }
    }
    return members;
  };
  bool same = reread && reread->m_api_key == settings.m_api_key &&
              reread->m_project_id == settings.m_project_id &&
              reread->m_stored_api_url == loaded.m_stored_api_url;
  if (same) {
    const auto before = others(source.empty() ? YAML::Node(YAML::NodeType::Map) : parse(source, file));
    const auto after = others(written);
    same = before.size() == after.size();
    for (std::size_t i = 0; same && i < before.size(); ++i) {
      same =
        same_document(before[i].first, after[i].first) && same_document(before[i].second, after[i].second);
    }
  }
  if (!same) {
    fail("Cannot write settings file", file, "its YAML cannot be written back unchanged");
  }
  return text;
}

} // namespace detail

Settings Settings::load()
{
  const std::filesystem::path file = get_config_file();
  Settings settings;
  if (auto text = read_settings_file(file)) {
    settings = detail::parse_settings(std::move(*text), file);
  }
  settings.apply_environment();
  return settings;
}

Settings Settings::defaults()
{
  Settings settings;
  settings.apply_environment();
  return settings;
}

void Settings::apply_environment()
{
  m_api_url = m_stored_api_url.value_or(DEFAULT_API_URL);
  m_api_url_from_environment = false;
  if (std::string url = foundation::env(API_URL_ENV); !url.empty()) {
    m_api_url = std::move(url);
    m_api_url_from_environment = true;
  }
  m_environment_api_key.reset();
  if (std::string key = foundation::env(API_KEY_ENV); !key.empty()) {
    m_environment_api_key = std::move(key);
  }
}

const std::string& Settings::api_url() const
{
  return m_api_url;
}

ValueSource Settings::api_url_source() const
{
  if (m_api_url_from_environment) {
    return ValueSource::environment;
  }
  return m_stored_api_url ? ValueSource::settings_file : ValueSource::default_value;
}

const std::optional<std::string>& Settings::api_key() const
{
  return m_environment_api_key ? m_environment_api_key : m_api_key;
}

const std::optional<std::string>& Settings::stored_api_key() const
{
  return m_api_key;
}

ValueSource Settings::api_key_source() const
{
  if (m_environment_api_key) {
    return ValueSource::environment;
  }
  return m_api_key && !m_api_key->empty() ? ValueSource::settings_file : ValueSource::none;
}

const Json& Settings::project_id() const
{
  return m_project_id;
}

Settings Settings::model_copy(const Update& update) const
{
  Settings copy = *this;
  if (update.api_key) {
    copy.m_api_key = update.api_key;
    copy.m_changes |= API_KEY_CHANGED;
  }
  if (update.project_id) {
    copy.m_project_id = *update.project_id;
    copy.m_changes |= PROJECT_ID_CHANGED;
  }
  return copy;
}

Settings Settings::without_api_key() const
{
  Settings copy = *this;
  copy.m_api_key.reset();
  copy.m_changes |= API_KEY_CHANGED;
  return copy;
}

void Settings::save() const
{
  const std::filesystem::path file = get_config_file();
  try {
    foundation::create_directories(file.parent_path(), 0700);
  } catch (const std::system_error& e) {
    fail("Cannot write settings file", file, e.code().message());
  }
  // Another zelkor may save between this command's load and now (a setup waits on the service,
  // a login polls for minutes): under the lock the file is read again and only this command's
  // own changes are applied to what it holds, so neither save undoes the other.
  std::optional<foundation::FileLock> lock;
  const std::filesystem::path lock_file = file.parent_path() / (file.filename().string() + ".lock");
  try {
    lock.emplace(lock_file, std::chrono::seconds(10));
  } catch (const std::system_error& e) {
    fail("Cannot write settings file",
         file,
         e.code().value() == EWOULDBLOCK ? "another process keeps " + lock_file.string() + " locked"
                                         : std::strerror(e.code().value()));
  }
  // Ctrl+C in the middle of the save would leave the temporary file, key and all, beside the
  // settings; the save takes milliseconds, so the signal waits for its end.
  const SignalsHeld held;
  // A link (a dotfile manager's) stays a link: the file it points to is replaced, and the
  // temporary file is made beside that one, as a rename cannot cross file systems.
  const std::filesystem::path target = write_target(file);
  Settings current;
  if (auto text = read_settings_file(file)) {
    current = detail::parse_settings(std::move(*text), file);
  }
  if ((m_changes & API_KEY_CHANGED) != 0) {
    current.m_api_key = m_api_key;
  }
  if ((m_changes & PROJECT_ID_CHANGED) != 0) {
    current.m_project_id = m_project_id;
  }
  const std::string text = detail::render_settings(current, file);
  try {
    foundation::AtomicFile atomic(target, 0600);
    atomic.write(text);
    atomic.commit();
  } catch (const std::system_error& e) {
    fail("Cannot write settings file", file, e.code().message());
  }
}

} // namespace zelkor_precommit::config
