// Text that may be long. A value of the export can be as long as its line,
// tens of megabytes: such a text is handed from the record to the client and
// the writers as the pieces it is made of, with their encoding, and is
// converted a piece at a time on its way out, so that it never stands whole
// once more beside the line it came from.
#pragma once

#include <cstddef>

namespace quenlow {

// Past this many bytes a text is long: it goes out a piece at a time, and
// what it made large is not kept for the next contact. Below it, whole
// copies cost less than the pieces' bookkeeping, and the storage the usual
// contacts need serves contact after contact.
inline constexpr size_t kLongText = size_t{1} << 16;

// The one rule for storage a long text made large: it is given back, so
// one long line does not keep its memory for the rest of the run.
template <class String>
void GiveBackIfLong(String& s) {
  if (s.capacity() > kLongText) String().swap(s);
}

}  // namespace quenlow
