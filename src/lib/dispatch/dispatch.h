// The dispatcher: turns command-line words into one command of a command
// map, answers help and version requests, reports unknown commands and
// serves shell completion (including installing the shell hook).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/ioutil/ioutil.h"

namespace draxl::dispatch {

// The statuses the program ends with: a fixed table scripts rely on. A
// child's status under `harness exec` passes through as its own number
// (FromCode).
enum class ExitStatus : int {
  Success = 0,
  Failure = 1,       // usage error, invalid input, any other failure
  NotFound = 2,      // the service answered 404
  Unauthorized = 3,  // the service answered 401
  NetworkError = 4,
  ServerError = 5,      // the service answered 500 or above
  UnderlyingError = 6,  // the operation worked; what it inspects failed
  UnknownCommand = 127,
  Canceled = 130,      // 128 + SIGINT
  ClosedOutput = 141,  // 128 + SIGPIPE: standard output closed by its reader
  Terminated = 143,    // 128 + SIGTERM
  // Not a process status: Command::Run asks for the command's help on the
  // error writer; the dispatcher then ends with Failure.
  ShowHelp = -18511,
};

// The status of a number taken from outside the table (a child's status).
constexpr ExitStatus FromCode(int code) { return static_cast<ExitStatus>(code); }
// The number handed to the operating system.
constexpr int Code(ExitStatus s) { return static_cast<int>(s); }

// What a completion predictor is asked: the words after the command path
// (All), those already completed, the word being completed (Last) and the
// last completed word.
struct CompletionArgs {
  std::vector<std::string> All;
  std::vector<std::string> Completed;
  std::string Last;
  std::string LastCompleted;
};

// Offers candidates for a word. An empty Predictor means "this flag takes
// no value"; PredictAnything() takes a value but offers nothing for it.
using Predictor = std::function<std::vector<std::string>(const CompletionArgs&)>;
Predictor PredictAnything();
Predictor PredictSet(std::vector<std::string> candidates);

class Command {
 public:
  virtual ~Command() = default;
  virtual std::string Help() = 0;
  virtual ExitStatus Run(const std::vector<std::string>& args) = 0;
  virtual std::string Synopsis() = 0;

  // Optional: a help template over Name, SubcommandName, Help and
  // Subcommands; nullopt uses the default template with a subcommand list.
  virtual std::optional<std::string> HelpTemplate() { return std::nullopt; }
  // Optional: completion of positional arguments and of flag values (keyed
  // by the flag word, "--name" or "-n").
  virtual Predictor AutocompleteArgs() { return nullptr; }
  virtual std::map<std::string, Predictor> AutocompleteFlags() { return {}; }
  // Optional: a hidden command runs but is never offered by completion.
  virtual bool Hidden() { return false; }
};

using CommandFactory = std::function<errors::Result<std::unique_ptr<Command>>()>;

struct Result {
  ExitStatus status = ExitStatus::Success;
  errors::Error err;
};

// Where completion hooks go: the user's home and the program binary.
struct ShellEnv {
  std::string home;            // empty: files::HomeDir
  std::string xdgConfigHome;   // empty: $XDG_CONFIG_HOME, then home/.config
  std::string binary;          // empty: this process's executable
};

// Adds (or refreshes) the completion hook for `name` in ~/.bashrc and
// ~/.zshrc when they exist and in fish's completion folder when fish is
// configured; each file is rewritten atomically and nothing else in it
// changes. Returns the files written.
errors::Result<std::vector<std::string>> InstallCompletion(const std::string& name, const ShellEnv& env = {});
// Removes exactly what InstallCompletion added. Returns the files changed.
errors::Result<std::vector<std::string>> UninstallCompletion(const std::string& name, const ShellEnv& env = {});

class Dispatcher {
 public:
  std::vector<std::string> Args;
  // Keys are command paths without the program name ("run status").
  std::map<std::string, CommandFactory> Commands;
  std::string Name;
  std::string Version;
  std::function<std::string()> HelpFunc;
  ioutil::Writer* HelpWriter = nullptr;   // default: standard error
  ioutil::Writer* ErrorWriter = nullptr;  // default: HelpWriter

  // Shell completion.
  bool Autocomplete = false;
  std::string AutocompleteInstall = "autocomplete-install";
  std::string AutocompleteUninstall = "autocomplete-uninstall";
  // Leaves the dispatcher's own flags (install, uninstall, -help, -version)
  // out of the candidates.
  bool AutocompleteNoDefaultFlags = false;
  std::map<std::string, Predictor> AutocompleteGlobalFlags;
  // Command paths left out of completion, besides those whose command is
  // Hidden.
  std::vector<std::string> HiddenCommands;
  // Completion answers go here; default: standard output.
  ioutil::Writer* CompletionWriter = nullptr;
  // Reads the environment the shell sets; default: getenv.
  std::function<std::optional<std::string>(const std::string&)> Getenv;
  ShellEnv Shell;

  // Analyses the words once; later calls do nothing.
  void Init();
  bool IsHelp();
  bool IsVersion();
  bool IsAutocompleteInstall();
  bool IsAutocompleteUninstall();
  // The shell is asking for completions (COMP_LINE is set).
  bool IsCompletionRequest();
  const std::string& Subcommand();
  const std::vector<std::string>& SubcommandArgs();

  Result Run();

  // The candidates for a command line as the shell gives it (COMP_LINE cut
  // at COMP_POINT), one per element.
  std::vector<std::string> Complete(const std::string& line);

 private:
  struct Node;
  void Analyze();
  void BuildCompletion();
  std::string CommandHelp(Command& c, const std::string& path);
  std::optional<std::string> env(const std::string& key) const;

  bool inited_ = false;
  bool nested_ = false;
  bool help_ = false, version_ = false, install_ = false, uninstall_ = false;
  std::string subcommand_;
  std::vector<std::string> subcommand_args_;
  std::vector<std::string> top_flags_;
  std::shared_ptr<Node> completion_;
};

}  // namespace draxl::dispatch
