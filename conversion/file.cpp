#include "conversion/file.h"

#include <algorithm>
#include <optional>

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

uint64_t OpenedFile::SizeHint() {
  FileFacts facts;
  return open_ && fs_.Inspect(handle_, &facts) == 0 ? facts.size : 0;
}

size_t OpenedFile::ReadHandle(char* buf, size_t n) {
  if (!CheckOpen()) return 0;
  if (read_failed_ || n == 0) return 0;
  // A short read is not the end; only a read that yields nothing is.
  size_t done = 0;
  int code = fs_.Read(handle_, buf, n, &done);
  if (code != 0) {
    // A failed read ends the file for the reader; the code waits in the
    // status for the next check.
    Fail(code);
    read_failed_ = true;
    return 0;
  }
  return done;
}

bool InputFile::Open(const std::string& path, FileSystem::OpenMode mode) {
  if (is_open()) Close();
  read_failed_ = false;
  return OpenHandle(path, mode) == 0;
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
                        WriteRefusal* refusal, Start start) {
  if (is_open()) Close();
  WriteRefusal hit;
  auto refuse = [&](WriteRefusal::Why why) {
    hit.path = path;
    hit.writer = role;
    hit.why = why;
    if (refusal) *refusal = hit;
    Fail(kStatusProtected);
    return false;
  };
  // Before anything is created or emptied: a file that is there already.
  FileIdentity before;
  if (guard.IdentifyPath(path, &before) && guard.Find(before, role, &hit)) {
    return refuse(WriteRefusal::Why::kProtected);
  }

  // Made new where there is none, so that a file made only to be refused
  // can be taken away again, and nothing else ever is. A file appended to
  // is never made: what is appended belongs after what is there.
  const bool append = start == Start::kAppend;
  int code = OpenHandle(path, append ? FileSystem::OpenMode::kAppendExisting
                                     : FileSystem::OpenMode::kCreateNew,
                        /*quiet=*/true);
  const bool created = !append && code == 0;
  if (code == kStatusExists && start == Start::kEmpty) {
    code = OpenHandle(path, FileSystem::OpenMode::kReadWriteKeep, /*quiet=*/true);
  } else if (code == kStatusExists) {
    // What is there may be no file at all (a folder, a pipe, a device):
    // say that rather than that a file of the name exists. Only looked at,
    // never opened to write.
    FileSystem::Handle look = 0;
    const int what = fs_.Open(path, FileSystem::OpenMode::kReadShared, &look);
    if (what == 0) fs_.Close(look);
    if (what == kStatusNotAFile) code = what;
  }
  switch (code) {
    case 0: break;
    case kStatusExists: return refuse(WriteRefusal::Why::kExists);
    case kStatusLink: return refuse(WriteRefusal::Why::kLink);
    case kStatusInUse: return refuse(WriteRefusal::Why::kInUse);
    default: Fail(code); return false;
  }
  write_failed_ = false;
  read_failed_ = false;
  reserved_ = false;
  buffer_.clear();
  auto give_up = [&](std::optional<WriteRefusal::Why> why) {
    DropHandle();
    if (created) fs_.Remove(path);
    return why ? refuse(*why) : false;
  };
  // Again through the handle that will write: the file may have been
  // swapped since, or have come into being only now under a protected name
  // (a report given the cleaned copy's path).
  FileIdentity now;
  if (!Identify(&now)) return give_up(std::nullopt);
  if (guard.Find(now, role, &hit)) return give_up(WriteRefusal::Why::kProtected);
  // A second name is a file elsewhere too, the user's: writing it would
  // change that file as well.
  FileFacts facts;
  if (const int inspect = fs_.Inspect(handle_, &facts); inspect != 0) {
    Fail(inspect);
    return give_up(std::nullopt);
  }
  if (facts.links > 1) {
    hit.links = facts.links;
    return give_up(WriteRefusal::Why::kHardLinks);
  }
  buffer_.reserve(kBufferSize);
  written_ = append ? facts.size : 0;
  // Emptying a file that has nothing in it is not free: on ext4 a file
  // truncated to nothing is flushed whole when it is closed.
  if (append || created || facts.size == 0) return true;
  return Truncate();
}

bool OutputFile::WouldRefuse(FileSystem& fs, const std::string& path, const WriteGuard& guard,
                             FileRole role, WriteRefusal* refusal) {
  WriteRefusal hit;
  hit.path = path;
  hit.writer = role;
  auto refuse = [&](WriteRefusal::Why why) {
    hit.why = why;
    *refusal = hit;
    return true;
  };
  if (guard.FindPath(path, role, &hit)) return refuse(WriteRefusal::Why::kProtected);
  // A writing open that creates nothing and writes nothing: it alone tells
  // a link or a held file the way Create will meet it.
  FileSystem::Handle h = 0;
  const int code = fs.Open(path, FileSystem::OpenMode::kAppendExisting, &h);
  if (code == kStatusLink) return refuse(WriteRefusal::Why::kLink);
  if (code == kStatusInUse) return refuse(WriteRefusal::Why::kInUse);
  if (code != 0) return false;  // none there, or one Create will fail on and say why
  FileFacts facts;
  const bool known = fs.Inspect(h, &facts) == 0;
  fs.Close(h);
  if (known && facts.links > 1) {
    hit.links = facts.links;
    return refuse(WriteRefusal::Why::kHardLinks);
  }
  return false;
}

bool OutputFile::Truncate() {
  int code = fs_.Truncate(handle_);
  if (code == 0) return true;
  Fail(code);
  DropHandle();
  return false;
}

void OutputFile::Reserve(uint64_t size) {
  if (!is_open() || size <= written_ + buffer_.size()) return;
  reserved_ = fs_.Reserve(handle_, size) == 0;
}

void OutputFile::GiveBackRoom() {
  if (!reserved_) return;
  reserved_ = false;
  // The file holds all it should either way; a failure here costs only
  // disk space until the file is emptied or removed, so it is no failure of
  // the write.
  fs_.Cut(handle_, written_);
}

void OutputFile::WriteBehind() {
  if (!is_open() || behind_) return;
  behind_ = BackgroundWriter::Start(fs_, handle_, kBufferSize);
  if (behind_) buffer_.reserve(kBehindSize);
}

void OutputFile::HandBehind() { Collect(behind_->Hand(buffer_)); }

void OutputFile::WaitBehind() {
  if (!behind_) return;
  if (!buffer_.empty()) HandBehind();
  Collect(behind_->Wait());
}

void OutputFile::Collect(const BackgroundWriter::Result& result) {
  written_ += result.written;
  if (result.code != 0) WriteFailed(result.code);
  if (result.thrown) std::rethrow_exception(result.thrown);
}

void OutputFile::WriteFailed(int code) {
  Fail(code);
  write_failed_ = true;
}

void OutputFile::WriteAll(const char* buf, size_t n) {
  if (!CheckOpen()) return;
  if (behind_) {
    // The caller's bytes are copied whatever their length: they are
    // written after this returns. The pieces stay whole multiples of the
    // buffer's size, so every write starts on such a boundary as below.
    while (n > 0) {
      const size_t take = std::min(n, kBehindSize - buffer_.size());
      buffer_.insert(buffer_.end(), buf, buf + take);
      buf += take;
      n -= take;
      if (buffer_.size() == kBehindSize) HandBehind();
    }
    return;
  }
  // Every write the system gets starts on a multiple of the buffer's size
  // in the file and is a multiple of it long, but the last: ext4 (with its
  // large folios) takes such writes markedly faster than the same bytes cut
  // anywhere, more than copying them costs here (a 256 MiB pass: 0.13 s
  // against 0.11 s). So a big block tops up what is buffered to the next
  // such boundary, goes to the system in whole buffer lengths from where
  // the caller holds it, and leaves its tail in the buffer.
  if (n >= kBufferSize) {
    const uint64_t next = written_ + buffer_.size();
    const size_t fill =
        std::min<size_t>(n, static_cast<size_t>((kBufferSize - next % kBufferSize) % kBufferSize));
    buffer_.insert(buffer_.end(), buf, buf + fill);
    buf += fill;
    n -= fill;
    if (!buffer_.empty()) {
      WriteThrough(buffer_.data(), buffer_.size());
      buffer_.clear();
    }
    const size_t whole = n / kBufferSize * kBufferSize;
    WriteThrough(buf, whole);
    buffer_.insert(buffer_.end(), buf + whole, buf + n);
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
  WaitBehind();
  WriteThrough(buffer_.data(), buffer_.size());
  buffer_.clear();
  const bool ok = !write_failed_;
  write_failed_ = false;
  return ok;
}

bool OutputFile::Sync() {
  if (!Flush()) return false;
  const int code = fs_.Sync(handle_);
  if (code == 0) return true;
  Fail(code);
  return false;
}

void OutputFile::WriteThrough(const char* p, size_t left) {
  if (const int code = WriteOut(fs_, handle_, p, left, &written_); code != 0) WriteFailed(code);
}

void OutputFile::Close() {
  if (!CheckOpen()) return;
  // The thread goes before the handle it writes with, and the room not
  // used is given back, even when its last write threw.
  try {
    WaitBehind();
  } catch (...) {
    behind_.reset();
    GiveBackRoom();
    DropHandle();
    throw;
  }
  behind_.reset();
  WriteThrough(buffer_.data(), buffer_.size());
  buffer_.clear();
  GiveBackRoom();
  CloseHandle();
}

bool OwnedCopy::ReadBack() {
  if (!Flush()) return false;
  GiveBackRoom();
  const int code = fs_.Rewind(handle_);
  if (code != 0) {
    Fail(code);
    return false;
  }
  reading_ = true;
  return true;
}

size_t OwnedCopy::ReadSome(char* buf, size_t n) {
  if (!reading_) {
    // Reading before ReadBack would start wherever the writes ended.
    Fail(kStatusNotOpen);
    return 0;
  }
  return ReadHandle(buf, n);
}

}  // namespace quenlow
