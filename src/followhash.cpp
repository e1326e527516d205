/*
 * Hashes a growing file on a reader thread that sleeps until written() announces more bytes, then
 * reads them back block by block. finish() ends that thread and hashes the remainder on the
 * caller's own. io_ guards the file and the hash, mu_ the announcements; where both are held, io_
 * is taken first, since mixing the orders could deadlock.
 */
#include "followhash.h"

#include <algorithm>

#include "text.h"

namespace veko {
namespace {

constexpr size_t kBlock = 262144;

}  // namespace

// The thread starts within this list and may use the other members at once, so reader_ must stay
// the last one declared.
FollowingSHA256::FollowingSHA256(std::string path)
    : path_(std::move(path)),
      sha_(std::make_unique<crypto::Sha256>()),
      buf_(std::make_unique<char[]>(kBlock)),
      reader_([this] { run(); }) {}

FollowingSHA256::~FollowingSHA256() { stop(); }

void FollowingSHA256::written(int64_t size) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (size <= ready_) return;
    ready_ = size;
  }
  cv_.notify_one();
}

void FollowingSHA256::restart() {
  std::lock_guard<std::mutex> io(io_);
  std::lock_guard<std::mutex> lk(mu_);
  // A reader still in follow() with the old generation returns before its next block, so a limit
  // announced for the old contents is never applied to the new ones.
  ++gen_;
  ready_ = taken_ = 0;
  file_.close();
  sha_ = std::make_unique<crypto::Sha256>();
  pos_ = 0;
  err_ = {};
}

void FollowingSHA256::stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  if (reader_.joinable()) reader_.join();
  file_.close();
}

int64_t FollowingSHA256::hashed() {
  std::lock_guard<std::mutex> io(io_);
  return pos_;
}

void FollowingSHA256::run() {
  for (;;) {
    int64_t upto;
    uint64_t gen;
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return stop_ || ready_ > taken_; });
      if (stop_) return;
      // Noted before reading: when the disk holds fewer bytes than announced, the thread sleeps
      // until a larger announcement instead of spinning.
      upto = taken_ = ready_;
      gen = gen_;
    }
    follow(upto, gen);
  }
}

void FollowingSHA256::follow(int64_t upto, uint64_t gen) {
  for (;;) {
    std::lock_guard<std::mutex> io(io_);
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (stop_ || gen != gen_) return;
    }
    if (err_ || pos_ >= upto) return;
    // With 300000 bytes announced and pos_ at 0, this asks for 262144, then for 37856.
    auto got = readBlock(static_cast<size_t>(std::min<int64_t>(upto - pos_, kBlock)));
    if (got.err) {
      err_ = got.err;
      return;
    }
    // Fewer bytes on disk than announced: try again when more are announced.
    if (got.value == 0) return;
  }
}

Result<size_t> FollowingSHA256::readBlock(size_t most) {
  if (!file_.isOpen()) {
    auto opened = files::File::open(path_, files::File::Mode::read);
    if (opened.err) return {0, opened.err};
    if (pos_ > 0) {
      if (Error err = opened.value.seek(static_cast<uint64_t>(pos_))) return {0, err};
    }
    file_ = std::move(opened.value);
  }
  auto got = file_.read(buf_.get(), most);
  if (got.err) return got;
  // The stream remembers the end it met; a fresh open finds the bytes written after it.
  if (got.value < most) file_.close();
  sha_->update(buf_.get(), got.value);
  pos_ += static_cast<int64_t>(got.value);
  return got;
}

Result<std::string> FollowingSHA256::finish() {
  stop();
  std::lock_guard<std::mutex> io(io_);
  auto fail = [&](Error err) -> Result<std::string> {
    file_.close();
    return {{}, std::move(err)};
  };
  if (err_) return fail(err_);
  for (;;) {
    auto got = readBlock(kBlock);
    if (got.err) return fail(got.err);
    if (got.value == 0) break;
  }
  file_.close();
  auto st = files::stat(path_);
  if (st.err) return {{}, st.err};
  // A file that shrank below pos_, or grew after the last read, gets no digest.
  if (static_cast<uint64_t>(pos_) != st.value.size)
    return {{}, Error::make(format("%s: 读了 %d 字节算校验码，文件却有 %d 字节", path_, pos_,
                                   static_cast<int64_t>(st.value.size)))};
  auto d = sha_->finish();
  if (d.err) return {{}, d.err};
  return {crypto::hexLower(d.value), {}};
}

}  // namespace veko
