// Checks of command definitions against the house style: names, help texts,
// flags, examples and positional arguments. Not run by the program itself;
// the tests run it over the whole command tree.
#include <cctype>
#include <set>

#include "lib/strfmt/strfmt.h"
#include "pkg/cmd/invocation.h"

namespace draxl::cmd {

using strfmt::Errorf;

namespace {

// Rule errors are wrapped with %w, so a message reads like "<rule>; got "<value>"" and keeps the
// rule error in its chain.
const errors::Error errCommandName = errors::New("only lower case names with hyphens are allowed");
const errors::Error errShortHelp = errors::New(
    "short help text must start with a capital letter, end with a period, and contain only letters, apostrophes, "
    "hyphens, and spaces");
const errors::Error errFlagName = errors::New("only lower case letters, numbers, and hyphens are allowed");
const errors::Error errFlagDescription = errors::New("description must start with a capital letter and end with a period");
const errors::Error errArgsPreamble = errors::New("preable must start with a capital letter and end with a period");
const errors::Error errExamplePreamble = errors::New("preamble must start with a capital letter and end with a colon");

// The limit is measured in bytes. The length check runs before the pattern check, so an overlong
// text reports only its length.
constexpr std::size_t kMaxShortHelp = 60;

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space as regular expressions know it: \t \n \f \r and space (and \v).
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// Words of allowed characters joined by single hyphens: "^[x]+([-][x]+)*$".
template <class Pred>
bool hyphenatedWords(std::string_view s, Pred ok) {
  // The last character is never '-', so s[i + 1] exists whenever s[i] is a hyphen. Example:
  // "run-status" passes, while "run--status", "-run" and "run-" fail.
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '-') {
      if (s[i + 1] == '-') return false;
    } else if (!ok(s[i])) {
      return false;
    }
  }
  return true;
}

// Command names allow only lower-case letters between hyphens. Flag names also allow digits, so
// "tls1-2" is a valid flag name but not a valid command name.
bool matchCommandName(std::string_view s) { return hyphenatedWords(s, isLower); }
bool matchFlagName(std::string_view s) { return hyphenatedWords(s, [](char c) { return isLower(c) || isDigit(c); }); }

// "^[A-Z][a-zA-Z-\s']+\.$"
bool matchShortHelp(std::string_view s) {
  // The text needs at least three characters: the capital, one or more allowed characters, and the
  // period. Example: "Show runs." passes; "Show runs" and "Show v2." fail.
  if (s.size() < 3 || !isUpperLetter(s.front()) || s.back() != '.') return false;
  for (char c : s.substr(1, s.size() - 2))
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '\'' || isSpace(c))) return false;
  return true;
}

// "(?s)^[A-Z].+X$" for the closing character X.
bool matchSentence(std::string_view s, char closing) {
  // Only the first and last characters are checked, and the middle may hold anything, newlines
  // included. Example: "Run:" passes with ':' as the closing character, while "A:" fails for being
  // too short.
  return s.size() >= 3 && isUpperLetter(s.front()) && s.back() == closing;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The text as it reads without colour: escape sequences removed.
std::string stripEscapes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Removes CSI sequences: ESC and '[', then parameters up to a final byte in '@'..'~'. Example:
    // "\x1b[1mThe\x1b[0m x" becomes "The x". An unterminated sequence swallows the rest of the
    // text.
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= '@' && s[j] <= '~')) ++j;
      i = j;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Collects violations; one error for all of them, or none.
class Errs {
 public:
  // Successful statuses and empty errors are dropped, so callers can add every result without
  // checking it first.
  void add(errors::Error e) {
    if (e) errs_.push_back(std::move(e));
  }
  void add(const errors::Status& st) {
    if (!st) add(st.error());
  }
  bool empty() const { return errs_.empty(); }
  // All collected errors become one ValidationErrors, whose Text puts each error on its own line.
  errors::Status status() const {
    if (errs_.empty()) return {};
    return errors::Fail(errors::Make<ValidationErrors>(errs_));
  }

 private:
  std::vector<errors::Error> errs_;
};

errors::Status validateFlag(const Flag& f) {
  // Every check runs, so one flag can report several violations at once.
  Errs e;
  if (f.Name.empty()) e.add(errors::New("name cannot be empty"));
  else if (!matchFlagName(f.Name)) e.add(Errorf("%w; got %q", errFlagName, f.Name));
  // An empty shorthand passes both checks. An upper-case shorthand reports only its case, not its
  // length.
  if (f.Shorthand != lower(f.Shorthand)) e.add(Errorf("shorthand %q is not lowercase", f.Shorthand));
  else if (f.Shorthand.size() > 1) e.add(Errorf("shorthand %q must be a single character", f.Shorthand));
  // Upper-casing leaves digits, hyphens and an empty value unchanged, so "FILE-2" and "" both
  // pass.
  if (f.DisplayValue != upper(f.DisplayValue)) e.add(Errorf("display value %q is not uppercase", f.DisplayValue));
  if (!matchSentence(f.Description, '.')) e.add(Errorf("%w; got %q", errFlagDescription, f.Description));
  if (!f.Value) e.add(errors::New("value cannot be nil"));
  return e.status();
}

errors::Status validateDocSection(const DocSection& d) {
  // Unlike the other checks, this one stops at the first problem.
  if (d.Title.empty()) return errors::Fail(errors::New("title cannot be empty"));
  if (d.Title.back() == '.') return errors::Fail(errors::New("title cannot end with a period"));
  if (d.Documentation.empty()) return errors::Fail(errors::New("documentation cannot be empty"));
  return {};
}

errors::Status validateExample(const Example& ex) {
  Errs e;
  if (ex.Preamble.empty()) e.add(errors::New("preamble cannot be empty"));
  else if (!matchSentence(ex.Preamble, ':')) e.add(errExamplePreamble);
  // An example command is either a shell line starting with "$ " or a comment starting with "#".
  if (ex.Command.empty()) e.add(errors::New("command cannot be empty"));
  else if (!ex.Command.starts_with("$ ") && !ex.Command.starts_with("#"))
    e.add(errors::New("example command must start with $ or #"));
  return e.status();
}

errors::Status validateArgument(const PositionalArgument& a, bool last) {
  Errs e;
  if (a.Name.empty()) e.add(errors::New("name cannot be empty"));
  else if (a.Name != upper(a.Name)) e.add(Errorf("name %q is not uppercase", a.Name));
  if (a.Documentation.empty()) e.add(errors::New("documentation cannot be empty"));
  else if (a.Documentation.back() != '.') e.add(errors::New("documentation must end with a period"));
  // Only the final position can be optional or repeatable, so any earlier argument with either
  // property is reported.
  if (a.Optional && !last) e.add(Errorf("optional positional argument %q must be the last argument", a.Name));
  if (a.Repeatable && !last) e.add(Errorf("repeatable positional argument %q must be the last argument", a.Name));
  return e.status();
}

errors::Status validateArguments(const PositionalArguments& p) {
  // An empty preamble is allowed. Arguments are checked until the first bad one, which is reported
  // by its zero-based index.
  if (!p.Preamble.empty() && !matchSentence(p.Preamble, '.')) return errors::Fail(errArgsPreamble);
  for (std::size_t i = 0; i < p.Args.size(); ++i) {
    if (auto st = validateArgument(p.Args[i], i + 1 == p.Args.size()); !st)
      return errors::Fail(Errorf("error validating positional argument %d: %w", i, st.error()));
  }
  return {};
}

// Builds the command's flag sets the way buildFlags does, but refusing
// what the parser cannot hold (a name or shorthand defined twice), so the
// fault is reported instead of silently dropping a flag.
errors::Status dryBuildFlags(Command& c) {
  // First, the command's own local and persistent flags go into one set, so a repeated name or
  // shorthand among them fails here.
  flags::FlagSet all(c.Name);
  for (const auto* list : {&c.Flags.Local, &c.Flags.Persistent})
    for (const auto& f : *list)
      if (auto st = all.TryAddFlag(f->toParserFlag()); !st) return st;
  // Then come each ancestor's persistent flags, nearest first. They are checked for duplicates
  // within that ancestor, then added unless a flag of that name is already in the set. A nearer
  // definition therefore hides a farther one, while a clashing shorthand still fails.
  for (Command* a = c.parent(); a; a = a->parent()) {
    flags::FlagSet persistent(a->Name);
    for (const auto& f : a->Flags.Persistent)
      if (auto st = persistent.TryAddFlag(f->toParserFlag()); !st) return st;
    errors::Status failed;
    persistent.VisitAll([&](flags::Flag& f) {
      // failed starts as success. After the first failed add, the rest of the visit is skipped.
      if (!failed || all.Has(f.name)) return;
      failed = all.TryAddFlag(persistent.Lookup(f.name));
    });
    // A failure is returned for this ancestor before any farther ancestor is tried.
    if (!failed) return failed;
  }
  return {};
}

errors::Status validateFlags(Command& c) {
  Errs e;
  for (const auto& f : c.Flags.Local)
    if (auto st = validateFlag(*f); !st) e.add(Errorf("error validating local flag %q: %w", f->Name, st.error()));
  for (const auto& f : c.Flags.Persistent)
    if (auto st = validateFlag(*f); !st)
      e.add(Errorf("error validating persistent flag %q: %w", f->Name, st.error()));
  // Per-flag faults are returned on their own, so the dry build only runs on flags that passed
  // them.
  if (!e.empty()) return e.status();
  if (auto st = dryBuildFlags(c); !st) return errors::Fail(Errorf("panic validating flags: %v", st.error()));
  // Collects the persistent flag names of every ancestor. Only the first local flag, in VisitAll
  // order, that shares one of these names is reported.
  std::set<std::string> inherited;
  for (Command* a = c.parent(); a; a = a->parent())
    for (const auto& f : a->Flags.Persistent) inherited.insert(f->Name);
  std::string overriding;
  c.localFlags()->VisitAll([&](flags::Flag& f) {
    if (overriding.empty() && inherited.count(f.name)) overriding = f.name;
  });
  if (!overriding.empty()) return errors::Fail(Errorf("local flag %q overrides inherited persistent flag", overriding));
  return {};
}

std::string expectedLongHelpPrefix(Command& c) {
  // For a command path P this gives "The P command", or "The P command group" when there is no
  // RunF.
  return strfmt::Sprintf("The %s command%s", c.commandPath(), c.RunF ? "" : " group");
}

std::string suggestedLongHelpSource(Command& c) {
  // This is the same sentence as template source, shown in the error as the text to put at the
  // start of the long help.
  return strfmt::Sprintf("The {{ template \"mdCodeOrBold\" %q }} command%s", c.commandPath(), c.RunF ? "" : " group");
}

}  // namespace

std::string ValidationErrors::Text() const {
  std::string out;
  for (std::size_t i = 0; i < Errs.size(); ++i) out += (i ? "\n" : "") + Errs[i].Text();
  return out;
}

errors::Status Command::validate() {
  Errs e;
  if (Name.empty()) e.add(errors::New("command name cannot be empty"));
  else if (!matchCommandName(Name)) e.add(errCommandName);

  std::set<std::string> seen;
  for (const auto& a : Aliases) {
    // An alias equal to the command name is reported once and not checked any further.
    if (a == Name) {
      e.add(errors::New("command name cannot be an alias"));
      continue;
    }
    // Duplicate, empty and malformed aliases are each reported. An empty alias is reported as
    // empty, not as malformed.
    if (!seen.insert(a).second) e.add(Errorf("duplicate alias %q found", a));
    if (a.empty()) e.add(errors::New("alias name is empty"));
    else if (!matchCommandName(a)) e.add(Errorf("alias %q: %w", a, errCommandName));
  }

  // The length and pattern checks below still run on an empty short help, so it also fails the
  // pattern.
  if (ShortHelp.empty() || LongHelp.empty()) e.add(errors::New("short and long help text must be set"));

  if (ShortHelp.size() > kMaxShortHelp)
    e.add(Errorf("short help text is too long. Max length is %d; got %q (%d)", kMaxShortHelp, ShortHelp,
                 ShortHelp.size()));
  else if (!matchShortHelp(ShortHelp))
    e.add(Errorf("%w; got %q", errShortHelp, ShortHelp));

  // The root is exempt. The long help is compared as it reads on screen, with escapes removed and
  // whitespace trimmed. In the error it is cut to 100 characters plus "...".
  if (parent()) {
    std::string want = expectedLongHelpPrefix(*this);
    std::string got = trimSpace(stripEscapes(LongHelp.str()));
    if (!got.starts_with(want)) {
      std::string shown = got.size() > 100 ? got.substr(0, 100) + "..." : got;
      e.add(Errorf("invalid command long help prefix.\n\nWANT: %q\nGOT: %q\nREPLACE WITH: %q", want, shown,
                   suggestedLongHelpSource(*this)));
    }
  }

  for (std::size_t i = 0; i < AdditionalDocs.size(); ++i)
    if (auto st = validateDocSection(AdditionalDocs[i]); !st)
      e.add(Errorf("error validating documentation section %d: %w", i, st.error()));
  for (std::size_t i = 0; i < Examples.size(); ++i)
    if (auto st = validateExample(Examples[i]); !st)
      e.add(Errorf("error validating example %d: %w", i, st.error()));

  // A missing IO is reported, and a testing IO is then set on this command, so the flag and text
  // checks can still run.
  if (!getRawIO()) {
    e.add(errors::New("io not set on command or any parent command"));
    // Lets the remaining checks render texts.
    SetIO(std::make_shared<iostreams::Testing>());
  }

  e.add(validateFlags(*this));
  if (auto st = validateArguments(Args); !st)
    e.add(Errorf("error validating positional arguments: %w", st.error()));

  // Exactly one of RunF and children must be set: a leaf runs, and a group only holds commands.
  if (!RunF && children_.empty()) e.add(errors::New("either RunF or Children must be set"));
  if (RunF && !children_.empty()) e.add(errors::New("both RunF and Children cannot be set"));
  return e.status();
}

// Validates this command, then each child recursively. A child that fails its own checks is left
// out of the sibling name check.
errors::Status Command::Validate() {
  Errs e;
  e.add(validate());
  std::set<std::string> used;
  for (const auto& child : children_) {
    if (auto st = child->Validate(); !st) {
      e.add(Errorf("error validating command %s: %w", child->Name, st.error()));
      continue;
    }
    // Sibling names and aliases share one set, so a child's name may not equal an earlier
    // sibling's alias, or the other way round. The first holder keeps the name and later ones are
    // reported.
    if (!used.insert(child->Name).second) e.add(Errorf("child command name %q used by a sibling name or alias", child->Name));
    for (const auto& a : child->Aliases)
      if (!used.insert(a).second)
        e.add(Errorf("child command %q has alias %q already used by a sibling name or alias", child->Name, a));
  }
  return e.status();
}

}  // namespace draxl::cmd
