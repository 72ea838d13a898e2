#include "platform/machine/UserProfile.h"

#include "platform/machine/StartupShellFolders.h"
#include "platform/machine/UrlCacheStore.h"

#include <cctype>

#include "platform/NoFollow.h"

namespace zarnix::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 24 * 3600;

std::string Value(Registry& reg, RegRoot root, const std::string& key, const std::string& name) {
  auto v = reg.GetValue(root, key, name);
  if (!v || (v->type != RegType::String && v->type != RegType::ExpandString)) return {};
  return v->text;
}

std::string Variable(Registry& reg, const std::string& name) {
  for (const auto& [root, key] : {std::pair{RegRoot::CurrentUser, kUserEnvironmentKey},
                                  std::pair{RegRoot::CurrentUser, kVolatileEnvironmentKey},
                                  std::pair{RegRoot::LocalMachine,
                                            "System\\CurrentControlSet\\Control\\Session Manager\\Environment"}}) {
    std::string v = Value(reg, root, key, name);
    if (!v.empty()) return v;
  }
  return {};
}

// %NAME% references, expanded once each (no recursion: a value naming
// itself cannot loop).
std::string Expand(Registry& reg, const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    const std::string v = name.empty() ? std::string() : Variable(reg, name);
    out += v.empty() ? text.substr(open, close - open + 1) : v;
    i = close + 1;
  }
  return out;
}

std::string StripSlash(std::string s) {
  while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

bool SetIfMissing(Registry& reg, RegRoot root, const std::string& key, const std::string& name, const RegValue& v) {
  if (reg.GetValue(root, key, name)) return true;
  if (reg.CreateKey(root, key) != kRegOk) return false;
  return reg.SetValue(root, key, name, v) == kRegOk;
}

// "C:\A\B" under the host folder behind C:.
fs::path HostPathOf(const fs::path& cDrive, const std::string& windowsPath) {
  fs::path p = cDrive;
  std::string part;
  for (std::size_t i = 3; i <= windowsPath.size(); ++i) {
    if (i == windowsPath.size() || windowsPath[i] == '\\') {
      if (!part.empty()) p /= part;
      part.clear();
    } else {
      part += windowsPath[i];
    }
  }
  return p;
}

struct SampleFile {
  const char* folderValue;  // which profile folder
  const char* relative;     // below it, "\" separated
  const char* content;
  std::int64_t ageDays;
};

}  // namespace

std::string ProfileFolder(Edition edition) {
  return IsNtEdition(edition) ? "C:\\Documents and Settings\\Owner" : "C:\\WINDOWS";
}

std::string ShellFolderOf(Registry& registry, const std::string& name) {
  return StripSlash(Expand(registry, Value(registry, RegRoot::CurrentUser, kShellFoldersKey, name)));
}

std::string TempPathOf(Registry& registry) {
  for (const char* name : {"TEMP", "TMP"}) {
    std::string v = Value(registry, RegRoot::CurrentUser, kUserEnvironmentKey, name);
    if (!v.empty()) return StripSlash(Expand(registry, v));
  }
  return {};
}

std::vector<std::string> PagingFilesOf(Registry& registry) {
  std::vector<std::string> out;
  auto v = registry.GetValue(RegRoot::LocalMachine,
                             "System\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
                             "PagingFiles");
  if (!v) return out;
  std::vector<std::string> lines = v->type == RegType::MultiString ? v->strings : std::vector<std::string>{v->text};
  for (const std::string& line : lines) {
    const std::string path = line.substr(0, line.find(' '));
    if (path.size() > 3) out.push_back(path);
  }
  return out;
}

namespace {

// The profile's folders as the registry names them.
struct ProfilePaths {
  std::string profile, local, cookies, cache, history, temp;
};

ProfilePaths ProfilePathsOf(Edition edition) {
  const bool nt = IsNtEdition(edition);
  ProfilePaths p;
  p.profile = ProfileFolder(edition);
  p.local = nt ? p.profile + "\\Local Settings" : p.profile;
  p.cookies = p.profile + "\\Cookies";
  p.cache = p.local + "\\Temporary Internet Files";
  p.history = p.local + "\\History";
  p.temp = nt ? p.local + "\\Temp" : "C:\\WINDOWS\\TEMP";
  return p;
}

}  // namespace

Result<void> InstallUserProfileValues(Registry& registry, Edition edition) {
  const bool nt = IsNtEdition(edition);
  const ProfilePaths paths = ProfilePathsOf(edition);
  const std::string& profile = paths.profile;
  const std::string& local = paths.local;
  const std::string& cookies = paths.cookies;
  const std::string& cache = paths.cache;
  const std::string& history = paths.history;
  const std::string& temp = paths.temp;

  bool ok = true;
  ok = ok && SetIfMissing(registry, RegRoot::CurrentUser, kShellFoldersKey, "Cookies", RegValue::String(cookies));
  ok = ok && SetIfMissing(registry, RegRoot::CurrentUser, kShellFoldersKey, "Cache", RegValue::String(cache));
  ok = ok && SetIfMissing(registry, RegRoot::CurrentUser, kShellFoldersKey, "History", RegValue::String(history));
  if (nt) {
    ok = ok && SetIfMissing(registry, RegRoot::CurrentUser, kShellFoldersKey, "Local Settings",
                            RegValue::String(local));
    ok = ok && SetIfMissing(registry, RegRoot::CurrentUser, kVolatileEnvironmentKey, "USERPROFILE",
                            RegValue::String(profile));
    for (const char* name : {"TEMP", "TMP"}) {
      ok = ok && SetIfMissing(registry, RegRoot::CurrentUser, kUserEnvironmentKey, name,
                              RegValue::Expand("%USERPROFILE%\\Local Settings\\Temp"));
    }
  } else {
    for (const char* name : {"TEMP", "TMP"}) {
      ok = ok && SetIfMissing(registry, RegRoot::CurrentUser, kUserEnvironmentKey, name, RegValue::String(temp));
    }
  }
  if (!ok) return Error::WithCode(EIO, "the profile's registry values could not be written");
  return Ok();
}

Result<void> InstallUserProfile(Registry& registry, const fs::path& cDrive, const fs::path& urlCacheFile,
                                Edition edition, std::int64_t now) {
  TRY(InstallUserProfileValues(registry, edition));
  const ProfilePaths paths = ProfilePathsOf(edition);
  const std::string& cookies = paths.cookies;
  const std::string& cache = paths.cache;
  const std::string& history = paths.history;
  const std::string& temp = paths.temp;

  const SampleFile samples[] = {
      {"cookies", "index.dat", "Client UrlCache MMF Ver 5.2", 2},
      {"cookies", "owner@example[1].txt", "visits\n3\nexample.com/\n", 40},
      {"cookies", "owner@news.example[2].txt", "session\nabc123\nnews.example/\n", 3},
      {"cache", "Content.IE5\\index.dat", "Client UrlCache MMF Ver 5.2", 1},
      {"cache", "Content.IE5\\K3J9Q2ZD\\logo[1].gif", "GIF89a sample picture", 12},
      {"cache", "Content.IE5\\K3J9Q2ZD\\index[1].htm", "<html><body>sample page</body></html>", 12},
      {"cache", "Content.IE5\\W8P1M4TA\\style[1].css", "body { color: black }", 2},
      {"history", "History.IE5\\index.dat", "Client UrlCache MMF Ver 5.2", 1},
      {"temp", "~DF3A21.tmp", "left over by an editor", 30},
      {"temp", "setup.log", "installation log", 9},
      {"temp", "recent.tmp", "written today", 0},
      {"temp", "report6.tmp", "six days old", 6},
      {"temp", "OldSetup\\setup.ini", "[Setup]\nDone=1\n", 20},
      {"temp", "OldSetup\\data.cab", "cabinet stand-in", 20},
      {"temp", "Mixed\\new.log", "written this week", 1},
      {"temp", "Mixed\\old.log", "ten days old", 10},
  };
  auto folderOf = [&](const std::string& which) {
    if (which == "cookies") return cookies;
    if (which == "cache") return cache;
    if (which == "history") return history;
    return temp;
  };
  // C: may hold links the user (or anyone) planted, a profile folder among
  // them: every folder and file is made without following one, the host
  // folder behind C: being the trusted root.
  std::vector<std::pair<fs::path, std::int64_t>> folders;
  for (const SampleFile& f : samples) {
    const fs::path host = HostPathOf(cDrive, folderOf(f.folderValue) + "\\" + f.relative);
    if (!TRY(CreateNewBelow(cDrive, host, f.content))) continue;
    TRY(SetTimesBelow(cDrive, host, now - f.ageDays * kDay));
    folders.emplace_back(host.parent_path(), now - f.ageDays * kDay);
  }
  // Folders take the age of what was put in them last.
  for (const auto& [folder, when] : folders) TRY(SetTimesBelow(cDrive, folder, when));
  TRY(OpenFolderBelow(cDrive, HostPathOf(cDrive, history), true));

  const std::string content = cache + "\\Content.IE5\\";
  const std::vector<UrlCacheEntry> entries = {
      {"Cookie:owner@example/", cookies + "\\owner@example[1].txt"},
      {"Cookie:owner@news.example/", cookies + "\\owner@news.example[2].txt"},
      {"Visited: Owner@http://www.example.com/index.htm", ""},
      {"Visited: Owner@file:///C:/Documents%20and%20Settings/Owner/My%20Documents/notes.htm", ""},
      {"http://www.example.com/index.htm", content + "K3J9Q2ZD\\index[1].htm"},
      {"http://www.example.com/logo.gif", content + "K3J9Q2ZD\\logo[1].gif"},
      {"http://www.example.com/style.css", content + "W8P1M4TA\\style[1].css"},
  };
  TRY(UrlCacheStore(urlCacheFile).AddMissing(entries));
  return InstallStartupShellFolders(registry, cDrive, edition);
}

}  // namespace zarnix::platform
