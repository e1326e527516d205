// The JSON reader and writer: syntax checking, the value views, typed reading of every field
// type, raw member values and the indented writer.
#include <algorithm>
#include <map>
#include <optional>

#include "fuzz_support.h"
#include "json.h"

namespace {

using namespace veko;

struct inner {
  std::string s;
  std::optional<std::string> o;
  static const json::Fields<inner>& jsonFields() {
    static const json::Fields<inner> f{"inner", {json::field("s", &inner::s), json::field("o", &inner::o)}};
    return f;
  }
  bool operator==(const inner&) const = default;
};

// One field of every type the typed reader supports.
struct every {
  bool b = false;
  std::string s;
  std::optional<std::string> o;
  int64_t n = 0;
  std::vector<std::string> list;
  std::vector<std::string> nullList;
  inner rec;
  std::map<std::string, inner> map;
  static const json::Fields<every>& jsonFields() {
    static const json::Fields<every> f{
        "every",
        {json::field("b", &every::b), json::field("s", &every::s), json::field("o", &every::o),
         json::field("n", &every::n), json::field("list", &every::list),
         json::field("nullList", &every::nullList, json::emptyAsNull), json::field("rec", &every::rec),
         json::field("map", &every::map)}};
    return f;
  }
  bool operator==(const every&) const = default;
};

bool allUtf8(const every& e) {
  auto ok = [](const inner& i) { return fuzz::validUtf8(i.s) && (!i.o || fuzz::validUtf8(*i.o)); };
  if (!fuzz::validUtf8(e.s) || (e.o && !fuzz::validUtf8(*e.o)) || !ok(e.rec)) return false;
  for (const auto& v : e.list)
    if (!fuzz::validUtf8(v)) return false;
  for (const auto& v : e.nullList)
    if (!fuzz::validUtf8(v)) return false;
  for (const auto& [k, v] : e.map)
    if (!fuzz::validUtf8(k) || !ok(v)) return false;
  return true;
}

// Visits the value's containers breadth first. Each visit rescans its container, so the
// walk stops once it has scanned a few times the input; the reader itself never walks deep.
void walk(const json::Value& top, size_t budget) {
  std::vector<json::Value> todo{top};
  while (!todo.empty() && budget > 0) {
    json::Value v = todo.back();
    todo.pop_back();
    budget -= std::min(budget, v.raw().size());
    switch (v.kind()) {
      case json::Kind::object:
        for (const json::Member& m : v.members()) {
          FUZZ_CHECK(!json::parse(m.value.raw()).err, std::string(m.value.raw()));
          todo.push_back(m.value);
        }
        break;
      case json::Kind::array:
        for (const json::Value& e : v.elements()) {
          FUZZ_CHECK(!json::parse(e.raw()).err, std::string(e.raw()));
          todo.push_back(e);
        }
        break;
      case json::Kind::string: {
        std::string s = v.str();
        // What the writer makes of a text reads back as that text (bytes that are not
        // UTF-8 are written as U+FFFD).
        const std::string quoted = json::quoteString(s);
        auto again = json::parse(quoted);
        FUZZ_CHECK(!again.err, quoted);
        if (fuzz::validUtf8(s)) FUZZ_CHECK(again.value.str() == s, quoted);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  auto whole = json::parse(text);
  auto first = json::parseFirst(text);
  if (!whole.err) {
    FUZZ_CHECK(!first.err && first.value.raw() == whole.value.raw(), "parseFirst differs from parse");
  }
  if (first.err) return 0;
  const json::Value& v = first.value;
  auto alone = json::parse(v.raw());
  FUZZ_CHECK(!alone.err && alone.value.raw() == v.raw(), "a value's raw text is not that value");
  walk(v, 4 * size + 64);

  auto raw = json::rawMembers(v);
  FUZZ_CHECK(!raw.err == (v.kind() == json::Kind::object || v.kind() == json::Kind::null),
             "raw members of a " + std::string(v.raw().substr(0, 1)));
  if (raw.value) {
    auto compact = json::rawObject(*raw.value);
    FUZZ_CHECK(!compact.err, compact.err ? compact.err.message() : "");
    auto reread = json::parse(compact.value);
    FUZZ_CHECK(!reread.err, compact.value);
    std::string indented = json::indent(compact.value);
    auto indentedBack = json::parse(indented);
    FUZZ_CHECK(!indentedBack.err, indented);
    // Writing again what was written changes nothing (a name that is not UTF-8 is written
    // with U+FFFD in its place, which is written as such the second time).
    auto raw2 = json::rawMembers(indentedBack.value);
    FUZZ_CHECK(!raw2.err && raw2.value, indented);
    auto compact2 = json::rawObject(*raw2.value);
    FUZZ_CHECK(!compact2.err, compact.value);
    bool namesUtf8 = std::all_of(raw.value->begin(), raw.value->end(),
                                 [](const auto& m) { return fuzz::validUtf8(m.first); });
    if (namesUtf8) FUZZ_CHECK(compact2.value == compact.value, compact.value + "\n" + compact2.value);
  }

  every rec;
  (void)json::decodeValue(v, rec);
  std::string written = json::encode(rec);
  every back;
  Error err = json::decode(written, back);
  FUZZ_CHECK(!err, written + "\n" + (err ? err.message() : ""));
  if (allUtf8(rec)) FUZZ_CHECK(back == rec, written);
  return 0;
}
