// Host files the program looks at outside any machine: whether a program
// beside it can be started, and removing a file it wrote itself.
#pragma once

#include <filesystem>

namespace zarnix::platform::host {

// A regular file (links followed) this process may execute.
bool IsExecutableFile(const std::filesystem::path& path);
// true when the file was there and is gone.
bool RemoveFile(const std::filesystem::path& path);

}  // namespace zarnix::platform::host
