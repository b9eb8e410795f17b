/*
 * Builds the terminal help. useLine gives the one-line synopsis, usageHelp the short usage text,
 * and help the full page. help collects titled entries (usage, description, aliases, subcommands,
 * examples, arguments, flags, extra docs). It then prints each title bold with its body indented
 * two spaces. For a group command, help first reads the words stored by SetProcessArgs. If a word
 * follows the command path and no help flag was given, it shows unknown-command suggestions and
 * the usage text instead.
 */
#include <algorithm>
#include <cctype>

#include "lib/ld/ld.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/cmd/invocation.h"

namespace draxl::cmd {

using strfmt::Sprintf;

namespace {

// A function-local static, so it exists at first use. It stays empty until SetProcessArgs runs,
// and help then never reports an unknown subcommand.
std::vector<std::string>& processArgs() {
  static std::vector<std::string> a;
  return a;
}

struct helpEntry {
  std::string Title;
  std::string Body;
};

// Each visible flag is printed as its form, with the shorthand first when present. Its usage
// follows, wrapped at 80 and indented two, then a blank line.
std::string flagsetUsage(const flags::FlagSet& fs) {
  std::string out;
  fs.VisitAll([&](flags::Flag& f) {
    if (f.hidden) return;
    if (!f.shorthand.empty()) out += Sprintf("-%s, %s", f.shorthand, flagString(f));
    else out += flagString(f);
    out += "\n";
    out += text::Indent(text::WordWrap(f.usage, 80), 2);
    out += "\n\n";
  });
  return out;
}

// A compact list: the visible flag forms joined by commas, then the trimmed closing line, all
// wrapped at 80.
std::string flagsetUsageShort(const flags::FlagSet& fs, std::string_view closing) {
  std::vector<std::string> forms;
  fs.VisitAll([&](flags::Flag& f) {
    if (!f.hidden) forms.push_back(flagString(f));
  });
  std::string out;
  for (std::size_t i = 0; i < forms.size(); ++i) out += (i ? ", " : "") + forms[i];
  out += "\n";
  if (!closing.empty()) out += text::TrimSpace(closing) + "\n";
  return text::WordWrap(out, 80);
}

std::string globalClosing() { return Sprintf("For more global flag details, run $ %s --help", "draxl"); }

// Pads "name:" to the longest name plus two so the descriptions line up. For names "ls" and
// "delete" the width is 6, so "ls:" is padded to 8. Sorting the finished lines orders them by
// name.
std::string childList(const std::vector<Command*>& kids) {
  std::size_t w = 0;
  for (auto* k : kids) w = std::max(w, k->Name.size());
  std::vector<std::string> lines;
  for (auto* k : kids) lines.push_back(text::Rpad(k->Name + ":", static_cast<int>(w) + 2) + k->ShortHelp);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string argName(const iostreams::ColorScheme& cs, const PositionalArgument& a) {
  return cs.MakeString(text::Upper(a.Name)).Underline().str();
}

std::string exampleText(const iostreams::ColorScheme& cs, const Example& e) {
  std::string out;
  if (!e.Preamble.empty()) out += text::WordWrap(e.Preamble, 80) + "\n\n";
  if (!e.Command.empty()) out += cs.MakeString(text::WordWrap(e.Command, 120)).Color(cs.RGB("#008A22")).str() + "\n";
  return out;
}

std::string argumentText(const iostreams::ColorScheme& cs, const PositionalArgument& a) {
  std::string out = argName(cs, a);
  if (a.Repeatable) out += Sprintf(" [%s ...]", text::Upper(a.Name));
  out += "\n";
  if (a.Optional) out += "  " + cs.MakeString("Optional Argument").Italic().str() + "\n\n";
  out += text::Indent(text::WordWrap(a.Documentation, 80), 2) + "\n";
  return out;
}

std::string argumentsText(const iostreams::ColorScheme& cs, const PositionalArguments& p) {
  std::string out;
  if (!p.Preamble.empty()) out += p.Preamble + "\n";
  for (const auto& a : p.Args) out += argumentText(cs, a) + "\n";
  return out;
}

// A root group gets all global flags in full, and other groups get nothing. Runnable commands get
// local and inherited sections, then the globals in short form.
std::vector<helpEntry> flagsHelpEntry(Command& c) {
  std::vector<helpEntry> out;
  if (!c.parent() && !c.RunF) {
    out.push_back({"GLOBAL FLAGS", flagsetUsage(*c.globalFlags())});
    return out;
  }
  if (!c.RunF) return out;
  auto section = [&](std::unique_ptr<flags::FlagSet> fs, const std::string& prefix) {
    auto [req, opt] = splitRequiredFlags(*fs);
    // The REQUIRED and OPTIONAL titles appear only when some flag is required. Otherwise the
    // section is plain "FLAGS" or "INHERITED FLAGS".
    if (req->Size() > 0) {
      out.push_back({Sprintf("REQUIRED %sFLAGS", prefix), flagsetUsage(*req)});
      if (opt->Size() > 0) out.push_back({Sprintf("OPTIONAL %sFLAGS", prefix), flagsetUsage(*opt)});
    } else if (opt->Size() > 0) {
      out.push_back({Sprintf("%sFLAGS", prefix), flagsetUsage(*opt)});
    }
  };
  section(c.localFlags(), "");
  section(c.inheritedFlags(), "INHERITED ");
  out.push_back({"GLOBAL FLAGS", flagsetUsageShort(*c.globalFlags(), globalClosing())});
  return out;
}

// Suggestion block for an unknown subcommand of a group command.
std::string suggestions(Command& c, const std::string& word) {
  std::string out = Sprintf("unknown command %q for %q\n", word, c.commandPath());
  std::vector<std::string> cands;
  // Typing "help" as a subcommand suggests the --help flag rather than a subcommand name.
  if (word == "help") {
    cands.push_back("--help");
  } else {
    auto lower = [](std::string s) {
      for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    };
    std::string lw = lower(word);
    std::vector<std::string> names;
    for (auto& k : c.children()) names.push_back(k->Name);
    // The lambda tests whether a name starts with the typed word ignoring case, so "Wo" matches
    // "workspace".
    cands = ld::SuggestionsWithOverride(word, names, 2, true,
                                        [&](const std::string& n) { return lower(n).starts_with(lw); });
  }
  if (!cands.empty()) {
    out += "\nDid you mean this?\n";
    for (auto& s : cands) out += Sprintf("  %s\n", s);
  }
  out += "\n";
  return out;
}

}  // namespace

void SetProcessArgs(std::vector<std::string> args) { processArgs() = std::move(args); }

std::string useLine(Command& c) {
  auto cs = c.getIO()->GetColorScheme();
  std::string s = c.commandPath();
  if (!c.RunF) s += " <command>";
  // For an argument named "id" the forms are: required "ID", optional "[ID]", repeatable "ID [ID
  // ...]", optional and repeatable "[ID ...]". The names are underlined.
  for (const auto& a : c.Args.Args) {
    std::string n = argName(cs, a);
    if (a.Optional && a.Repeatable) s += Sprintf(" [%s ...]", n);
    else if (a.Optional) s += Sprintf(" [%s]", n);
    else if (a.Repeatable) s += Sprintf(" %s [%s ...]", n, n);
    else s += " " + n;
  }
  // Required flags are spelled out. "[Optional Flags]" is appended whenever any flag is available,
  // even if every flag is required.
  if (c.hasAvailableFlags()) {
    auto [req, _] = splitRequiredFlags(c.allFlags());
    req->VisitAll([&](flags::Flag& f) { s += " " + flagString(f); });
    s += " [Optional Flags]";
  }
  // Indenting and then trimming leaves the first line flush, while wrapped continuation lines keep
  // two spaces.
  return text::TrimSpace(text::Indent(text::WordWrap(s, 80), 2));
}

std::string usageHelp(Command& c) {
  std::string out = Sprintf("Usage: %s\n\n", useLine(c));
  // A group's usage lists its visible subcommands and returns without showing flags.
  if (!c.children().empty()) {
    std::vector<Command*> kids;
    for (auto& k : c.children())
      if (!k->Hidden) kids.push_back(k.get());
    out += "Commands:\n" + text::Indent(childList(kids), 2);
    return out;
  }
  auto [req, opt] = splitRequiredFlags(*c.nonGlobalFlags());
  if (req->Size() > 0) {
    out += "Required Flags:\n" + text::Indent(flagsetUsage(*req), 2);
    if (opt->Size() > 0) out += "\nOptional Flags:\n" + text::Indent(flagsetUsage(*opt), 2);
  } else if (opt->Size() > 0) {
    out += "Flags:\n" + text::Indent(flagsetUsage(*opt), 2);
  }
  auto g = c.globalFlags();
  if (g->Size() > 0) out += "Global Flags:\n" + text::Indent(flagsetUsageShort(*g, globalClosing()), 2);
  return out;
}

std::string help(Command& c) {
  if (!c.RunF) {
    const auto& words = processArgs();
    std::size_t n = 0;
    // n is the command's depth, counting the root. The words begin with the program, so words[n]
    // is the first word after the command path. For "draxl ws foo" on group ws, n is 2 and
    // words[2] is "foo".
    for (Command* p = &c; p; p = p->parent()) ++n;
    bool asked = false;
    // A -h or --help among the first n+1 words asks for the full help instead of suggestions.
    for (std::size_t i = 0; i <= n && i < words.size(); ++i)
      if (words[i] == "-h" || words[i] == "--help") asked = true;
    if (!asked && n < words.size()) return suggestions(c, words[n]) + usageHelp(c);
  }
  auto cs = c.getIO()->GetColorScheme();
  std::vector<helpEntry> entries;
  entries.push_back({"USAGE", useLine(c)});
  entries.push_back({"DESCRIPTION", text::WordWrap(c.LongHelp.str(), 80)});
  if (!c.Aliases.empty()) {
    std::string body;
    for (std::size_t i = 0; i < c.Aliases.size(); ++i) {
      std::string line = c.parent() ? c.parent()->commandPath() + " " + c.Aliases[i] : c.Aliases[i];
      if (!c.RunF) line += " <command>";
      body += (i ? "\n" : "") + Sprintf("%s - %s", c.Aliases[i], line);
    }
    entries.push_back({"ALIASES", body});
  }
  if (!c.children().empty()) {
    std::vector<Command*> groups, runnable;
    for (auto& k : c.children()) {
      // Hidden children are left out. Groups and runnable commands get separate sections.
      if (k->Hidden) continue;
      (k->RunF ? runnable : groups).push_back(k.get());
    }
    if (!groups.empty()) entries.push_back({"COMMAND GROUPS", childList(groups)});
    if (!runnable.empty()) entries.push_back({"COMMANDS", childList(runnable)});
  }
  if (!c.Examples.empty()) {
    std::string body;
    for (const auto& e : c.Examples) body += exampleText(cs, e) + "\n";
    entries.push_back({"EXAMPLES", body});
  }
  if (auto t = argumentsText(cs, c.Args); !t.empty()) entries.push_back({"POSITIONAL ARGUMENTS", t});
  for (auto& e : flagsHelpEntry(c)) entries.push_back(std::move(e));
  for (const auto& d : c.AdditionalDocs) entries.push_back({text::Upper(d.Title), d.Documentation.str()});

  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // An entry with an empty title, such as an additional doc without one, is printed as is and
    // not indented.
    if (!e.Title.empty()) {
      out += cs.MakeString(e.Title).Bold().str() + "\n";
      out += text::Indent(text::Trim(e.Body, "\r\n"), 2) + "\n";
    } else {
      out += e.Body + "\n";
    }
    // A blank line goes between entries only, with none after the last.
    if (i + 1 < entries.size()) out += "\n";
  }
  return out;
}

}  // namespace draxl::cmd
