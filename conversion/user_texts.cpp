#include "conversion/user_texts.h"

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

std::string RefusalText(const WriteRefusal& r) {
  const std::string head =
      std::string("Quenlow will not write ") + RoleName(r.writer) + " to " + r.path + ": ";
  // Nothing was emptied, removed or written when any of these is said.
  const std::string unchanged = " Nothing was changed.";
  switch (r.why) {
    case WriteRefusal::Why::kProtected: {
      std::string text = head + "that is " + RoleName(r.protected_role);
      if (r.protected_path != r.path) text += ", " + r.protected_path;
      return text + ", which it must leave as it is.";
    }
    case WriteRefusal::Why::kLink:
      return head + "it is a link to another file, and a run writes only files of its own." +
             unchanged;
    case WriteRefusal::Why::kHardLinks:
      return head + "the file has " + std::to_string(r.links) +
             " names (hard links), so writing it would change a file elsewhere too." + unchanged;
    case WriteRefusal::Why::kExists:
      return head + "a file of that name exists already, and Quenlow never replaces one." +
             unchanged;
    case WriteRefusal::Why::kInUse:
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

}  // namespace quenlow
