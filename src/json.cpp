/*
 * Checks JSON text first and takes it apart later. A scanner walks the text once and either fails
 * with a syntax message or lets parse() and parseFirst() hand out a Value, a view of the value's
 * bytes. Members, elements and strings are then cut out of that view on demand by helpers without
 * bounds checks, which is why they may run only on text the scanner has accepted. Typed reading
 * goes through the readValue() overloads, which share a Reader that keeps the current path and the
 * first mismatch. Writing appends compact text, and one indentation walk then lays it out or
 * measures it.
 */
#include "json.h"

#include <charconv>

#include "text.h"

namespace veko::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte as it appears in syntax error messages: 'x', or the quoted escape form ('\n', '\xff').
std::string charText(char c) {
  // Only the outer marks are swapped below, so the escaping inside stays that of a double-quoted
  // text. The two quote characters are therefore spelled out here.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = quote(std::string_view(&c, 1));
  q.front() = q.back() = '\'';
  return q;
}

// Checks the syntax of one value starting at pos without recursion: containers are tracked
// on an explicit stack, so the depth costs memory only up to maxDepth.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Scans one value after optional white space; on success pos() is just past it.
  Error value() {
    // Each pass of the outer loop starts one value, and the inner loop deals with what may follow
    // a finished one. For {"a":[1]} the outer loop runs three times, for {, [ and 1; the inner
    // loop then pops [ and { and returns on the empty stack.
    std::vector<char> stack;  // '{' or '[' per open container
    for (;;) {
      skipSpace();
      if (atEnd()) return endError();
      char c = s_[i_];
      if (c == '{' || c == '[') {
        // Tested before the push, so 10000 open containers pass and the next one is refused. The
        // message spells the number out and has to change together with maxDepth.
        if (stack.size() >= maxDepth) return Error::make("exceeded max nesting depth of 10000");
        stack.push_back(c);
        ++i_;
        skipSpace();
        if (atEnd()) return endError();
        // A closing bracket directly after the opening one is accepted only here. After a comma
        // the scan demands a key or a value, so [1,] and {"a":1,} both fail.
        if (s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          stack.pop_back();
        } else if (c == '{') {
          if (Error e = key(); e) return e;
          continue;
        } else {
          continue;
        }
      } else if (Error e = scalar(); e) {
        return e;
      }
      // A value is complete: close containers or move to the next element.
      for (;;) {
        // Returns before skipping white space, so that pos() stays at the value's last byte plus
        // one and callers can cut out its exact bytes.
        if (stack.empty()) return {};
        skipSpace();
        if (atEnd()) return endError();
        char d = s_[i_];
        bool object = stack.back() == '{';
        if (d == ',') {
          ++i_;
          if (object) {
            skipSpace();
            if (Error e = key(); e) return e;
          }
          // Leaves the inner loop only; the outer loop then reads the next element, or the value
          // that belongs to the key just scanned.
          break;
        }
        if (d == (object ? '}' : ']')) {
          ++i_;
          stack.pop_back();
          // The container just closed is itself a complete value in its parent, so the same checks
          // run again one level up.
          continue;
        }
        return charError(d, object ? "after object key:value pair" : "after array element");
      }
    }
  }

  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  bool atEnd() const { return i_ >= s_.size(); }
  size_t pos() const { return i_; }
  Error charError(char c, std::string_view context) const {
    return Error::make("invalid character " + charText(c) + " " + std::string(context));
  }

 private:
  static Error endError() { return Error::make("unexpected end of JSON input"); }

  // An object key and its colon; white space before the key is already skipped.
  Error key() {
    if (atEnd()) return endError();
    if (s_[i_] != '"') return charError(s_[i_], "looking for beginning of object key string");
    if (Error e = string(); e) return e;
    skipSpace();
    if (atEnd()) return endError();
    if (s_[i_] != ':') return charError(s_[i_], "after object key");
    ++i_;
    return {};
  }

  Error scalar() {
    // The caller has already ruled out the end of the text. The first byte alone decides which
    // rule applies, and that rule reports any later fault.
    char c = s_[i_];
    if (c == '"') return string();
    if (c == '-' || isDigit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return charError(c, "looking for beginning of value");
  }

  Error string() {
    ++i_;  // opening quote
    for (;;) {
      if (atEnd()) return endError();
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      // Without the cast, a signed char would make bytes from 0x80 up negative, and UTF-8 text
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return charError(c, "in string literal");
      ++i_;
      if (c != '\\') continue;  // any other byte, UTF-8 or not, stands for itself
      if (atEnd()) return endError();
      char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (atEnd()) return endError();
          if (!isHex(s_[i_])) return charError(s_[i_], "in \\u hexadecimal character escape");
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return charError(e, "in string escape code");
      }
    }
  }

  Error number() {
    if (s_[i_] == '-') {
      ++i_;
      if (atEnd()) return endError();
      if (!isDigit(s_[i_])) return charError(s_[i_], "in numeric literal");
    }
    // A leading zero stands alone. In 01 the number ends after the 0, and the 1 is left to the
    // caller: parse() reports it as a character after the top-level value, while parseFirst()
    // accepts the 0.
    if (s_[i_] == '0') ++i_;
    else digits();
    if (!atEnd() && s_[i_] == '.') {
      ++i_;
      if (Error e = needDigits(); e) return e;
    }
    if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      // The sign is optional but digits are not: 1e+ ends in needDigits() with an error.
      if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (Error e = needDigits(); e) return e;
    }
    return {};
  }
  void digits() {
    while (!atEnd() && isDigit(s_[i_])) ++i_;
  }
  Error needDigits() {
    if (atEnd()) return endError();
    if (!isDigit(s_[i_])) return charError(s_[i_], "in numeric literal");
    digits();
    return {};
  }

  Error literal(std::string_view word) {
    // Starts again at the first letter, which scalar() only looked at. For trux the message says
    // that 'e' was expected; for truex the scan succeeds and the x is judged by whatever follows
    // the value.
    for (size_t k = 0; k < word.size(); ++k, ++i_) {
      if (atEnd()) return endError();
      if (s_[i_] != word[k])
        return charError(s_[i_], "in literal " + std::string(word) + " (expecting " + charText(word[k]) + ")");
    }
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The end of the string literal that starts at s[i] (checked text).
size_t stringEnd(std::string_view s, size_t i) {
  for (++i; s[i] != '"'; ++i)
    if (s[i] == '\\') ++i;
  return i + 1;
}

// The end of the value that starts at s[i] (checked text), found without recursion.
size_t valueEnd(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '"') return stringEnd(s, i);
  if (c != '{' && c != '[') {
    while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i;
  }
  // One counter serves both bracket kinds, since the scanner has already matched them. Strings are
  // jumped over whole, so in [{"a":"]"}] the depth goes 1, 2, 1, 0 and the quoted bracket does not
  // count.
  size_t depth = 0;
  for (;;) {
    c = s[i];
    if (c == '"') {
      i = stringEnd(s, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    // The depth drops only when the byte is a closing bracket, because && does not evaluate its
    // right side otherwise.
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
int32_t hex4(std::string_view s) {
  int32_t v = 0;
  // Each digit shifts the sum by four bits: 00e9 gives 0, 0, 14 and then 14 * 16 + 9 = 233. Bytes
  // past the fourth are ignored, so callers may pass the rest of the literal.
  for (char c : s.substr(0, 4)) v = v * 16 + hexValue(c);
  return v;
}

// The content of the checked string literal `lit` (quotes included) with escapes resolved.
std::string unquote(std::string_view lit) {
  std::string out;
  out.reserve(lit.size());
  size_t end = lit.size() - 1;
  for (size_t i = 1; i < end;) {
    char c = lit[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    char e = lit[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // At this point i is past the backslash and the u, on the first hex digit.
        int32_t r = hex4(lit.substr(i));
        i += 4;
        if (r >= 0xd800 && r < 0xe000) {
          // Only a high surrogate followed by an escaped low one makes a character.
          bool paired = r < 0xdc00 && i + 6 <= end && lit[i] == '\\' && lit[i + 1] == 'u';
          int32_t low = paired ? hex4(lit.substr(i + 2)) : 0;
          if (paired && low >= 0xdc00 && low < 0xe000) {
            r = 0x10000 + ((r - 0xd800) << 10) + (low - 0xdc00);
            i += 6;
          } else {
            r = 0xfffd;
          }
        }
        appendRune(out, r);
        break;
      }
      default: out += e; break;  // " \ /
    }
  }
  return out;
}

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::null: return "null";
    case Kind::boolean: return "bool";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
  }
  return "value";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the member name equals the ASCII field name ignoring case, where the Kelvin sign
// counts as k and the long s as s (the only non-ASCII characters that fold to ASCII letters).
bool equalFoldAscii(std::string_view member, std::string_view field) {
  // The two indexes move at different speeds: decodeRune() advances i by a whole character, while
  // j moves one ASCII byte. A member spelled with the Kelvin sign can thus match a shorter field
  // name.
  size_t i = 0, j = 0;
  while (i < member.size() && j < field.size()) {
    int32_t r = decodeRune(member, i);
    if (r == 0x212a) r = 'k';
    else if (r == 0x17f) r = 's';
    // The range test has to come before the cast: U+014B cut down to one byte would be 0x4b and
    // pass for K.
    if (r < 0 || r >= 0x80 || lower(static_cast<char>(r)) != lower(field[j])) return false;
    ++j;
  }
  // Both names must be used up, otherwise a mere prefix would match.
  return i == member.size() && j == field.size();
}

// Appends the checked value `raw` in compact form: white space outside strings dropped, and
// <, >, &, U+2028 and U+2029 inside strings escaped; everything else, escapes included, kept.
void appendCompact(std::string& out, std::string_view raw) {
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!inString) {
      if (isSpace(c)) continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    if (c == '\\') {
      out += c;
      out += raw[++i];
    } else if (c == '"') {
      inString = false;
      out += c;
    } else if (c == '<' || c == '>' || c == '&') {
      out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
    } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // U+2028 and U+2029 take three bytes in UTF-8, e2 80 a8 and e2 80 a9. This skips two and the
      // loop header skips the third.
      i += 2;
    } else {
      out += c;
    }
  }
}

}  // namespace

Kind Value::kind() const {
  // The first byte is enough to tell the kind, because parse() and parseFirst() cut the view to
  // start at the value itself. What remains for the default case is a digit or a minus sign.
  if (raw_.empty()) return Kind::null;
  switch (raw_[0]) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default: return Kind::number;
  }
}

std::vector<Member> Value::members() const {
  std::vector<Member> out;
  if (kind() != Kind::object) return out;
  // At the top of each pass i stands on a name's opening quote or on the closing brace. Names are
  // copied, but values stay views into the same text. Nothing is cached: each call walks the
  // object again, nested contents included, so loops should keep the returned vector.
  size_t i = skipSpace(raw_, 1);
  while (raw_[i] != '}') {
    size_t nameEnd = stringEnd(raw_, i);
    std::string name = unquote(raw_.substr(i, nameEnd - i));
    i = skipSpace(raw_, skipSpace(raw_, nameEnd) + 1);  // past the colon
    size_t end = valueEnd(raw_, i);
    out.push_back({std::move(name), Value(raw_.substr(i, end - i))});
    i = skipSpace(raw_, end);
    if (raw_[i] == ',') i = skipSpace(raw_, i + 1);
  }
  return out;
}

std::vector<Value> Value::elements() const {
  std::vector<Value> out;
  if (kind() != Kind::array) return out;
  size_t i = skipSpace(raw_, 1);
  // Keeps the same position rule as members(): i is on an element's first byte or on the closing
  // bracket. Nested containers come back as one element each, to be opened by a further call.
  while (raw_[i] != ']') {
    size_t end = valueEnd(raw_, i);
    out.push_back(Value(raw_.substr(i, end - i)));
    i = skipSpace(raw_, end);
    if (raw_[i] == ',') i = skipSpace(raw_, i + 1);
  }
  return out;
}

std::string Value::str() const {
  if (kind() != Kind::string) return {};
  return unquote(raw_);
}

std::string_view dropBom(std::string_view text) {
  // Neither parse() nor parseFirst() skips the mark, as it is not JSON white space. Text that may
  // carry one has to pass through here first.
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  return text;
}

bool FirstValueEnd::feed(std::string_view piece) {
  // State and depth outlive the call, so a piece may end in the middle of a string or an escape. A
  // bare scalar such as 12 is not reported as ended until a further byte arrives; at the end of
  // the stream the caller has to stop by itself.
  for (char c : piece) {
    switch (state_) {
      case State::done: return true;
      case State::before:
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
        if (c == '{' || c == '[') {
          state_ = State::inside;
          depth_ = 1;
        } else if (c == '"') {
          state_ = State::string;
        } else if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
          state_ = State::scalar;
        } else {
          state_ = State::done;
        }
        break;
      case State::scalar:
        // A loose set of bytes that covers numbers and literals, with capitals for forms like 1E5.
        // Nonsense such as 1-x also passes as one scalar and is left to the parser.
        if (!(c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
              (c >= 'A' && c <= 'Z')))
          state_ = State::done;
        break;
      case State::inside:
        if (c == '"') state_ = State::string;
        else if (c == '{' || c == '[') ++depth_;
        else if ((c == '}' || c == ']') && --depth_ == 0) state_ = State::done;
        break;
      case State::string:
        if (c == '\\') state_ = State::escape;
        else if (c == '"') state_ = depth_ == 0 ? State::done : State::inside;
        break;
      case State::escape:
        state_ = State::string;
        break;
    }
  }
  return state_ == State::done;
}

Result<Value> parseFirst(std::string_view text) {
  Scanner sc(text);
  sc.skipSpace();
  // Taken after the leading white space, so the Value begins at its first real byte, as kind()
  // requires.
  size_t start = sc.pos();
  if (Error e = sc.value(); e) return {{}, e};
  return {Value(text.substr(start, sc.pos() - start)), {}};
}

Result<Value> parse(std::string_view text) {
  Scanner sc(text);
  sc.skipSpace();
  size_t start = sc.pos();
  if (Error e = sc.value(); e) return {{}, e};
  // Saved before the trailing white space is skipped, so that raw() does not include it.
  size_t end = sc.pos();
  sc.skipSpace();
  if (!sc.atEnd()) return {{}, sc.charError(text[sc.pos()], "after top-level value")};
  return {Value(text.substr(start, end - start)), {}};
}

void Reader::mismatch(const Value& v, std::string_view type) {
  // The first mismatch wins. The path is read at this moment, so a reader must report before it
  // calls leave(). List elements do not enter the path: a bad element is reported under the name
  // of its list.
  if (err_) return;
  std::string what(kindName(v.kind()));
  if (v.kind() == Kind::number) what += " " + std::string(v.raw());
  std::string place = "value";
  if (!path_.empty()) {
    place = "field ";
    for (size_t k = 0; k < path_.size(); ++k) place += (k ? "." : "") + path_[k];
  }
  err_ = Error::make("json: cannot unmarshal " + what + " into " + place + " of type " + std::string(type));
}

int findField(const std::vector<std::string>& names, std::string_view member) {
  // Two full passes let an exact match later in the table beat an earlier loose one. With the
  // names ID and id, the member id selects index 1, while Id selects index 0.
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == member) return static_cast<int>(k);
  for (size_t k = 0; k < names.size(); ++k)
    if (equalFoldAscii(member, names[k])) return static_cast<int>(k);
  return -1;
}

void readValue(Reader& r, const Value& v, bool& out) {
  if (v.kind() == Kind::boolean) out = v.boolean();
  else if (v.kind() != Kind::null) r.mismatch(v, "bool");
}

void readValue(Reader& r, const Value& v, std::string& out) {
  if (v.kind() == Kind::string) out = v.str();
  else if (v.kind() != Kind::null) r.mismatch(v, "string");
}

void readValue(Reader& r, const Value& v, std::optional<std::string>& out) {
  // Unlike the plain string overload, null clears the target here, so a later null overrides an
  // earlier value of a repeated member.
  if (v.kind() == Kind::string) out = v.str();
  else if (v.kind() == Kind::null) out.reset();
  else r.mismatch(v, "string");
}

void readValue(Reader& r, const Value& v, int64_t& out) {
  if (v.kind() == Kind::null) return;
  std::string_view lit = v.raw();
  int64_t n = 0;
  // The whole literal must be consumed: 1.5 and 1e3 stop early at the point or the e, and a number
  // beyond 64 bits sets ec. Parsing into n leaves the target as it was in these cases.
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
  if (v.kind() != Kind::number || ec != std::errc() || end != lit.data() + lit.size()) {
    r.mismatch(v, "int64");
    return;
  }
  out = n;
}

void readValue(Reader& r, const Value& v, std::vector<std::string>& out) {
  if (v.kind() == Kind::null) {
    out.clear();
    return;
  }
  if (v.kind() != Kind::array) {
    r.mismatch(v, "[]string");
    return;
  }
  std::vector<std::string> items;
  for (const Value& e : v.elements()) {
    // The slot is added before the element is read, so null or a wrong type leaves an empty string
    // and positions are kept: ["a",null,5] gives "a", "" and "", with the 5 reported as a
    // mismatch.
    items.emplace_back();
    readValue(r, e, items.back());
  }
  // Replaces the old list as a whole, so a repeated member does not add to the earlier one's
  // items.
  out = std::move(items);
}

std::string quoteString(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    // decodeRune() moves i past the character, so its first byte is remembered for copying the
    // original bytes.
    size_t start = i;
    int32_t c = decodeRune(s, i);
    if (c < 0) {
      out += s[start];  // not UTF-8: kept as the byte it is, like the strings the reader keeps
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

namespace {

// Appends what indent() writes.
struct TextOut {
  std::string text;
  void put(char c) { text += c; }
  void put(std::string_view s) { text += s; }
  void newline(size_t depth) {
    text += '\n';
    // newline(2) adds one line feed and four blanks, five bytes, which is what SizeOut adds for
    // the same call. A change to one of the two must be made in the other, or indentedSize() no
    // longer matches indent().
    text.append(2 * depth, ' ');
  }
};

// Counts what indent() would write, without writing it.
struct SizeOut {
  size_t size = 0;
  void put(char) { ++size; }
  void put(std::string_view s) { size += s.size(); }
  void newline(size_t depth) { size += 1 + 2 * depth; }
};

// The indentation walk shared by indent() and indentedSize().
template <class Out>
void indentInto(std::string_view compact, Out& out) {
  // Expects compact text, since white space outside strings would be copied as it stands. For
  // {"a":[]} the { waits, the quote brings newline(1), the colon gains a blank, [] stays together
  // and } follows newline(0): 13 bytes in all.
  size_t depth = 0;
  bool inString = false;
  bool opened = false;  // the last byte opened a container: its first line is still to come
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (inString) {
      out.put(c);
      if (c == '\\') out.put(compact[++i]);
      else if (c == '"') inString = false;
      continue;
    }
    // The depth rises only once a first item is seen, so an empty container never changes it and
    // its closing bracket must not lower it either.
    if (opened && c != '}' && c != ']') {
      opened = false;
      out.newline(++depth);
    }
    switch (c) {
      case '{':
      case '[':
        opened = true;
        out.put(c);
        break;
      case '}':
      case ']':
        if (opened) opened = false;  // empty: {} or []
        else out.newline(--depth);
        out.put(c);
        break;
      case ',':
        out.put(c);
        out.newline(depth);
        break;
      case ':':
        out.put(": ");
        break;
      case '"':
        inString = true;
        out.put(c);
        break;
      default:
        out.put(c);
    }
  }
}

}  // namespace

std::string indent(std::string_view compact) {
  TextOut out;
  out.text.reserve(compact.size() * 2);
  indentInto(compact, out);
  // The text is a member of a local object, not a local itself, so without the move it would be
  // copied.
  return std::move(out.text);
}

size_t indentedSize(std::string_view compact) {
  SizeOut out;
  indentInto(compact, out);
  return out.size;
}

// The options have no effect on single values. The parameter is there so that field() can call
// writeValue() in the same way for each field type.
void writeValue(std::string& out, bool v, FieldOptions) { out += v ? "true" : "false"; }

void writeValue(std::string& out, const std::string& v, FieldOptions) { out += quoteString(v); }

void writeValue(std::string& out, const std::optional<std::string>& v, FieldOptions) {
  out += v ? quoteString(*v) : "null";
}

void writeValue(std::string& out, int64_t v, FieldOptions) { out += std::to_string(v); }

void writeValue(std::string& out, const std::vector<std::string>& v, FieldOptions opts) {
  if (v.empty() && opts.emptyAsNull) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t k = 0; k < v.size(); ++k) {
    if (k) out += ',';
    out += quoteString(v[k]);
  }
  out += ']';
}

Result<std::optional<RawMembers>> rawMembers(const Value& v) {
  if (v.kind() == Kind::null) return {std::nullopt, {}};
  if (v.kind() != Kind::object) {
    // This Reader serves only to word the error. Its path is empty, so the message reads like
    // "json: cannot unmarshal number 5 into value of type object".
    Reader r;
    r.mismatch(v, "object");
    return {std::nullopt, r.error()};
  }
  RawMembers out;
  // The raw text is copied, so the map does not depend on the parsed text staying alive. Document
  // order is lost, as the map sorts by name.
  for (const Member& m : v.members()) out[m.name] = std::string(m.value.raw());
  return {std::move(out), {}};
}

Result<std::string> rawObject(const RawMembers& members) {
  std::string out = "{";
  for (const auto& [name, raw] : members) {
    // Each raw value is checked again because the map holds plain strings. Text such as 1,"x":2
    // would otherwise slip an extra member into the object; here it fails at the comma.
    auto checked = parse(raw);
    if (checked.err) return {{}, errorf("json: member %q is not one JSON value: %w", name, checked.err)};
    // More than the opening brace means a member has already been written.
    if (out.size() > 1) out += ',';
    out += quoteString(name);
    out += ':';
    appendCompact(out, checked.value.raw());
  }
  out += '}';
  return {std::move(out), {}};
}

}  // namespace veko::json
