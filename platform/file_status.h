// How a file operation ended: the system's own error numbers, the codes
// beside them, and the status a file keeps until its failure is read.
// Operations never throw; a failure is stored and stays until it is read
// (reading resets it), so a failure in the middle of a pass is reported by
// the next check.
#pragma once

#include <string>

namespace quenlow {

// Codes beside the system's own error numbers.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusShortWrite = 101;
inline constexpr int kStatusNotOpen = 103;
// A folder, a pipe or a device where a file was expected: Quenlow reads and
// writes only ordinary files, so a pipe can neither hang a run nor pass for
// an empty export.
inline constexpr int kStatusNotAFile = 104;
// The file a writer asked for is one it must never touch.
inline constexpr int kStatusProtected = 105;
// A file asked to be made new exists already.
inline constexpr int kStatusExists = 106;
// Another handle, of this process or another, holds the file for writing.
inline constexpr int kStatusInUse = 107;
// A writer's name is a symbolic link, junction or other reparse point.
inline constexpr int kStatusLink = 108;

// The words for a status code: the system's own for its codes. UTF-8.
std::string StatusText(int code);
// Whether a code from opening a file says there is nothing by that name.
bool IsMissing(int code);

class FileStatus {
 public:
  void Fail(int code) { code_ = code; }
  // Returns the stored code and resets it to success.
  int Take() {
    int code = code_;
    code_ = kStatusOk;
    return code;
  }
  int Peek() const { return code_; }

 private:
  int code_ = kStatusOk;
};

}  // namespace quenlow
