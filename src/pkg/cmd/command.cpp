/*
 * Builds commands from their declared records. Flag records become parser flags, with extra
 * properties carried as annotations. Commands are linked into a tree by a raw parent pointer,
 * while parents own their children. buildFlags fills three cached flag sets once per command: all
 * flags, its own persistent flags, and persistent flags inherited from ancestors. These sets share
 * the same parser flag objects, so localFlags can tell inherited flags apart by pointer identity.
 * Every accessor except positionalArgs builds the sets first.
 */
#include "pkg/cmd/command.h"

#include "lib/strfmt/strfmt.h"

namespace draxl::cmd {

using strfmt::Errorf;

std::shared_ptr<flags::Flag> Flag::toParserFlag() const {
  auto f = std::make_shared<flags::Flag>();
  f->name = Name;
  f->shorthand = Shorthand;
  f->usage = Description;
  f->value = Value;
  f->hidden = Hidden;
  // no_opt_def_val is the value the parser uses when the flag is given with no value, so an
  // inverted boolean means false when given alone.
  if (IsBooleanFlag) f->no_opt_def_val = InvertBooleanNoValue ? "false" : "true";
  // Required, global and repeatable are marked by the key alone with an empty value list; the
  // display value stores its text as the first element, which flagString reads.
  if (Required) f->annotations[kAnnotationRequired] = {};
  if (!DisplayValue.empty()) f->annotations[kAnnotationDisplayValue] = {DisplayValue};
  if (global) f->annotations[kAnnotationGlobal] = {};
  if (Repeatable) f->annotations[kAnnotationRepeatable] = {};
  return f;
}

FlagBuilder::FlagBuilder(std::string name, std::string description, std::shared_ptr<flags::Value> value)
    : f_(std::make_shared<Flag>()) {
  f_->Name = std::move(name);
  f_->Description = std::move(description);
  f_->Value = std::move(value);
}

FlagBuilder& FlagBuilder::Shorthand(std::string s) {
  f_->Shorthand = std::move(s);
  return *this;
}

FlagBuilder& FlagBuilder::Display(std::string s) {
  f_->DisplayValue = std::move(s);
  return *this;
}

FlagBuilder& FlagBuilder::Boolean(bool on) {
  f_->IsBooleanFlag = on;
  return *this;
}

FlagBuilder& FlagBuilder::Repeatable() {
  f_->Repeatable = true;
  return *this;
}

FlagBuilder& FlagBuilder::Required() {
  f_->Required = true;
  return *this;
}

FlagBuilder& FlagBuilder::Complete(Predictor p) {
  f_->Autocomplete = std::move(p);
  return *this;
}

std::string Bold(iostreams::IOStreams& io, const std::string& s) {
  return io.GetColorScheme().MakeString(s).Bold().str();
}

errors::Status NoArgs(Command&, const std::vector<std::string>& args) {
  if (!args.empty()) return errors::Fail(Errorf("no arguments allowed, but received %d", args.size()));
  return {};
}

errors::Status ArbitraryArgs(Command&, const std::vector<std::string>&) { return {}; }

ValidateArgsFunc ExactArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> errors::Status {
    if (static_cast<int>(args.size()) != n)
      return errors::Fail(Errorf("accepts %d arg(s), received %d", n, args.size()));
    return {};
  };
}

ValidateArgsFunc RangeArgs(int min, int max) {
  return [min, max](Command&, const std::vector<std::string>& args) -> errors::Status {
    int k = static_cast<int>(args.size());
    if (k < min || k > max)
      return errors::Fail(Errorf("accepts between %d and %d arg(s), received %d", min, max, k));
    return {};
  };
}

ValidateArgsFunc MinimumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> errors::Status {
    if (static_cast<int>(args.size()) < n)
      return errors::Fail(Errorf("requires at least %d arg(s), only received %d", n, args.size()));
    return {};
  };
}

ValidateArgsFunc PositionalArguments::validateFunc() const {
  if (Validate) return Validate;
  if (Args.empty()) return NoArgs;
  int n = static_cast<int>(Args.size());
  int optional = 0;
  // Example: Args [a, b optional, c repeatable] reaches c with n=3 and optional=1, giving
  // MinimumNArgs(2). Only optionals before the first repeatable are counted. [a, b optional] gives
  // RangeArgs(1, 2), and two required args give ExactArgs(2).
  for (const auto& a : Args) {
    if (a.Optional) ++optional;
    if (a.Repeatable) return MinimumNArgs(n - optional);
  }
  if (optional == 0) return ExactArgs(n);
  return RangeArgs(n - optional, n);
}

void Command::AddChild(std::shared_ptr<Command> child) {
  // parent_ does not own its parent; the parent keeps the child alive through children_, so the
  // tree's root must outlive every command in it.
  child->parent_ = this;
  children_.push_back(std::move(child));
}

bool Command::noAuthRequired() const {
  // Walks up to the root, so one group marked NoAuthRequired covers every command below it.
  for (const Command* c = this; c; c = c->parent_)
    if (c->NoAuthRequired) return true;
  return false;
}

std::shared_ptr<Command> NewCommand(std::string name, std::string shortHelp, HelpText longHelp) {
  auto c = std::make_shared<Command>();
  c->Name = std::move(name);
  c->ShortHelp = std::move(shortHelp);
  c->LongHelp = std::move(longHelp);
  return c;
}

std::shared_ptr<Command> NewGroup(std::string name, std::string shortHelp, HelpText longHelp,
                                  std::vector<std::shared_ptr<Command>> children) {
  auto c = NewCommand(std::move(name), std::move(shortHelp), std::move(longHelp));
  for (auto& k : children) c->AddChild(std::move(k));
  return c;
}

std::string Command::CommandPath() const {
  // For root "draxl" > "run" > "status", this gives "run status", while commandPath gives "draxl
  // run status".
  if (!parent_) return "";
  std::string up = parent_->CommandPath();
  return up.empty() ? Name : up + " " + Name;
}

std::string Command::commandPath() const {
  if (!parent_) return Name;
  return parent_->commandPath() + " " + Name;
}

std::shared_ptr<iostreams::IOStreams> Command::getRawIO() const {
  // Streams set once on the root serve the whole tree; a nearer SetIO overrides them for its
  // subtree.
  for (const Command* c = this; c; c = c->parent_)
    if (c->io_) return c->io_;
  return nullptr;
}

std::shared_ptr<iostreams::IOStreams> Command::getIO() const {
  auto io = getRawIO();
  if (!io) errors::ProgrammingError("command " + commandPath() + " has no terminal streams");
  return iostreams::LoudWrap(io);
}

void Command::buildFlags() {
  // The sets are built once, so flags or parents added after the first call are not reflected.
  if (allCommandFlags_) return;
  allCommandFlags_ = std::make_unique<flags::FlagSet>(Name);
  persistentFlags_ = std::make_unique<flags::FlagSet>(Name);
  parentPersistentFlags_ = std::make_unique<flags::FlagSet>(Name);
  for (const auto& f : Flags.Local) allCommandFlags_->AddFlag(f->toParserFlag());
  for (const auto& f : Flags.Persistent) {
    auto pf = f->toParserFlag();
    allCommandFlags_->AddFlag(pf);
    persistentFlags_->AddFlag(pf);
  }
  // Ancestors are visited nearest first, and names already present are skipped, so a command's own
  // flag or a nearer ancestor's flag shadows a farther one of the same name.
  for (Command* a = parent_; a; a = a->parent_) {
    a->buildFlags();
    a->persistentFlags_->VisitAll([&](flags::Flag& f) {
      // Lookup returns the ancestor's shared flag object itself, so a value parsed here lands in
      // the same flag the ancestor declared.
      auto sp = a->persistentFlags_->Lookup(f.name);
      if (!allCommandFlags_->Has(f.name)) allCommandFlags_->AddFlag(sp);
      if (!parentPersistentFlags_->Has(f.name)) parentPersistentFlags_->AddFlag(sp);
    });
  }
}

flags::FlagSet& Command::allFlags() {
  buildFlags();
  return *allCommandFlags_;
}

errors::Status Command::parseFlags(const std::vector<std::string>& words) {
  buildFlags();
  return allCommandFlags_->Parse(words);
}

std::vector<std::string> Command::positionalArgs() const {
  // Empty when the flag sets were never built, since only Parse on the built set records leftover
  // words.
  return allCommandFlags_ ? allCommandFlags_->Args() : std::vector<std::string>{};
}

bool Command::hasAvailableFlags() {
  buildFlags();
  return allCommandFlags_->HasAvailableFlags();
}

std::unique_ptr<flags::FlagSet> Command::localFlags() {
  buildFlags();
  auto out = std::make_unique<flags::FlagSet>(Name);
  auto add = [&](const flags::FlagSet& from) {
    from.VisitAll([&](flags::Flag& f) {
      if (out->Has(f.name)) return;
      auto inherited = parentPersistentFlags_->Lookup(f.name);
      // A local flag named like a parent's persistent flag is a different object and is kept; only
      // the very object inherited from an ancestor is skipped.
      if (inherited && inherited.get() == &f) return;
      out->AddFlag(from.Lookup(f.name));
    });
  };
  add(*allCommandFlags_);
  add(*persistentFlags_);
  return out;
}

namespace {

// The flags of `from` that are global, or those that are not.
std::unique_ptr<flags::FlagSet> byGlobal(const std::string& name, const flags::FlagSet& from, bool global) {
  auto out = std::make_unique<flags::FlagSet>(name);
  from.VisitAll([&](flags::Flag& f) {
    if (f.HasAnnotation(kAnnotationGlobal) == global) out->AddFlag(from.Lookup(f.name));
  });
  return out;
}

}  // namespace

std::unique_ptr<flags::FlagSet> Command::inheritedFlags() {
  buildFlags();
  // Global flags are left out here and reported through globalFlags instead.
  return byGlobal(Name, *parentPersistentFlags_, false);
}

std::unique_ptr<flags::FlagSet> Command::globalFlags() {
  buildFlags();
  return byGlobal(Name, *allCommandFlags_, true);
}

std::unique_ptr<flags::FlagSet> Command::nonGlobalFlags() {
  buildFlags();
  return byGlobal(Name, *allCommandFlags_, false);
}

std::pair<std::unique_ptr<flags::FlagSet>, std::unique_ptr<flags::FlagSet>> splitRequiredFlags(
    const flags::FlagSet& fs) {
  auto req = std::make_unique<flags::FlagSet>("draxl");
  auto opt = std::make_unique<flags::FlagSet>("draxl");
  fs.VisitAll([&](flags::Flag& f) {
    (f.HasAnnotation(kAnnotationRequired) ? req : opt)->AddFlag(fs.Lookup(f.name));
  });
  return {std::move(req), std::move(opt)};
}

std::string flagString(const flags::Flag& f) {
  std::string s;
  auto it = f.annotations.find(kAnnotationDisplayValue);
  // Example: name "page-size" with display value "SIZE" gives "--page-size=SIZE"; with no display
  // value it is just "--page-size".
  if (it != f.annotations.end() && !it->second.empty()) s = "--" + f.name + "=" + it->second[0];
  else s = "--" + f.name;
  if (f.HasAnnotation(kAnnotationRepeatable)) s += " [Repeatable]";
  return s;
}

}  // namespace draxl::cmd
