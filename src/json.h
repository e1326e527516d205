// The JSON rules for every JSON file the program reads or writes.
//
// Reading is lenient in the ways the program's files need: one value with white space around
// it, strings that are not valid UTF-8 kept as their bytes, and a checked text handed out as
// views that keep each value's exact bytes (so unknown members can be written back as they
// came). Typed reading fills records declared with a field table: member names match field
// names ignoring case (an exact match preferred), unknown members are ignored, a repeated
// member takes its last value, null leaves a field unset, and a value of the wrong JSON type
// leaves its field unset while the rest is still read; the reading then fails naming the first
// such mismatch. Writing gives the indented form: two blanks per level, one member or element
// per line, one blank after colons, map members sorted, <, >, &, U+2028 and U+2029 escaped,
// no final line end.
//
// Declaring a record:
//
//   struct productState {
//     std::optional<std::string> InstalledVer;
//     std::string InstallDir;
//     static const json::Fields<productState>& jsonFields();
//   };
//   const json::Fields<productState>& productState::jsonFields() {
//     static const json::Fields<productState> f{"productState", {
//         json::field("installedVer", &productState::InstalledVer),
//         json::field("installDir", &productState::InstallDir)}};
//     return f;
//   }
//
// and then `json::decode(text, record)` reads it and `json::encode(record)` writes it.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace veko::json {

// Values nested deeper than this are refused, so a hostile file cannot exhaust anything.
inline constexpr size_t maxDepth = 10000;

enum class Kind { null, boolean, number, string, array, object };

struct Member;

// One JSON value inside a text that parse() or parseFirst() checked: its kind and its exact
// bytes. A view: valid only while that text lives. A default Value is null.
class Value {
 public:
  Value() = default;

  Kind kind() const;
  // The value's bytes exactly as they stand in the text.
  std::string_view raw() const { return raw_; }

  // An object's members in document order, duplicates included; empty for other kinds.
  std::vector<Member> members() const;
  // An array's elements in order; empty for other kinds.
  std::vector<Value> elements() const;
  // A string's content with its escapes resolved (a lone surrogate escape becomes U+FFFD;
  // bytes that are not UTF-8 are kept); empty for other kinds.
  std::string str() const;
  // True only for the literal true.
  bool boolean() const { return raw_ == "true"; }

 private:
  explicit Value(std::string_view raw) : raw_(raw) {}
  friend Result<Value> parse(std::string_view);
  friend Result<Value> parseFirst(std::string_view);
  std::string_view raw_;
};

struct Member {
  std::string name;  // escapes resolved
  Value value;
};

// The text without one leading UTF-8 byte-order mark (EF BB BF), if it has one.
std::string_view dropBom(std::string_view text);

// Checks that the text holds exactly one JSON value, with only JSON white space around it,
// nested at most maxDepth deep. Fails with a syntax error message otherwise.
Result<Value> parse(std::string_view text);
// Like parse, but only the first value counts: whatever follows it is not examined.
Result<Value> parseFirst(std::string_view text);

// Follows a text that arrives in pieces and tells when its first JSON value has ended, so a
// reader of a stream can stop there instead of waiting for what follows. It follows only the
// brackets and strings; parseFirst judges the value. An object, array or string ends at its
// closing byte; any other value at the first byte that cannot continue it, and a byte that
// cannot start a value ends it at once (parseFirst then names the fault).
class FirstValueEnd {
 public:
  // Takes the next piece of the text; true once the first value has ended.
  bool feed(std::string_view piece);

 private:
  enum class State { before, scalar, inside, string, escape, done };
  State state_ = State::before;
  size_t depth_ = 0;  // open objects and arrays
};

// ---- Typed reading -------------------------------------------------------------------------

// The state of one typed reading: where it is and the first type mismatch seen.
class Reader {
 public:
  // Records a value of the wrong JSON type for the current place, unless an earlier mismatch
  // is already recorded. `type` names the expected type; a number is named with its literal.
  void mismatch(const Value& v, std::string_view type);
  void enter(std::string_view name) { path_.emplace_back(name); }
  void leave() { path_.pop_back(); }
  // No error, or the first mismatch, such as "json: cannot unmarshal number 5 into field
  // products.x.installedVer of type string" (the field's place as JSON names and map keys).
  const Error& error() const { return err_; }

 private:
  std::vector<std::string> path_;
  Error err_;
};

struct FieldOptions {
  bool emptyAsNull = false;  // write an empty list or map as null instead of [] or {}
};
inline constexpr FieldOptions emptyAsNull{true};

// One field of a record type T: its JSON name and how it is read and written.
template <class T>
struct Field {
  std::string name;
  std::function<void(Reader&, const Value&, T&)> read;
  std::function<void(std::string&, const T&)> write;  // appends the compact form
};

// The field table of a record type T, in field order; `name` is used in error messages.
template <class T>
struct Fields {
  Fields(std::string typeName, std::vector<Field<T>> list) : name(std::move(typeName)), fields(std::move(list)) {
    for (const auto& f : fields) names.push_back(f.name);
  }
  std::string name;
  std::vector<Field<T>> fields;
  std::vector<std::string> names;
};

// A record type: one with `static const json::Fields<T>& jsonFields()`.
template <class T>
concept RecordType = requires {
  { T::jsonFields() } -> std::same_as<const Fields<T>&>;
};

// The index of the field that a member name selects: an exact match first, else the first
// field equal ignoring case (ASCII letters; U+212A counts as k and U+017F as s); -1 if none.
int findField(const std::vector<std::string>& names, std::string_view member);

// Reading one value into a target of each supported type. Null leaves bool, text, integer and
// records unchanged and resets optional text, lists and maps; a value of another JSON type is
// reported to the reader and leaves the target unchanged.
void readValue(Reader& r, const Value& v, bool& out);
void readValue(Reader& r, const Value& v, std::string& out);
void readValue(Reader& r, const Value& v, std::optional<std::string>& out);
// Only a JSON integer in the signed 64-bit range: no quotes, fraction or exponent.
void readValue(Reader& r, const Value& v, int64_t& out);
void readValue(Reader& r, const Value& v, std::vector<std::string>& out);
template <RecordType R>
void readValue(Reader& r, const Value& v, R& out);
template <RecordType R>
void readValue(Reader& r, const Value& v, std::map<std::string, R>& out);

// ---- Writing -------------------------------------------------------------------------------

// The JSON string literal of s: <, >, &, U+2028 and U+2029 as \u escapes, control characters
// as \n, \r, \t or \u00XX, other characters as they are, and bytes that are not UTF-8 kept
// unchanged (so a name or text read with such bytes is written back byte for byte).
std::string quoteString(std::string_view s);
// The indented form of a compact JSON text: two blanks per level, one member or element per
// line, a blank after each colon, {} and [] for empty ones, no final line end.
std::string indent(std::string_view compact);
// The size of indent(compact), found without building it: the blanks grow with the square
// of the nesting depth, so callers check this before they write a document read from a file.
size_t indentedSize(std::string_view compact);

// Appending the compact form of each supported type (a missing optional text is null).
void writeValue(std::string& out, bool v, FieldOptions = {});
void writeValue(std::string& out, const std::string& v, FieldOptions = {});
void writeValue(std::string& out, const std::optional<std::string>& v, FieldOptions = {});
void writeValue(std::string& out, int64_t v, FieldOptions = {});
void writeValue(std::string& out, const std::vector<std::string>& v, FieldOptions opts = {});
template <RecordType R>
void writeValue(std::string& out, const R& v, FieldOptions = {});
template <RecordType R>
void writeValue(std::string& out, const std::map<std::string, R>& v, FieldOptions opts = {});

// ---- Raw member values ---------------------------------------------------------------------

// Member name -> the exact text of that member's value.
using RawMembers = std::map<std::string, std::string>;

// The members of an object with their raw values; a repeated name takes its later value.
// Null gives no map (nullopt); any other kind fails with a type mismatch error.
Result<std::optional<RawMembers>> rawMembers(const Value& v);
// The compact text of an object made of raw member values, names in ascending byte order.
// Raw values are compacted (white space outside strings dropped, <, >, &, U+2028 and U+2029
// inside strings escaped; their member order and other escapes are kept). Fails when a raw
// value is not exactly one JSON value.
Result<std::string> rawObject(const RawMembers& members);

// ---- Whole documents -----------------------------------------------------------------------

// Reads an already checked value into out. Returns the first type mismatch, with out holding
// everything that could be read.
template <class T>
Error decodeValue(const Value& v, T& out) {
  Reader r;
  readValue(r, v, out);
  return r.error();
}

// Reads the text (exactly one JSON value; see parse) into out. A syntax error leaves out
// untouched; a type mismatch is returned after everything else has been read.
template <class T>
Error decode(std::string_view text, T& out) {
  auto parsed = parse(text);
  if (parsed.err) return parsed.err;
  return decodeValue(parsed.value, out);
}

// The indented text of a record, members in field order.
template <RecordType T>
std::string encode(const T& v) {
  std::string compact;
  writeValue(compact, v);
  return indent(compact);
}

// Makes the table entry for the field `member` of T with JSON name `name`.
template <class T, class F>
Field<T> field(std::string name, F T::*member, FieldOptions opts = {}) {
  return Field<T>{std::move(name),
                  [member](Reader& r, const Value& v, T& t) { readValue(r, v, t.*member); },
                  [member, opts](std::string& out, const T& t) { writeValue(out, t.*member, opts); }};
}

// ---- Template definitions ------------------------------------------------------------------

template <RecordType R>
void readValue(Reader& r, const Value& v, R& out) {
  const Fields<R>& table = R::jsonFields();
  if (v.kind() == Kind::null) return;
  if (v.kind() != Kind::object) {
    r.mismatch(v, table.name);
    return;
  }
  for (const Member& m : v.members()) {
    int i = findField(table.names, m.name);
    if (i < 0) continue;
    const Field<R>& f = table.fields[static_cast<size_t>(i)];
    r.enter(f.name);
    f.read(r, m.value, out);
    r.leave();
  }
}

template <RecordType R>
void readValue(Reader& r, const Value& v, std::map<std::string, R>& out) {
  if (v.kind() == Kind::null) {
    out.clear();
    return;
  }
  if (v.kind() != Kind::object) {
    r.mismatch(v, "map[string]" + R::jsonFields().name);
    return;
  }
  for (const Member& m : v.members()) {
    R elem{};
    r.enter(m.name);
    readValue(r, m.value, elem);
    r.leave();
    out[m.name] = std::move(elem);
  }
}

template <RecordType R>
void writeValue(std::string& out, const R& v, FieldOptions) {
  out += '{';
  bool first = true;
  for (const Field<R>& f : R::jsonFields().fields) {
    if (!first) out += ',';
    first = false;
    out += quoteString(f.name);
    out += ':';
    f.write(out, v);
  }
  out += '}';
}

template <RecordType R>
void writeValue(std::string& out, const std::map<std::string, R>& v, FieldOptions opts) {
  if (v.empty() && opts.emptyAsNull) {
    out += "null";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, elem] : v) {  // std::map keeps names in ascending byte order
    if (!first) out += ',';
    first = false;
    out += quoteString(key);
    out += ':';
    writeValue(out, elem);
  }
  out += '}';
}

}  // namespace veko::json
