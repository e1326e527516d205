/*
 * Checks how parseFlags turns an argument list into options, an error and diagnostics text, and
 * how splitKeep cuts a list at "|" into a set of names. The table test feeds each row to
 * parseFlags and compares the exact error text, then the options if the row expects success. A
 * separate test looks at the diagnostics, which differ between a wrong flag and a request for
 * help. The tests share no state, so rows can be added or reordered freely.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include "cli.h"

namespace veko {
namespace {

struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;  // empty: parses
  // Ignored when error is set, so failing rows leave it as {}.
  commandOptions want;
};

TEST(Flags, Table) {
  // Starts from default options, so a row states just the fields that its arguments change and the
  // comparison also proves that the others kept their defaults.
  auto opts = [](auto f) {
    commandOptions o;
    f(o);
    return o;
  };
  // Parsing ends at the first argument that is not a flag, without an error. In {"-reset", "0",
  // "-dir", "x"} the "0" is not taken as the value of -reset, so it ends parsing and dir keeps its
  // default. A text flag does take the next argument, even "-x".
  const FlagCase cases[] = {
      {"none", {}, "", {}},
      {"one dash next arg", {"-dir", "C:\\V"}, "", opts([](auto& o) { o.dir = "C:\\V"; })},
      {"two dashes equals", {"--dir=C:\\V"}, "", opts([](auto& o) { o.dir = "C:\\V"; })},
      {"value starting with dash", {"-dir", "-x"}, "", opts([](auto& o) { o.dir = "-x"; })},
      {"empty value by equals", {"-dir="}, "", {}},
      {"last wins", {"-dir", "a", "-dir=b"}, "", opts([](auto& o) { o.dir = "b"; })},
      {"reset alone", {"-reset"}, "", opts([](auto& o) { o.reset = true; })},
      {"reset=false", {"-reset", "-reset=False"}, "", {}},
      {"reset=T", {"--reset=T"}, "", opts([](auto& o) { o.reset = true; })},
      {"reset does not take next arg", {"-reset", "0", "-dir", "x"}, "",
       opts([](auto& o) { o.reset = true; })},
      {"stop at non-flag", {"extra", "-status", "r.txt"}, "", {}},
      {"lone dash stops", {"-", "-dir", "x"}, "", {}},
      {"double dash stops", {"-keep", "a|b", "--", "-x"}, "", opts([](auto& o) { o.keep = "a|b"; })},
      {"all text flags", {"-status", "s", "-log", "l", "-apps", "a", "-root", "r", "-old", "o"}, "",
       opts([](auto& o) { o.status = "s", o.log = "l", o.apps = "a", o.root = "r", o.old = "o"; })},
      {"undefined", {"-x"}, "flag provided but not defined: -x", {}},
      {"undefined with value", {"--nope=1"}, "flag provided but not defined: -nope", {}},
      {"help short", {"-h"}, "flag: help requested", {}},
      {"help long", {"--help"}, "flag: help requested", {}},
      {"needs argument", {"-status"}, "flag needs an argument: -status", {}},
      {"bad bool", {"-reset=yes"}, "invalid boolean value \"yes\" for -reset: parse error", {}},
      {"three dashes", {"---dir", "x"}, "bad flag syntax: ---dir", {}},
      {"empty name before equals", {"-=x"}, "bad flag syntax: -=x", {}},
      {"case sensitive names", {"-Dir", "x"}, "flag provided but not defined: -Dir", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flagParse p = parseFlags("check", c.args);
    EXPECT_EQ(p.err.message(), c.error);
    // What the options hold after a failed parse is left open here.
    if (!c.error.empty()) continue;
    EXPECT_EQ(p.options.status, c.want.status);
    EXPECT_EQ(p.options.log, c.want.log);
    EXPECT_EQ(p.options.dir, c.want.dir);
    EXPECT_EQ(p.options.apps, c.want.apps);
    EXPECT_EQ(p.options.root, c.want.root);
    EXPECT_EQ(p.options.old, c.want.old);
    EXPECT_EQ(p.options.keep, c.want.keep);
    EXPECT_EQ(p.options.reset, c.want.reset);
  }
}

TEST(Flags, DiagnosticsListEveryFlagAndOmitMessageForHelp) {
  flagParse bad = parseFlags("check", {"-x"});
  // rfind with position 0 can match only at the very start, so this is a "starts with" check.
  EXPECT_EQ(bad.diagnostics.rfind("flag provided but not defined: -x\n", 0), 0u);
  for (const char* f : {"-apps", "-dir", "-keep", "-log", "-old", "-reset", "-root", "-status"})
    EXPECT_NE(bad.diagnostics.find(f), std::string::npos) << f;
  // The error still says that help was requested, as the table shows; only the diagnostics leave
  // it out and keep the flag list.
  flagParse help = parseFlags("check", {"-h"});
  EXPECT_EQ(help.diagnostics.find("help requested"), std::string::npos);
  EXPECT_NE(help.diagnostics.find("-status"), std::string::npos);
}

TEST(Flags, SplitKeep) {
  // "a||b|" splits into "a", "", "b" and "", and the empty pieces are dropped. Names differing in
  // case stay apart, and blanks inside a name would not be covered by these rows.
  struct {
    const char* in;
    std::set<std::string> want;
  } cases[] = {
      {"", {}},
      {" a | b ", {"a", "b"}},
      {"a||b|", {"a", "b"}},
      {"3406联动#2|VEKO(AI)", {"3406联动#2", "VEKO(AI)"}},
      {"A|a", {"A", "a"}},
      {"\u30003406联动#2\u3000|\u00a0VEKO(AI)|\u3000", {"3406联动#2", "VEKO(AI)"}},  // typed with full-width blanks
  };
  for (const auto& c : cases) EXPECT_EQ(splitKeep(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace veko
