#include "conversion/file_layer.h"

#include <cstring>

namespace quenlow {

namespace {

// Both kinds of file answer the same way: a file that is not open has no
// identity, and a failure to tell is stored like any other.
bool IdentifyOpenFile(FileSystem& fs, FileStatus& status, bool open, FileSystem::Handle handle,
                      FileIdentity* out) {
  if (!open) {
    status.Fail(kStatusNotOpen);
    return false;
  }
  int code = fs.Identify(handle, out);
  if (code != 0) status.Fail(code);
  return code == 0;
}

}  // namespace

InputFile::~InputFile() {
  // Reached while a failure unwinds too; a second one must not end the
  // program, and the first is what gets reported.
  try {
    if (open_) fs_.Close(handle_);
  } catch (...) {
  }
}

bool InputFile::Open(const std::string& path, FileSystem::OpenMode mode) {
  if (open_) Close();
  failed_ = false;
  int code = fs_.Open(path, mode, &handle_);
  if (code != 0) {
    status_.Fail(code);
    return false;
  }
  open_ = true;
  return true;
}

size_t InputFile::ReadSome(char* buf, size_t n) {
  if (!open_) {
    status_.Fail(kStatusNotOpen);
    return 0;
  }
  if (failed_ || n == 0) return 0;
  // A short read is not the end; only a read that yields nothing is.
  size_t done = 0;
  int code = fs_.Read(handle_, buf, n, &done);
  if (code != 0) {
    // A failed read ends the file for the reader; the code waits in the
    // status for the next check.
    status_.Fail(code);
    failed_ = true;
    return 0;
  }
  return done;
}

bool InputFile::Identify(FileIdentity* out) {
  return IdentifyOpenFile(fs_, status_, open_, handle_, out);
}

void InputFile::Close() {
  if (!open_) {
    status_.Fail(kStatusNotOpen);
    return;
  }
  open_ = false;
  int code = fs_.Close(handle_);
  if (code != 0) status_.Fail(code);
}

OutputFile::~OutputFile() {
  // As for InputFile: never a second failure while one unwinds.
  try {
    if (open_) Close();
  } catch (...) {
  }
}

bool OutputFile::Create(const std::string& path) {
  return OpenKeeping(path) && Truncate();
}

bool OutputFile::OpenKeeping(const std::string& path) {
  if (open_) Close();
  int code = fs_.Open(path, FileSystem::OpenMode::kReadWriteKeep, &handle_);
  if (code != 0) {
    status_.Fail(code);
    return false;
  }
  open_ = true;
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  return true;
}

bool OutputFile::Identify(FileIdentity* out) {
  return IdentifyOpenFile(fs_, status_, open_, handle_, out);
}

bool OutputFile::Truncate() {
  if (!open_) {
    status_.Fail(kStatusNotOpen);
    return false;
  }
  buffer_.clear();
  int code = fs_.Truncate(handle_);
  if (code != 0) status_.Fail(code);
  return code == 0;
}

void OutputFile::WriteAll(const char* buf, size_t n) {
  if (!open_) {
    status_.Fail(kStatusNotOpen);
    return;
  }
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

void OutputFile::Flush() {
  WriteThrough(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void OutputFile::WriteThrough(const char* p, size_t left) {
  while (left > 0) {
    size_t done = 0;
    int code = fs_.Write(handle_, p, left, &done);
    if (code != 0) {
      status_.Fail(code);
      return;
    }
    if (done == 0) {
      // Nothing more fits (a full disk reports this way on some systems).
      status_.Fail(kStatusShortWrite);
      return;
    }
    p += done;
    left -= done;
  }
}

void OutputFile::Close() {
  if (!open_) {
    status_.Fail(kStatusNotOpen);
    return;
  }
  Flush();
  open_ = false;
  int code = fs_.Close(handle_);
  if (code != 0) status_.Fail(code);
}

namespace {

bool IsPathDelimiter(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}
bool IsDelimiter(char c, PathStyle style) {
  return IsPathDelimiter(c, style) || (style == PathStyle::kWindows && c == ':');
}

}  // namespace

std::string DirectoryPart(std::string_view path, PathStyle style) {
  size_t i = path.size();
  while (i > 0 && !IsDelimiter(path[i - 1], style)) --i;
  if (i == 0) return {};
  // i counts the delimiter itself. Drop a final separator unless it is the
  // root's: it follows a drive colon, another separator, or nothing.
  if (i > 1 && IsPathDelimiter(path[i - 1], style) && !IsDelimiter(path[i - 2], style)) {
    --i;
  }
  return std::string(path.substr(0, i));
}

std::string CleanedCopyPath(std::string_view export_path, PathStyle style) {
  std::string dir = DirectoryPart(export_path, style);
  if (dir.empty()) return kCleanedCopyName;  // the current folder
  if (!IsDelimiter(dir.back(), style)) dir += style == PathStyle::kWindows ? '\\' : '/';
  return dir + kCleanedCopyName;
}

}  // namespace quenlow
