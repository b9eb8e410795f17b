// The dispatcher: turns command-line words into one command of a command
// map, answers help and version requests and reports unknown commands.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/ioutil/ioutil.h"

namespace draxl::dispatch {

// Returned by Command::Run to ask for the command's help on the error
// writer; the dispatcher then ends with status 1.
inline constexpr int kRunResultHelp = -18511;

class Command {
 public:
  virtual ~Command() = default;
  virtual std::string Help() = 0;
  virtual int Run(const std::vector<std::string>& args) = 0;
  virtual std::string Synopsis() = 0;
};

// What a completion predictor is asked: the words of the command line,
// those already completed, and the word being completed.
struct CompletionArgs {
  std::vector<std::string> All;
  std::vector<std::string> Completed;
  std::string Last;
  std::string LastCompleted;
};
using Predictor = std::function<std::vector<std::string>(const CompletionArgs&)>;

using CommandFactory = std::function<errors::Result<std::unique_ptr<Command>>()>;

struct Result {
  int status = 0;
  errors::Error err;
};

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

  // Analyses the words once; later calls do nothing.
  void Init();
  bool IsHelp();
  bool IsVersion();
  const std::string& Subcommand();
  const std::vector<std::string>& SubcommandArgs();

  Result Run();

 private:
  void Analyze();
  bool inited_ = false;
  bool help_ = false, version_ = false;
  std::string subcommand_;
  std::vector<std::string> subcommand_args_;
  std::vector<std::string> top_flags_;
};

}  // namespace draxl::dispatch
