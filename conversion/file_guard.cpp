#include "conversion/file_guard.h"

#include <utility>

#include "conversion/file_path.h"

namespace quenlow {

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
  const std::string head =
      std::string("Quenlow will not write ") + RoleName(r.writer) + " to " + r.path + ": ";
  // Nothing was emptied, removed or written when any of these is said.
  const std::string unchanged = " Nothing was changed.";
  switch (r.why) {
    case Refusal::Why::kProtected: {
      std::string text = head + "that is " + RoleName(r.protected_role);
      if (r.protected_path != r.path) text += ", " + r.protected_path;
      return text + ", which it must leave as it is.";
    }
    case Refusal::Why::kLink:
      return head + "it is a link to another file, and a run writes only files of its own." +
             unchanged;
    case Refusal::Why::kHardLinks:
      return head + "the file has " + std::to_string(r.links) +
             " names (hard links), so writing it would change a file elsewhere too." + unchanged;
    case Refusal::Why::kExists:
      return head + "a file of that name exists already, and Quenlow never replaces one." +
             unchanged;
    case Refusal::Why::kInUse:
      break;
  }
  if (r.writer == FileRole::kCleanedCopy) {
    std::string folder = DirectoryPart(r.path);
    if (folder.empty()) folder = "the current folder";
    return "Another conversion is using the folder " + folder + ": its cleaned copy " + r.path +
           " is held by that run. Try again once it has ended; nothing was posted.";
  }
  return std::string("Another run is using ") + RoleName(r.writer) + " " + r.path +
         ". Try again once it has ended." + unchanged;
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
      hit->why = Refusal::Why::kProtected;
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

}  // namespace quenlow
