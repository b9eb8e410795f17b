// Commands declared as data. The framework derives from these records the
// flag sets, positional-argument checks, help and usage texts, dispatcher
// registration, completion and the run sequence.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/dispatch/dispatch.h"
#include "lib/errors/errors.h"
#include "lib/flags/flags.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::cmd {

class Command;
class Invocation;

using RunFunc = std::function<errors::Status(Command&, const std::vector<std::string>&)>;
using ValidateArgsFunc = std::function<errors::Status(Command&, const std::vector<std::string>&)>;
using dispatch::ExitStatus;
using dispatch::Predictor;

// Annotation keys of parser flags made from a Flag.
inline constexpr const char* kAnnotationRequired = "cmd:required";
inline constexpr const char* kAnnotationDisplayValue = "cmd:display_value";
inline constexpr const char* kAnnotationGlobal = "cmd:global";
inline constexpr const char* kAnnotationRepeatable = "cmd:repeatable";

struct Flag {
  std::string Name;
  std::string Shorthand;
  std::string Description;
  std::string DisplayValue;
  std::shared_ptr<flags::Value> Value;
  bool IsBooleanFlag = false;
  bool InvertBooleanNoValue = false;
  bool Repeatable = false;
  bool Required = false;
  bool Hidden = false;
  Predictor Autocomplete;

  std::shared_ptr<flags::Flag> toParserFlag() const;

 private:
  friend void ConfigureRootCommand(Invocation&, Command&);
  bool global = false;
};

// Declares a flag record, the one way commands make their flags:
//   NewFlag("page-size", "Number of results per page", flagvalue::Int(&n, 0)).Shorthand("s").Display("SIZE")
class FlagBuilder {
 public:
  FlagBuilder(std::string name, std::string description, std::shared_ptr<flags::Value> value);
  FlagBuilder& Shorthand(std::string s);
  // The value's placeholder in help texts.
  FlagBuilder& Display(std::string s);
  // Given alone, the flag means true.
  FlagBuilder& Boolean(bool on = true);
  FlagBuilder& Repeatable();
  FlagBuilder& Required();
  FlagBuilder& Complete(Predictor p);
  operator std::shared_ptr<Flag>() const { return f_; }

 private:
  std::shared_ptr<Flag> f_;
};

inline FlagBuilder NewFlag(std::string name, std::string description, std::shared_ptr<flags::Value> value) {
  return FlagBuilder(std::move(name), std::move(description), std::move(value));
}

// The text bold (plain without colour).
std::string Bold(iostreams::IOStreams& io, const std::string& s);

struct Flags {
  std::vector<std::shared_ptr<Flag>> Local;
  std::vector<std::shared_ptr<Flag>> Persistent;
};

struct PositionalArgument {
  std::string Name;
  std::string Documentation;
  bool Optional = false;
  bool Repeatable = false;
};

struct PositionalArguments {
  std::string Preamble;
  std::vector<PositionalArgument> Args;
  ValidateArgsFunc Validate;
  Predictor Autocomplete;
  bool SkipInputValidation = false;

  // The check to apply: Validate, or one derived from Args.
  ValidateArgsFunc validateFunc() const;
};

// A help text worked out when first read. Most long helps are templates,
// and running them all while the tree is built cost more than the rest of
// a completion request; only help, manual pages and checks read them.
class HelpText {
 public:
  HelpText() = default;
  HelpText(std::string text) : text_(std::move(text)) {}
  HelpText(const char* text) : text_(text) {}
  static HelpText Deferred(std::function<std::string()> make) {
    HelpText t;
    t.make_ = std::move(make);
    return t;
  }
  const std::string& str() const {
    if (make_) text_ = std::exchange(make_, nullptr)();
    return text_;
  }
  bool empty() const { return str().empty(); }
  friend bool operator==(const HelpText& a, std::string_view b) { return a.str() == b; }

 private:
  mutable std::function<std::string()> make_;
  mutable std::string text_;
};

struct Example {
  std::string Preamble;
  std::string Command;
};

struct DocSection {
  std::string Title;
  HelpText Documentation;
};

// Positional-argument checks.
errors::Status NoArgs(Command& c, const std::vector<std::string>& args);
errors::Status ArbitraryArgs(Command& c, const std::vector<std::string>& args);
ValidateArgsFunc ExactArgs(int n);
ValidateArgsFunc RangeArgs(int min, int max);
ValidateArgsFunc MinimumNArgs(int n);

class Command {
 public:
  std::string Name;
  std::vector<std::string> Aliases;
  std::string ShortHelp;
  HelpText LongHelp;
  std::vector<Example> Examples;
  std::vector<DocSection> AdditionalDocs;
  RunFunc PersistentPreRun;
  RunFunc RunF;
  bool Hidden = false;
  // Runs without a token; a group's setting covers its subcommands.
  bool NoAuthRequired = false;
  PositionalArguments Args;
  cmd::Flags Flags;

  void AddChild(std::shared_ptr<Command> child);
  // True when this command or a group above it runs without a token.
  bool noAuthRequired() const;
  Command* parent() const { return parent_; }
  const std::vector<std::shared_ptr<Command>>& children() const { return children_; }

  // Path below the root ("run status"); empty for the root.
  std::string CommandPath() const;
  // Full path with the root's name ("draxl run status").
  std::string commandPath() const;

  void SetIO(std::shared_ptr<iostreams::IOStreams> io) { io_ = std::move(io); }
  std::shared_ptr<iostreams::IOStreams> getRawIO() const;
  // The nearest streams, with their loud error stream as Err.
  std::shared_ptr<iostreams::IOStreams> getIO() const;

  void buildFlags();
  errors::Status parseFlags(const std::vector<std::string>& words);
  // The words the parser left after parseFlags.
  std::vector<std::string> positionalArgs() const;
  bool hasAvailableFlags();

  std::unique_ptr<flags::FlagSet> localFlags();
  std::unique_ptr<flags::FlagSet> inheritedFlags();
  std::unique_ptr<flags::FlagSet> globalFlags();
  std::unique_ptr<flags::FlagSet> nonGlobalFlags();
  flags::FlagSet& allFlags();

  // Runs the command with the words after its path; returns the exit status.
  ExitStatus Run(const std::vector<std::string>& words, Invocation& inv);

  // Checks this command and its whole subtree against the house style of
  // command definitions and reports every violation (a ValidationErrors).
  errors::Status Validate();
  // The checks of this command alone.
  errors::Status validate();

 private:
  Command* parent_ = nullptr;
  std::vector<std::shared_ptr<Command>> children_;
  std::unique_ptr<flags::FlagSet> allCommandFlags_;
  std::unique_ptr<flags::FlagSet> persistentFlags_;
  std::unique_ptr<flags::FlagSet> parentPersistentFlags_;
  std::shared_ptr<iostreams::IOStreams> io_;
};

// The record every command declaration starts from: its name and help texts.
std::shared_ptr<Command> NewCommand(std::string name, std::string shortHelp, HelpText longHelp);
// A command group: the record with its subcommands, in help order.
std::shared_ptr<Command> NewGroup(std::string name, std::string shortHelp, HelpText longHelp,
                                  std::vector<std::shared_ptr<Command>> children);

// Several violations at once; the text lists them one per line.
class ValidationErrors final : public errors::Cause {
 public:
  explicit ValidationErrors(std::vector<errors::Error> errs) : Errs(std::move(errs)) {}
  std::string Text() const override;
  std::string TypeName() const override { return "*cmd.ValidationErrors"; }
  std::vector<errors::Error> Errs;
};

// Completion predictors of the command's flags, keyed "--name" and "-n".
std::map<std::string, Predictor> getAutocompleteFlags(Command& c);

// Splits a flag set into its required flags and the others.
std::pair<std::unique_ptr<flags::FlagSet>, std::unique_ptr<flags::FlagSet>> splitRequiredFlags(
    const flags::FlagSet& fs);

// "--name=VALUE [Repeatable]" and the like.
std::string flagString(const flags::Flag& f);

}  // namespace draxl::cmd
