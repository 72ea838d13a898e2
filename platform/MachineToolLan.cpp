/*
 * Declares the `lan` command tree on a CLI11 app and runs whichever of add, list or remove was
 * parsed, against the session store kept in the machine's state folder. DeclareLanCommand binds
 * the COMPUTER and USER arguments and every `--json` flag into one LanWords, which RunLanCommand
 * reads, so it is called only after a parse that chose a lan command. Results go to out as text or
 * JSON; failures go to err with an exit status.
 */
#include "platform/MachineToolLan.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "platform/ProgramOptions.h"
#include "platform/machine/LanSessions.h"

namespace zarnix::platform {

namespace {

// The one JSON shape of a session, used for add's reply and for each element of list's array, so
// both print the same three keys.
nlohmann::json Json(const LanSession& s) {
  return {{"key", s.key}, {"computer", s.computer}, {"user", s.user}};
}

// A store that fails gives kExitFailed, unlike the kExitUsage of a bad name; the message carries
// the tool's name as prefix.
int Failed(std::ostream& err, const Error& e) {
  err << "zarnix-machine: " << e.message << "\n";
  return kExitFailed;
}

}  // namespace

void DeclareLanCommand(CLI::App& app, LanWords& w) {
  CLI::App* lan = app.add_subcommand(
      "lan", "The users connected to the machine's shared folders over the network (simulated sessions)");
  lan->require_subcommand(1);
  CLI::App* add = lan->add_subcommand("add", "Connect USER from computer COMPUTER");
  CLI::App* list = lan->add_subcommand("list", "List the sessions: key, computer and user, one a line");
  CLI::App* remove = lan->add_subcommand("remove", "Disconnect USER's sessions from COMPUTER");
  for (CLI::App* sub : {add, remove}) {
    sub->add_option("COMPUTER", w.computer, "The client computer's name (a leading \\\\ is dropped)")->required();
    sub->add_option("USER", w.user, "The user's name")->required();
  }
  for (CLI::App* sub : {add, list, remove}) sub->add_flag("--json", w.json, "Print the result as JSON");
}

int RunLanCommand(CLI::App& app, const LanWords& w, const Machine& machine, std::ostream& out, std::ostream& err) {
  CLI::App* lan = app.get_subcommand("lan");
  // require_subcommand(1) on lan means exactly one of add, list and remove was parsed, so front()
  // names it.
  const std::string command = lan->get_subcommands().front()->get_name();
  // A name the session file cannot hold is a bad argument, told before
  // the store is touched; remove gets the same answer, since no session
  // can carry such a name.
  if (command == "add" || command == "remove") {
    if (auto names = CheckLanNames(w.computer, w.user); !names) {
      ReportError(err, app.get_name(), names.error().message);
      return kExitUsage;
    }
  }
  LanSessions store(LanSessions::FileIn(machine.StateFolder()));
  if (command == "add") {
    auto added = store.Add(w.computer, w.user);
    if (!added.ok()) return Failed(err, added.error());
    if (w.json) {
      out << Json(*added).dump() << "\n";
    } else {
      out << "Session " << added->key << ": " << added->user << " from " << added->computer << "\n";
    }
    return kExitOk;
  }
  if (command == "remove") {
    auto removed = store.Remove(w.computer, w.user);
    if (!removed.ok()) return Failed(err, removed.error());
    if (w.json) {
      out << nlohmann::json{{"removed", *removed}}.dump() << "\n";
    } else {
      out << "Disconnected " << *removed << " session(s)\n";
    }
    return kExitOk;
  }
  // Any command other than add and remove falls through to list.
  auto sessions = store.List();
  if (!sessions.ok()) return Failed(err, sessions.error());
  if (w.json) {
    nlohmann::json all = nlohmann::json::array();
    for (const LanSession& s : *sessions) all.push_back(Json(s));
    out << all.dump() << "\n";
  } else {
    for (const LanSession& s : *sessions) out << s.key << "\t" << s.computer << "\t" << s.user << "\n";
  }
  return kExitOk;
}

}  // namespace zarnix::platform
