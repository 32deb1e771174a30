#include "platform/file_status.h"

#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace quenlow {

std::string StatusText(int code) {
  switch (code) {
    case kStatusOk: return "no failure";
    case kStatusShortWrite: return "the disk took no more bytes (it may be full)";
    case kStatusNotOpen: return "the file is not open";
    case kStatusNotAFile: return "it is a folder, a pipe or a device, not a file";
    case kStatusProtected: return "it is a file Quenlow must leave as it is";
    case kStatusExists: return "the file exists already";
    case kStatusInUse: return "another program is writing it";
    case kStatusLink: return "it is a link to another file";
  }
#ifdef _WIN32
  const std::string text = sys::ErrorText(static_cast<uint32_t>(code));
#else
  const std::string text = std::strerror(code);  // the file layer's codes are errno here
#endif
  return text.empty() ? "system error " + std::to_string(code) : text;
}

bool IsMissing(int code) {
#ifdef _WIN32
  return code == 2 || code == 3;  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
#else
  return code == ENOENT;
#endif
}

}  // namespace quenlow
