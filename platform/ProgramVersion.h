// The project version the build was made from ("7.22"), for --version.
#pragma once

namespace zarnix::platform {

const char* ProgramVersion();

}  // namespace zarnix::platform
