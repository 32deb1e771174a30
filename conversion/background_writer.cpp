/*
 * Writes a file's bytes from a worker thread that takes pieces one at a time. Hand and Serve pass
 * piece_ between them under mutex_: busy_ marks it as the worker's, and clearing it lets a waiting
 * Hand, Wait or destructor go on. Outcomes gather in result_, which Hand and Wait empty, so the
 * last piece's outcome is learned only through a final Wait.
 */
#include "conversion/background_writer.h"

#include <algorithm>
#include <system_error>

#include "platform/file_status.h"

namespace quenlow {

int WriteOut(FileSystem& fs, FileSystem::Handle h, const char* p, size_t n, uint64_t* written) {
  while (n > 0) {
    size_t done = 0;
    if (const int code = fs.Write(h, p, n, &done); code != 0) return code;
    // Nothing more fits (a full disk reports this way on some systems).
    if (done == 0) return kStatusShortWrite;
    p += done;
    n -= done;
    *written += done;
  }
  return 0;
}

std::unique_ptr<BackgroundWriter> BackgroundWriter::Start(FileSystem& fs,
                                                          FileSystem::Handle h, size_t unit) {
  try {
    return std::make_unique<BackgroundWriter>(fs, h, unit);
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

BackgroundWriter::BackgroundWriter(FileSystem& fs, FileSystem::Handle h, size_t unit)
    : fs_(fs), handle_(h), unit_(unit), thread_([this] { Serve(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

BackgroundWriter::Result BackgroundWriter::Hand(std::vector<char>& piece) {
  Result before;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    before = TakeResult();
    // The caller gets back the buffer Serve emptied, so two buffers take turns.
    piece_.swap(piece);
    piece.clear();
    busy_ = true;
  }
  changed_.notify_all();
  return before;
}

BackgroundWriter::Result BackgroundWriter::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  return TakeResult();
}

BackgroundWriter::Result BackgroundWriter::TakeResult() {
  // Callers hold mutex_. thrown_ is left as it is, so pieces after a throw stay unwritten even
  // once the exception has been handed over.
  Result r = std::move(result_);
  result_ = Result{};
  return r;
}

void BackgroundWriter::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return busy_ || stop_; });
    if (!busy_) return;
    const bool thrown = thrown_;
    // busy_ stays true while the lock is off, which keeps Hand from swapping piece_ during the
    // write.
    lock.unlock();
    uint64_t written = 0;
    int last = 0;
    std::exception_ptr caught;
    if (!thrown) {
      try {
        // With unit_ 4, a piece of 10 bytes goes out as 4, 4 and 2; a failure code from the second
        // still leaves the third to be tried.
        for (size_t at = 0; at < piece_.size(); at += unit_) {
          const size_t n = std::min(unit_, piece_.size() - at);
          if (const int code = WriteOut(fs_, handle_, piece_.data() + at, n, &written); code != 0)
            last = code;
        }
      } catch (...) {
        caught = std::current_exception();
      }
    }
    lock.lock();
    result_.written += written;
    if (last != 0) result_.code = last;
    if (caught) {
      result_.thrown = caught;
      thrown_ = true;
    }
    piece_.clear();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace quenlow
