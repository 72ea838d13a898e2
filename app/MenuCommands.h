// What the main window's menu items do. The commands reach the window
// only through MenuWindow, and the machine through the window's services.
#pragma once

#include "app/MenuWindow.h"
#include "app/ZarnServices.h"
#include "app/menus/MenuTree.h"
#include "app/menus/SystemControl.h"
#include "app/menus/WindowsTools.h"

namespace zarnix::app {

class MenuCommands {
 public:
  MenuCommands(MenuWindow& window, ZarnServices& services, menus::SystemControl& system)
      : window_(window), sv_(services), system_(system) {}

  // Runs the item of that row.
  void Chosen(const menus::MenuRow& row);
  // What decides which items this machine shows.
  menus::MenuFacts Facts() const;

 private:
  bool ShowTunePage(const std::string& title);
  // "Restart now?" after a tune-up; Yes ends the program and records a
  // restart of the machine.
  void RestartQuestion();
  void OpenErrorChecking();
  void StartWindowsProgram(const menus::ProgramLaunch& launch);
  void ShowMachineSummary();
  bool IsNtEdition() const;

  MenuWindow& window_;
  ZarnServices& sv_;
  menus::SystemControl& system_;
};

}  // namespace zarnix::app
