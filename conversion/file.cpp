#include "conversion/file.h"

namespace quenlow {

OpenedFile::~OpenedFile() {
  // Reached while a failure unwinds too; a second one must not end the
  // program, and the first is what gets reported.
  try {
    if (open_) fs_.Close(handle_);
  } catch (...) {
  }
}

int OpenedFile::OpenHandle(const std::string& path, FileSystem::OpenMode mode, bool quiet) {
  const int code = fs_.Open(path, mode, &handle_);
  if (code == 0) {
    open_ = true;
  } else if (!quiet) {
    Fail(code);
  }
  return code;
}

bool OpenedFile::CheckOpen() {
  if (!open_) Fail(kStatusNotOpen);
  return open_;
}

void OpenedFile::CloseHandle() {
  if (!CheckOpen()) return;
  open_ = false;
  const int code = fs_.Close(handle_);
  if (code != 0) Fail(code);
}

void OpenedFile::DropHandle() {
  if (!open_) return;
  open_ = false;
  fs_.Close(handle_);
}

bool OpenedFile::Identify(FileIdentity* out) {
  if (!CheckOpen()) return false;
  const int code = fs_.Identify(handle_, out);
  if (code != 0) Fail(code);
  return code == 0;
}

bool InputFile::Open(const std::string& path, FileSystem::OpenMode mode) {
  if (is_open()) Close();
  failed_ = false;
  return OpenHandle(path, mode) == 0;
}

size_t InputFile::ReadSome(char* buf, size_t n) {
  if (!CheckOpen()) return 0;
  if (failed_ || n == 0) return 0;
  // A short read is not the end; only a read that yields nothing is.
  size_t done = 0;
  int code = fs_.Read(handle_, buf, n, &done);
  if (code != 0) {
    // A failed read ends the file for the reader; the code waits in the
    // status for the next check.
    Fail(code);
    failed_ = true;
    return 0;
  }
  return done;
}

void InputFile::Close() { CloseHandle(); }

OutputFile::~OutputFile() {
  // What is buffered still goes out; never a second failure while one
  // unwinds.
  try {
    if (is_open()) Close();
  } catch (...) {
  }
}

bool OutputFile::Create(const std::string& path, const WriteGuard& guard, FileRole role,
                        Refusal* refusal, Start start) {
  if (is_open()) Close();
  Refusal hit;
  auto refuse = [&] {
    hit.path = path;
    hit.writer = role;
    if (refusal) *refusal = hit;
    Fail(kStatusProtected);
    return false;
  };
  // Before anything is created or emptied: a file that is there already.
  FileIdentity before;
  if (guard.IdentifyPath(path, &before) && guard.Find(before, role, &hit)) return refuse();

  // Made new where there is none, so that a file made only to be refused
  // can be taken away again, and nothing else ever is. A file appended to
  // is never made: what is appended belongs after what is there.
  const bool append = start == Start::kAppend;
  int code = OpenHandle(path, append ? FileSystem::OpenMode::kAppendExisting
                                     : FileSystem::OpenMode::kCreateNew,
                        /*quiet=*/true);
  const bool created = !append && code == 0;
  if (!append && code == kStatusExists) {
    code = OpenHandle(path, FileSystem::OpenMode::kReadWriteKeep);
  } else if (code != 0) {
    Fail(code);
  }
  if (code != 0) return false;
  write_failed_ = false;
  buffer_.clear();
  // Again through the handle that will write: the file may have been
  // swapped since, or have come into being only now under a protected name
  // (a report given the cleaned copy's path).
  FileIdentity now;
  if (!Identify(&now) || guard.Find(now, role, &hit)) {
    const bool refused = hit.protected_path.size() > 0;
    DropHandle();
    if (created) fs_.Remove(path);
    return refused ? refuse() : false;
  }
  buffer_.reserve(kBufferSize);
  return append || Truncate();
}

bool OutputFile::Truncate() {
  int code = fs_.Truncate(handle_);
  if (code == 0) return true;
  Fail(code);
  DropHandle();
  return false;
}

void OutputFile::WriteAll(const char* buf, size_t n) {
  if (!CheckOpen()) return;
  // Big blocks go straight through; small pieces gather in the buffer.
  if (buffer_.empty() && n >= kBufferSize) {
    WriteThrough(buf, n);
    return;
  }
  while (n > 0) {
    size_t room = kBufferSize - buffer_.size();
    size_t take = n < room ? n : room;
    buffer_.insert(buffer_.end(), buf, buf + take);
    buf += take;
    n -= take;
    if (buffer_.size() == kBufferSize) Flush();
  }
}

bool OutputFile::Flush() {
  if (!CheckOpen()) return false;
  WriteThrough(buffer_.data(), buffer_.size());
  buffer_.clear();
  const bool ok = !write_failed_;
  write_failed_ = false;
  return ok;
}

void OutputFile::WriteThrough(const char* p, size_t left) {
  while (left > 0) {
    size_t done = 0;
    int code = fs_.Write(handle_, p, left, &done);
    if (code != 0) {
      Fail(code);
      write_failed_ = true;
      return;
    }
    if (done == 0) {
      // Nothing more fits (a full disk reports this way on some systems).
      Fail(kStatusShortWrite);
      write_failed_ = true;
      return;
    }
    p += done;
    left -= done;
  }
}

void OutputFile::Close() {
  if (!CheckOpen()) return;
  WriteThrough(buffer_.data(), buffer_.size());
  buffer_.clear();
  CloseHandle();
}

}  // namespace quenlow
