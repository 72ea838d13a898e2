// The small file routines programs use, over a drive's file service:
// finding files by a Windows wildcard pattern, deleting a file whatever its
// attributes, and creating or emptying a file.
#pragma once

#include <string_view>
#include <vector>

#include "platform/files/DriveFiles.h"

namespace zarnix::platform::files {

// Windows wildcard matching without regard to case: "*" any run of
// characters, "?" one character; "*.*" matches every name, also one without
// a dot.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// The entries of the folder named by pattern's leading components whose long
// or short name matches its last component ("\Temp\*.tmp"). A pattern
// without wildcards finds at most the one entry.
FileStatus FindMatching(DriveFiles& drive, std::string_view pattern, std::vector<FileInfo>& out);
bool AnyMatching(DriveFiles& drive, std::string_view pattern);

// Clears the file's attributes, then deletes it; folders are refused.
FileStatus ForceDeleteFile(DriveFiles& drive, std::string_view path);

// Clears an existing file's attributes and empties it, or creates it.
FileStatus CreateOrEmptyFile(DriveFiles& drive, std::string_view path);

}  // namespace zarnix::platform::files
