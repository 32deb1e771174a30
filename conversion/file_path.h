// Path algebra: where the cleaned copy goes, worked out from the export's
// path as text, for either kind of path.
#pragma once

#include <string>
#include <string_view>

namespace quenlow {

// Windows paths know backslashes and drive colons beside the slash.
enum class PathStyle { kWindows, kPosix };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// The directory part of a path: everything before the last separator or
// drive colon, keeping a final separator only where it is a root's (after a
// drive colon, another separator, or at the very start).
std::string DirectoryPart(std::string_view path, PathStyle style = kNativePathStyle);

// Where the cleaned copy goes: beside the export, or in the current folder
// when the path has no folder part.
std::string CleanedCopyPath(std::string_view export_path,
                            PathStyle style = kNativePathStyle);

inline constexpr char kCleanedCopyName[] = "zmcnvt.cvt";

}  // namespace quenlow
