/*
 * Matches a file about to be written against a list of entries, each holding a fixed identity or a
 * path resolved through the file system during the search; the first match from another role, in
 * insertion order, fills the refusal.
 */
#include "conversion/file_guard.h"

#include <utility>

namespace quenlow {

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
  // Closed even when Identify fails, so that no lookup leaves a handle open.
  fs_.Close(h);
  return known;
}

// On false, hit is left as the caller passed it.
bool WriteGuard::Find(const FileIdentity& id, FileRole writer, WriteRefusal* hit) const {
  for (const Entry& e : entries_) {
    if (e.role == writer) continue;
    FileIdentity other;
    if (e.by_identity) {
      other = e.id;
    } else if (!IdentifyPath(e.path, &other)) {
      continue;
    }
    if (other == id) {
      hit->why = WriteRefusal::Why::kProtected;
      hit->protected_path = e.path;
      hit->protected_role = e.role;
      return true;
    }
  }
  return false;
}

bool WriteGuard::FindPath(const std::string& path, FileRole writer, WriteRefusal* hit) const {
  FileIdentity id;
  if (!IdentifyPath(path, &id) || !Find(id, writer, hit)) return false;
  // Find sets only the reason and the protected file, so the requested path and its writer are
  // added here.
  hit->path = path;
  hit->writer = writer;
  return true;
}

}  // namespace quenlow
