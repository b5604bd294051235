/*
 * Turns a project's fetched memories, raw JSON values, into filtered lists, lookups by key, ranked
 * search hits and size-limited pages. Filtering, search, summaries and cursors read a memory
 * through read_fields, so a member of an odd type becomes empty text in one place instead of
 * failing in each caller. Search passes the query and the fields through the same fold_words,
 * after which words compare as plain bytes, while the kept byte offsets lead back to the original
 * text for the context line. Nothing is remembered between calls: where a listing stopped travels
 * in the cursor alone, so page_of counts on being given the list under the same filter and order
 * each time.
 */
#include "services/memory_writer/memory_reader.hpp"

#include "foundation/text.hpp"
#include "foundation/utf8.hpp"
#include "host/protocol/http_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <tuple>

namespace zelkor_precommit::services::memory_writer {

namespace {

// Text as it can be shown: a string as it is, another scalar as its JSON text, anything else
// (null, an object, an array) as nothing.
std::string scalar_text(const Json* value)
{
  // A null pointer stands for an absent member, so the result of find_member can be passed on
  // unchecked.
  if (value == nullptr || value->is_null() || value->is_object() || value->is_array()) {
    return {};
  }
  // The number 42 becomes "42" and true becomes "true"; a string is taken without the quotes that
  // dump would put around it.
  return value->is_string() ? value->get<std::string>()
                            : value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Stricter than scalar_text: a number or a boolean gives an empty string too.
std::string text_member(const Json& object, std::string_view name)
{
  const Json* value = find_member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Digits at text[at, at + count) as a number, else -1.
int digits(std::string_view text, std::size_t at, std::size_t count)
{
  if (at + count > text.size()) {
    return -1;
  }
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // No sign or blank gets through, so a value that was read is never negative and -1 can only
    // mean failure.
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d)
{
  // Years are counted from March, which puts the leap day at the end of the year: January and
  // February belong to the year before, and month offsets need no leap-year test.
  y -= m <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so a negative year is lowered by 399 first to land in
  // the era below. January of year 0 has y = -1, which gives era -1 and not 0.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Day of the March-based year, from 0. Traced for 1970-01-01: y 1969, era 4, yoe 369, doy 306,
  // doe 135080; 4 * 146097 + 135080 is 719468, so the result is day 0.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// --- Words: folded for comparison, with their place in the original text. ---

struct Word
{
  // Two ranges are kept because folding changes lengths: é takes two bytes in the text and one
  // when folded.
  std::size_t folded_begin;
  std::size_t folded_end;
  std::size_t begin; // in the original text
  std::size_t end;
};

// The folded words stand back to back with no separator, so only `words` tells where one ends.
// "Café Noir" gives "cafenoir" with folded ranges [0, 4) and [4, 8), and original ranges [0, 5)
// and [6, 10).
struct FoldedText
{
  std::string folded;
  std::vector<Word> words;

  // The view points into `folded`: it must not outlive this object or a change to that string.
  std::string_view word(std::size_t i) const
  {
    return std::string_view(folded).substr(words[i].folded_begin,
                                           words[i].folded_end - words[i].folded_begin);
  }
};

// U+0100 to U+017F, each by its base letter; '#' for the two that fold to two letters.
constexpr std::string_view LATIN_EXTENDED_A = "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii##jjkkk"
                                              "lllllllllnnnnnnnnnoooooo##rrrrrrssssssssttttttuuuuuuuuuuuu"
                                              "wwyyyzzzzzzs";
// U+00C0 to U+00FF; '#' folds to two letters, ' ' separates words (× and ÷).
constexpr std::string_view LATIN_1_LETTERS =
  "aaaaaa#ceeeeiiiidnooooo oouuuuy##aaaaaa#ceeeeiiiidnooooo oouuuuy#y";

// The folded form of code point `cp`, appended to `out`; false when it separates words.
bool fold_code_point(char32_t cp, std::string& out)
{
  if (cp < 0x80) {
    const char c = static_cast<char>(cp);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      return true;
    }
    // Underscore and hyphen separate like any other ASCII punctuation, so "read_text" is the two
    // words "read" and "text".
    return false;
  }
  if (cp < 0xC0 || (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) || cp == 0xFEFF) {
    return false; // Latin-1 punctuation and blanks, general and CJK punctuation
  }
  if (cp <= 0xFF) {
    const char folded = LATIN_1_LETTERS[cp - 0xC0];
    if (folded == ' ') {
      return false;
    }
    if (folded == '#') {
      out += cp == 0xC6 || cp == 0xE6 ? "ae" : cp == 0xDF ? "ss" : "th";
    } else {
      out.push_back(folded);
    }
    return true;
  }
  if (cp <= 0x17F) {
    const char folded = LATIN_EXTENDED_A[cp - 0x100];
    if (folded == '#') {
      out += cp <= 0x133 ? "ij" : "oe";
    } else {
      out.push_back(folded);
    }
    return true;
  }
  // Greek and Cyrillic capitals to small letters; everything else compares as it is.
  if ((cp >= 0x391 && cp <= 0x3A9) || (cp >= 0x410 && cp <= 0x42F)) {
    // Capital and small letters lie a fixed distance apart in these ranges: U+0416 becomes U+0436
    // here, and U+0401 becomes U+0451 in the branch below.
    cp += 0x20;
  } else if (cp >= 0x400 && cp <= 0x40F) {
    cp += 0x50;
  }
  // Encodes `cp` as UTF-8 again. Smaller values have returned above, so the one-byte form cannot
  // occur here.
  char buffer[4];
  std::size_t length = 0;
  if (cp < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (cp >> 6));
    buffer[1] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 2;
  } else if (cp < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (cp >> 12));
    buffer[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 3;
  } else {
    buffer[0] = static_cast<char>(0xF0 | (cp >> 18));
    buffer[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer[3] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 4;
  }
  out.append(buffer, length);
  return true;
}

// Runs over the text once and opens a word at the first character that folds to something after a
// separator. Each further character extends both ranges of that word.
FoldedText fold_words(std::string_view text)
{
  FoldedText result;
  result.folded.reserve(text.size());
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    char32_t cp = c;
    std::size_t length = 1;
    if (c >= 0x80) {
      const foundation::Utf8Char decoded = foundation::decode_utf8_at(text, pos);
      length = decoded.length;
      // A byte that cannot be decoded is folded as U+FFFD, which does not separate: it stays part
      // of the word around it, and different bad bytes compare equal.
      cp = decoded.valid ? decoded.code_point : 0xFFFD;
    }
    const std::size_t before = result.folded.size();
    if (fold_code_point(cp, result.folded)) {
      if (!in_word) {
        // `before` was taken ahead of the append, so it is where this word's folded text starts.
        // Both ends are provisional and are set just below.
        result.words.push_back({ before, before, pos, pos });
        in_word = true;
      }
      result.words.back().folded_end = result.folded.size();
      result.words.back().end = pos + length;
    } else {
      in_word = false;
    }
    pos += length;
  }
  return result;
}

// --- Queries ---

struct Term
{
  // Never empty: match_term and the lookup of a match's last word in search_memories rely on at
  // least one word.
  std::vector<std::string> words; // more than one: a phrase
};

// Alternates between bare text and quoted text. The query `pre-commit "build cache"` gives three
// terms: "pre", "commit" and the phrase "build", "cache". Parts without a word, such as "" or lone
// punctuation, give none.
std::vector<Term> parse_query(std::string_view query)
{
  std::vector<Term> terms;
  const auto add_words = [&](std::string_view part, bool phrase) {
    const FoldedText folded = fold_words(part);
    if (folded.words.empty()) {
      return;
    }
    if (phrase) {
      Term term;
      for (std::size_t i = 0; i < folded.words.size(); ++i) {
        // Copied out, since `folded` and the views into it end with this call.
        term.words.emplace_back(folded.word(i));
      }
      terms.push_back(std::move(term));
    } else {
      for (std::size_t i = 0; i < folded.words.size(); ++i) {
        terms.push_back({ { std::string(folded.word(i)) } });
      }
    }
  };
  std::size_t pos = 0;
  while (pos < query.size()) {
    const std::size_t quote = query.find('"', pos);
    // With no quote left, `quote - pos` is a huge count that substr cuts to the end of the query,
    // so the remaining text is still taken before the loop stops.
    add_words(query.substr(pos, quote - pos), false);
    if (quote == std::string_view::npos) {
      break;
    }
    const std::size_t close = query.find('"', quote + 1);
    // A quote that is never closed makes a phrase of the whole rest of the query.
    add_words(query.substr(quote + 1, close == std::string_view::npos ? close : close - quote - 1), true);
    pos = close == std::string_view::npos ? query.size() : close + 1;
  }
  // A term given twice counts once.
  std::vector<Term> unique;
  for (Term& term : terms) {
    // Terms are compared after folding, so `Cache "cache"` is one term. Otherwise the repetition
    // would raise both the score and the number of terms matched.
    if (std::none_of(unique.begin(), unique.end(), [&](const Term& t) { return t.words == term.words; })) {
      unique.push_back(std::move(term));
    }
  }
  return unique;
}

struct Match
{
  int strength = 0; // 2 full, 1 prefix, 0 none
  std::size_t word = 0;
  std::size_t word_count = 0;
};

// Finds the first full match, else the first prefix match. Fields are scanned word by word, and
// the result holds word indexes, not bytes. A quoted single word is treated like a bare one,
// prefixes included.
Match match_term(const FoldedText& text, const Term& term)
{
  Match best;
  const std::size_t n = term.words.size();
  // Written as a sum so that a field with fewer words than the phrase ends the loop at once
  // instead of wrapping below zero.
  for (std::size_t i = 0; i + n <= text.words.size(); ++i) {
    if (n == 1) {
      const std::string_view word = text.word(i);
      if (word == term.words[0]) {
        return { 2, i, 1 };
      }
      // Only the first prefix match is kept and the scan goes on, because a full match may follow:
      // "cache" in "caches cache" gives word 1 with strength 2.
      if (best.strength == 0 && word.size() > term.words[0].size() &&
          word.substr(0, term.words[0].size()) == term.words[0]) {
        best = { 1, i, 1 };
      }
      continue;
    }
    bool all = true;
    for (std::size_t k = 0; k < n && all; ++k) {
      all = text.word(i + k) == term.words[k];
    }
    if (all) {
      return { 2, i, n };
    }
  }
  return best;
}

// These values index FIELD_WEIGHTS and the `texts` and `folded` arrays of search_memories, so all
// must keep one order. That order also decides which field supplies the context: a smaller value
// wins, whatever its weight.
enum Field : std::size_t
{
  content_field,
  description_field,
  name_field,
  tags_field,
  key_field,
  field_count,
};

// In the order a match is shown in context.
constexpr std::array<int, field_count> FIELD_WEIGHTS = { 1, 2, 5, 3, 4 };

// One line around bytes [begin, end) of `text`: up to about 40 bytes before and 60 after, cut at
// character boundaries, line breaks and control characters as blanks.
SearchHit with_context(SearchHit hit, std::string_view text, std::size_t begin, std::size_t end)
{
  constexpr std::size_t BEFORE = 40;
  constexpr std::size_t AFTER = 60;
  // In UTF-8 the bytes 10xxxxxx continue a character, so a cut in front of one would split it.
  const auto is_continuation = [&](std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  // A match at byte 100 starts its context at 60, one at byte 30 at 0. Both cuts then move inward,
  // toward the match but never into it.
  std::size_t from = begin > BEFORE ? begin - BEFORE : 0;
  while (from < begin && is_continuation(from)) {
    ++from;
  }
  std::size_t to = std::min(text.size(), end + AFTER);
  while (to > end && is_continuation(to)) {
    --to;
  }
  // Whole words at the edges where a blank is near.
  if (from > 0) {
    // Drops the partial word at the left cut. With no blank before the match, as in one very long
    // word, the cut stays where it is.
    const std::size_t blank = text.find_first_of(" \t\n", from);
    if (blank != std::string_view::npos && blank < begin) {
      from = blank + 1;
    }
  }
  if (to < text.size()) {
    // The same at the right end. A blank directly after the match does not count, so the text
    // following it is not dropped altogether.
    const std::size_t blank = text.find_last_of(" \t\n", to);
    if (blank != std::string_view::npos && blank > end) {
      to = blank;
    }
  }
  std::string line = from > 0 ? "…" : "";
  const auto append = [&](std::string_view part) {
    for (const char c : part) {
      // One byte is replaced by one byte, so the marks taken from the line's length stay exact.
      line.push_back(foundation::is_ascii_control(c) ? ' ' : c);
    }
  };
  append(text.substr(from, begin - from));
  // Measured once the leading ellipsis and the text before the match are in, so the marks are
  // offsets into `context`, not into the field.
  hit.mark_begin = line.size();
  append(text.substr(begin, end - begin));
  hit.mark_end = line.size();
  append(text.substr(end, to - end));
  if (to < text.size()) {
    line += "…";
  }
  hit.context = std::move(line);
  return hit;
}

// The limit counts characters while the comparison is in bytes: a prefix that reaches the end
// means nothing was cut, and no ellipsis is added.
std::string cut(const std::string& text, std::size_t characters)
{
  const std::size_t bytes = foundation::utf8_prefix_bytes(text, characters);
  return bytes >= text.size() ? text : text.substr(0, bytes) + "…";
}

// Adds `item` to `items` unless the page is full: PAGE_BYTES of JSON, but never none.
bool add_to_page(std::vector<Json>& items, std::size_t& bytes, Json item)
{
  // Each item counts one byte more than its own JSON. With 8000 bytes used, an item of 191 bytes
  // just fits into 8192 and one of 192 does not.
  const std::size_t size = item.dump(-1, ' ', false, Json::error_handler_t::replace).size() + 1;
  // The first item is taken whatever its size. Without that, one oversized memory would give an
  // empty page and the listing could not get past it.
  if (!items.empty() && bytes + size > PAGE_BYTES) {
    return false;
  }
  bytes += size;
  items.push_back(std::move(item));
  return true;
}

// --- Cursors: "c" and the hex of "OFFSET:KEY", opaque to the agent. ---

constexpr std::string_view HEX = "0123456789abcdef";

// Offset 3 and key "ab" make "3:ab" and so "c333a6162". Hex keeps the cursor to plain letters and
// digits whatever bytes the key holds.
std::string encode_cursor(std::size_t offset, std::string_view key)
{
  const std::string plain = std::to_string(offset) + ":" + std::string(key);
  std::string cursor = "c";
  for (const char c : plain) {
    const auto byte = static_cast<unsigned char>(c);
    cursor.push_back(HEX[byte >> 4]);
    cursor.push_back(HEX[byte & 0xF]);
  }
  return cursor;
}

std::pair<std::size_t, std::string> decode_cursor(std::string_view cursor)
{
  const auto refuse = [] {
    return std::invalid_argument(
      "The cursor is not one that list_memories gave; call list_memories without a cursor to start again.");
  };
  // The letter and two digits per byte always make an odd length, which also ensures that the loop
  // below can read `i + 1`.
  if (cursor.size() < 3 || cursor[0] != 'c' || cursor.size() % 2 == 0) {
    throw refuse();
  }
  std::string plain;
  for (std::size_t i = 1; i < cursor.size(); i += 2) {
    const auto high = HEX.find(cursor[i]);
    const auto low = HEX.find(cursor[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) {
      throw refuse();
    }
    plain.push_back(static_cast<char>((high << 4) | low));
  }
  // The first colon ends the offset, as the offset is digits only; later colons belong to the key.
  // from_chars must stop exactly there, so a sign, a blank or a letter in front of it is refused.
  const std::size_t colon = plain.find(':');
  std::size_t offset = 0;
  if (colon == std::string::npos || colon == 0 ||
      std::from_chars(plain.data(), plain.data() + colon, offset).ptr != plain.data() + colon) {
    throw refuse();
  }
  return { offset, plain.substr(colon + 1) };
}

} // namespace

// Reads the fixed-width part by position, then an optional fraction, then a zone that must be
// present and must end the text.
std::optional<std::int64_t> parse_rfc3339(std::string_view text)
{
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  // The order matters: `second` is only non-negative when the text has at least 19 bytes, so the
  // separators tested after it are within bounds. Second 60 is accepted for leap seconds and
  // counts as the first second of the next minute.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  std::size_t at = 19;
  int millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int scale = 100;
    const std::size_t first = at;
    // Digits past the third add nothing, as `scale` has reached 0: ".25" gives 250 and ".1239"
    // gives 123.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) {
      return std::nullopt;
    }
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int oh = digits(text, at + 1, 2);
    const int om = digits(text, at + 4, 2);
    // `om` is only non-negative when the text reaches `at + 6`, so reading the colon at `at + 3`
    // is within bounds by then.
    if (oh < 0 || om < 0 || oh > 23 || om > 59 || text[at + 3] != ':') {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  // The offset is subtracted to get UTC: 14:00 at +02:00 is 12:00. The milliseconds are added
  // last, which also holds before 1970: half a second before the epoch is -1 * 1000 + 500 = -500.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               second - static_cast<std::int64_t>(offset_minutes) * 60;
  return seconds * 1000 + millis;
}

MemoryFields read_fields(const Json& memory)
{
  MemoryFields fields;
  fields.key = scalar_text(find_member(memory, "key"));
  if (const Json* content = find_member(memory, "content"); content != nullptr && !content->is_null()) {
    // Unlike a key, an object or array is kept as its JSON text, so it can still be previewed and
    // searched. The replace handler keeps invalid UTF-8 inside it from throwing.
    fields.content = content->is_string() ? content->get<std::string>()
                                          : content->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // A lasting empty object, so that `metadata` can be a reference in either case and the lookups
  // below need no branch.
  static const Json no_metadata = Json::object();
  const Json* found = find_member(memory, "metadata");
  const Json& metadata = found != nullptr && found->is_object() ? *found : no_metadata;
  fields.name = text_member(metadata, "name");
  fields.category = text_member(metadata, "category");
  fields.description = text_member(metadata, "description");
  if (const Json* tags = find_member(metadata, "tags"); tags != nullptr) {
    if (tags->is_string()) {
      fields.tags.push_back(tags->get<std::string>());
    } else if (tags->is_array()) {
      for (const Json& tag : *tags) {
        if (tag.is_string()) {
          fields.tags.push_back(tag.get<std::string>());
        }
      }
    }
  }
  // The member name is the outer loop: an "updated_at" in the metadata wins over a top-level
  // "created_at". A text that does not parse is passed over and the next place is tried.
  for (const char* member : { "updated_at", "created_at" }) {
    for (const Json* holder : { &memory, &metadata }) {
      const std::string text = text_member(*holder, member);
      if (const auto ms = parse_rfc3339(text)) {
        fields.time_ms = ms;
        fields.time_text = text;
        return fields;
      }
    }
  }
  return fields;
}

// An absent category and an empty tag list each let everything through. A category given as empty
// text is a real condition: it keeps only the memories without one.
bool matches(const MemoryFields& fields, const MemoryFilter& filter)
{
  if (filter.category && fields.category != *filter.category) {
    return false;
  }
  return std::all_of(filter.tags.begin(), filter.tags.end(), [&](const std::string& tag) {
    return std::find(fields.tags.begin(), fields.tags.end(), tag) != fields.tags.end();
  });
}

std::vector<Json> filter_and_order(std::vector<Json> memories, const MemoryFilter& filter)
{
  // Sorting these small entries avoids moving whole JSON values about and reads each memory's time
  // once.
  struct Entry
  {
    std::optional<std::int64_t> time_ms;
    std::size_t index;
  };
  std::vector<Entry> kept;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const MemoryFields fields = read_fields(memories[i]);
    if (matches(fields, filter)) {
      kept.push_back({ fields.time_ms, i });
    }
  }
  // Stability keeps equal or missing times in the order given. Two entries without a time compare
  // as neither before the other, as a strict ordering requires.
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
    if (a.time_ms.has_value() != b.time_ms.has_value()) {
      return a.time_ms.has_value();
    }
    return a.time_ms && *a.time_ms > *b.time_ms;
  });
  std::vector<Json> ordered;
  ordered.reserve(kept.size());
  for (const Entry& entry : kept) {
    // Each index occurs once in `kept`, so no value is moved from twice.
    ordered.push_back(std::move(memories[entry.index]));
  }
  return ordered;
}

std::vector<Json> list_memories(const Json& project_id,
                                const std::string& api_key,
                                const std::string& api_url,
                                const MemoryFilter& filter)
{
  return filter_and_order(protocol::http_client::fetch_memories(project_id, api_key, api_url), filter);
}

// The result points into `memories` and is valid only as long as that vector is unchanged. An
// empty key finds nothing, not even a memory whose key is empty.
const Json* find_memory(const std::vector<Json>& memories, std::string_view key)
{
  for (const Json& memory : memories) {
    // A number key is found by its digits, as lists show it.
    if (const Json* value = find_member(memory, "key");
        value != nullptr && !value->is_null() && scalar_text(value) == key && !key.empty()) {
      return &memory;
    }
  }
  return nullptr;
}

std::vector<std::string> nearest_keys(const std::vector<Json>& memories,
                                      std::string_view key,
                                      std::size_t count)
{
  // Folds ASCII capitals only; other bytes compare as they are.
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return out;
  };
  const std::string wanted = lower(key);
  std::vector<std::tuple<bool, std::size_t, std::string>> ranked;
  for (const Json& memory : memories) {
    const std::string stored = read_fields(memory).key;
    // Memories without a readable key cannot be suggested, and a key stored twice would otherwise
    // take two of the few places.
    if (stored.empty() ||
        std::any_of(ranked.begin(), ranked.end(), [&](const auto& r) { return std::get<2>(r) == stored; })) {
      continue;
    }
    const std::string folded = lower(stored);
    const bool holds = !wanted.empty() && folded.find(wanted) != std::string::npos;
    // The flag is negated because false sorts before true: for "auth", the key "auth-flow" comes
    // ahead of "auto" however close the latter is.
    ranked.emplace_back(!holds, foundation::edit_distance(wanted, folded), stored);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < ranked.size() && i < count; ++i) {
    keys.push_back(std::get<2>(ranked[i]));
  }
  return keys;
}

std::string unknown_key_message(const std::vector<Json>& memories, std::string_view key)
{
  std::string message = "No memory with key '" + std::string(key) + "'";
  const std::vector<std::string> nearest = nearest_keys(memories, key);
  if (nearest.empty()) {
    return message + "; the project holds no memories.";
  }
  message += "; the nearest: ";
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    message += (i > 0 ? ", " : "") + nearest[i];
  }
  return message + ".";
}

// Tells a query without words from one that matched nothing, as search_memories returns an empty
// vector for both.
bool has_search_terms(std::string_view query)
{
  return !parse_query(query).empty();
}

std::vector<SearchHit> search_memories(const std::vector<Json>& memories,
                                       std::string_view query,
                                       std::size_t limit)
{
  const std::vector<Term> terms = parse_query(query);
  std::vector<SearchHit> hits;
  std::vector<std::string> hit_keys;
  if (terms.empty()) {
    return hits;
  }
  for (std::size_t index = 0; index < memories.size(); ++index) {
    const MemoryFields fields = read_fields(memories[index]);
    std::string tags;
    for (const std::string& tag : fields.tags) {
      // A line break between tags keeps a phrase from spanning two of them.
      tags += (tags.empty() ? "" : "\n") + tag;
    }
    const std::array<const std::string*, field_count> texts = {
      &fields.content, &fields.description, &fields.name, &tags, &fields.key
    };
    // Filled when a term first needs the field and reused for the remaining terms, so each field
    // of a memory is folded at most once.
    std::array<std::optional<FoldedText>, field_count> folded;
    SearchHit hit{ .index = index };
    // The best match so far to show. The positions are byte offsets in the original field, end
    // exclusive, not word indexes.
    std::optional<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>>
      shown; // field, word, end word
    for (const Term& term : terms) {
      bool any = false;
      for (std::size_t f = 0; f < field_count; ++f) {
        if (texts[f]->empty()) {
          continue;
        }
        if (!folded[f]) {
          folded[f] = fold_words(*texts[f]);
        }
        const Match match = match_term(*folded[f], term);
        if (match.strength == 0) {
          continue;
        }
        any = true;
        // A term adds to the score for each field it is found in: "cache" in the name "Cache" and
        // in the content "caches" gives 5 * 2 + 1 * 1 = 11. It still counts once in
        // `terms_matched`.
        hit.score += FIELD_WEIGHTS[f] * match.strength;
        const std::size_t begin = folded[f]->words[match.word].begin;
        // Across all terms, the earlier field wins, then the earlier position in it; strength
        // plays no part.
        if (!shown || f < std::get<0>(*shown) || (f == std::get<0>(*shown) && begin < std::get<1>(*shown))) {
          shown.emplace(f, begin, folded[f]->words[match.word + match.word_count - 1].end, 0);
        }
      }
      hit.terms_matched += any ? 1 : 0;
    }
    if (hit.terms_matched == 0) {
      continue;
    }
    const auto& [field, begin, end, unused] = *shown;
    hits.push_back(with_context(std::move(hit), *texts[field], begin, end));
    hit_keys.push_back(fields.key);
  }
  std::vector<std::size_t> order(hits.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Swapping a and b for the first two members sorts them downward, while the keys stay upward.
  // Indexes are sorted rather than hits, so that `hit_keys` keeps matching `hits` by position.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(hits[b].terms_matched, hits[b].score, hit_keys[a]) <
           std::tie(hits[a].terms_matched, hits[a].score, hit_keys[b]);
  });
  std::vector<SearchHit> ranked;
  for (std::size_t i = 0; i < order.size() && (limit == 0 || i < limit); ++i) {
    ranked.push_back(std::move(hits[order[i]]));
  }
  return ranked;
}

// Builds the short form that lists and search results share. Text members are present even when
// empty; only the time may be missing.
Json memory_summary(const Json& memory)
{
  const MemoryFields fields = read_fields(memory);
  Json summary = Json::object();
  summary["key"] = fields.key;
  summary["name"] = fields.name;
  summary["category"] = fields.category;
  summary["description"] = cut(fields.description, PREVIEW_CHARACTERS);
  summary["preview"] = cut(fields.content, PREVIEW_CHARACTERS);
  // Holds the text as it was stored, which is the creation time when no update time could be read.
  if (fields.time_ms) {
    summary["updated_at"] = fields.time_text;
  }
  return summary;
}

// The cursor carries a place and a key but no filter, so it only makes sense with a list selected
// and ordered as before.
Page page_of(const std::vector<Json>& memories, const std::optional<std::string>& cursor, std::size_t limit)
{
  std::size_t start = 0;
  if (cursor) {
    const auto [offset, last_key] = decode_cursor(*cursor);
    const auto key_at = [&](std::size_t i) { return read_fields(memories[i]).key; };
    // `offset` counts the memories already given, so the last of them should stand at `offset -
    // 1`; if it does, no search is needed.
    if (offset > 0 && offset <= memories.size() && key_at(offset - 1) == last_key) {
      start = offset;
    } else {
      // The list changed since: go on after the memory given last, wherever it is now.
      start = std::min(offset, memories.size());
      // If 20 were given and a newer memory then arrived in front, the last key is found at index
      // 20 and the page starts at 21. If the key is gone, the old place is used, limited to the
      // list's size.
      for (std::size_t i = 0; i < memories.size(); ++i) {
        if (key_at(i) == last_key) {
          start = i + 1;
          break;
        }
      }
    }
  }
  // The limit is now at least 1, so the loop adds an item whenever one is left.
  limit = limit == 0 ? PAGE_ITEMS : std::min(limit, PAGE_ITEMS);
  Page page;
  std::size_t bytes = 0;
  std::size_t at = start;
  for (; at < memories.size() && page.items.size() < limit; ++at) {
    if (!add_to_page(page.items, bytes, memory_summary(memories[at]))) {
      break;
    }
  }
  // `at` is at least 1 here: either the page started later, or its first item was taken, which
  // add_to_page never refuses. A page that reaches the end gives no cursor.
  if (at < memories.size()) {
    page.next_cursor = encode_cursor(at, read_fields(memories[at - 1]).key);
  }
  return page;
}

std::vector<Json> search_page(const std::vector<Json>& memories,
                              std::string_view query,
                              std::size_t limit,
                              std::size_t& more)
{
  limit = limit == 0 ? PAGE_ITEMS : std::min(limit, PAGE_ITEMS);
  // Searched without a limit, so that the hits left off the page can be counted.
  const std::vector<SearchHit> hits = search_memories(memories, query);
  std::vector<Json> items;
  std::size_t bytes = 0;
  for (const SearchHit& hit : hits) {
    if (items.size() == limit) {
      break;
    }
    Json item = memory_summary(memories[hit.index]);
    item["score"] = hit.score;
    item["context"] = hit.context;
    if (!add_to_page(items, bytes, std::move(item))) {
      break;
    }
  }
  // Covers hits dropped by the item limit as well as by the byte limit: 25 hits with 20 shown
  // leave 5.
  more = hits.size() - items.size();
  return items;
}

} // namespace zelkor_precommit::services::memory_writer
