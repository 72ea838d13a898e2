// Host programs that can stand in for Windows' own tools. A new default
// machine maps the event viewer and the performance monitor to a log
// viewer and a system monitor of the host when one is installed; any other
// mapping is the user's, in machine.ini's [Tools].
#pragma once

#include <functional>
#include <map>
#include <string>

namespace zarnix::platform {

// The absolute path of an executable named `name` in one of the folders of
// pathList (colon-separated, as $PATH); empty when there is none.
std::string FindOnPath(const std::string& name, const std::string& pathList);

// "EVENTVWR.EXE" and "PERFMON.EXE" mapped to the first installed host
// program of their kind; a kind with none installed is left out.
// find: a program's name -> its absolute path, or empty.
std::map<std::string, std::string> DefaultToolPrograms(const std::function<std::string(const std::string&)>& find);

}  // namespace zarnix::platform
