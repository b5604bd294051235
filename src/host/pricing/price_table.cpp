/*
 * Reads price tables from JSON, finds the entry that prices a model name, and puts together the
 * table for one run. parse checks each cost field and converts it to picodollars, and find tries
 * the spellings that candidates lists until one is in the map. load_run_prices starts from a copy
 * of the built-in table and overlays the file named by the option or the environment. A table that
 * cannot be read or parsed ends in refuse, whose exception names where the table came from.
 */
#include "host/pricing/price_table.hpp"

#include "foundation/environment.hpp"
#include "foundation/file.hpp"
#include "host/json_reader.hpp"
#include "host/pricing/built_in_prices.hpp"
#include "host/terminal.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace zelkor_precommit::pricing {

namespace {

// A price file holds one flat object of flat objects.
constexpr std::size_t k_max_depth = 8;

// Ties a JSON field name to the ModelPrice member it fills, so parse needs no branch per field.
struct PriceField
{
  const char* name;
  std::optional<Picodollars> ModelPrice::*member;
};

constexpr std::array<PriceField, 5> k_fields = { {
  { "input_cost_per_token", &ModelPrice::input },
  { "output_cost_per_token", &ModelPrice::output },
  { "cache_read_input_token_cost", &ModelPrice::cache_read },
  { "cache_creation_input_token_cost", &ModelPrice::cache_creation },
  { "cache_creation_input_token_cost_above_1hr", &ModelPrice::cache_creation_1h },
} };

bool is_price_field(std::string_view name)
{
  // A matching field must hold a valid price even when k_fields does not list it, so one bad value
  // there refuses the whole table. Other fields are skipped unchecked.
  return name.find("cost") != std::string_view::npos;
}

// Never returns, so code after a failed check can rely on the check having passed.
[[noreturn]] void refuse(const std::string& origin, const std::string& why)
{
  throw std::runtime_error(fmt::format("the price table {} cannot be used: {}", origin, why));
}

Picodollars to_picodollars(const Json& value,
                           const std::string& origin,
                           const std::string& model,
                           const std::string& field)
{
  if (!value.is_number()) {
    refuse(origin, fmt::format("{}'s {} is not a number", model, field));
  }
  const double dollars = value.get<double>();
  if (!std::isfinite(dollars) || dollars < 0) {
    refuse(origin, fmt::format("{}'s {} is negative", model, field));
  }
  // A price of 0.000003 dollars becomes 3,000,000 picodollars. Rounding absorbs the small binary
  // error of the product, which a bare cast would cut down to the next lower integer.
  const double picodollars = std::round(dollars * 1e12);
  // Must come before the cast, because converting a double outside the integer's range is
  // undefined. Half the maximum stays clear of the limit even after the bound itself is rounded to
  // a double.
  if (picodollars > static_cast<double>(std::numeric_limits<Picodollars>::max() / 2)) {
    refuse(origin, fmt::format("{}'s {} is beyond any real price", model, field));
  }
  return static_cast<Picodollars>(picodollars);
}

bool digit(char c)
{
  // isdigit is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// `name` with every `from` between two digits replaced by `to` ("4.8" <-> "4-8").
std::string swap_between_digits(std::string name, char from, char to)
{
  // The bounds leave out the first and last character, so both neighbours exist.
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == from && digit(name[i - 1]) && digit(name[i + 1])) {
      name[i] = to;
    }
  }
  return name;
}

bool all_digits(std::string_view text)
{
  for (const char c : text) {
    if (!digit(c)) {
      return false;
    }
  }
  // Empty text does not count as digits.
  return !text.empty();
}

// `name` without a trailing release date ("-20250514" or "-2025-05-14"), or "" when it has none.
std::string undated(std::string_view name)
{
  // The size check leaves at least one character before the dash, so an empty result can only mean
  // that no date was found. Only digits and a leading "20" are checked, not whether month and day
  // exist.
  if (name.size() > 9 && name[name.size() - 9] == '-' && all_digits(name.substr(name.size() - 8)) &&
      name.substr(name.size() - 8, 2) == "20") {
    return std::string(name.substr(0, name.size() - 9));
  }
  if (name.size() > 11) {
    const std::string_view date = name.substr(name.size() - 10);
    if (name[name.size() - 11] == '-' && all_digits(date.substr(0, 4)) && date[4] == '-' &&
        all_digits(date.substr(5, 2)) && date[7] == '-' && all_digits(date.substr(8, 2)) &&
        date.substr(0, 2) == "20") {
      return std::string(name.substr(0, name.size() - 11));
    }
  }
  return {};
}

// The names `model` is looked up by, in order: as written, then its normal forms.
std::vector<std::string> candidates(std::string_view model)
{
  std::vector<std::string> names{ std::string(model) };
  std::string base(model);
  // Cuts at the last slash, so several prefixes go at once: "a/b/model" becomes "model".
  if (const auto slash = base.rfind('/'); slash != std::string::npos) {
    base.erase(0, slash + 1);
  }
  if (!base.empty() && base.back() == ']') {
    // A name that starts with its only bracket is kept, since cutting there would leave nothing.
    if (const auto open = base.rfind('['); open != std::string::npos && open > 0) {
      base.erase(open);
    }
  }
  std::vector<std::string> forms{ base };
  if (std::string bare = undated(base); !bare.empty()) {
    forms.push_back(std::move(bare));
  }
  // For "vendor/model-4-5-20250514" the dated form is tried first, then "model-4-5" and
  // "model-4.5". Repeated names can occur and only cost another lookup.
  for (const std::string& form : std::vector<std::string>(forms)) {
    names.push_back(form);
    names.push_back(swap_between_digits(form, '.', '-'));
    names.push_back(swap_between_digits(form, '-', '.'));
  }
  return names;
}

} // namespace

PriceTable PriceTable::built_in()
{
  // Parsed once, on first use, and returned as a copy, so a caller can overlay its own table
  // without changing this one.
  static const PriceTable table = parse(detail::BUILT_IN_PRICES, "built into zelkor");
  return table;
}

std::string_view PriceTable::built_in_synced()
{
  return detail::BUILT_IN_SYNCED;
}

PriceTable PriceTable::parse(std::string_view text, const std::string& origin)
{
  Json document;
  try {
    document = read_json_document(text, k_max_depth);
  } catch (const JsonReadError& e) {
    refuse(origin, e.what());
  }
  if (!document.is_object()) {
    refuse(origin, "it is not a JSON object of models and their prices");
  }
  PriceTable table;
  for (const auto& item : document.items()) {
    const std::string& model = item.key();
    if (model.starts_with('_')) {
      // A "_synced" that is not a string is ignored like any other note.
      if (model == "_synced" && item.value().is_string()) {
        table.m_synced = item.value().get<std::string>();
      }
      continue;
    }
    if (!item.value().is_object()) {
      refuse(origin, fmt::format("the entry of {} is not an object of prices", model));
    }
    ModelPrice price;
    for (const auto& field : item.value().items()) {
      if (!is_price_field(field.key())) {
        continue;
      }
      const Picodollars value = to_picodollars(field.value(), origin, model, field.key());
      bool known = false;
      for (const PriceField& f : k_fields) {
        if (field.key() == f.name) {
          price.*(f.member) = value;
          known = true;
        }
      }
      // A field such as "input_cost_per_token_above_200k_tokens" only sets the flag; its value is
      // checked but not stored.
      if (!known && field.key().find("_above_") != std::string::npos && field.key().ends_with("_tokens")) {
        price.tiered = true;
      }
    }
    // An entry without any known price is stored too, so its model is found and billed 0 instead
    // of being listed as unpriced.
    table.m_prices.insert_or_assign(model, price);
  }
  return table;
}

void PriceTable::overlay(const PriceTable& other)
{
  // m_synced is left alone, so the table keeps its own date after an overlay.
  for (const auto& [model, price] : other.m_prices) {
    m_prices.insert_or_assign(model, price);
  }
}

const ModelPrice* PriceTable::find(std::string_view model) const
{
  if (model.empty()) {
    return nullptr;
  }
  // The name as written comes first, so an exact entry wins over a normalised one. The returned
  // pointer refers into m_prices and must not outlive the table.
  for (const std::string& name : candidates(model)) {
    if (const auto it = m_prices.find(name); it != m_prices.end()) {
      return &it->second;
    }
  }
  return nullptr;
}

RunPrices load_run_prices(const std::optional<std::string>& prices_option)
{
  RunPrices prices{ PriceTable::built_in(), std::nullopt };
  std::string file = prices_option.value_or("");
  // The environment is consulted only when the option is absent. An empty option is an error
  // below, while an empty variable means the built-in table alone.
  if (!prices_option) {
    file = foundation::env(PRICES_ENV);
  }
  if (file.empty()) {
    if (prices_option) {
      throw std::runtime_error("--prices needs the path of a price table");
    }
    return prices;
  }
  const std::string origin =
    fmt::format("{} ({})", terminal::printable(file), prices_option ? "--prices" : PRICES_ENV);
  std::optional<std::string> text;
  try {
    text = foundation::read_file(file);
  } catch (const std::system_error& e) {
    refuse(origin, e.code().message());
  }
  if (!text) {
    refuse(origin, "there is no such file");
  }
  // The added file replaces whole entries: a price missing from its entry is not filled in from
  // the built-in one.
  prices.table.overlay(PriceTable::parse(*text, origin));
  prices.added = file;
  return prices;
}

std::string describe_prices(const RunPrices& prices)
{
  const std::string built_in = fmt::format("built-in table of {}", prices.table.synced());
  return prices.added ? fmt::format("{}, with {} added", built_in, prices.added->string()) : built_in;
}

} // namespace zelkor_precommit::pricing
