// files - the few file operations the host needs beyond reading with
// standard C streams. Every path is a Linux path (see dos_path).
//
//   replace_file     - write the bytes to a temporary file in the same
//                      directory, flush it to disk and rename it over the
//                      path: readers see the old file or the new one whole
//   create_exclusive - create an empty file only if it does not exist;
//                      Created, Exists or Failed
//   remove_file      - delete; false when it could not
//   is_regular_file  - exists and is a regular file (not a directory)
//   file_size        - size in bytes, -1 when it cannot be examined
//   write_private    - create/truncate a file readable and writable by the
//                      owner only and write the bytes (drop files)
//
// Failures carry the reason (strerror) in `error` when given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

bool replace_file(const std::string& path, const void* data, size_t size,
                  std::string* error = nullptr);
enum class CreateResult { Created, Exists, Failed };
CreateResult create_exclusive(const std::string& path, std::string* error = nullptr);
bool remove_file(const std::string& path, std::string* error = nullptr);
bool is_regular_file(const std::string& path);
int64_t file_size(const std::string& path);
bool write_private(const std::string& path, const void* data, size_t size,
                   std::string* error = nullptr);

}  // namespace platform
