/*
 * Resolves command-line words to one entry of the command map and runs it, serving help, version,
 * completion-hook install and uninstall, and shell completion along the way. Init trims the map
 * keys and adds a placeholder for each missing parent of a multi-word path. It then has Analyze
 * scan Args once, setting the help, version and install flags and picking the subcommand and its
 * arguments. Every public method calls Init first, so callers need no set order. Run acts on that
 * scan in a fixed order: completion request, version, top-level help, hook install or uninstall,
 * then the command. Completion builds a tree of Node values once from all factories and walks it
 * with the typed words.
 */
#include "lib/dispatch/dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "lib/strfmt/strfmt.h"

namespace draxl::dispatch {
namespace {

using strfmt::Sprintf;

// A function-local static, so descriptor 2 gets one writer shared by every dispatcher; Stdout
// below does the same for descriptor 1.
ioutil::FdWriter& Stderr() {
  static ioutil::FdWriter w(2);
  return w;
}

ioutil::FdWriter& Stdout() {
  static ioutil::FdWriter w(1);
  return w;
}

// Strips spaces, tabs, CR and LF from both ends: "  run status\n" gives "run status", and an
// all-blank string gives "".
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Splits on runs of whitespace with no quoting: "a  b " gives {"a","b"}, and empty input gives an
// empty vector.
std::vector<std::string> SplitWords(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Adds a newline only when one is missing; an empty string becomes "\n".
std::string WithNewline(std::string s) {
  if (s.empty() || s.back() != '\n') s += '\n';
  return s;
}

// Stands in for a parent path that has no command of its own.
class PlaceholderCommand final : public Command {
 public:
  std::string Help() override { return "This command is accessed by using one of the subcommands below."; }
  // ShowHelp makes Run print this text with the children list on ErrorWriter and end with Failure.
  ExitStatus Run(const std::vector<std::string>&) override { return ExitStatus::ShowHelp; }
  // Empty, so this path's line in its parent's subcommand list has no synopsis.
  std::string Synopsis() override { return ""; }
};

}  // namespace

Predictor PredictAnything() {
  // Not empty, so a flag given it counts as taking a value: Predict then returns only its empty
  // list, and nothing is offered after that flag.
  return [](const CompletionArgs&) { return std::vector<std::string>{}; };
}

Predictor PredictSet(std::vector<std::string> candidates) {
  // The list is returned whatever the arguments; Complete filters it by the typed prefix
  // afterwards.
  return [c = std::move(candidates)](const CompletionArgs&) { return c; };
}

// One node of the completion tree: a command reached by its words.
struct Dispatcher::Node {
  // Children keyed by one path word each.
  std::map<std::string, std::shared_ptr<Node>> Sub;
  // A null Predictor marks a flag that takes no value, so it is offered as a name but never
  // answers for the next word.
  std::map<std::string, Predictor> Flags;
  // Filled only on the root node.
  std::map<std::string, Predictor> GlobalFlags;
  Predictor Args;

  static std::vector<std::string> FlagCandidates(const std::map<std::string, Predictor>& flags,
                                                 const CompletionArgs& a) {
    // Flag words are offered only once the user has typed a hyphen.
    std::vector<std::string> out;
    if (a.Last.empty() || a.Last[0] != '-') return out;
    for (const auto& [k, _] : flags) out.push_back(k);
    return out;
  }

  // The candidates for `a`; `only` tells the caller to add nothing more.
  std::vector<std::string> Predict(const CompletionArgs& a, bool& only) const {
    std::vector<std::string> options;
    only = false;
    bool subFound = false;
    // The first completed word naming a child hands the rest to it, so earlier words such as flags
    // are skipped. For "prog run st", Completed is {"run"} and the child gets All {"st"} and no
    // completed words.
    for (std::size_t i = 0; i < a.Completed.size(); ++i) {
      auto it = Sub.find(a.Completed[i]);
      if (it == Sub.end()) continue;
      subFound = true;
      CompletionArgs rest = a;
      rest.All.erase(rest.All.begin(), rest.All.begin() + static_cast<std::ptrdiff_t>(std::min(i + 1, rest.All.size())));
      rest.Completed.erase(rest.Completed.begin(), rest.Completed.begin() + static_cast<std::ptrdiff_t>(i + 1));
      options = it->second->Predict(rest, only);
      // The child matched a flag that takes a value, so its values stand alone.
      if (only) return options;
      break;
    }
    // The word before the cursor is a global flag with a predictor, so only that flag's values are
    // offered.
    if (auto it = GlobalFlags.find(a.LastCompleted); it != GlobalFlags.end() && it->second) {
      only = true;
      return it->second(a);
    }
    // Global flag names join whatever a child offered, so they appear at every depth.
    for (auto& s : FlagCandidates(GlobalFlags, a)) options.push_back(s);
    // Once a child answered, this node's own children, flags and arguments are left out.
    if (subFound) return options;
    if (auto it = Flags.find(a.LastCompleted); it != Flags.end() && it->second) {
      only = true;
      return it->second(a);
    }
    // Candidates are not filtered here; Complete keeps those starting with Last.
    for (const auto& [k, _] : Sub) options.push_back(k);
    for (auto& s : FlagCandidates(Flags, a)) options.push_back(s);
    if (Args)
      for (auto& s : Args(a)) options.push_back(s);
    return options;
  }
};

std::optional<std::string> Dispatcher::env(const std::string& key) const {
  // The Getenv hook replaces the real environment when set. An unset variable gives nullopt, and
  // one set to empty gives "".
  if (Getenv) return Getenv(key);
  const char* v = std::getenv(key.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void Dispatcher::Init() {
  // Runs once only, so fields changed after the first query are never seen.
  if (inited_) return;
  inited_ = true;
  if (!HelpWriter) HelpWriter = &Stderr();
  // Set after HelpWriter's default, so both go to standard error unless given.
  if (!ErrorWriter) ErrorWriter = HelpWriter;
  if (!CompletionWriter) CompletionWriter = &Stdout();
  std::map<std::string, CommandFactory> trimmed;
  // Keys equal after trimming collapse to one, and the later in map order wins: " run" sorts
  // before "run", so "run"'s factory stays.
  for (auto& [k, v] : Commands) trimmed[Trim(k)] = v;
  Commands.swap(trimmed);
  for (auto& [k, _] : Commands)
    if (k.find(' ') != std::string::npos) nested_ = true;
  if (nested_) {
    // Every parent path must lead somewhere, even if only to its children.
    std::vector<std::string> missing;
    for (auto& [k, _] : Commands) {
      // Walks the spaces from the right: "a b c" yields parents "a b" then "a". A parent may be
      // listed twice, which the assignment below makes harmless.
      for (auto sp = k.rfind(' '); sp != std::string::npos; sp = k.rfind(' ', sp - 1)) {
        std::string parent = k.substr(0, sp);
        if (!Commands.count(parent)) missing.push_back(parent);
        if (sp == 0) break;
      }
    }
    for (auto& p : missing)
      Commands[p] = []() -> errors::Result<std::unique_ptr<Command>> { return std::make_unique<PlaceholderCommand>(); };
  }
  Analyze();
}

bool Dispatcher::IsHelp() {
  Init();
  return help_;
}
bool Dispatcher::IsVersion() {
  Init();
  return version_;
}
bool Dispatcher::IsAutocompleteInstall() {
  Init();
  return install_;
}
bool Dispatcher::IsAutocompleteUninstall() {
  Init();
  return uninstall_;
}
bool Dispatcher::IsCompletionRequest() {
  Init();
  // COMP_LINE counts as set even when empty, but only with Autocomplete on.
  return Autocomplete && env("COMP_LINE").has_value();
}
const std::string& Dispatcher::Subcommand() {
  Init();
  return subcommand_;
}
const std::vector<std::string>& Dispatcher::SubcommandArgs() {
  Init();
  return subcommand_args_;
}

void Dispatcher::Analyze() {
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    // Words after "--" are never looked at, not even for -h.
    if (a == "--") break;
    // Help and the install flags are recognised anywhere, even after the subcommand, and remain in
    // subcommand_args_ as well.
    if (a == "-h" || a == "-help" || a == "--help") {
      help_ = true;
      continue;
    }
    if (Autocomplete) {
      if (a == "-" + AutocompleteInstall || a == "--" + AutocompleteInstall) {
        install_ = true;
        continue;
      }
      if (a == "-" + AutocompleteUninstall || a == "--" + AutocompleteUninstall) {
        uninstall_ = true;
        continue;
      }
    }
    // Once a subcommand is chosen, the rest of its words belong to it.
    if (!subcommand_.empty()) continue;
    if (a == "-v" || a == "-version" || a == "--version") {
      version_ = true;
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      // Flags before the subcommand are collected so Run can reject them.
      top_flags_.push_back(a);
      continue;
    }
    if (a.empty()) continue;
    if (nested_) {
      // A single shell word holding a space names no command.
      if (a.find(' ') != std::string::npos) break;
      // The run of plain words starting here, which is where a path can come from.
      std::size_t end = i;
      while (end < Args.size() && !Args[end].empty() && Args[end].find(' ') == std::string::npos &&
             Args[end][0] != '-')
        ++end;
      // Longest registered path made of whole leading words.
      std::string best, prefix;
      std::size_t bestEnd = 0;
      // With "run" and "run status" registered and Args {"run","status","x"}, "run status" wins
      // with bestEnd 2, leaving the arguments {"x"}.
      for (std::size_t k = i; k < end; ++k) {
        prefix += (prefix.empty() ? "" : " ") + Args[k];
        if (Commands.count(prefix)) {
          best = prefix;
          bestEnd = k + 1;
        }
      }
      if (!best.empty()) {
        subcommand_ = best;
        subcommand_args_.assign(Args.begin() + static_cast<std::ptrdiff_t>(bestEnd), Args.end());
        // The loop's increment resumes right after the path.
        i = bestEnd - 1;
        continue;
      }
    }
    // No registered path matched, or paths are single words, so the word is taken as is; Run
    // reports an unknown one.
    subcommand_ = a;
    subcommand_args_.assign(Args.begin() + static_cast<std::ptrdiff_t>(i) + 1, Args.end());
  }
}

void Dispatcher::BuildCompletion() {
  // Built once. Every factory is called, and those failing or returning null get no node.
  if (completion_) return;
  completion_ = std::make_shared<Node>();
  std::set<std::string> hidden(HiddenCommands.begin(), HiddenCommands.end());
  std::map<std::string, std::unique_ptr<Command>> made;
  for (auto& [path, factory] : Commands) {
    auto cmd = factory();
    if (!cmd || !*cmd) continue;
    if ((*cmd)->Hidden()) hidden.insert(path);
    made[path] = std::move(*cmd);
  }
  for (auto& [path, cmd] : made) {
    // Hiding a path also hides the paths below it: with "run" hidden, "run status" is skipped.
    if (hidden.count(path)) continue;
    auto words = SplitWords(path);
    bool skip = false;
    std::string sofar;
    for (auto& w : words) {
      sofar += (sofar.empty() ? "" : " ") + w;
      if (hidden.count(sofar)) skip = true;
    }
    if (skip || words.empty()) continue;
    auto node = completion_;
    for (auto& w : words) {
      auto& next = node->Sub[w];
      // Intermediate nodes are made as needed, so a child path can be reached through its parents.
      if (!next) next = std::make_shared<Node>();
      node = next;
    }
    node->Flags = cmd->AutocompleteFlags();
    node->Args = cmd->AutocompleteArgs();
  }
  completion_->GlobalFlags = AutocompleteGlobalFlags;
  if (!AutocompleteNoDefaultFlags) {
    // Null predictors mark these as taking no value; only the single-dash forms are offered.
    completion_->Flags["-" + AutocompleteInstall] = nullptr;
    completion_->Flags["-" + AutocompleteUninstall] = nullptr;
    completion_->Flags["-help"] = nullptr;
    completion_->Flags["-version"] = nullptr;
  }
}

std::vector<std::string> Dispatcher::Complete(const std::string& line) {
  Init();
  BuildCompletion();
  auto parts = SplitWords(line);
  // A trailing space starts a new empty word: "prog run " gives Last "" and LastCompleted "run".
  if (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) parts.emplace_back();
  // "--flag=va" completes the value after the equals sign, which is also
  // where the shell starts the word it replaces.
  if (!parts.empty()) {
    std::string lastWord = parts.back();
    auto eq = lastWord.find('=');
    // "--out=fi" becomes "--out" and "fi", so "--out"'s predictor answers for "fi".
    if (eq != std::string::npos && lastWord.starts_with("-")) {
      parts.back() = lastWord.substr(0, eq);
      parts.push_back(lastWord.substr(eq + 1));
    }
  }
  CompletionArgs a;
  if (!parts.empty()) {
    // The first word is the program name and is dropped.
    a.All.assign(parts.begin() + 1, parts.end());
    a.Completed = a.All;
    if (!a.Completed.empty()) a.Completed.pop_back();
    a.Last = parts.back();
    if (!a.Completed.empty()) a.LastCompleted = a.Completed.back();
  }
  bool only = false;
  auto options = completion_->Predict(a, only);
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& o : options) {
    // Keeps only candidates starting with Last, dropping repeats while keeping the first
    // occurrence's order.
    if (!o.starts_with(a.Last) || !seen.insert(o).second) continue;
    out.push_back(o);
  }
  return out;
}

std::string Dispatcher::CommandHelp(Command& c, const std::string& path) {
  auto tmpl = c.HelpTemplate();
  std::string help = c.Help();
  if (!tmpl) {
    // The default: the help and the commands directly below this one.
    std::vector<std::pair<std::string, std::string>> subs;
    std::size_t width = 0;
    if (nested_) {
      std::string prefix = path + " ";
      for (auto& [k, factory] : Commands) {
        // Only direct children: for "run", "run status" is listed but "run status x" is not.
        if (!k.starts_with(prefix) || k.find(' ', prefix.size()) != std::string::npos) continue;
        auto sub = factory();
        // Each child's factory runs just for its synopsis; a failing one leaves the synopsis
        // blank.
        std::string syn = (sub && *sub) ? (*sub)->Synopsis() : "";
        std::string name = k.substr(prefix.size());
        width = std::max(width, name.size());
        subs.emplace_back(name, syn);
      }
    }
    std::string out = help;
    if (!subs.empty()) {
      out += "\n\nSubcommands:";
      // Names are padded to the widest plus four spaces: with "ls" and "status", "ls" gets eight
      // spaces before its synopsis.
      for (auto& [n, syn] : subs) out += "\n    " + n + std::string(width - n.size(), ' ') + "    " + syn;
    }
    return WithNewline(out);
  }
  // Help templates of commands are plain texts with these fields.
  std::string t = WithNewline(*tmpl);
  const std::pair<std::string, std::string> fields[] = {{"{{.Help}}", help}, {"{{.Name}}", Name}, {"{{.SubcommandName}}", path}};
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    bool done = false;
    // Any "{{" not opening one of the three fields writes an error and makes the whole help empty.
    if (t.compare(i, 2, "{{") == 0) {
      for (auto& [k, v] : fields) {
        if (t.compare(i, k.size(), k) == 0) {
          out += v;
          i += k.size();
          done = true;
          break;
        }
      }
      if (!done) {
        auto end = t.find("}}", i);
        std::string action = t.substr(i, end == std::string::npos ? std::string::npos : end + 2 - i);
        (void)ErrorWriter->Write(Sprintf("Internal error rendering help: %s", "unsupported action " + action));
        return "";
      }
      continue;
    }
    out += t[i++];
  }
  return out;
}

Result Dispatcher::Run() {
  Init();
  if (IsCompletionRequest()) {
    std::string line = *env("COMP_LINE");
    if (auto p = env("COMP_POINT")) {
      char* end = nullptr;
      long point = std::strtol(p->c_str(), &end, 10);
      // COMP_POINT cuts the line only when it is a whole decimal inside it: "prog ru x" with 7
      // becomes "prog ru". Otherwise the whole line is used.
      if (end && *end == '\0' && !p->empty() && point >= 0 && static_cast<std::size_t>(point) < line.size())
        line.resize(static_cast<std::size_t>(point));
    }
    std::string out;
    for (auto& c : Complete(line)) out += c + "\n";
    (void)CompletionWriter->Write(out);
    return {ExitStatus::Success, {}};
  }
  // Without a Version string, -version falls through to the later steps.
  if (version_ && !Version.empty()) {
    (void)HelpWriter->Write(Version + "\n");
    return {ExitStatus::Success, {}};
  }
  if (help_ && subcommand_.empty()) {
    (void)HelpWriter->Write((HelpFunc ? HelpFunc() : std::string()) + "\n");
    return {ExitStatus::Success, {}};
  }
  if (Autocomplete && (install_ || uninstall_)) {
    // Both flags together are refused before any file is touched.
    if (install_ && uninstall_)
      return {ExitStatus::Failure,
              errors::New("Either the autocomplete install or uninstall flag may be specified, but not both.")};
    auto changed = install_ ? InstallCompletion(Name, Shell) : UninstallCompletion(Name, Shell);
    if (!changed) return {ExitStatus::Failure, changed.error()};
    for (auto& f : *changed)
      (void)HelpWriter->Write(Sprintf("%s shell completion for %s %s %s\n", install_ ? "Installed" : "Removed", Name,
                                      install_ ? "in" : "from", f));
    return {ExitStatus::Success, {}};
  }
  auto it = Commands.find(subcommand_);
  if (it == Commands.end()) {
    (void)ErrorWriter->Write((HelpFunc ? HelpFunc() : std::string()) + "\n");
    return {ExitStatus::UnknownCommand, {}};
  }
  auto cmd = it->second();
  if (!cmd) return {ExitStatus::Failure, cmd.error()};
  // Help for a known subcommand wins over misplaced flags and goes to HelpWriter with Success.
  if (help_) {
    (void)HelpWriter->Write(CommandHelp(**cmd, subcommand_));
    return {ExitStatus::Success, {}};
  }
  if (!top_flags_.empty()) {
    (void)ErrorWriter->Write(
        "Invalid flags before the subcommand. If these flags are for\n"
        "the subcommand, please put them after the subcommand.\n\n" +
        CommandHelp(**cmd, subcommand_));
    return {ExitStatus::Failure, {}};
  }
  ExitStatus status = (*cmd)->Run(subcommand_args_);
  // ShowHelp is not a process status, so it is turned into Failure after printing the help.
  if (status == ExitStatus::ShowHelp) {
    (void)ErrorWriter->Write(CommandHelp(**cmd, subcommand_));
    return {ExitStatus::Failure, {}};
  }
  return {status, {}};
}

}  // namespace draxl::dispatch
