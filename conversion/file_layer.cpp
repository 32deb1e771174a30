#include "conversion/file_layer.h"

#include <cstring>
#include <vector>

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

const char* RoleName(FileRole role) {
  switch (role) {
    case FileRole::kExport: return "the export";
    case FileRole::kCleanedCopy: return "the cleaned copy";
    case FileRole::kReport: return "the report";
    case FileRole::kStore: return "the Zenmoor stand-in's store";
  }
  return "a file";
}

std::string RefusalText(const Refusal& r) {
  std::string text = "Quenlow will not write ";
  text += RoleName(r.writer);
  text += " to " + r.path + ": that is ";
  text += RoleName(r.protected_role);
  if (r.protected_path != r.path) text += ", " + r.protected_path;
  text += ", which it must leave as it is.";
  return text;
}

std::string StatusText(int code) {
  switch (code) {
    case kStatusOk: return "no failure";
    case kStatusShortWrite: return "the disk took no more bytes (it may be full)";
    case kStatusNotOpen: return "the file is not open";
    case kStatusNotAFile: return "it is a folder, a pipe or a device, not a file";
    case kStatusProtected: return "it is a file Quenlow must leave as it is";
    case kStatusExists: return "the file exists already";
  }
  return SystemStatusText(code);
}

void WriteGuard::Protect(FileRole role, const FileIdentity& id, std::string path) {
  entries_.push_back({role, true, id, std::move(path)});
}

void WriteGuard::ProtectPath(FileRole role, std::string path) {
  entries_.push_back({role, false, {}, std::move(path)});
}

void WriteGuard::Forget(FileRole role) {
  std::erase_if(entries_, [role](const Entry& e) { return e.role == role; });
}

bool WriteGuard::IdentifyPath(const std::string& path, FileIdentity* out) const {
  FileSystem::Handle h = 0;
  if (path.empty() || fs_.Open(path, FileSystem::OpenMode::kReadShared, &h) != 0) return false;
  const bool known = fs_.Identify(h, out) == 0;
  fs_.Close(h);
  return known;
}

bool WriteGuard::Find(const FileIdentity& id, FileRole writer, Refusal* hit) const {
  for (const Entry& e : entries_) {
    if (e.role == writer) continue;
    FileIdentity other;
    if (e.by_identity) {
      other = e.id;
    } else if (!IdentifyPath(e.path, &other)) {
      continue;
    }
    if (other == id) {
      hit->protected_path = e.path;
      hit->protected_role = e.role;
      return true;
    }
  }
  return false;
}

bool WriteGuard::FindPath(const std::string& path, FileRole writer, Refusal* hit) const {
  FileIdentity id;
  if (!IdentifyPath(path, &id) || !Find(id, writer, hit)) return false;
  hit->path = path;
  hit->writer = writer;
  return true;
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
