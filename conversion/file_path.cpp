#include "conversion/file_path.h"

namespace quenlow {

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
