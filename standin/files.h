// The few file operations the store needs, over the C runtime's descriptor
// calls so that one append is one write(2) and the same code builds with
// the Windows C runtime. Paths are UTF-8 throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenlow::standin::files {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// An environment variable as UTF-8; empty when unset.
std::string GetEnv(const char* name);

bool MakeFolders(const std::string& folder, std::string* error);
// Opens for appending, creating the file; -1 on failure.
int OpenAppend(const std::string& path, std::string* error);
// One write call in the normal case; loops only if the system accepted a
// part, so a failure can leave a torn record behind, which loading skips.
bool WriteAll(int fd, std::string_view bytes, std::string* error);
// Waits until what was written through `fd` is on the disk itself
// (fsync; FlushFileBuffers on Windows).
bool Sync(int fd, std::string* error);
// How many Syncs have succeeded in this process, so that tests can see
// that the setting asking for them is honoured without timing the disk.
uint64_t SyncCount();
// The descriptor's offset, which after an append is the end of what it wrote.
int64_t Offset(int fd);
void Close(int fd);
// Reads from `offset` to the end. A file that does not exist reads as empty.
bool ReadFrom(const std::string& path, uint64_t offset, std::string* out,
              std::string* error);
bool Truncate(const std::string& path, std::string* error);
int64_t Size(const std::string& path);  // -1 when absent

}  // namespace quenlow::standin::files
