// Writing a file from a thread of its own while its writer fills the next
// piece: the copying into the system's cache and the file system's work
// on a new file then take the writer no time of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace quenlow {

// Hands `n` bytes at `p` to the system, as many calls as it takes; the
// bytes it took are added to *written. 0, or the code of the failure that
// stopped it (kStatusShortWrite when nothing more fits).
int WriteOut(FileSystem& fs, FileSystem::Handle h, const char* p, size_t n, uint64_t* written);

class BackgroundWriter {
 public:
  // What the writes of the pieces handed before came to.
  struct Result {
    uint64_t written = 0;  // bytes the system took
    int code = 0;          // the last failure, 0 for none
    std::exception_ptr thrown;
  };

  // Null when no thread can be had: the caller then writes for itself.
  static std::unique_ptr<BackgroundWriter> Start(FileSystem& fs, FileSystem::Handle h,
                                                 size_t unit);
  BackgroundWriter(FileSystem& fs, FileSystem::Handle h, size_t unit);
  // Waits for the piece under way.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits for the piece before, then takes `piece` and leaves in its place
  // the emptied buffer that held the one before. Each `unit` of a piece is
  // written as one write would be (a failure drops the rest of that unit
  // only); once a write has thrown, nothing more is written.
  Result Hand(std::vector<char>& piece);
  // Once nothing is under way: what the pieces came to since the last Hand
  // or Wait.
  Result Wait();

 private:
  void Serve();
  Result TakeResult();

  FileSystem& fs_;
  const FileSystem::Handle handle_;
  const size_t unit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> piece_;  // being written while busy_
  bool busy_ = false;
  bool stop_ = false;
  bool thrown_ = false;  // a write threw: nothing more is written
  Result result_;
  std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace quenlow
