/*
 * Tests downloadVerified and fileSHA256 with real files in a temporary folder but an HTTP client
 * held in memory, and with a sleep function that records instead of waiting. A test wraps a
 * function from request to Reply in a FakeClient, which stores the request, asks the function for
 * an answer and hands the body out through a FakeBody in pieces of at most 1000 bytes. The fixture
 * holds the destination, its ".part" side file, a 5500-byte package and the logs of progress and
 * sleeps, which the tests inspect afterwards. Table tests reuse that one fixture for all their
 * cases, so they first reset the files and logs their checks depend on.
 */
#include "download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crypto.h"
#include "errcodes.h"
#include "files.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using veko::testing::readTestFile;
using veko::testing::TempDir;
using veko::testing::writeTestFile;

// What the fake server answers to one request.
struct Reply {
  Reply(int status, std::string body) : status(status), body(std::move(body)) {}
  int status;
  std::string body;
  // When false, the response carries a content length of -1, as for a chunked body.
  bool announceLength = true;
  size_t cutAfter = std::string::npos;  // the connection is lost after this many body bytes
  Error sendErr;                        // the exchange itself fails
};

// The status and body stay those of a complete reply; just the reading breaks off, after cutAfter
// bytes have been delivered.
Reply cutReply(int status, std::string body, size_t cutAfter) {
  Reply r(status, std::move(body));
  r.cutAfter = cutAfter;
  return r;
}

// The status 0 and the empty body are placeholders: FakeClient::send returns sendErr before it
// looks at them.
Reply sendFailure(const char* text) {
  Reply r(0, "");
  r.sendErr = Error::make(text);
  return r;
}

// Hands out a body in small pieces, so that a download sees several reads.
class FakeBody : public http::Body {
 public:
  FakeBody(std::string data, size_t cutAfter) : data_(std::move(data)), cutAfter_(cutAfter) {}
  // With the default cutAfter of npos the error branch is never reached, and the end of the data
  // gives a read of 0 bytes without an error. A cut at 2500 gives reads of 1000, 1000 and 500
  // bytes, and the error comes with the fourth read, so bytes delivered before the loss still
  // reach the caller.
  Result<size_t> read(char* buf, size_t n) override {
    if (pos_ >= cutAfter_) return {0, Error::make("connection reset by peer")};
    size_t left = std::min(data_.size(), cutAfter_) - pos_;
    // The smallest of the caller's buffer, what is left before the end or the cut, and the piece
    // size. Progress counts in the tests rely on the 1000 winning, which needs a caller's buffer
    // of at least that size.
    size_t k = std::min({n, left, kPiece});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return {k, {}};
  }
  static constexpr size_t kPiece = 1000;

 private:
  std::string data_;
  size_t cutAfter_;
  size_t pos_ = 0;
};

// An HTTP client whose answers come from a function of the request; it keeps every request.
class FakeClient : public http::Client {
 public:
  explicit FakeClient(std::function<Reply(const http::Request&, int n)> server)
      : server_(std::move(server)) {}
  Result<http::Response> send(const http::Request& req) override {
    // Stored before the server function runs, so the first request has number 1 and an exchange
    // that fails still counts as an attempt.
    requests.push_back(req);
    Reply r = server_(req, static_cast<int>(requests.size()));
    if (r.sendErr) return {{}, r.sendErr};
    http::Response resp;
    resp.status = r.status;
    // The length announced is that of the whole body even when cutAfter loses part of it, as with
    // a server whose connection drops midway.
    resp.contentLength = r.announceLength ? static_cast<int64_t>(r.body.size()) : -1;
    resp.body = std::make_unique<FakeBody>(r.body, r.cutAfter);
    return {std::move(resp), {}};
  }
  // The Range header of the n-th request (1-based), or "" when it had none.
  std::string range(size_t n) const {
    // at() throws when fewer than n requests were made, so a wrong count fails the test instead of
    // reading past the vector.
    for (const auto& [k, v] : requests.at(n - 1).headers)
      if (k == "Range") return v;
    return "";
  }
  std::vector<http::Request> requests;

 private:
  std::function<Reply(const http::Request&, int)> server_;
};

// The offset of a "bytes=N-" header, or -1 without one.
long long rangeStart(const http::Request& req) {
  // substr(6) drops "bytes=" and stoll stops at the dash: "bytes=1234-" gives 1234.
  for (const auto& [k, v] : req.headers)
    if (k == "Range") return std::stoll(v.substr(6));
  return -1;
}

// A server with Range support for one package, as the update server behaves.
std::function<Reply(const http::Request&, int)> servePackage(const std::string& pkg) {
  // The package is captured by value, so the returned function may outlive the argument. An offset
  // equal to the size is already out of range: for 5500 bytes, "bytes=5499-" gets 206 with one
  // byte and "bytes=5500-" gets 416.
  return [pkg](const http::Request& req, int) {
    long long from = rangeStart(req);
    if (from < 0) return Reply{200, pkg};
    if (static_cast<size_t>(from) >= pkg.size()) return Reply{416, ""};
    return Reply{206, pkg.substr(from)};
  };
}

std::string packageBytes(size_t n) {
  std::string s(n, '\0');
  // i * 131 alone would repeat every 256 bytes; the i / 7 term shifts the pattern, so that a block
  // written 1000 bytes out of place changes the content and the digest. For example, i = 8 gives
  // 1048 + 1 = 1049, of which the low byte is 25.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

std::string digestOf(const std::string& data) { return crypto::hexLower(crypto::sha256(data).value); }

// Does not follow a link at the path itself, and a folder counts as existing too. Any lstat error
// is taken as absence.
bool exists(const std::string& path) { return !files::lstat(path).err; }

using Call = std::pair<int64_t, int64_t>;  // done, total

// The function from fn() holds a pointer to this log, so the log must stay in place for as long as
// the function may be called.
struct ProgressLog {
  std::vector<Call> calls;
  downloadProgress fn() {
    return [this](int64_t done, int64_t total) { calls.emplace_back(done, total); };
  }
};

// Records the waits between attempts, so that the retry tests can check their lengths without
// spending the 20 seconds that 2 + 4 + 6 + 8 add up to. As with ProgressLog, the function refers
// back to this object.
struct SleepLog {
  std::vector<int> seconds;
  sleepFunc fn() {
    return [this](std::chrono::seconds s) { seconds.push_back(static_cast<int>(s.count())); };
  }
};

// The members build on each other in the order of declaration: dest needs dir and part needs dest,
// so they must not be reordered. The ".part" suffix must match the side file name that
// downloadVerified uses, or the resume tests would prepare a file nobody reads.
class Download : public ::testing::Test {
 protected:
  TempDir dir;
  std::string dest = dir / "pkg.zip";
  std::string part = dest + ".part";
  std::string pkg = packageBytes(5500);
  ProgressLog progress;
  SleepLog sleeps;

  // Announces the true package size. Tests that need another size or destination call
  // downloadVerified themselves.
  Error download(FakeClient& c, const std::string& digest) {
    return downloadVerified(c, "http://127.0.0.1:1/update/download?v=1.0.0", digest,
                            static_cast<int64_t>(pkg.size()), dest, progress.fn(), sleeps.fn());
  }
};

TEST_F(Download, FreshStartSendsNoRangeAndReportsEveryBlock) {
  struct Case {
    const char* name;
    bool emptySideFile;
  } cases[] = {{"no side file", false}, {"empty side file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so that the package of the previous case cannot satisfy the content check below. In
    // the first case there is nothing to remove, and the result is ignored.
    files::remove(dest);
    progress.calls.clear();
    if (c.emptySideFile) writeTestFile(part, "");
    FakeClient client(servePackage(pkg));
    ASSERT_FALSE(download(client, digestOf(pkg)));
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.range(1), "");
    EXPECT_EQ(client.requests[0].method, "GET");
    EXPECT_EQ(client.requests[0].headers.size(), 0u);
    EXPECT_EQ(readTestFile(dest), pkg);
    EXPECT_FALSE(exists(part));
    // One call per block of the fake body (1000 bytes each), counting up to the total.
    ASSERT_EQ(progress.calls.size(), 6u);
    EXPECT_EQ(progress.calls.front(), Call(1000, 5500));
    EXPECT_EQ(progress.calls.back(), Call(5500, 5500));
    EXPECT_TRUE(sleeps.seconds.empty());
  }
}

TEST_F(Download, ExistingSideFileIsResumedFromItsSize) {
  writeTestFile(part, pkg.substr(0, 1234));
  FakeClient client(servePackage(pkg));
  ASSERT_FALSE(download(client, digestOf(pkg)));
  ASSERT_EQ(client.requests.size(), 1u);
  EXPECT_EQ(client.range(1), "bytes=1234-");
  EXPECT_EQ(readTestFile(dest), pkg);
  ASSERT_FALSE(progress.calls.empty());
  // Progress counts the bytes already in the side file: 1234 + 1000 after the first block. The
  // total is also that of the whole package, 1234 + the 4266 bytes announced for the rest.
  EXPECT_EQ(progress.calls.front(), Call(2234, 5500));
  EXPECT_EQ(progress.calls.back(), Call(5500, 5500));
}

TEST_F(Download, WholeReplyToAResumeRewritesTheSideFile) {
  writeTestFile(part, "bytes from some other package");
  // Ignores the Range header and sends the whole package with 200. Appending that to the 29 old
  // bytes would spoil the digest, so the side file has to be started over.
  FakeClient client([&](const http::Request&, int) { return Reply{200, pkg}; });
  ASSERT_FALSE(download(client, digestOf(pkg)));
  EXPECT_EQ(client.range(1), "bytes=29-");
  EXPECT_EQ(readTestFile(dest), pkg);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.front(), Call(1000, 5500))
      << "done counts from 0 again";
}

// With a side file at least as long as the announced size, 416 means there is nothing left to
// fetch and the digest alone decides. No body is read, hence no progress calls, and a mismatch
// ends the download after one request and removes the side file.
TEST_F(Download, RangeNotSatisfiableTakesTheSideFileAsComplete) {
  struct Case {
    const char* name;
    std::string sideFile;
    bool wantOk;
  } cases[] = {
      {"whole package", pkg, true},
      {"one byte too many", pkg + "x", false},
      {"other bytes", std::string(pkg.size(), 'z'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::remove(dest);
    progress.calls.clear();
    writeTestFile(part, c.sideFile);
    FakeClient client([](const http::Request&, int) { return Reply{416, "bad range"}; });
    Error err = download(client, digestOf(pkg));
    EXPECT_EQ(client.requests.size(), 1u);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_FALSE(exists(part));
    if (c.wantOk) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(readTestFile(dest), pkg);
    } else {
      EXPECT_TRUE(err.is(kinds::hash));
      EXPECT_EQ(err.message(), kinds::hash.message()) << "the bare kind";
      EXPECT_FALSE(exists(dest));
    }
  }
}

// A server that answers a resume with 416 although the package is longer than the side file
// would otherwise end in hash; the next attempt fetches the package from its first byte.
TEST_F(Download, RangeNotSatisfiableShortOfTheSizeStartsAfresh) {
  struct Case {
    const char* name;
    std::string sideFile;
    bool alwaysRefuse;  // the server answers 416 to every request, with or without Range
  } cases[] = {
      {"half the package", pkg.substr(0, pkg.size() / 2), false},
      {"empty side file", "", false},
      {"server refuses everything", pkg.substr(0, 10), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::remove(dest);
    sleeps.seconds.clear();
    writeTestFile(part, c.sideFile);
    FakeClient client([&](const http::Request& req, int n) {
      // The request number makes the refusal happen once: attempt 1 gets 416, later ones are
      // served normally. The half package asks for "bytes=2750-" first and must then ask without a
      // Range.
      if (c.alwaysRefuse || n == 1) return Reply{416, ""};
      return servePackage(pkg)(req, n);
    });
    Error err = download(client, digestOf(pkg));
    ASSERT_GE(client.requests.size(), 2u);
    EXPECT_EQ(rangeStart(client.requests[1]), -1) << "the second attempt starts from 0";
    EXPECT_FALSE(exists(part));
    if (!c.alwaysRefuse) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(readTestFile(dest), pkg);
    } else {
      EXPECT_TRUE(err.is(kinds::network)) << err.message();
      // The count is 0 and not 10, because the side file was given up after the first refusal and
      // the later attempts added nothing to it.
      EXPECT_EQ(err.message(), kinds::network.message() + "（下载试了 5 次）: 服务器返回 HTTP 416，而包还没有下完（0 / " +
                                   std::to_string(pkg.size()) + " 字节）");
      EXPECT_FALSE(exists(dest));
    }
  }
}

// The total is the offset plus the content length, and an unknown length is -1: a fresh start
// reports -1, a resume from 700 reports 699. A receiver of progress calls therefore cannot test
// for -1 alone; a total below done also means unknown.
TEST_F(Download, UnknownLengthGivesTotalOfOffsetMinusOne) {
  struct Case {
    size_t offset;
  } cases[] = {{0}, {700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    files::remove(dest);
    progress.calls.clear();
    if (c.offset) writeTestFile(part, pkg.substr(0, c.offset));
    FakeClient client([&](const http::Request& req, int) {
      Reply r = servePackage(pkg)(req, 1);
      r.announceLength = false;
      return r;
    });
    ASSERT_FALSE(download(client, digestOf(pkg)));
    ASSERT_FALSE(progress.calls.empty());
    for (const auto& [done, total] : progress.calls)
      EXPECT_EQ(total, static_cast<int64_t>(c.offset) - 1) << "done " << done;
  }
}

TEST_F(Download, FailingEveryAttemptReportsTheLastCause) {
  struct Case {
    const char* name;
    Reply reply;
    std::string wantEnd;
  } cases[] = {
      {"status 404", Reply{404, "not here"}, "服务器返回 HTTP 404"},
      {"no connection", sendFailure("connection refused"), "connection refused"},
      {"connection lost", cutReply(200, pkg, 10), "connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps.seconds.clear();
    // The same reply for every attempt, whatever range is asked for. In the lost connection case
    // 10 bytes are kept after each attempt, yet the 200 restarts the file, so no attempt gets
    // further than the one before.
    FakeClient client([&](const http::Request&, int) { return c.reply; });
    Error err = download(client, digestOf(pkg));
    EXPECT_EQ(client.requests.size(), 5u);
    EXPECT_TRUE(err.is(kinds::network)) << err.message();
    EXPECT_FALSE(err.is(kinds::filesystem));
    EXPECT_EQ(err.message(), kinds::network.message() + "（下载试了 5 次）: " + c.wantEnd);
    // Four waits between five attempts, each two seconds longer than the last, and none after the
    // final failure.
    EXPECT_EQ(sleeps.seconds, (std::vector<int>{2, 4, 6, 8}));
    EXPECT_FALSE(exists(part));
    EXPECT_FALSE(exists(dest));
  }
}

TEST_F(Download, UnwritableSideFileIsAFileSystemFailure) {
  struct Case {
    const char* name;
    std::string dest;
  } cases[] = {
      {"side file is a folder", dir / "a/pkg.zip"},
      {"folder missing", dir / "missing/pkg.zip"},
  };
  // A folder at the side file's path keeps it from being opened as a file. The other case fails
  // because the parent folder does not exist and the download does not create it.
  ASSERT_FALSE(files::mkdirAll(dir / "a/pkg.zip.part"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps.seconds.clear();
    FakeClient client(servePackage(pkg));
    Error err = downloadVerified(client, "http://127.0.0.1:1/x", digestOf(pkg), static_cast<int64_t>(pkg.size()),
                                 c.dest, progress.fn(), sleeps.fn());
    EXPECT_EQ(client.requests.size(), 5u);
    EXPECT_TRUE(err.is(kinds::filesystem)) << err.message();
    // rfind with position 0 tests for a prefix. The cause after it is left open, since only the
    // kind and the number of attempts matter here.
    EXPECT_EQ(err.message().rfind(kinds::filesystem.message() + "（下载试了 5 次）: ", 0), 0u)
        << err.message();
    EXPECT_EQ(sleeps.seconds, (std::vector<int>{2, 4, 6, 8}));
    EXPECT_FALSE(exists(c.dest));
  }
}

TEST_F(Download, LostConnectionResumesOnTheNextAttempt) {
  FakeClient client([&](const http::Request& req, int n) {
    Reply r = servePackage(pkg)(req, n);
    // Only the first reply is cut; its 2500 bytes must survive in the side file for the second
    // request to start there.
    if (n == 1) r.cutAfter = 2500;
    return r;
  });
  ASSERT_FALSE(download(client, digestOf(pkg)));
  ASSERT_EQ(client.requests.size(), 2u);
  EXPECT_EQ(client.range(1), "");
  EXPECT_EQ(client.range(2), "bytes=2500-");
  EXPECT_EQ(sleeps.seconds, (std::vector<int>{2}));
  EXPECT_EQ(readTestFile(dest), pkg);
}

// A body without a length (chunked) that ends short of the manifest's size was cut: WinHTTP
// reports such a cut as the end of the body. The next attempt resumes; where the size was
// wrong (the server then has nothing more) one more attempt ends it and the digest decides.
TEST_F(Download, BodyWithoutLengthEndingShortIsResumed) {
  struct Case {
    const char* name;
    // With the size given as 5600, attempt 2 brings the file to 5500 bytes, still too short, and
    // attempt 3 gets 416. The digest matches, so this ends in success, unlike the half package in
    // RangeNotSatisfiableShortOfTheSizeStartsAfresh, which is fetched anew.
    int64_t size;
    std::vector<std::string> ranges;
  } cases[] = {
      {"cut at 2500", static_cast<int64_t>(pkg.size()), {"", "bytes=2500-"}},
      {"the size is too large", static_cast<int64_t>(pkg.size()) + 100, {"", "bytes=2500-", "bytes=5500-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::remove(dest);
    FakeClient client([&](const http::Request& req, int n) {
      Reply r = servePackage(pkg)(req, n);
      // Shortening the body, rather than setting cutAfter, makes it end without a read error, so
      // the missing bytes show only by comparison with the expected size.
      if (n == 1) r.body.resize(2500);
      r.announceLength = false;
      return r;
    });
    ASSERT_FALSE(downloadVerified(client, "http://127.0.0.1:1/update/download?v=1.0.0", digestOf(pkg), c.size,
                                  dest, progress.fn(), sleeps.fn()));
    std::vector<std::string> ranges;
    for (size_t n = 1; n <= client.requests.size(); ++n) ranges.push_back(client.range(n));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(readTestFile(dest), pkg);
  }
}

TEST_F(Download, SuccessReplacesAnExistingDestination) {
  writeTestFile(dest, "an older package");
  FakeClient client(servePackage(pkg));
  ASSERT_FALSE(download(client, digestOf(pkg)));
  EXPECT_EQ(readTestFile(dest), pkg);
  EXPECT_FALSE(exists(part));
}

// The old package must survive a bad download, so the digest has to be checked on the side file
// before the rename touches the destination.
TEST_F(Download, DigestMismatchLeavesTheDestinationAlone) {
  writeTestFile(dest, "an older package");
  FakeClient client(servePackage(pkg));
  Error err = download(client, digestOf("something else"));
  EXPECT_TRUE(err.is(kinds::hash));
  EXPECT_EQ(err.message(), kinds::hash.message());
  EXPECT_EQ(readTestFile(dest), "an older package");
  EXPECT_FALSE(exists(part));
  EXPECT_EQ(client.requests.size(), 1u) << "a wrong digest is not retried";
}

// A server (or a man in the middle of plain HTTP) that sends an endless body would fill the
// disk before the digest could say no: nothing beyond the announced size is written, and no
// attempt follows.
TEST_F(Download, BodyBeyondTheAnnouncedSizeIsCutOffAtOnce) {
  struct Case {
    const char* name;
    std::string sideFile;
    Reply reply;
  } cases[] = {
      {"more than announced", "", [&] {
         Reply r{200, pkg + std::string(50000, 'x')};
         r.announceLength = false;
         return r;
       }()},
      {"announced too long", "", Reply{200, pkg + "x"}},
      {"resumed beyond the size", pkg.substr(0, 5000), [&] {
         Reply r{206, pkg.substr(5000) + std::string(3000, 'x')};
         r.announceLength = false;
         return r;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::remove(part);
    if (!c.sideFile.empty()) writeTestFile(part, c.sideFile);
    progress.calls.clear();
    sleeps.seconds.clear();
    FakeClient client([&](const http::Request&, int) { return c.reply; });
    Error err = download(client, digestOf(pkg));
    EXPECT_TRUE(err.is(kinds::hash)) << err.message();
    EXPECT_EQ(client.requests.size(), 1u);
    EXPECT_TRUE(sleeps.seconds.empty());
    // With 1000-byte blocks the sixth would bring the count to 6000, past the 5500 announced, so
    // it must not be reported as progress.
    for (const auto& [done, total] : progress.calls) EXPECT_LE(done, static_cast<int64_t>(pkg.size()));
    EXPECT_FALSE(exists(part));
    EXPECT_FALSE(exists(dest));
  }
}

TEST_F(Download, FailedRenameKeepsTheSideFile) {
  // Makes dest a folder with a file in it, which a rename of the side file cannot replace.
  writeTestFile(dir / "pkg.zip/inside", "a folder stands where the package goes");
  FakeClient client(servePackage(pkg));
  Error err = download(client, digestOf(pkg));
  EXPECT_TRUE(err.is(kinds::filesystem)) << err.message();
  // The kind is followed directly by the cause, without the count of attempts: the transfer itself
  // succeeded and is not repeated. The complete side file stays, so a later call can finish from
  // it once a server answers 416.
  EXPECT_EQ(err.message().rfind(kinds::filesystem.message() + ": ", 0), 0u) << err.message();
  EXPECT_EQ(readTestFile(part), pkg);
}

TEST(FileSHA256, DigestsOfFiles) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read buffer, so the digest spans several reads.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    std::string p = dir / "f.bin";
    writeTestFile(p, c.content);
    auto got = fileSHA256(p);
    ASSERT_FALSE(got.err);
    EXPECT_EQ(got.value, c.want) << c.content.size();
  }
  auto missing = fileSHA256(dir / "none.bin");
  // A missing file must be recognisable as such, not just as some read error.
  EXPECT_TRUE(missing.err.isNotExist()) << missing.err.message();
}

}  // namespace
}  // namespace veko
