// Bytes as the text of the settings file into the settings loader, and back out through save.
//
// Properties: loading and saving never crash and only SettingsError escapes; a save that changes
// nothing writes the text as it was; settings saved with the API key replaced (as a login saves
// it), removed (a logout) or a new project_id (a setup) read again with exactly the values the
// save meant and every other key holding the same value, in its place. A save may refuse a text
// that it cannot edit without changing another member; the file then stays as it is.

#include "fuzz_check.hpp"
#include "host/config/settings.hpp"
#include "host/config/yaml_document.hpp"

#include <cstdlib>
#include <exception>
#include <string>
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ::unsetenv("ZELKOR_API_URL");
  ::unsetenv("ZELKOR_API_KEY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(zelkor_fuzz::as_text(data, size));
  std::optional<config::Settings> settings;
  try {
    settings = config::detail::parse_settings(text, FILE_NAME);
  } catch (const config::SettingsError&) {
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped: %s\n", e.what());
    FUZZ_CHECK(false, "only SettingsError escapes");
  }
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
