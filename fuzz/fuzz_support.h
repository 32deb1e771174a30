// Pieces the fuzz targets share: reference versions of the line-break
// pass, the line reader and the column split, kept deliberately simple (one
// byte at a time, no buffers), to check the real ones against; and a file
// system in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/file.h"
#include "platform/file_system.h"

namespace quenlow::fuzz {

inline std::string ReferencePass(const std::string& in) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') {
      quoted = !quoted;
      out += c;
    } else if (quoted && c == '\r') {
      out += ' ';
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (quoted && c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Every column of a line, quoted or not, by the rules GetFields follows.
inline std::vector<std::string> ReferenceColumns(const std::string& line) {
  std::vector<std::string> columns;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    std::string value;
    if (i < n && line[i] == '"') {
      ++i;
      while (i < n) {
        char c = line[i++];
        if (c != '"') {
          value += c;
        } else if (i == n || line[i] == ',') {
          break;  // the closing quote
        } else {
          value += '"';  // a doubled quote, or a stray one kept
          if (line[i] == '"') ++i;
        }
      }
    } else {
      while (i < n && line[i] != ',') value += line[i++];
    }
    columns.push_back(value);
    if (i >= n) return columns;
    ++i;  // the comma
  }
}

inline std::vector<std::string> ReferenceLines(const std::string& in) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i++];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i < in.size() && in[i] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Reads hand out chunk sizes drawn from a fixed script, so the fuzzer
// decides where every buffer edge falls.
class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(const std::string& data, std::vector<uint8_t> chunks)
      : data_(data), chunks_(std::move(chunks)) {}
  size_t ReadSome(char* buf, size_t n) override {
    size_t want = chunks_.empty() ? n : chunks_[next_++ % chunks_.size()] % 17 + 1;
    size_t take = std::min({n, want, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  const std::string& data_;
  std::vector<uint8_t> chunks_;
  size_t next_ = 0;
  size_t pos_ = 0;
};

class StringSink : public ByteSink {
 public:
  void WriteAll(const char* buf, size_t n) override { data.append(buf, n); }
  std::string data;
};

// Files live in a map; handles index open files. A file written from a
// thread of its own is written while the export is read, so every call
// holds the one lock.
class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;

  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    std::lock_guard lock(mutex_);
    if (mode == OpenMode::kCreateNew) {
      if (files.count(path)) return 106;  // kStatusExists
      files[path];
    } else if (mode == OpenMode::kReadWriteKeep) {
      files[path];
    } else if (mode == OpenMode::kAppendExisting) {
      return 95;  // EOPNOTSUPP: nothing here appends
    } else if (!files.count(path)) {
      return 2;  // ENOENT
    }
    open_.push_back({path, 0});
    *out = static_cast<Handle>(open_.size() - 1);
    return 0;
  }
  int Read(Handle h, char* buf, size_t n, size_t* done) override {
    std::lock_guard lock(mutex_);
    auto& f = open_.at(static_cast<size_t>(h));
    const std::string& data = files[f.path];
    *done = std::min(n, data.size() - f.pos);
    std::memcpy(buf, data.data() + f.pos, *done);
    f.pos += *done;
    return 0;
  }
  int Write(Handle h, const char* buf, size_t n, size_t* done) override {
    std::lock_guard lock(mutex_);
    files[open_.at(static_cast<size_t>(h)).path].append(buf, n);
    *done = n;
    return 0;
  }
  int Close(Handle) override { return 0; }
  int Identify(Handle h, FileIdentity* out) override {
    std::lock_guard lock(mutex_);
    // One map entry is one file: its place in the map names it.
    auto it = files.find(open_.at(static_cast<size_t>(h)).path);
    out->volume = 1;
    out->file = static_cast<uint64_t>(std::distance(files.begin(), it));
    return 0;
  }
  int Truncate(Handle h) override {
    std::lock_guard lock(mutex_);
    auto& f = open_.at(static_cast<size_t>(h));
    files[f.path].clear();
    f.pos = 0;
    return 0;
  }
  int Inspect(Handle h, FileFacts* out) override {
    std::lock_guard lock(mutex_);
    out->links = 1;
    out->size = files[open_.at(static_cast<size_t>(h)).path].size();
    return 0;
  }
  int Rewind(Handle h) override {
    std::lock_guard lock(mutex_);
    open_.at(static_cast<size_t>(h)).pos = 0;
    return 0;
  }
  int Sync(Handle) override { return 0; }  // memory has no disk to reach
  int Remove(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return files.erase(path) ? 0 : 2;
  }
  // Nothing here shares a file between writers or lays out room: EOPNOTSUPP.
  int ReadAt(Handle, uint64_t, char*, size_t, size_t*) override { return 95; }
  int Cut(Handle, uint64_t) override { return 95; }
  int Reserve(Handle, uint64_t) override { return 95; }
  int Lock(Handle, uint64_t, LockKind, bool) override { return 95; }
  int MakeFolders(const std::string&) override { return 95; }

 private:
  struct OpenFile {
    std::string path;
    size_t pos;
  };
  std::vector<OpenFile> open_;
  std::mutex mutex_;
};

}  // namespace quenlow::fuzz
