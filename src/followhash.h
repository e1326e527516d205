// The SHA-256 of a file that is still being written, computed by reading the file back behind
// its writer on a thread of its own: when the writer closes the file, only the last bytes are
// left to hash. The digest always comes from the file's own bytes as the file system holds
// them, never from what the writer was handed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "crypto.h"
#include "error.h"
#include "files.h"

namespace veko {

class FollowingSHA256 {
 public:
  explicit FollowingSHA256(std::string path);
  ~FollowingSHA256();
  FollowingSHA256(const FollowingSHA256&) = delete;
  FollowingSHA256& operator=(const FollowingSHA256&) = delete;

  // The first `size` bytes of the file are written and will not change until restart().
  void written(int64_t size);
  // The writer is about to empty the file: what was hashed is dropped and the file is let go
  // of, so that the writer can recreate it.
  void restart();
  // The writer has closed the file: hashes the rest up to its end and returns the digest as
  // 64 lower-case hex digits, or the read failure, or a failure when the bytes hashed are not
  // the file's size. The file is closed on return.
  Result<std::string> finish();
  // Ends the reading without a digest and closes the file, so that it can be removed.
  void stop();

  // Bytes hashed so far.
  int64_t hashed();

 private:
  void run();
  // Reads and hashes from pos_ up to `upto` while the generation stays `gen`; io_ is taken
  // per block so that restart() waits for one block at most.
  void follow(int64_t upto, uint64_t gen);
  // One block from pos_ (opening the file at pos_ first if needed); io_ must be held.
  // Returns the byte count, 0 at the file's current end.
  Result<size_t> readBlock(size_t most);

  const std::string path_;
  std::mutex mu_;  // ready_, gen_, stop_
  std::condition_variable cv_;
  int64_t ready_ = 0;
  int64_t taken_ = 0;  // how far the reader has been told to go
  uint64_t gen_ = 0;
  bool stop_ = false;

  std::mutex io_;  // file_, sha_, pos_, err_, gen_ (changes under both locks)
  files::File file_;
  std::unique_ptr<crypto::Sha256> sha_;
  int64_t pos_ = 0;
  Error err_;
  std::unique_ptr<char[]> buf_;

  std::thread reader_;
};

}  // namespace veko
