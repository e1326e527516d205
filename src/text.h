// Text helpers: the message formatter used for errors and log lines, one-line forms,
// UTF-8/UTF-16 conversion, and UTF-8 decoding. All text is UTF-8 std::string.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error.h"

namespace veko {

// One value for the formatter. The verb in the format decides how it is written:
// %s text unchanged, %q quoted with Go-style escapes, %d decimal, %x lower-case hex,
// %v plain form (error message, true/false, list as "[a b]"), %w an error that also
// becomes the inner error of errorf's result.
class FmtArg {
 public:
  enum class Kind { text, sint, uint, boolean, error, list };
  FmtArg(const char* s) : kind_(Kind::text), text_(s) {}
  FmtArg(std::string_view s) : kind_(Kind::text), text_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::text), text_(s) {}
  FmtArg(const Error& e) : kind_(Kind::error), err_(e) {}
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::list), list_(l) {}
  template <class T, std::enable_if_t<std::is_same_v<T, bool>, int> = 0>
  FmtArg(T b) : kind_(Kind::boolean), sint_(b) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::sint), sint_(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          std::is_unsigned_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::uint), uint_(v) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t sint() const { return sint_; }
  uint64_t uint() const { return uint_; }
  const Error& error() const { return err_; }
  const std::vector<std::string>& list() const { return list_; }

 private:
  Kind kind_;
  std::string text_;
  int64_t sint_ = 0;
  uint64_t uint_ = 0;
  Error err_;
  std::vector<std::string> list_;
};

// Writes the format with the values in place of its verbs (see FmtArg). "%%" is a percent sign.
std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args);
// Like formatArgs; the value of the one %w verb, if any, becomes the inner error.
Error errorfArgs(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... a) {
  return formatArgs(fmt, {FmtArg(a)...});
}
// Like formatArgs, with each inserted value made a lineValue (each item of a list on its own).
std::string formatLineArgs(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
std::string formatLine(std::string_view fmt, const A&... a) {
  return formatLineArgs(fmt, {FmtArg(a)...});
}
template <class... A>
Error errorf(std::string_view fmt, const A&... a) {
  return errorfArgs(fmt, {FmtArg(a)...});
}

// The text in double quotes with Go-style escapes: \\ and \" for backslash and quote,
// \n \r \t \a \b \f \v, \xNN for bytes that are not UTF-8 and other ASCII controls, \uNNNN
// or \UNNNNNNNN for characters that are not printable (printable: letters, marks, numbers,
// punctuation, symbols and the ASCII blank, so also unassigned code points and format
// characters are escaped); printable non-ASCII characters stay as they are.
std::string quote(std::string_view s);

// The longest value, in bytes, that the result file and the log write.
inline constexpr size_t kMaxLineValue = 1024;
// The text as one value of a result or log line that any reader can show: CR and LF made
// blanks, other control characters escaped as quote escapes them (\t, \x1b,
// \u0085), bytes that are not UTF-8 written as \xNN, and a text still longer than
// kMaxLineValue bytes cut at a character with "…（还有 N 字节）" after it, N the bytes left out.
// Ordinary text comes back unchanged; backslashes and quotes are not escaped.
std::string lineValue(std::string_view s);

// Decodes the UTF-8 character at s[i] and advances i. Bytes that do not start a valid,
// shortest-form character give -1 and advance by one byte.
int32_t decodeRune(std::string_view s, size_t& i);
// Appends the UTF-8 form of the character c.
void appendRune(std::string& out, int32_t c);

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD. A text with a NUL character
// fails, since Windows would cut it there.
Result<std::u16string> toUtf16(std::string_view s);
// UTF-16 to UTF-8, ending at the first NUL unit; lone surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view s);

// Trims every Unicode White_Space character at both ends (the ideographic space U+3000 and
// the no-break space as well as blanks and line ends): the rule for texts people type.
std::string trimUnicodeSpace(std::string_view s);
// Trims blanks, tabs, CR and LF (and the other ASCII white space) at both ends: the rule for
// protocol texts and program output, where other characters are data.
std::string trimSpace(std::string_view s);
// ASCII lower case.
std::string asciiLower(std::string_view s);

}  // namespace veko
