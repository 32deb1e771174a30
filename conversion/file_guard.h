// What a run keeps its writers from: each file it touches has a role, and
// a writer of one role is turned away from the files of every other.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quenlow {

// What each file Quenlow touches is to the run, for the guard and for the
// messages that name it.
enum class FileRole { kExport, kCleanedCopy, kReport, kStore };

// A writer that was turned away: the file it asked for, why, and for a
// protected file what that file is to the run.
struct WriteRefusal {
  enum class Why {
    kProtected,  // a file of another role (below)
    kLink,       // a symbolic link, junction or other reparse point
    kHardLinks,  // a file with more than one name (`links`)
    kInUse,      // held by another run, or another writer of this one
    kExists,     // a file that must be new is there already
  };
  std::string path;
  FileRole writer = FileRole::kCleanedCopy;
  Why why = Why::kProtected;
  std::string protected_path;
  FileRole protected_role = FileRole::kExport;
  uint64_t links = 0;
};

// The files a writer must never touch, compared by identity (device and
// inode, volume serial and file index), so that another spelling of a
// path, a link, a short name or a "..": all reach the same file and are
// all caught. A writer is never kept from files of its own role: the pass
// writes the cleaned copy, which every other writer must leave alone.
class WriteGuard {
 public:
  explicit WriteGuard(FileSystem& fs) : fs_(fs) {}

  // A file known by its open handle's identity.
  void Protect(FileRole role, const FileIdentity& id, std::string path);
  // A file known by its path, looked up at every check: one that does not
  // exist yet (the cleaned copy before the pass) is caught once it does.
  void ProtectPath(FileRole role, std::string path);
  // Drops every file of a role, for a new run of the same front-end.
  void Forget(FileRole role);

  // The protected file `id` is, as seen by a writer of `writer`'s role, or
  // false. Files that cannot be looked up do not exist for this purpose.
  bool Find(const FileIdentity& id, FileRole writer, WriteRefusal* hit) const;
  // The same for a path that may not exist yet; false when it does not.
  bool FindPath(const std::string& path, FileRole writer, WriteRefusal* hit) const;
  // The identity of the file at `path`, without changing it; false when
  // there is none (or it is no ordinary file).
  bool IdentifyPath(const std::string& path, FileIdentity* out) const;

 private:
  struct Entry {
    FileRole role;
    bool by_identity;
    FileIdentity id;
    std::string path;
  };
  FileSystem& fs_;
  std::vector<Entry> entries_;
};

}  // namespace quenlow
