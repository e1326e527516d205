#include "casefold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text.h"

namespace veko {
namespace {

struct FoldPair {
  char32_t from;
  char32_t to;
};

// Sorted by `from`; generated from the Unicode data by scripts/gen-casefold.py.
constexpr FoldPair kFolds[] = {
#include "casefold_table.inc"
};

char32_t foldRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), c,
                             [](const FoldPair& p, char32_t v) { return p.from < v; });
  return (it != std::end(kFolds) && it->from == c) ? it->to : c;
}

// One unit of a text for comparison: a folded character, or (rune < 0) the raw byte of a
// sequence that is not UTF-8.
struct Unit {
  int32_t rune;
  unsigned char byte;
  bool operator==(const Unit&) const = default;
};

Unit nextUnit(std::string_view s, size_t& i) {
  size_t start = i;
  int32_t r = decodeRune(s, i);
  if (r < 0) return {-1, static_cast<unsigned char>(s[start])};
  return {static_cast<int32_t>(foldRune(static_cast<char32_t>(r))), 0};
}

}  // namespace

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Unit u = nextUnit(s, i);
    if (u.rune < 0) {
      out.push_back(static_cast<char>(u.byte));
    } else {
      appendRune(out, u.rune);
    }
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!(nextUnit(a, i) == nextUnit(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace veko
