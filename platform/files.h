// files - the few file operations the host needs beyond reading with
// standard C streams. Every path is a Linux path (see dos_path).
//
//   replace_file     - write the bytes to a temporary file in the same
//                      directory, flush it to disk and rename it over the
//                      path: readers see the old file or the new one whole.
//                      The temporary (path + ".tmpXXXXXX") is held under an
//                      exclusive flock while it is written
//   remove_abandoned_temporaries
//                    - remove the temporaries replace_file left for a name
//                      in a directory (name matched ignoring case) when no
//                      live writer holds them; the names removed
//   create_exclusive - create a file only if it does not exist, empty or
//                      with the given bytes; Created, Exists or Failed (a
//                      file created whose bytes could not all be written
//                      is still Created, the reason in `error`)
//   remove_file      - delete; false when it could not
//   is_regular_file  - exists and is a regular file (not a directory)
//   file_size        - size in bytes, -1 when it cannot be examined
//   file_mtime       - last change, seconds since 1970; -1 when it cannot
//                      be examined
//   create_private   - create a new file readable and writable by the
//                      owner only and write the bytes; never follows a
//                      symbolic link and never opens a file that is
//                      already there. A file it could not finish is removed
//   clear_name       - remove every regular file in a directory whose name
//                      equals `name` ignoring case; a symbolic link, a
//                      directory or a file that cannot be removed stays and
//                      is named in `error`. True when none of that name is
//                      left
//   list_directory   - the names in a directory (no "." and ".."); false
//                      when it cannot be read
//   directory_of     - the directory part of a path ("." when it has none)
//   base_name_of     - the last part of a path
//   append_private   - append the bytes to a file, made readable and
//                      writable by the owner only when new
//
// Failures carry the reason (strerror) in `error` when given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

bool replace_file(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
enum class CreateResult { Created, Exists, Failed };
CreateResult create_exclusive(const std::string& path, std::string* error = nullptr,
                              const std::string& bytes = std::string());
bool remove_file(const std::string& path, std::string* error = nullptr);
bool is_regular_file(const std::string& path);
int64_t file_size(const std::string& path);
int64_t file_mtime(const std::string& path);
bool create_private(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
bool clear_name(const std::string& dir, const std::string& name, std::string* error = nullptr);
bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string* error = nullptr);
std::string directory_of(const std::string& path);
std::string base_name_of(const std::string& path);
bool append_private(const std::string& path, const std::string& bytes, std::string* error = nullptr);
std::vector<std::string> remove_abandoned_temporaries(const std::string& dir, const std::string& name);

}  // namespace platform
