/*
 * Checks a SHA-256 digest that is computed while the file is still being written. Each case plays
 * a script of writer steps against a real temporary file, with a FollowingSHA256 reading the same
 * path. The test tells the reader how far the file has grown through written, and finish then
 * gives either the digest of the file's final content or an error. The order of the steps matters,
 * since the reader may lag behind the writer.
 */
#include "followhash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::TempDir;

// What the writer does to the file, step by step.
struct Step {
  // append changes the file without telling the reader; only announce does that, so a case can
  // leave bytes unannounced.
  enum Kind { append, announce, restart, awaitHashed, shrink } kind;
  std::string data = {};  // append: the bytes
  int64_t size = 0;  // shrink: the new size, done behind the reader's back
};

// Closes the file after each write, so that no handle of the writer stays open when a later step
// empties or resizes it.
void appendTo(const std::string& path, const std::string& data) {
  auto f = files::File::open(path, files::File::Mode::append);
  ASSERT_FALSE(f.err) << f.err.message();
  ASSERT_FALSE(f.value.write(data.data(), data.size()));
  ASSERT_FALSE(f.value.close());
}

TEST(FollowingSHA256, DigestOfWhatTheFileHoldsAtTheEnd) {
  // Fixed digests of known inputs, so the expected values do not come from the code under test.
  const std::string mega(1000000, 'a');
  const std::string megaDigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string name;
    std::string before;  // in the file when the reader starts, announced at once
    std::vector<Step> steps;
    std::string want;     // the digest, or empty when finish must fail
    std::string wantErr;  // a part of the failure's text
  } cases[] = {
      {"grown in announced blocks", "",
       {{Step::append, mega.substr(0, 300000)}, {Step::announce},
        {Step::append, mega.substr(300000, 400000)}, {Step::announce},
        {Step::append, mega.substr(700000)}, {Step::announce}},
       megaDigest, ""},
      {"existing part first, then the rest", mega.substr(0, 600000),
       {{Step::append, mega.substr(600000)}, {Step::announce}}, megaDigest, ""},
      {"tail never announced is read at the end", "",
       {{Step::append, mega.substr(0, 500000)}, {Step::announce},
        {Step::append, mega.substr(500000)}},
       megaDigest, ""},
      {"emptied and rewritten after being hashed", mega,
       {{Step::awaitHashed}, {Step::restart}, {Step::append, "abc"}, {Step::announce}},
       abcDigest, ""},
      {"empty file", "", {{Step::announce}},
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ""},
      {"shrunk behind the reader's back", mega,
       {{Step::awaitHashed}, {Step::shrink, "", 1000}}, "", "1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "pkg.zip.part";
    testing::writeTestFile(path, c.before);
    FollowingSHA256 digest(path);
    digest.written(static_cast<int64_t>(c.before.size()));
    // Mirrors the file's real length. written takes this running total, not the size of the last
    // block: the first case announces 300000, 700000 and 1000000.
    int64_t size = static_cast<int64_t>(c.before.size());
    for (const auto& s : c.steps) {
      switch (s.kind) {
        case Step::append:
          appendTo(path, s.data);
          size += static_cast<int64_t>(s.data.size());
          break;
        case Step::announce:
          digest.written(size);
          break;
        case Step::restart:
          // The reader is told before the file is emptied. A file that falls below its announced
          // size without this call is the shrink case, where finish must fail.
          digest.restart();
          testing::writeTestFile(path, "");
          size = 0;
          break;
        // Makes sure the old bytes really went into the hash before the next step; otherwise a
        // restart could come too early to prove that they are discarded. The wait gives up after
        // 60000 sleeps of at least 1 ms, about a minute or more.
        case Step::awaitHashed:
          // Bounded only so that a broken reader fails the test instead of hanging it.
          for (int i = 0; i < 60000 && digest.hashed() < size; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ASSERT_EQ(digest.hashed(), size);
          break;
        case Step::shrink:
          // The reader is not told: it has hashed 1000000 bytes and the file now holds 1000.
          std::filesystem::resize_file(path, static_cast<uintmax_t>(s.size));
          size = s.size;
          break;
      }
    }
    // Must also take in bytes that were never announced, such as the last 500000 of the third
    // case.
    auto got = digest.finish();
    if (c.want.empty()) {
      ASSERT_TRUE(got.err);
      // For the shrunk file the message must name the earlier size, 1000000.
      EXPECT_NE(got.err.message().find(c.wantErr), std::string::npos) << got.err.message();
    } else {
      ASSERT_FALSE(got.err) << got.err.message();
      EXPECT_EQ(got.value, c.want);
    }
  }
}

}  // namespace
}  // namespace veko
