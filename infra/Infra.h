// The shared services' state and the interfaces they stand on, in one
// object that the running program owns and tests create fresh. Every
// service pointer may be left null: the routines then behave as on a
// machine without that service (nothing logged, nothing shown, nothing run).
#pragma once

#include <string>

#include "infra/ErrorState.h"
#include "infra/RunMode.h"
#include "infra/SettingsState.h"
#include "infra/SystemState.h"

namespace zarnix {
namespace platform {
class Clock;
class MessageBoxService;
class Registry;
}  // namespace platform

class DriveSummaryProvider;
class LogStore;
class UiHooks;
class ProcessService;
class FileService;
class PathNameService;

struct LogState {
  // Full path of "Zarnix.log" in the program folder.
  std::string LogFile;
  // Second line of every diagnostic record.
  std::string ProductTitle = "Zarnix version 7.22";
};

struct InfraServices {
  platform::Clock* clock = nullptr;
  platform::MessageBoxService* messageBox = nullptr;
  platform::Registry* registry = nullptr;
  LogStore* logStore = nullptr;
  DriveSummaryProvider* driveSummary = nullptr;
  UiHooks* ui = nullptr;
  ProcessService* processes = nullptr;
  FileService* files = nullptr;
  PathNameService* pathNames = nullptr;
};

struct Infra {
  ErrorState Errors;
  SystemState System;
  RunMode Mode;
  LogState Log;
  SettingsState Settings;
  InfraServices services;
};

// The hooks to use: the given ones, or ones that do nothing.
UiHooks& UiOf(Infra& infra);

}  // namespace zarnix
