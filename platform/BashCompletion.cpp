#include "platform/BashCompletion.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace zarnix::platform {
namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string JoinQuoted(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return Quoted(joined);
}

// CLI11 shows an IsMember check in the type name as "NAME:{a,b,c}".
std::vector<std::string> Members(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  const auto open = type.find(":{");
  if (open == std::string::npos || type.back() != '}') return {};
  std::vector<std::string> members;
  std::string member;
  for (std::size_t i = open + 2; i + 1 < type.size(); ++i) {
    if (type[i] == ',') {
      members.push_back(member);
      member.clear();
    } else {
      member += type[i];
    }
  }
  members.push_back(member);
  return members;
}

// What follows an option that takes a value, as a bash command filling
// COMPREPLY from $cur.
std::string ValueCompletion(const CLI::Option& option) {
  if (const std::vector<std::string> members = Members(option); !members.empty()) {
    return "COMPREPLY=($(compgen -W " + JoinQuoted(members) + " -- \"$cur\"))";
  }
  const std::string type = option.get_type_name().substr(0, option.get_type_name().find(':'));
  if (type == "DIR") return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))";
  if (type == "FILE" || type == "PATH" || type == "DISK") {
    return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
  }
  return ":";  // a number or a name: nothing to offer
}

// Flags expect no value.
bool TakesValue(const CLI::Option& option) { return option.get_expected_max() > 0 && option.get_type_size_max() > 0; }

std::vector<std::string> OptionNames(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  return names;
}

std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* sub) { return !sub->get_disabled() && !sub->get_name().empty(); });
}

// The named options a command accepts: its own, and, while commands hand
// what they do not know to their parent, those of the commands above it.
std::vector<const CLI::Option*> VisibleOptions(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  for (const CLI::App* at = &app; at != nullptr; at = at->get_fallthrough() ? at->get_parent() : nullptr) {
    for (const CLI::Option* option : at->get_options()) {
      if (option->nonpositional() && !option->get_group().empty()) options.push_back(option);
    }
  }
  return options;
}

struct Node {
  const CLI::App* app;
  int number;
};

class ScriptWriter {
 public:
  explicit ScriptWriter(const CLI::App& root) { Number(root); }

  std::string Write(const std::string& function) const {
    std::string s;
    s += "# bash completion for " + nodes_.front().app->get_name() +
         ", made from the options the program itself parses.\n";
    s += function + "() {\n";
    s += "  local cur=${COMP_WORDS[COMP_CWORD]} node=0 value_of= word i pair subs opts valued positional\n";
    s += "  [[ $cur == = ]] && cur=\n";
    s += "  for ((i = 1; i <= COMP_CWORD; i++)); do\n";
    s += "    word=${COMP_WORDS[i]}\n";
    s += "    case $node in\n";
    for (const Node& node : nodes_) s += NodeData(node);
    s += "    esac\n";
    s += "    ((i == COMP_CWORD)) && break\n";
    s += "    [[ $word == = ]] && continue  # --option=value, split at '='\n";
    s += "    if [[ -n $value_of ]]; then value_of=; continue; fi\n";
    s += "    if [[ $word == -* ]]; then\n";
    s += "      [[ $word != *=* && \" $valued \" == *\" $word \"* ]] && value_of=$word\n";
    s += "      continue\n";
    s += "    fi\n";
    s += "    for pair in $subs; do\n";
    s += "      if [[ ${pair%:*} == \"$word\" ]]; then node=${pair##*:}; break; fi\n";
    s += "    done\n";
    s += "  done\n";
    s += "  COMPREPLY=()\n";
    s += "  if [[ -n $value_of ]]; then\n";
    s += "    case \"$node $value_of\" in\n";
    s += ValueArms();
    s += "    esac\n";
    s += "    return 0\n";
    s += "  fi\n";
    s += "  if [[ $cur == -* ]]; then\n";
    s += "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
    s += "  elif [[ -n $subs ]]; then\n";
    s += "    COMPREPLY=($(compgen -W \"$(for pair in $subs; do echo \"${pair%:*}\"; done)\" -- \"$cur\"))\n";
    s += "  elif ((positional)); then\n";
    s += "    compopt -o filenames 2>/dev/null\n";
    s += "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    s += "  fi\n";
    s += "  return 0\n";
    s += "}\n";
    s += "complete -F " + function + " " + nodes_.front().app->get_name() + "\n";
    return s;
  }

 private:
  void Number(const CLI::App& app) {
    nodes_.push_back({&app, static_cast<int>(nodes_.size())});
    for (const CLI::App* sub : Subcommands(app)) Number(*sub);
  }

  int NumberOf(const CLI::App* app) const {
    for (const Node& node : nodes_) {
      if (node.app == app) return node.number;
    }
    return 0;
  }

  std::string NodeData(const Node& node) const {
    std::vector<std::string> subs;
    for (const CLI::App* sub : Subcommands(*node.app)) {
      const std::string to = ":" + std::to_string(NumberOf(sub));
      subs.push_back(sub->get_name() + to);
      for (const std::string& alias : sub->get_aliases()) subs.push_back(alias + to);
    }
    std::vector<std::string> opts, valued;
    for (const CLI::Option* option : VisibleOptions(*node.app)) {
      for (const std::string& name : OptionNames(*option)) {
        // Each command has its own --help, which also stands for the parent's.
        if (std::find(opts.begin(), opts.end(), name) != opts.end()) continue;
        opts.push_back(name);
        if (TakesValue(*option)) valued.push_back(name);
      }
    }
    const bool positional = !node.app->get_options([](const CLI::Option* o) { return !o->nonpositional(); }).empty();
    return "      " + std::to_string(node.number) + ") subs=" + JoinQuoted(subs) + " opts=" + JoinQuoted(opts) +
           " valued=" + JoinQuoted(valued) + " positional=" + (positional ? "1" : "0") + " ;;\n";
  }

  // One arm per way of completing a value, listing every command and
  // option name it serves.
  std::string ValueArms() const {
    std::map<std::string, std::vector<std::string>> patternsByAction;
    for (const Node& node : nodes_) {
      for (const CLI::Option* option : VisibleOptions(*node.app)) {
        if (!TakesValue(*option)) continue;
        const std::string action = ValueCompletion(*option);
        if (action == ":") continue;
        for (const std::string& name : OptionNames(*option)) {
          patternsByAction[action].push_back(Quoted(std::to_string(node.number) + " " + name));
        }
      }
    }
    std::string arms;
    for (const auto& [action, patterns] : patternsByAction) {
      std::string joined;
      for (const std::string& pattern : patterns) joined += (joined.empty() ? "" : "|") + pattern;
      arms += "      " + joined + ") " + action + " ;;\n";
    }
    return arms;
  }

  std::vector<Node> nodes_;
};

}  // namespace

std::string BashCompletionScript(const CLI::App& app) {
  std::string function = "_";
  for (char c : app.get_name()) {
    function += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return ScriptWriter(app).Write(function);
}

}  // namespace zarnix::platform
