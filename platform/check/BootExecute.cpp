#include "platform/check/BootExecute.h"

#include <algorithm>
#include <cctype>

namespace zarnix::platform::check {
namespace {

constexpr const char* kEntryPrefix = "autocheck autochk /p \\??\\";

Result<std::vector<std::string>> ReadList(Registry& registry) {
  const std::optional<RegValue> value =
      registry.GetValue(RegRoot::LocalMachine, kSessionManagerKey, kBootExecuteValue);
  if (!value) return std::vector<std::string>{};
  if (value->type != RegType::MultiString) {
    return Error::Invalid(std::string(kBootExecuteValue) + " is not a list of strings");
  }
  // Windows stops at the first empty entry.
  std::vector<std::string> list = value->strings;
  const auto empty = std::find(list.begin(), list.end(), std::string());
  list.erase(empty, list.end());
  return list;
}

Result<void> WriteList(Registry& registry, const std::vector<std::string>& list) {
  if (!registry.KeyExists(RegRoot::LocalMachine, kSessionManagerKey) &&
      registry.CreateKey(RegRoot::LocalMachine, kSessionManagerKey) != kRegOk) {
    return Error::WithCode(EIO, std::string("The key ") + kSessionManagerKey + " cannot be created");
  }
  const RegStatus status =
      registry.SetValue(RegRoot::LocalMachine, kSessionManagerKey, kBootExecuteValue, RegValue::Multi(list));
  if (status != kRegOk) {
    return Error::WithCode(EIO, std::string(kBootExecuteValue) + " cannot be written (error " +
                                    std::to_string(status) + ")");
  }
  return Ok();
}

// The drive letter an entry asks a check of; 0 for any other entry.
char EntryLetter(const std::string& entry) {
  const std::string prefix = kEntryPrefix;
  if (entry.size() != prefix.size() + 2 || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  if (entry.back() != ':') return 0;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[prefix.size()])));
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

}  // namespace

std::string ScheduledCheckEntry(char letter) {
  return std::string(kEntryPrefix) + static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) + ":";
}

Result<bool> ScheduleBootCheck(Registry& registry, char letter) {
  std::vector<std::string> list = TRY(ReadList(registry));
  const std::string entry = ScheduledCheckEntry(letter);
  if (std::find(list.begin(), list.end(), entry) != list.end()) return false;
  if (list.size() >= kBootExecuteMaxEntries) {
    return Error::WithCode(ENOSPC, std::string(kBootExecuteValue) + " already holds " +
                                       std::to_string(kBootExecuteMaxEntries) + " entries");
  }
  list.insert(list.begin(), entry);
  TRY(WriteList(registry, list));
  return true;
}

std::vector<char> ScheduledCheckLetters(Registry& registry) {
  Result<std::vector<std::string>> list = ReadList(registry);
  std::vector<char> letters;
  if (!list) return letters;
  for (const std::string& entry : *list) {
    const char letter = EntryLetter(entry);
    if (letter != 0 && std::find(letters.begin(), letters.end(), letter) == letters.end()) letters.push_back(letter);
  }
  return letters;
}

Result<void> DropScheduledCheck(Registry& registry, char letter) {
  std::vector<std::string> list = TRY(ReadList(registry));
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const auto kept = std::remove_if(list.begin(), list.end(),
                                   [upper](const std::string& e) { return EntryLetter(e) == upper; });
  if (kept == list.end()) return Ok();
  list.erase(kept, list.end());
  return WriteList(registry, list);
}

}  // namespace zarnix::platform::check
