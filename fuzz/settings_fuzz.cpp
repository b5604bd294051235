// Bytes as the text of the settings file into the settings loader, and back out through save.
//
// Properties: loading and saving never crash and only SettingsError escapes; a save that changes
// nothing writes the text as it was; settings saved with the API key replaced (as a login saves
// it), removed (a logout) or a new project_id (a setup) read again with exactly the values the
// save meant and every other key holding the same value, in its place. A save may refuse a text
// that it cannot edit without changing another member; the file then stays as it is. A text the
// loader accepts keeps the reader's bounds: nested at most MAX_YAML_DEPTH levels and at most
// MAX_YAML_NODES nodes, aliases expanded. A real save, with the settings file in one of several
// shapes chosen by the input (a file, a link to one, a link to a FIFO, a folder, a link to a
// folder), writes only a regular file: whatever else the name leads to stays what it was, a link
// stays a link, and no temporary file is left.

#include "fuzz_check.hpp"
#include "host/config/settings.hpp"
#include "host/config/yaml_document.hpp"
#include "host/config/yaml_edit.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

namespace config = zelkor_precommit::config;
using zelkor_precommit::Json;

namespace {

const std::filesystem::path FILE_NAME = "/fuzz/config.yaml";

// The members of the file other than api_key and project_id, which a save may change.
std::vector<std::pair<YAML::Node, YAML::Node>> other_members(const std::string& text)
{
  std::vector<std::pair<YAML::Node, YAML::Node>> members;
  const YAML::Node root = YAML::Load(text);
  if (!root.IsMap()) {
    return members;
  }
  for (const auto& member : root) {
    if (member.first.IsScalar() &&
        (member.first.Scalar() == "api_key" || member.first.Scalar() == "project_id")) {
      continue;
    }
    members.emplace_back(member.first, member.second);
  }
  return members;
}

void check_round_trip(const config::Settings& settings, const std::string& text, const char* what)
{
  std::string saved;
  try {
    saved = config::detail::render_settings(settings, FILE_NAME);
  } catch (const config::SettingsError&) {
    // Refused: the file would stay as it is.
    return;
  }
  std::optional<config::Settings> reloaded;
  try {
    reloaded = config::detail::parse_settings(saved, FILE_NAME);
  } catch (const config::SettingsError& e) {
    std::fprintf(stderr, "cannot reload: %s\nsaved:\n%s\n", e.what(), saved.c_str());
    FUZZ_CHECK(false, "saved settings load again");
  }
  if (reloaded->api_url() != settings.api_url() || reloaded->stored_api_key() != settings.stored_api_key() ||
      reloaded->project_id() != settings.project_id()) {
    std::fprintf(stderr, "%s\nsaved:\n%s\n", what, saved.c_str());
    FUZZ_CHECK(false, "api_url, api_key and project_id are what the save meant");
  }
  const auto before = other_members(text);
  const auto after = other_members(saved);
  bool same = before.size() == after.size();
  for (std::size_t i = 0; same && i < before.size(); ++i) {
    same = config::detail::same_document(before[i].first, after[i].first) &&
           config::detail::same_document(before[i].second, after[i].second);
  }
  if (!same) {
    std::fprintf(stderr, "%s\nsaved:\n%s\n", what, saved.c_str());
    FUZZ_CHECK(false, "every other key keeps its value");
  }
}

// The nodes of `node` and its depth, aliases expanded, counted up to just past the bounds so that
// a document beyond them cannot make the walk itself long.
struct Extent
{
  std::size_t nodes = 0;
  std::size_t depth = 0;
};

void measure(const YAML::Node& node, std::size_t level, Extent& extent)
{
  ++extent.nodes;
  if (!node.IsMap() && !node.IsSequence()) {
    return;
  }
  extent.depth = std::max(extent.depth, level + 1);
  if (extent.nodes > config::detail::MAX_YAML_NODES || extent.depth > config::detail::MAX_YAML_DEPTH) {
    return;
  }
  for (const auto& member : node) {
    if (node.IsMap()) {
      measure(member.first, level + 1, extent);
      measure(member.second, level + 1, extent);
    } else {
      measure(member, level + 1, extent);
    }
  }
}

std::filesystem::path g_home;

// Lays the settings file out as shape `shape` says, with `text` wherever a regular file is.
void lay_out(int shape, const std::string& text)
{
  const auto file = g_home / "config.yaml";
  const auto elsewhere = g_home.parent_path() / "elsewhere";
  std::filesystem::remove_all(g_home);
  std::filesystem::remove_all(elsewhere);
  std::filesystem::create_directories(g_home);
  switch (shape) {
    case 0:
      std::ofstream(file, std::ios::binary) << text;
      break;
    case 1:
      std::ofstream(elsewhere, std::ios::binary) << text;
      std::filesystem::create_symlink(elsewhere, file);
      break;
    case 2:
      ::mkfifo(elsewhere.c_str(), 0600);
      std::filesystem::create_symlink(elsewhere, file);
      break;
    case 3:
      std::filesystem::create_directory(file);
      break;
    default:
      std::filesystem::create_directory(elsewhere);
      std::filesystem::create_symlink(elsewhere, file);
      break;
  }
}

void check_real_save(const std::string& text, int shape)
{
  lay_out(shape, text);
  const auto file = g_home / "config.yaml";
  const auto elsewhere = g_home.parent_path() / "elsewhere";
  const bool linked = shape == 1 || shape == 2 || shape == 4;
  const auto target = linked ? elsewhere : file;
  const auto type_before = std::filesystem::status(target).type();
  try {
    config::Settings::defaults().model_copy({ .api_key = "zk_live_fuzz0123456789" }).save();
  } catch (const config::SettingsError&) {
  }
  FUZZ_CHECK(std::filesystem::is_symlink(file) == linked, "a link stays a link and nothing else becomes one");
  const auto type_after = std::filesystem::status(target).type();
  FUZZ_CHECK(type_after == type_before,
             "a save writes only a regular file and leaves anything else as it was");
  for (const auto& dir : { g_home, g_home.parent_path() }) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      FUZZ_CHECK(name.find(".tmp.") == std::string::npos, "no temporary file is left");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ::unsetenv("ZELKOR_API_URL");
  ::unsetenv("ZELKOR_API_KEY");
  // On tmpfs where there is one: a save's fsync there costs nothing, so the saves do not set the pace.
  std::string folder = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  folder += "/zelkor-fuzz-settings-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::abort();
  }
  g_home = std::filesystem::path(folder) / "home";
  ::setenv("ZELKOR_HOME", g_home.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(g_home.parent_path()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(zelkor_fuzz::as_text(data, size));
  check_real_save(text, static_cast<int>(size % 5));
  std::optional<config::Settings> settings;
  try {
    settings = config::detail::parse_settings(text, FILE_NAME);
  } catch (const config::SettingsError&) {
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped: %s\n", e.what());
    FUZZ_CHECK(false, "only SettingsError escapes");
  }
  Extent extent;
  measure(YAML::Load(text), 0, extent);
  FUZZ_CHECK(extent.nodes <= config::detail::MAX_YAML_NODES,
             "an accepted text has at most MAX_YAML_NODES nodes");
  FUZZ_CHECK(extent.depth <= config::detail::MAX_YAML_DEPTH, "an accepted text nests at most MAX_YAML_DEPTH");
  std::string unchanged;
  try {
    unchanged = config::detail::render_settings(*settings, FILE_NAME);
  } catch (const config::SettingsError& e) {
    std::fprintf(stderr, "refused: %s\n", e.what());
    FUZZ_CHECK(false, "a save that changes nothing succeeds");
  }
  FUZZ_CHECK(unchanged == text, "a save that changes nothing keeps the text");
  check_round_trip(
    settings->model_copy({ .api_key = "zk_live_fuzz0123456789" }), text, "saved with a new key");
  check_round_trip(settings->without_api_key(), text, "saved without the key");
  check_round_trip(settings->model_copy({ .project_id = Json(7) }), text, "saved with project 7");
  check_round_trip(
    settings->model_copy({ .project_id = Json("team \"blue\"") }), text, "saved with a text project");
  return 0;
}
