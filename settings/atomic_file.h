// Replacing a small file so that a crash at any moment leaves either the old
// or the new file, never a part of one. The settings file and the gateway
// simulator's state file share it, and with it the name of its temporary
// files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tessaloom::settings {

// Writes `bytes` to a new file ".<name>.tmp-<pid>-<n>" beside `target`,
// fsyncs it and renames it over `target`, then fsyncs the directory. A new
// file gets `create_mode` (less the umask); with `like` it takes that file's
// permission bits, and its owner where the process may give files away.
// Returns 0, or the errno of the step that failed: `target` is untouched
// then and the temporary file is gone.
int ReplaceFileAtomically(const std::string& target, std::string_view bytes, mode_t create_mode,
                          const struct stat* like = nullptr);

// Whether `error` from ReplaceFileAtomically means the directory takes no
// new entry or rename (permissions, a read-only mount), as opposed to a
// failing disk or a size limit.
bool DirectoryRefuses(int error);

// Removes the temporary files of `target` that a killed replacement left: a
// regular file of the pattern above, owned by the effective user, with no
// other link, untouched for a minute (a younger one may be a replacement
// still under way in another process). Nothing else is touched.
void RemoveStaleTemporaries(const std::string& target);

}  // namespace tessaloom::settings
