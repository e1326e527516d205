// The public Windows path tables in VEKO_CONFORMANCE_DIR/winpath, row by row, against the path
// unit. Every row must agree, except the rows listed in `knownDifferences` below, where this
// program's own rules decide otherwise on purpose; those rows must still disagree, so the list
// cannot outlive a change of the rules.
#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "json.h"
#include "paths.h"

namespace veko::paths {
namespace {

// One row of a table: member name to value, the values viewing `text` of its Table.
using Row = std::map<std::string, json::Value>;

struct Table {
  std::string text;
  std::vector<Row> rows;
};

// Reads a conformance file: a JSON array of flat objects.
void loadTable(const std::string& name, Table& t) {
  auto data = files::readFile(std::string(VEKO_CONFORMANCE_DIR) + "/winpath/" + name);
  ASSERT_FALSE(data.err) << data.err.message();
  t.text = std::move(data.value);
  auto doc = json::parse(t.text);
  ASSERT_FALSE(doc.err) << name << ": " << doc.err.message();
  for (const json::Value& v : doc.value.elements()) {
    Row row;
    for (const json::Member& m : v.members()) row[m.name] = m.value;
    t.rows.push_back(std::move(row));
  }
  ASSERT_FALSE(t.rows.empty()) << name;
}

// Rows where this program's path rules give another answer than the table, keyed by file and
// the row's inputs (their raw JSON texts, separated by a blank), with the reason.
const std::map<std::string, std::map<std::string, std::string>>& knownDifferences() {
  static const std::map<std::string, std::map<std::string, std::string>> rows = {
#ifndef _WIN32
      // "nul " and "nul." are device names only where the platform's full-path resolution
      // makes them one (Windows, and Wine); the host build has no such devices, so there they
      // are ordinary names and the paths are local.
      {"islocal.json",
       {{R"("nul ")", "a device name only by the platform's full-path resolution"},
        {R"("nul.")", "a device name only by the platform's full-path resolution"}}},
#endif
  };
  return rows;
}

// Runs `check` (true when the row agrees) on every row of the file and reports the figures.
template <class Check>
void runTable(const std::string& file, std::initializer_list<const char*> inputs, Check check) {
  Table t;
  ASSERT_NO_FATAL_FAILURE(loadTable(file, t));
  const auto& all = knownDifferences();
  auto diff = all.find(file);
  size_t agree = 0, skipped = 0;
  for (const Row& row : t.rows) {
    std::string key;
    for (const char* name : inputs) {
      auto in = row.find(name);
      ASSERT_NE(in, row.end()) << file << " row without " << name;
      key += (key.empty() ? "" : " ") + std::string(in->second.raw());
    }
    bool ok = check(row);
    if (ok) ++agree;
    if (diff != all.end() && diff->second.count(key)) {
      ++skipped;
      EXPECT_FALSE(ok) << file << " " << key << " is listed as a difference but agrees";
      continue;
    }
    EXPECT_TRUE(ok) << file << " row " << key << " (table " << row.at("table").str() << ")";
  }
  std::cout << file << ": " << agree << "/" << t.rows.size() << " rows agree";
  if (skipped) std::cout << " (" << skipped << " decided differently here, listed)";
  std::cout << "\n";
}

std::string joinAll(const std::vector<std::string>& e) {
  switch (e.size()) {
    case 0: return join({});
    case 1: return join({e[0]});
    case 2: return join({e[0], e[1]});
    case 3: return join({e[0], e[1], e[2]});
    case 4: return join({e[0], e[1], e[2], e[3]});
  }
  ADD_FAILURE() << "join row with " << e.size() << " elements";
  return {};
}

TEST(WinpathConformance, Clean) {
  runTable("clean.json", {"input"}, [](const Row& r) {
    std::string want = r.at("output").str();
    // Cleaning a cleaned path changes nothing.
    return clean(r.at("input").str()) == want && clean(want) == want;
  });
}

TEST(WinpathConformance, Join) {
  runTable("join.json", {"elements"}, [](const Row& r) {
    std::vector<std::string> elems;
    for (const json::Value& v : r.at("elements").elements()) elems.push_back(v.str());
    return joinAll(elems) == r.at("output").str();
  });
}

TEST(WinpathConformance, Rel) {
  runTable("rel.json", {"base", "target"}, [](const Row& r) {
    auto got = rel(r.at("base").str(), r.at("target").str());
    if (r.at("error").boolean()) return !got.has_value();
    return got == std::optional<std::string>(r.at("result").str());
  });
}

TEST(WinpathConformance, IsLocal) {
  runTable("islocal.json", {"path"},
           [](const Row& r) { return isLocal(r.at("path").str()) == r.at("local").boolean(); });
}

TEST(WinpathConformance, IsAbs) {
  runTable("isabs.json", {"path"},
           [](const Row& r) { return isAbs(r.at("path").str()) == r.at("abs").boolean(); });
}

TEST(WinpathConformance, VolumeName) {
  runTable("volumename.json", {"path"},
           [](const Row& r) { return volumeName(r.at("path").str()) == r.at("volume").str(); });
}

}  // namespace
}  // namespace veko::paths
