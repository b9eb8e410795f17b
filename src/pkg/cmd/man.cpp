/*
 * Renders the command tree as groff man pages. ManPages makes one page per command, named by its
 * path joined with hyphens: the root first, then the visible descendants with parents before
 * children. page assembles the sections from the same data the terminal help uses, reusing useLine
 * and the required/optional flag split. Text passes through esc for escapes and textLine to guard
 * a leading control character. prose turns help text wrapped at 80 columns back into paragraphs,
 * list items, terms and no-fill blocks.
 */
#include "pkg/cmd/man.h"

#include <algorithm>
#include <cctype>

#include <utf8proc.h>

#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/cmd/invocation.h"

namespace draxl::cmd {

using strfmt::Sprintf;

namespace {

// Text for the page: backslashes and hyphens escaped (so that flags copy
// as typed), other characters than ASCII as named glyphs, since groff reads
// its input as Latin-1.
std::string esc(std::string_view s) {
  // For example, "--x" becomes "\-\-x" and "é" (U+00E9) becomes "\[u00E9]".
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\') out += "\\e";
      else if (c == '-') out += "\\-";
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // An invalid sequence becomes U+FFFD and consumes one byte, so the loop always advances.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out += Sprintf("\\[u%04X]", static_cast<unsigned>(cp));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// One line of page text; a leading dot or quote would be read as a request.
std::string textLine(const std::string& escaped) {
  // "\&" is a zero-width character, so the line no longer starts with the control character.
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) return "\\&" + escaped + "\n";
  return escaped + "\n";
}

// An argument of a request, in double quotes.
std::string arg(std::string_view s) {
  std::string e = esc(s), out = "\"";
  for (char c : e) {
    // Double quotes inside the argument become \(dq, so they cannot close the quoted argument
    // early.
    if (c == '"') out += "\\(dq";
    else out += c;
  }
  return out + "\"";
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Splits on line feeds and strips trailing spaces, tabs and carriage returns. An empty input
  // gives one empty line, and a trailing line feed gives a final empty line.
  while (start <= s.size()) {
    auto nl = s.find('\n', start);
    std::string l(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Joins a wrapped line to the text before it. The help may break a line
// right after a hyphen inside a word; that break gets no space.
void join(std::string& text, std::string_view line) {
  // "non-" followed by "blocking" joins as "non-blocking". "a -" followed by "b" gives "a - b",
  // because that hyphen follows a space.
  bool hyphenBreak = text.size() >= 2 && text.back() == '-' && text[text.size() - 2] != ' ';
  if (!hyphenBreak) text += ' ';
  text += line;
}

bool indented(const std::string& l) { return !l.empty() && (l[0] == ' ' || l[0] == '\t'); }
bool listItem(const std::string& l) { return l.starts_with("- ") || l.starts_with("* "); }

// Help prose as page text. The help wraps its texts at 80 columns; the page
// joins the lines of a paragraph again and lets the viewer fill them. Lines
// starting with "- " at the start of a block are list items; a line followed
// at once by indented lines is a term and its description; other indented
// lines (command lines, samples) keep their layout.
std::string prose(std::string_view s) {
  enum class Kind { None, Para, Item, Term, Pre };
  Kind kind = Kind::None;
  std::string out, term, para;
  int paraLines = 0;
  std::vector<std::string> pre;
  // Emits the pending block according to its kind and resets all state, so each block is written
  // once.
  auto flush = [&] {
    switch (kind) {
      case Kind::None: break;
      case Kind::Para: out += ".PP\n" + textLine(esc(para)); break;
      // The help's own bullet, so that the page reads as the help does.
      case Kind::Item: out += ".IP \\- 2\n" + textLine(esc(para)); break;
      case Kind::Term: out += ".TP\n" + textLine(esc(term)) + textLine(esc(para)); break;
      case Kind::Pre: {
        while (!pre.empty() && pre.back().empty()) pre.pop_back();
        // The smallest indentation of the non-empty lines is removed: lines indented 4 and 6 come
        // out at 0 and 2 inside the .RS 4 inset.
        std::size_t common = std::string::npos;
        for (auto& l : pre)
          if (!l.empty()) common = std::min(common, l.find_first_not_of(" \t"));
        out += ".PP\n.RS 4\n.nf\n";
        for (auto& l : pre) out += l.empty() ? "\\&\n" : textLine(esc(l.substr(common)));
        out += ".fi\n.RE\n";
        break;
      }
    }
    kind = Kind::None;
    para.clear();
    pre.clear();
    paraLines = 0;
  };
  bool afterBlank = true;
  for (const auto& l : lines(s)) {
    // blockStart is true for the first line and for any line after a blank one.
    bool blockStart = afterBlank;
    afterBlank = l.empty();
    if (l.empty()) {
      // Blank lines inside a no-fill block are kept; elsewhere a blank line ends the block.
      if (kind == Kind::Pre) pre.push_back(l);
      else flush();
    } else if (listItem(l) && (blockStart || kind == Kind::Item)) {
      flush();
      kind = Kind::Item;
      para = l.substr(2);
    } else if (indented(l) && (kind == Kind::Item || kind == Kind::Term)) {
      join(para, text::TrimSpace(l));
    } else if (indented(l) && kind == Kind::Para && paraLines == 1) {
      kind = Kind::Term;
      term = para;
      para = text::TrimSpace(l);
    } else if (indented(l)) {
      if (kind != Kind::Pre) flush();
      kind = Kind::Pre;
      pre.push_back(l);
    } else if (kind == Kind::Para || kind == Kind::Item) {
      join(para, l);
      ++paraLines;
    } else {
      flush();
      kind = Kind::Para;
      para = l;
      paraLines = 1;
    }
  }
  flush();
  return out;
}

const Command& rootOf(const Command& c) {
  const Command* r = &c;
  while (r->parent()) r = r->parent();
  return *r;
}

std::vector<Command*> visibleChildren(const Command& c) {
  std::vector<Command*> out;
  for (auto& k : c.children())
    if (!k->Hidden) out.push_back(k.get());
  return out;
}

// Every command below `c` that has a page, parents before their children.
void descendants(const Command& c, std::vector<Command*>& out) {
  for (auto* k : visibleChildren(c)) {
    out.push_back(k);
    descendants(*k, out);
  }
}

// For example, "draxl ws list" gives the page "draxl-ws-list".
std::string pageName(const Command& c) {
  std::string p = c.commandPath();
  std::replace(p.begin(), p.end(), ' ', '-');
  return p;
}

std::string flagTerm(const flags::Flag& f) {
  std::string s;
  if (!f.shorthand.empty()) s += "\\fB" + esc("-" + f.shorthand) + "\\fR, ";
  s += "\\fB" + esc("--" + f.name) + "\\fR";
  auto it = f.annotations.find(kAnnotationDisplayValue);
  // The display value is the first entry of that annotation, set in italics after "=", so a value
  // NAME renders as "--profile=NAME".
  if (it != f.annotations.end() && !it->second.empty()) s += "=\\fI" + esc(it->second[0]) + "\\fR";
  if (f.HasAnnotation(kAnnotationRepeatable)) s += " [Repeatable]";
  return s;
}

std::string flagList(const flags::FlagSet& fs) {
  std::string out;
  fs.VisitAll([&](flags::Flag& f) {
    if (f.hidden) return;
    out += ".TP\n" + textLine(flagTerm(f)) + textLine(esc(f.usage));
  });
  return out;
}

// The flag sections of the help, one subsection each.
std::string options(Command& c) {
  // The root page lists every global flag, and group pages get no options. Runnable commands split
  // required and optional flags as the help does.
  if (!c.parent()) return flagList(*c.globalFlags());
  if (!c.RunF) return "";
  std::string out;
  auto section = [&](std::unique_ptr<flags::FlagSet> fs, const std::string& prefix) {
    auto [req, opt] = splitRequiredFlags(*fs);
    if (req->Size() > 0) {
      out += ".SS " + arg(Sprintf("Required %sflags", prefix)) + "\n" + flagList(*req);
      if (opt->Size() > 0) out += ".SS " + arg(Sprintf("Optional %sflags", prefix)) + "\n" + flagList(*opt);
    } else if (opt->Size() > 0) {
      // Without required flags the subsection is "Flags" or "Inherited flags", with no "Optional"
      // prefix.
      std::string title = prefix.empty() ? "Flags" : "Inherited flags";
      out += ".SS " + arg(title) + "\n" + flagList(*opt);
    }
  };
  section(c.localFlags(), "");
  section(c.inheritedFlags(), "inherited ");
  std::vector<std::string> global;
  // Global flags are only named here, comma-separated, and the text points to the root page for
  // their descriptions.
  c.globalFlags()->VisitAll([&](flags::Flag& f) {
    if (!f.hidden) global.push_back(flagTerm(f));
  });
  if (!global.empty()) {
    out += ".SS \"Global flags\"\n";
    for (std::size_t i = 0; i < global.size(); ++i) out += textLine(global[i] + (i + 1 < global.size() ? "," : ""));
    out += Sprintf(".PP\nThey are described in\n.BR %s (1).\n", esc(pageName(rootOf(c))));
  }
  return out;
}

std::string exampleText(const Example& e) {
  std::string out;
  if (!e.Preamble.empty()) out += ".PP\n" + textLine(esc(text::TrimSpace(e.Preamble)));
  if (!e.Command.empty()) {
    out += ".PP\n.RS 4\n.nf\n";
    for (const auto& l : lines(e.Command)) out += l.empty() ? "\\&\n" : textLine(esc(l));
    out += ".fi\n.RE\n";
  }
  return out;
}

std::string arguments(const PositionalArguments& p) {
  if (p.Args.empty() && p.Preamble.empty()) return "";
  std::string out = ".SH ARGUMENTS\n" + prose(p.Preamble);
  for (const auto& a : p.Args) {
    std::string name = esc(upper(a.Name));
    // Only the first name is italic; the repeated form after it is plain.
    out += ".TP\n" + textLine("\\fI" + name + "\\fR" + (a.Repeatable ? " [" + name + " ...]" : ""));
    // .br breaks the line, so the documentation starts below the marker.
    if (a.Optional) out += "\\fIOptional Argument\\fR\n.br\n";
    out += textLine(esc(text::TrimSpace(a.Documentation)));
  }
  return out;
}

std::string commandList(const std::vector<Command*>& cmds) {
  std::string out;
  for (auto* k : cmds) out += ".TP\n.B " + arg(k->commandPath()) + "\n" + textLine(esc(k->ShortHelp));
  return out;
}

std::string seeAlso(const Command& c) {
  std::vector<std::string> names;
  if (c.parent()) {
    names.push_back(pageName(rootOf(c)));
    // The parent is listed only when it is not the root, which is already named.
    if (c.parent()->parent()) names.push_back(pageName(*c.parent()));
  }
  for (auto* k : visibleChildren(c)) names.push_back(pageName(*k));
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += ".BR " + esc(names[i]) + " (1)" + (i + 1 < names.size() ? "," : "") + "\n";
  // Entries are comma-separated, and there is no section at all when nothing is listed.
  return out.empty() ? "" : ".SH \"SEE ALSO\"\n" + out;
}

std::string page(Command& c, const ManOptions& o) {
  std::string name = pageName(c);
  // The page header: the upper-cased page name, section 1, then the date, source and manual from
  // the options, each quoted.
  std::string out = ".TH " + arg(upper(name)) + " 1 " + arg(o.Date) + " " + arg(o.Source) + " " + arg(o.Manual) + "\n";
  out += ".SH NAME\n" + textLine(esc(name) + " \\- " + esc(c.ShortHelp));

  // The synopsis of the help on one line: the command path, then the rest.
  std::string use;
  // useLine may wrap and indent, so its lines are trimmed and rejoined. The command path is then
  // set bold, apart from the rest.
  for (const auto& l : lines(useLine(c))) use += (use.empty() ? "" : " ") + text::TrimSpace(l);
  std::string path = c.commandPath();
  std::string rest = use.starts_with(path) ? text::TrimSpace(use.substr(path.size())) : use;
  out += ".SH SYNOPSIS\n.B " + arg(path) + "\n" + (rest.empty() ? "" : textLine(esc(rest)));

  out += ".SH DESCRIPTION\n" + prose(c.LongHelp.str());
  if (!c.Aliases.empty()) {
    out += ".SH ALIASES\n";
    for (const auto& a : c.Aliases) {
      std::string line = (c.parent() ? c.parent()->commandPath() + " " : "") + a + (c.RunF ? "" : " <command>");
      out += ".TP\n.B " + arg(a) + "\n" + textLine(esc(line));
    }
  }
  std::vector<Command*> listed;
  // The root page lists every visible command below it; other pages list only their direct visible
  // children.
  if (c.parent()) listed = visibleChildren(c);
  else descendants(c, listed);
  if (!listed.empty()) out += ".SH COMMANDS\n" + commandList(listed);
  out += arguments(c.Args);
  if (auto opts = options(c); !opts.empty()) out += ".SH OPTIONS\n" + opts;
  for (const auto& d : c.AdditionalDocs) out += ".SH " + arg(upper(d.Title)) + "\n" + prose(d.Documentation.str());
  if (!c.Examples.empty()) {
    out += ".SH EXAMPLES\n";
    for (const auto& e : c.Examples) out += exampleText(e);
  }
  // The common sections from the options go on every page, each an intro followed by term entries.
  for (const auto& s : o.Common) {
    out += ".SH " + arg(s.Title) + "\n" + prose(s.Intro);
    for (const auto& e : s.Entries) out += ".TP\n.B " + arg(e.Term) + "\n" + textLine(esc(e.Text));
  }
  out += seeAlso(c);
  return out;
}

}  // namespace

std::vector<ManPage> ManPages(Command& root, const ManOptions& opts) {
  // The root comes first, then the descendants depth-first with parents before children.
  std::vector<Command*> all{&root};
  descendants(root, all);
  std::vector<ManPage> out;
  for (auto* c : all) out.push_back({pageName(*c), page(*c, opts)});
  return out;
}

}  // namespace draxl::cmd
