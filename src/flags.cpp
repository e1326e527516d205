/*
 * Turns command-line arguments into options, driven by a single table. The parse loop looks up
 * each flag there and stores its value through the row's member pointer, while the switch goes
 * through parseBool. The first error ends parsing and returns its message with a usage text built
 * from the same table.
 */
#include "flags.h"

#include <algorithm>

#include "text.h"

namespace veko {
namespace {

struct flagDef {
  const char* name;
  const char* help;
  // A null row always writes options.reset, so a second switch needs more than a new row.
  std::string commandOptions::*text;  // null for the switch
};

const std::vector<flagDef>& flagDefs() {
  static const std::vector<flagDef> defs = {
      {"apps", "软件目录", &commandOptions::apps},
      {"dir", "启动器目录", &commandOptions::dir},
      {"keep", "卸载时保留的产品，| 分隔", &commandOptions::keep},
      {"log", "日志文件", &commandOptions::log},
      {"old", "旧启动器目录", &commandOptions::old},
      {"reset", "修复时同时重置外观和自动更新设置", nullptr},
      {"root", "总目录（如 C:\\VEKO）", &commandOptions::root},
      {"status", "结果文件", &commandOptions::status},
  };
  return defs;
}

std::string usage(const std::string& name) {
  std::string out = "Usage of " + name + ":\n";
  for (const auto& d : flagDefs()) {
    out += std::string("  -") + d.name + (d.text ? " string" : "") + "\n    \t" + d.help + "\n";
  }
  return out;
}

// Leaves out untouched when it refuses v; "yes" and an empty value are refused.
bool parseBool(const std::string& v, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (v == y) return out = true, true;
  for (const char* n : no)
    if (v == n) return out = false, true;
  return false;
}

}  // namespace

flagParse parseFlags(const std::string& name, const std::vector<std::string>& args) {
  flagParse r;
  auto fail = [&](Error e, bool help) {
    r.err = std::move(e);
    // Help asked for prints the usage alone, yet err is still set.
    r.diagnostics = (help ? "" : r.err.message() + "\n") + usage(name);
    return r;
  };
  for (size_t i = 0; i < args.size();) {
    const std::string& s = args[i];
    // A lone "-" or a word without a dash ends the flags without an error.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the flags
    }
    std::string flag = s.substr(dashes);
    if (flag.empty() || flag[0] == '-' || flag[0] == '=')
      return fail(errorf("bad flag syntax: %s", s), false);
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits: "-dir=a=b" gives "a=b", and "-dir=" gives an empty value.
    if (auto eq = flag.find('=', 1); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
      hasValue = true;
    }
    auto def = std::find_if(flagDefs().begin(), flagDefs().end(),
                            [&](const flagDef& d) { return flag == d.name; });
    if (def == flagDefs().end()) {
      if (flag == "help" || flag == "h") return fail(Error::make("flag: help requested"), true);
      return fail(errorf("flag provided but not defined: -%s", flag), false);
    }
    // The switch never takes the next argument: "-reset false" sets it to true.
    if (!def->text) {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return fail(errorf("invalid boolean value %q for -%s: %v", value, flag, "parse error"), false);
      r.options.reset = b;
      continue;
    }
    if (!hasValue && i < args.size()) {
      // Taken whatever it looks like: "-dir -reset" makes "-reset" the folder.
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail(errorf("flag needs an argument: -%s", flag), false);
    r.options.*(def->text) = value;
  }
  return r;
}

}  // namespace veko
