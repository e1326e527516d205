/*
 * Builds message text from a format and values, and converts and cleans up UTF-8 and UTF-16 text.
 * The formatting entry points share one walk over the format, which hands each value to appendArg;
 * the escaped forms come from quote and lineValue. Code that must see whole characters steps
 * through the text with decodeRune, which advances its index even on a bad byte, so those loops
 * end on any input. toUtf16 reports its failure through errorf, and so comes back through the
 * formatter.
 */
#include "text.h"

#include <algorithm>
#include <cstdio>

namespace veko {
namespace {

// An inclusive range of code points.
struct CodeRange {
  int32_t first, last;
};

#include "textprops_table.inc"

// The table must be sorted and its ranges must not overlap, because only one candidate range is
// checked.
template <size_t N>
bool inRanges(const CodeRange (&table)[N], int32_t c) {
  const CodeRange* end = table + N;
  // Finds the first range that starts after c, so only the range before it can hold c. With
  // {10,20},{30,40} and c = 25 that is {10,20}, and 25 <= 20 fails. r == table means c lies below
  // all ranges and there is no r - 1 to read.
  const CodeRange* r = std::upper_bound(table, end, c, [](int32_t v, const CodeRange& x) { return v < x.first; });
  return r != table && c <= (r - 1)->last;
}

// Printable as Go's strconv.IsPrint has it: letters, marks, numbers, punctuation, symbols and
// the ASCII blank. Unassigned code points, format characters, controls and every other space
// are not.
bool isPrintableRune(int32_t c) { return inRanges(kPrintable, c); }

bool isWhiteSpaceRune(int32_t c) { return inRanges(kWhiteSpace, c); }

void appendDecimal(std::string& out, int64_t v) { out += std::to_string(v); }

void appendArg(std::string& out, char verb, const FmtArg& a, bool lineValues) {
  if (lineValues) {
    // A list is made line values item by item, so one long item does not hide the others.
    if (a.kind() == FmtArg::Kind::list && verb != 'q' && verb != 'd' && verb != 'x') {
      std::vector<std::string> items;
      for (const std::string& item : a.list()) items.push_back(lineValue(item));
      // Passing false matters: with true the joined list would be cut as a single value.
      appendArg(out, verb, FmtArg(items), false);
      return;
    }
    std::string piece;
    // The value is written plain first and then cleaned as a whole, so the format's own text is
    // never escaped or cut.
    appendArg(piece, verb, a, false);
    out += lineValue(piece);
    return;
  }
  using K = FmtArg::Kind;
  switch (verb) {
    case 'q':
      out += quote(a.kind() == K::error ? a.error().message() : a.text());
      return;
    case 'd':
      if (a.kind() == K::uint) out += std::to_string(a.uint());
      else appendDecimal(out, a.sint());
      return;
    case 'x': {
      char buf[32];
      // A negative number prints as its 64-bit two's complement: -1 gives ffffffffffffffff.
      unsigned long long v = a.kind() == K::uint ? a.uint() : static_cast<uint64_t>(a.sint());
      std::snprintf(buf, sizeof buf, "%llx", v);
      out += buf;
      return;
    }
    default:  // s, v, w
      switch (a.kind()) {
        case K::text: out += a.text(); return;
        case K::sint: appendDecimal(out, a.sint()); return;
        case K::uint: out += std::to_string(a.uint()); return;
        case K::boolean: out += a.sint() ? "true" : "false"; return;
        case K::error: out += a.error().message(); return;
        case K::list: {
          out += '[';
          for (size_t i = 0; i < a.list().size(); ++i) {
            if (i) out += ' ';
            out += a.list()[i];
          }
          out += ']';
          return;
        }
      }
  }
}

std::string formatImpl(std::string_view fmt, std::initializer_list<FmtArg> args, Error* wrapped,
                       bool lineValues) {
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A lone percent sign at the very end is copied as it is, which also keeps the read of the
    // verb inside the format.
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few values leave a visible mark instead of reading past the list: "%d %s" with just 5
    // gives "5 %!s(MISSING)".
    if (it == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    if (verb == 'w' && wrapped && it->kind() == FmtArg::Kind::error) *wrapped = it->error();
    appendArg(out, verb, *it++, lineValues);
  }
  return out;
}

}  // namespace

std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  return formatImpl(fmt, args, nullptr, false);
}

std::string formatLineArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  return formatImpl(fmt, args, nullptr, true);
}

Error errorfArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  Error inner;
  std::string msg = formatImpl(fmt, args, &inner, false);
  // Without an error passed to %w, inner stays empty and the result is a plain error. With "%w:
  // %v" the message holds both texts, while the first error stays reachable as the inner one.
  return inner ? Error::wrap(inner, std::move(msg)) : Error::make(std::move(msg));
}

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    int32_t c = decodeRune(s, i);
    // decodeRune moved on by one byte only, so just that byte is escaped and the next pass tries
    // again right after it.
    if (c < 0) {
      unsigned char b = static_cast<unsigned char>(s[start]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintableRune(c)) {
      out.append(s.substr(start, i - start));
    } else if (c < 0x80) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      int digits = c < 0x10000 ? 4 : 8;
      out += digits == 4 ? "\\u" : "\\U";
      for (int k = digits - 1; k >= 0; --k) out += hex[(c >> (4 * k)) & 15];
    }
  }
  out += '"';
  return out;
}

std::string lineValue(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  // Room for the cut mark with a count of up to 20 digits.
  constexpr size_t kMarkRoom = 48;
  std::string out;
  size_t cut = 0;  // the last character boundary of `out` that leaves room for the mark
  for (size_t i = 0; i < s.size();) {
    // Checked before each character is added, so the cut can't split a character or an escape.
    if (out.size() <= kMaxLineValue - kMarkRoom) cut = out.size();
    size_t start = i;
    int32_t c = decodeRune(s, i);
    // -1 from decodeRune also lands here; such a byte is 0x80 or above, so it matches none of the
    // cases and is written as \xNN.
    if (c < 0x20 || c == 0x7f) {  // a control character, or a byte that is not UTF-8
      unsigned char b = static_cast<unsigned char>(s[start]);
      switch (b) {
        case '\r': case '\n': out += ' '; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default:
          out += "\\x";
          out += hex[b >> 4];
          out += hex[b & 15];
          continue;
      }
    }
    if (c >= 0x80 && c <= 0x9f) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
      continue;
    }
    out.append(s.substr(start, i - start));
  }
  if (out.size() <= kMaxLineValue) return out;
  // Counts bytes of the escaped output, not of the input. For 1100 plain letters cut stops at 1024
  // - 48 = 976, and 124 are reported as left out.
  size_t left = out.size() - cut;
  out.resize(cut);
  out += "…（还有 " + std::to_string(left) + " 字节）";
  return out;
}

// The caller must make sure that i < s.size().
int32_t decodeRune(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  int32_t c, min;
  // min is the smallest character that needs this length; anything below it is an overlong form.
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms, and those from 0xf5 up would exceed
  // U+10FFFF.
  if (b0 >= 0xc2 && b0 <= 0xdf) len = 2, c = b0 & 0x1f, min = 0x80;
  else if (b0 >= 0xe0 && b0 <= 0xef) len = 3, c = b0 & 0x0f, min = 0x800;
  else if (b0 >= 0xf0 && b0 <= 0xf4) len = 4, c = b0 & 0x07, min = 0x10000;
  else {
    ++i;
    return -1;
  }
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) {
      ++i;
      return -1;
    }
    // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (b & 0x3f);
  }
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    ++i;
    return -1;
  }
  i += len;
  return c;
}

void appendRune(std::string& out, int32_t c) {
  // Values with no UTF-8 form, including decodeRune's -1 and lone surrogates, become U+FFFD.
  if (c < 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = 0xfffd;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

Result<std::u16string> toUtf16(std::string_view s) {
  Result<std::u16string> r;
  for (size_t i = 0; i < s.size();) {
    int32_t c = decodeRune(s, i);
    if (c == 0) {
      // A failed result carries no half-converted text.
      r.value.clear();
      r.err = errorf("路径里有 NUL 字符: %q", s);
      return r;
    }
    if (c < 0) c = 0xfffd;
    if (c < 0x10000) {
      r.value += static_cast<char16_t>(c);
    } else {
      // Splits the character into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
      c -= 0x10000;
      r.value += static_cast<char16_t>(0xd800 + (c >> 10));
      r.value += static_cast<char16_t>(0xdc00 + (c & 0x3ff));
    }
  }
  return r;
}

std::string fromUtf16(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int32_t c = s[i];
    if (c == 0) break;
    // A high surrogate counts as a pair only with a low one right after it; otherwise appendRune
    // replaces it.
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      ++i;
    }
    appendRune(out, c);
  }
  return out;
}

std::string trimUnicodeSpace(std::string_view s) {
  // a == s.size() means that nothing has been kept yet. For " a b " a becomes 1 and b ends at 4,
  // so inner spaces stay; for a text of spaces only, a < b fails and the result is empty.
  size_t a = s.size(), b = 0;  // the first and the end of the last character that stays
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    int32_t c = decodeRune(s, i);
    // Bytes that are not UTF-8 count as text and are not trimmed.
    if (c >= 0 && isWhiteSpaceRune(c)) continue;
    if (a == s.size()) a = start;
    b = i;
  }
  return a < b ? std::string(s.substr(a, b - a)) : std::string();
}

std::string trimSpace(std::string_view s) {
  // Comparing single bytes is enough, since no byte of a multi-byte UTF-8 character equals an
  // ASCII one.
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t a = 0, b = s.size();
  while (a < b && sp(s[a])) ++a;
  while (b > a && sp(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace veko
