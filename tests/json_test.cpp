/*
 * Holds a JSON library to exact text: which input is taken or refused and with what message, what
 * the value views return, how records are filled and how they are written. Text goes through parse
 * or parseFirst to a value, and from there to members, elements, str or rawMembers, while decode
 * and encode go straight between text and a record that lists its fields in jsonFields. Tables
 * give each input beside its expected result, and a loop compares the two. The tests share
 * constants and record types but no changing state, so they may run in any order.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace veko::json {
namespace {

// ---- Syntax --------------------------------------------------------------------------------

TEST(Json, ParseAcceptsExactlyOneValue) {
  struct {
    std::string text;
    // An empty string can mark a refusal because the raw text of an accepted value has at least
    // one byte.
    std::string raw;  // the value's raw text; empty when the text must be refused
    std::string err;  // the start of the refusal message
  } cases[] = {
      {"{}", "{}", ""},
      {" \t\r\n[1, 2] \n", "[1, 2]", ""},
      {"42", "42", ""},
      {"-0.5e+10", "-0.5e+10", ""},
      {"\"a\\u00e9\\n\"", "\"a\\u00e9\\n\"", ""},
      {"null", "null", ""},
      {"\"\xff\xfe\"", "\"\xff\xfe\"", ""},  // bytes that are not UTF-8 inside a string
      {"", "", "unexpected end of JSON input"},
      {"   ", "", "unexpected end of JSON input"},
      {"[1] x", "", "invalid character 'x' after top-level value"},
      {"{}{}", "", "invalid character '{' after top-level value"},
      {"{\"a\" 1}", "", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1,}", "", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "", "invalid character '2' after array element"},
      {"[01]", "", "invalid character '1' after array element"},
      {"[1.]", "", "invalid character ']' in numeric literal"},
      {"[-]", "", "invalid character ']' in numeric literal"},
      {"[1e]", "", "invalid character ']' in numeric literal"},
      {"tru", "", "unexpected end of JSON input"},
      {"trUe", "", "invalid character 'U' in literal true (expecting 'u')"},
      {"\"a\nb\"", "", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"abc", "", "unexpected end of JSON input"},
      {"\xef\xbb\xbf{}", "", "invalid character '\\xef' looking for beginning of value"},
      {"[\xff]", "", "invalid character '\\xff' looking for beginning of value"},
      {"'a'", "", "invalid character '\\'' looking for beginning of value"},
  };
  // Blanks around the value are not part of its raw text, so " \t\r\n[1, 2] \n" gives "[1, 2]",
  // while the blank inside the brackets stays.
  for (const auto& c : cases) {
    auto r = parse(c.text);
    if (c.raw.empty()) {
      // A wrong acceptance ends the whole test here, so the rows after it are not tried.
      ASSERT_TRUE(r.err) << c.text;
      // Comparing just the first err.size() bytes lets a message go on after the listed part; a
      // message that is shorter than the listed part still fails.
      EXPECT_EQ(r.err.message().substr(0, c.err.size()), c.err) << c.text;
    } else {
      ASSERT_FALSE(r.err) << c.text << ": " << r.err.message();
      EXPECT_EQ(r.value.raw(), c.raw);
    }
  }
}

// The text after the first value is not checked at all, so " trailing {" does no harm here
// although parse would refuse it. A number ends at the first byte that cannot continue it, which
// makes 123 of "123abc". A value that is cut short is still an error.
TEST(Json, ParseFirstIgnoresWhatFollows) {
  auto r = parseFirst(" {\"a\":[1]} trailing {");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.raw(), "{\"a\":[1]}");
  r = parseFirst("123abc");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.raw(), "123");
  EXPECT_TRUE(parseFirst("{\"a\":").err);
}

TEST(Json, FirstValueEndFollowsPieces) {
  // The first row shows the state kept between pieces: the brackets and the escaped quote inside
  // the string do not count, "]" closes the array and "}" the object, so the end comes at index 2.
  // In the fourth row the backslash ends one piece and escapes the quote that starts the next. A
  // number or a literal is not known to have ended until another byte follows, so "true" alone
  // stays at never. Input that cannot start a value, such as "<html>", counts as ended at once.
  struct Case {
    std::vector<std::string> pieces;
    size_t endsAfter;  // the piece after which the value has ended; pieces.size() for never
  } cases[] = {
      {{" {\"a\":[1,{\"b\":\"}]\\\"\"}", "]", "}", " stall"}, 2},
      {{"{\"a\"", ":1}"}, 1},
      {{"[", "[]", "]"}, 2},
      {{"\"x\\", "\"y\"", " more"}, 1},
      {{"123", "45", " "}, 2},
      {{"true"}, 1},
      {{"<html>"}, 0},
      {{"\xef\xbb\xbf{}"}, 0},
      {{"{\"a\":\"{{{\"}", "{"}, 0},
  };
  for (const Case& c : cases) {
    // Each row needs its own object, because the string, escape and nesting state carries over
    // from one feed to the next.
    FirstValueEnd end;
    // Starts at the mark for never, which stays if no feed returns true.
    size_t endedAt = c.pieces.size();
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      if (end.feed(c.pieces[k])) {
        endedAt = k;
        // The first true is the answer, so nothing is fed after the end was reported.
        break;
      }
    }
    EXPECT_EQ(endedAt, c.endsAfter) << c.pieces[0];
  }
}

TEST(Json, NestingLimit) {
  // Wraps the number 1 in the given number of levels: nested(2, "[", "]") is "[[1]]". The opening
  // text may hold a member name, so objects are nested the same way.
  auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  // The limit itself is still allowed, for arrays and objects alike; one level more is refused.
  EXPECT_FALSE(parse(nested(maxDepth, "[", "]")).err);
  EXPECT_FALSE(parse(nested(maxDepth, "{\"a\":", "}")).err);
  EXPECT_TRUE(parse(nested(maxDepth + 1, "[", "]")).err);
  // Far deeper than any stack would take by recursion, complete and cut short.
  for (const std::string& deep : {nested(100000, "[", "]"), nested(100000, "{\"k\":", "}"),
                                  std::string(100000, '[')}) {
    auto r = parse(deep);
    ASSERT_TRUE(r.err);
    // The text of 100,000 opening brackets gets this message too, not the one for a missing end,
    // because the limit is reached long before the input runs out.
    EXPECT_EQ(r.err.message(), "exceeded max nesting depth of 10000");
  }
  // Reading and rewriting a deep value works without recursion as well. (Not the deepest
  // allowed one: its indented form alone would take some 200 MB of blanks.)
  const size_t depth = 2000;
  // The outer object is one level and nested adds depth - 1, so there are 2,000 objects in all.
  // The blank after each inner colon gives rawObject something to remove.
  std::string deepest = "{\"deep\":" + nested(depth - 1, "{\"k\": ", "}") + "}";
  auto doc = parse(deepest);
  ASSERT_FALSE(doc.err);
  auto members = rawMembers(doc.value);
  ASSERT_FALSE(members.err);
  // The optional may be dereferenced because the document is an object; for null it would be
  // unset.
  auto compact = rawObject(*members.value);
  ASSERT_FALSE(compact.err);
  std::string text = indent(compact.value);
  // An object with a member has one line break after its opening brace and one before its closing
  // brace, so 2,000 levels give 4,000.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * static_cast<long>(depth));
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("{\n  \"deep\": {\n    \"k\": {\n", 0), 0u);
  // The tail is six bytes long: a line break, two blanks, a brace, a line break and the last
  // brace.
  EXPECT_EQ(text.substr(text.size() - 6), "\n  }\n}");
}

// parse refuses a leading byte-order mark, so text that may carry one has to go through dropBom
// first.
TEST(Json, DropBom) {
  EXPECT_EQ(dropBom("\xef\xbb\xbf{}"), "{}");
  EXPECT_EQ(dropBom("\xef\xbb\xbf\xef\xbb\xbf{}"), "\xef\xbb\xbf{}");  // only one mark
  // Two of the mark's three bytes are not a mark and stay.
  EXPECT_EQ(dropBom("\xef\xbb{}"), "\xef\xbb{}");
  EXPECT_EQ(dropBom(""), "");
}

// ---- Value views ---------------------------------------------------------------------------

TEST(Json, MembersKeepRawTextOrderAndDuplicates) {
  // Covers what a scan for the end of a member can trip over: a closing brace inside a string, an
  // escaped quote, a line break between members, a name used twice and a name written as an
  // escape.
  std::string text = "{ \"b\" : { \"z\":1,\n \"a\" : [ 1 , \"}\" ] } , \"a\":\"x\\\"y\", \"b\":null,\"\\u0041\":-1.5e3 }";
  auto r = parse(text);
  ASSERT_FALSE(r.err);
  auto m = r.value.members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].name, "b");
  // The raw text runs from the opening to the closing brace with its inner blanks and line break
  // unchanged.
  EXPECT_EQ(m[0].value.raw(), "{ \"z\":1,\n \"a\" : [ 1 , \"}\" ] }");
  EXPECT_EQ(m[1].name, "a");
  EXPECT_EQ(m[1].value.raw(), "\"x\\\"y\"");
  // raw keeps the quotes and escapes of the source, str gives the decoded characters.
  EXPECT_EQ(m[1].value.str(), "x\"y");
  EXPECT_EQ(m[2].name, "b");
  EXPECT_EQ(m[2].value.kind(), Kind::null);
  EXPECT_EQ(m[3].name, "A");
  EXPECT_EQ(m[3].value.kind(), Kind::number);

  auto inner = m[0].value.members();
  ASSERT_EQ(inner.size(), 2u);
  auto elems = inner[1].value.elements();
  ASSERT_EQ(elems.size(), 2u);
  EXPECT_EQ(elems[0].raw(), "1");
  EXPECT_EQ(elems[1].str(), "}");

  auto raw = rawMembers(r.value);
  ASSERT_FALSE(raw.err);
  // rawMembers merges by decoded name, so the four members become three and the object first given
  // for b is replaced by null. The view from members still shows both.
  EXPECT_EQ(*raw.value, (RawMembers{{"A", "-1.5e3"}, {"a", "\"x\\\"y\""}, {"b", "null"}}));  // later b wins

  std::string empties = "[ { } , [ ] ]";
  auto e = parse(empties).value.elements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_TRUE(e[0].members().empty());
  EXPECT_TRUE(e[1].elements().empty());
  EXPECT_TRUE(e[0].elements().empty());  // the other kind's view is empty, not an error
}

TEST(Json, StringUnescaping) {
  struct {
    std::string lit, want;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4E2D")", "é中"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud83d")", "\xef\xbf\xbd"},                  // lone high surrogate
      {R"("\ude00\ud83d")", "\xef\xbf\xbd\xef\xbf\xbd"},  // swapped pair
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},          // high surrogate then a plain escape
      {R"("\ud83dx")", "\xef\xbf\xbd" "x"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xff\xc0\xaf\"", "\xff\xc0\xaf"},  // not UTF-8: the bytes are kept
  };
  for (const auto& c : cases) {
    auto r = parse(c.lit);
    ASSERT_FALSE(r.err) << c.lit;
    EXPECT_EQ(r.value.str(), c.want) << c.lit;
  }
}

TEST(Json, RawMembersOfOtherKinds) {
  auto null = rawMembers(parse("null").value);
  EXPECT_FALSE(null.err);
  // null is not an error but leaves the optional unset, so a caller has to test it before use.
  EXPECT_FALSE(null.value.has_value());
  for (std::string text : {"[]", "\"x\"", "1", "true"}) {
    auto r = rawMembers(parse(text).value);
    ASSERT_TRUE(r.err) << text;
    // Position 0 makes this a prefix test; the rest of the message depends on the kind that was
    // found.
    EXPECT_EQ(r.err.message().find("json: cannot unmarshal "), 0u) << r.err.message();
  }
}

// ---- Typed reading -------------------------------------------------------------------------

struct Inner {
  std::string name;
  // The default matters: it is what remains when the text has no n, gives null or has the wrong
  // type.
  int64_t n = 0;
  // decode and encode learn the members from this list. The static object is built at the first
  // call and lives on, so returning a reference is sound.
  static const Fields<Inner>& jsonFields() {
    static const Fields<Inner> f{"Inner", {field("name", &Inner::name), field("n", &Inner::n)}};
    return f;
  }
};

// Has one field for each type that these tests read and write, among them a map of records and a
// record inside the record.
struct Sample {
  bool flag = false;
  std::string text;
  std::optional<std::string> opt;
  int64_t num = 0;
  std::vector<std::string> list;
  std::map<std::string, Inner> map;
  Inner inner;
  static const Fields<Sample>& jsonFields() {
    // The order here is the order of writing, and the name "Sample" appears in messages about a
    // value of the wrong type. With emptyAsNull an empty list is written as null, while the map,
    // which lacks it, is written as {}.
    static const Fields<Sample> f{"Sample",
                                  {field("flag", &Sample::flag), field("text", &Sample::text),
                                   field("opt", &Sample::opt), field("num", &Sample::num),
                                   field("list", &Sample::list, emptyAsNull), field("map", &Sample::map),
                                   field("inner", &Sample::inner)}};
    return f;
  }
};

// Every field of a Sample on one line, so a table can state the whole expected record.
std::string describe(const Sample& s) {
  std::ostringstream o;
  // A given optional stands in quotes and an unset one is a dash, so opt='' and opt=- tell an
  // empty string from none.
  o << "flag=" << s.flag << " text=" << s.text << " opt=" << (s.opt ? "'" + *s.opt + "'" : "-")
    << " num=" << s.num << " list=[";
  for (size_t i = 0; i < s.list.size(); ++i) o << (i ? "," : "") << s.list[i];
  o << "] map={";
  // Entries come in key order, not in the order of the text, each as key:name/n; with a closing
  // semicolon.
  for (const auto& [k, v] : s.map) o << k << ":" << v.name << "/" << v.n << ";";
  o << "} inner=" << s.inner.name << "/" << s.inner.n;
  return o.str();
}

// What describe gives for a fresh Sample; rows use it where nothing was read or only defaults came
// out.
const std::string kEmpty = "flag=0 text= opt=- num=0 list=[] map={} inner=/0";

// A wrong type does not stop the reading, and its place is kept: ["a",1,null,"d"] gives four
// entries, the middle two empty, and the map member "b":"s" still makes an entry with defaults.
// Only the first mismatch is reported, with its path, as in map.a.n. A repeated map name starts
// its entry afresh: x is first {"n":1}, then {"name":"z"}, and ends as z/0. Numbers with a
// fraction or exponent are refused for int64 even when they are whole, such as 1.0 and 1e3.
TEST(Json, TypedReading) {
  struct {
    std::string text;
    std::string want;  // describe() of the record afterwards
    std::string err;   // the whole error message, empty for success
  } cases[] = {
      {R"({"flag":true,"text":"t","opt":"o","num":-7,"list":["a","b"],"map":{"k":{"name":"x","n":2}},"inner":{"n":3}})",
       "flag=1 text=t opt='o' num=-7 list=[a,b] map={k:x/2;} inner=/3", ""},
      // names ignoring case; unknown members ignored
      {R"({"FLAG":true,"Text":"t","tExT2":"u","INNER":{"NAME":"i"}})",
       "flag=1 text=t opt=- num=0 list=[] map={} inner=i/0", ""},
      // Kelvin sign and long s fold to k and s; other look-alikes do not
      {"{\"\\u212aey\":1,\"ſ\":1,\"fla\xc4\x9f\":true}", kEmpty, ""},
      {"{\"\\u017Fample\":1,\"li\\u017Ft\":[\"s\"]}", "flag=0 text= opt=- num=0 list=[s] map={} inner=/0", ""},
      // a repeated member: the later value wins; a repeated map member adds to the map
      {R"({"text":"a","text":"b","map":{"x":{"n":1}},"map":{"y":{"n":2},"x":{"name":"z"}}})",
       "flag=0 text=b opt=- num=0 list=[] map={x:z/0;y:/2;} inner=/0", ""},
      // null: nothing given; an empty string is given
      {R"({"flag":null,"text":null,"opt":null,"num":null,"list":null,"map":null,"inner":null})", kEmpty, ""},
      {R"({"opt":""})", "flag=0 text= opt='' num=0 list=[] map={} inner=/0", ""},
      {R"({"opt":"x","opt":null})", kEmpty, ""},
      {R"({"map":{"k":null}})", "flag=0 text= opt=- num=0 list=[] map={k:/0;} inner=/0", ""},
      {"null", kEmpty, ""},
      // integers: the signed 64-bit range, nothing else
      {R"({"num":-9223372036854775808})", "flag=0 text= opt=- num=-9223372036854775808 list=[] map={} inner=/0", ""},
      {R"({"num":9223372036854775807})", "flag=0 text= opt=- num=9223372036854775807 list=[] map={} inner=/0", ""},
      {R"({"num":-0})", kEmpty, ""},
      {R"({"num":9223372036854775808})", kEmpty,
       "json: cannot unmarshal number 9223372036854775808 into field num of type int64"},
      {R"({"num":1.0})", kEmpty, "json: cannot unmarshal number 1.0 into field num of type int64"},
      {R"({"num":1e3})", kEmpty, "json: cannot unmarshal number 1e3 into field num of type int64"},
      {R"({"num":"5"})", kEmpty, "json: cannot unmarshal string into field num of type int64"},
      // a wrong type leaves the field unset, the rest is read, the first mismatch is named
      {R"({"text":5,"flag":"yes","opt":true,"num":4})", "flag=0 text= opt=- num=4 list=[] map={} inner=/0",
       "json: cannot unmarshal number 5 into field text of type string"},
      {R"({"flag":1})", kEmpty, "json: cannot unmarshal number 1 into field flag of type bool"},
      {R"({"list":"a","text":"t"})", "flag=0 text=t opt=- num=0 list=[] map={} inner=/0",
       "json: cannot unmarshal string into field list of type []string"},
      {R"({"list":["a",1,null,"d"]})", "flag=0 text= opt=- num=0 list=[a,,,d] map={} inner=/0",
       "json: cannot unmarshal number 1 into field list of type string"},
      {R"({"map":[],"inner":{"n":1}})", "flag=0 text= opt=- num=0 list=[] map={} inner=/1",
       "json: cannot unmarshal array into field map of type map[string]Inner"},
      {R"({"map":{"a":{"n":"1","name":"x"},"b":"s","c":{"n":3}}})",
       "flag=0 text= opt=- num=0 list=[] map={a:x/0;b:/0;c:/3;} inner=/0",
       "json: cannot unmarshal string into field map.a.n of type int64"},
      {R"({"inner":{"name":{}}})", kEmpty, "json: cannot unmarshal object into field inner.name of type string"},
      {"[]", kEmpty, "json: cannot unmarshal array into value of type Sample"},
      {"\"x\"", kEmpty, "json: cannot unmarshal string into value of type Sample"},
      // a syntax error stops at once: nothing is read
      {R"({"text":"t","num":})", kEmpty, "invalid character '}' looking for beginning of value"},
      {R"({"text":"t"} x)", kEmpty, "invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    // A new record for each row keeps values of earlier rows out of the comparison.
    Sample s;
    Error err = decode(c.text, s);
    EXPECT_EQ(err ? err.message() : "", c.err) << c.text;
    // The record is compared after errors as well, since a mismatch leaves the other fields filled
    // and a syntax error leaves the record as it was.
    EXPECT_EQ(describe(s), c.want) << c.text;
  }
}

TEST(Json, ExactNameWinsOverFoldedOne) {
  // The result is an index into this list, or -1. An exact match anywhere goes before a folded
  // one, so "URL" gives 1 although "url" at index 0 matches it when folded.
  std::vector<std::string> names = {"url", "URL", "Url"};
  EXPECT_EQ(findField(names, "URL"), 1);
  EXPECT_EQ(findField(names, "Url"), 2);
  EXPECT_EQ(findField(names, "uRL"), 0);  // folded: the first field that matches
  EXPECT_EQ(findField(names, "urls"), -1);
  // Neither a longer nor a shorter name matches, so both must end together.
  EXPECT_EQ(findField(names, "ur"), -1);
  EXPECT_EQ(findField(names, ""), -1);
  // Five bytes match a name of two letters here, so byte lengths cannot be used to rule out a
  // match before folding.
  EXPECT_EQ(findField({"sk"}, "\xc5\xbf\xe2\x84\xaa"), 0);  // ſK
  EXPECT_EQ(findField({"i"}, "\xc4\xb1"), -1);                // dotless i is not i
  EXPECT_EQ(findField({"k"}, "\xe2\x84"), -1);                // a cut-off Kelvin sign
}

// ---- Writing -------------------------------------------------------------------------------

TEST(Json, QuoteString) {
  struct {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x08\x0c\x1f\x7f", 6), "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"中文 é 😀 /", "\"中文 é 😀 /\""},
      // Bytes that are not UTF-8 are written back as they were read.
      {"a\xff" "b", "\"a\xff" "b\""},
      {"\xed\xa0\x80", "\"\xed\xa0\x80\""},  // an encoded surrogate
      {"\xe4\xb8<", "\"\xe4\xb8\\u003c\""},    // a cut-off character before an escaped one
      {"\xc0\xaf", "\"\xc0\xaf\""},          // an overlong slash
      {"C:\\VEKO & Co", R"("C:\\VEKO \u0026 Co")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteString(c.in), c.want) << c.in;
}

TEST(Json, Indent) {
  // Empty arrays and objects stay closed on one line. In the last row the name ends with an
  // escaped backslash; if the two were not skipped as a pair, the quote after them would look
  // escaped and the string would seem to run on.
  struct {
    std::string in, want;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"1", "1"},
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      {R"({"a":[],"b":{},"c":[1,{"d":null}]})",
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}"},
      {R"(["{[,:\"]}"])", "[\n  \"{[,:\\\"]}\"\n]"},
      {R"({"a\\":"b"})", "{\n  \"a\\\\\": \"b\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indent(c.in), c.want) << c.in;
    // indentedSize has to agree with the text that indent really makes, or a size check based on
    // it would be wrong.
    EXPECT_EQ(indentedSize(c.in), c.want.size()) << c.in;
  }
}

// Two blanks per level on every line: a small, deeply nested text needs a size check before
// it is indented, and the count must not build the text.
TEST(Json, IndentedSizeOfDeepNestingWithoutBuildingIt) {
  for (size_t depth : {1, 2, 100, 9999}) {
    // For depth 2 this is "[[]]", indented as "[", "  []" and "]" on three lines: six characters
    // and blanks plus two line breaks make 8, which is 2 * 2 * 2.
    std::string compact = std::string(depth, '[') + std::string(depth, ']');
    // Line k (of 2 * depth - 1) holds one bracket after 2 * k blanks or fewer, symmetrically:
    // 2 * depth * depth bytes in all, 200 MB for a 20 KB text of 9,999 levels.
    size_t want = 2 * depth * depth;
    EXPECT_EQ(indentedSize(compact), want) << depth;
    // Up to 100 levels, 20,000 bytes, the real text is built too and ties the formula to the
    // output.
    if (depth <= 100) {
      EXPECT_EQ(indent(compact).size(), want) << depth;
    }
  }
}

TEST(Json, EncodeRecordInFieldOrder) {
  Sample s;
  s.flag = true;
  s.text = "<t>";
  s.num = -3;
  // Inserted as b, then a, but written in key order.
  s.map["b"] = {"B", 2};
  s.map["a"] = {"A", 1};
  // std::string compares bytes as unsigned, so a key starting with 0xe4 comes after "a" and "b".
  s.map["\xe4\xb8\xad"] = {};
  s.inner.name = "i";
  // The unset optional and the empty list are both written as null, the first because it has no
  // value and the second because of emptyAsNull.
  EXPECT_EQ(encode(s),
            "{\n"
            "  \"flag\": true,\n"
            "  \"text\": \"\\u003ct\\u003e\",\n"
            "  \"opt\": null,\n"
            "  \"num\": -3,\n"
            "  \"list\": null,\n"
            "  \"map\": {\n"
            "    \"a\": {\n      \"name\": \"A\",\n      \"n\": 1\n    },\n"
            "    \"b\": {\n      \"name\": \"B\",\n      \"n\": 2\n    },\n"
            "    \"中\": {\n      \"name\": \"\",\n      \"n\": 0\n    }\n"
            "  },\n"
            "  \"inner\": {\n    \"name\": \"i\",\n    \"n\": 0\n  }\n"
            "}");

  s = Sample{};
  // A set but empty optional is written as "" and not as null, so reading it back keeps the
  // difference.
  s.opt = "";
  s.list = {"x", "y"};
  std::string text = encode(s);
  EXPECT_NE(text.find("\"opt\": \"\",\n  \"num\": 0,\n  \"list\": [\n    \"x\",\n    \"y\"\n  ],\n  \"map\": {},"),
            std::string::npos)
      << text;
  Sample back;
  ASSERT_FALSE(decode(text, back));
  // Comparing the descriptions covers every field, as describe prints them all.
  EXPECT_EQ(describe(back), describe(s));
}

TEST(Json, RawObjectKeepsInnerOrderAndEscapes) {
  RawMembers m = {
      {"zeta", "{ \"y\" : 1 ,\n\t\"x\" : [ ] , \"w\": {\"v\" : \"a b\"} }"},
      {"alpha", "\"\\u00e9\\/ <&> \xe2\x80\xa8 \xff\""},
      {"Beta", " true "},
  };
  auto r = rawObject(m);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value,
            "{\"Beta\":true,\"alpha\":\"\\u00e9\\/ \\u003c\\u0026\\u003e \\u2028 \xff\","
            "\"zeta\":{\"y\":1,\"x\":[],\"w\":{\"v\":\"a b\"}}}");
  EXPECT_EQ(indent(r.value),
            "{\n  \"Beta\": true,\n  \"alpha\": \"\\u00e9\\/ \\u003c\\u0026\\u003e \\u2028 \xff\",\n"
            "  \"zeta\": {\n    \"y\": 1,\n    \"x\": [],\n    \"w\": {\n      \"v\": \"a b\"\n    }\n  }\n}");

  // Each raw value must be exactly one JSON value: nothing, an unfinished object, two values and a
  // cut-off literal are all refused, with the member named in the message.
  for (std::string bad : {"", "{", "1 2", "nul"}) {
    auto e = rawObject({{"k", bad}});
    ASSERT_TRUE(e.err) << bad;
    EXPECT_EQ(e.err.message().find("json: member \"k\" is not one JSON value: "), 0u) << e.err.message();
  }
}

}  // namespace
}  // namespace veko::json
