/*
 * Renders help-text templates into display text. DocData registers styling functions bound to the
 * streams' colour scheme and Markdown flag. It parses the tab-expanded source and then the
 * predefined definitions into one template, and executes it with the given data. The output is
 * dedented, joined into paragraphs unless the Config turns that off, wrapped when the width is
 * positive, and trimmed. CodeBlock and PreserveNewLines emit kPreserveMarker, which Paragraphs
 * uses to keep the enclosed line breaks.
 */
#include "pkg/heredoc/heredoc.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>
#include <nlohmann/json.hpp>

#include "lib/text/text.h"

namespace draxl::heredoc {
namespace {

using tmpl::Call;
using tmpl::Value;
using R = errors::Result<Value>;

// The trim markers remove the newlines and tabs around the body, so only the Code or Bold output
// remains.
constexpr std::string_view kPredefined =
    "\n\t{{- define \"mdCodeOrBold\" -}}\n\t\t{{- if IsMD -}}\n\t\t\t{{ Code . }}\n\t\t{{- else -}}\n\t\t\t{{ Bold . "
    "}}\n\t\t{{- end}}\n\t{{- end}}";

const char* const kColorNames[] = {"white", "black", "red", "green", "orange", "yellow", "gray", "lightgreen"};

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names match case-insensitively because they are lowercased first; a value starting with # goes,
// lowercased, to the scheme's RGB parser.
errors::Result<iostreams::Color> ParseColor(const iostreams::ColorScheme& cs, const std::string& name) {
  std::string n = Lower(name);
  if (n.starts_with("#")) return cs.RGB(n);
  if (n == "white") return cs.White();
  if (n == "black") return cs.Black();
  if (n == "red") return cs.Red();
  if (n == "green") return cs.Green();
  if (n == "orange") return cs.Orange();
  if (n == "yellow") return cs.Yellow();
  if (n == "gray") return cs.Gray();
  if (n == "lightgreen") return cs.LightGreen();
  std::vector<std::string> names(std::begin(kColorNames), std::end(kColorNames));
  return errors::Fail(strfmt::Errorf("unknown color. Must either be an RGB value (#<hex>) or one of %v", names));
}

tmpl::FuncMap Funcs(const iostreams::ColorScheme& cs, bool md, std::shared_ptr<tmpl::Template>* self) {
  // Turns a String member function into a template function that takes exactly one string and
  // applies that style through the scheme.
  auto style = [cs](iostreams::String (iostreams::String::*op)() const) {
    return [cs, op](Call& c) -> R {
      auto a = c.Strings(1, 1);
      if (!a) return errors::Fail(a.error());
      return Value((cs.MakeString((*a)[0]).*op)().str());
    };
  };
  tmpl::FuncMap m;
  m["Bold"] = style(&iostreams::String::Bold);
  m["Faint"] = style(&iostreams::String::Faint);
  m["Italic"] = style(&iostreams::String::Italic);
  m["Underline"] = style(&iostreams::String::Underline);
  m["Blink"] = style(&iostreams::String::Blink);
  m["CrossOut"] = style(&iostreams::String::CrossOut);
  m["Code"] = style(&iostreams::String::Code);
  // The last argument is the text: with two arguments the first is the foreground, and with three
  // the second is the background; one argument, or four and more, return the text unstyled.
  m["Color"] = [cs](Call& c) -> R {
    auto args = c.Strings(1, SIZE_MAX);
    if (!args) return errors::Fail(args.error());
    const auto& a = *args;
    const std::string& text = a.back();
    if (a.size() == 2) {
      auto fg = ParseColor(cs, a[0]);
      if (!fg) return errors::Fail(fg.error());
      return Value(cs.MakeString(text).Color(*fg).str());
    }
    if (a.size() == 3) {
      auto fg = ParseColor(cs, a[0]);
      if (!fg) return errors::Fail(strfmt::Errorf("invalid foreground color: %w", fg.error()));
      auto bg = ParseColor(cs, a[1]);
      if (!bg) return errors::Fail(strfmt::Errorf("invalid background color: %w", bg.error()));
      return Value(cs.MakeString(text).Color(*fg).Background(*bg).str());
    }
    return Value(cs.MakeString(text).str());
  };
  // Runs the named template without data, renders the result as a code block for the given
  // extension, and encloses it in markers so that paragraph joining keeps its lines.
  m["CodeBlock"] = [cs](Call& c) -> R {
    auto a = c.Strings(2, 2);
    if (!a) return errors::Fail(a.error());
    auto out = c.ExecuteTemplate((*a)[0], Value());
    if (!out) return errors::Fail(out.error());
    std::string block = cs.MakeString(*out).CodeBlock((*a)[1]).str();
    return Value(std::string(kPreserveMarker) + block + std::string(kPreserveMarker));
  };
  // Emits one marker; Paragraphs fails unless these calls come in pairs.
  m["PreserveNewLines"] = [](Call& c) -> R {
    if (auto s = c.Want(0, 0); !s) return errors::Fail(s.error());
    return Value(std::string(kPreserveMarker));
  };
  m["IsMD"] = [md](Call& c) -> R {
    if (auto s = c.Want(0, 0); !s) return errors::Fail(s.error());
    return Value(md);
  };
  m["Link"] = [md](Call& c) -> R {
    auto a = c.Strings(2, 2);
    if (!a) return errors::Fail(a.error());
    const auto& text = (*a)[0];
    const auto& address = (*a)[1];
    return Value(md ? strfmt::Sprintf("[%s](%s)", text, address) : strfmt::Sprintf("%s (%s)", text, address));
  };
  (void)self;
  return m;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  std::size_t p = 0;
  // Searching resumes after the inserted text, so a replacement that contains from is not
  // rescanned.
  while ((p = s.find(from, p)) != std::string::npos) {
    s.replace(p, from.size(), to);
    p += to.size();
  }
  return s;
}

// n separators give n+1 pieces, empty ones included, so the result is never empty.
std::vector<std::string> Split(const std::string& s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    if (p == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

errors::Result<std::string> Paragraphs(const std::string& text) {
  auto pieces = Split(text, kPreserveMarker);
  // Even-indexed pieces lie outside markers and odd-indexed ones inside; paired markers always
  // leave an odd count.
  if (pieces.size() % 2 == 0) return errors::Fail(errors::New("{{ PreserveNewLines }} calls are not balanced"));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string p = pieces[i];
    if (i % 2 == 0) {
      // Blank lines separate paragraphs and single newlines become spaces: "a\nb\n\nc" becomes "a
      // b\n\nc".
      auto paras = Split(p, "\n\n");
      for (std::size_t k = 0; k < paras.size(); ++k) {
        if (k) out += "\n\n";
        out += ReplaceAll(paras[k], "\n", " ");
      }
    } else {
      // One newline next to each marker is dropped, so the block joins its surroundings without an
      // extra line.
      if (p.starts_with("\n")) p.erase(0, 1);
      if (p.ends_with("\n")) p.pop_back();
      out += p;
    }
  }
  return out;
}

}  // namespace

Option WithWidth(int width) {
  return [width](Config& c) { c.width = width; };
}
Option WithNoWrap() {
  return [](Config& c) { c.width = -1; };
}
Option WithPreserveNewlines() {
  return [](Config& c) { c.autoParagraph = false; };
}

Formatter New(std::shared_ptr<iostreams::IOStreams> io, std::initializer_list<Option> opts) {
  auto c = std::make_shared<Config>();
  // Options apply in order, so a later one overrides an earlier one; empty functions are skipped.
  for (const auto& o : opts)
    if (o) o(*c);
  return Formatter(std::move(c), std::move(io));
}

std::string Dedent(std::string_view text) {
  auto lines = Split(std::string(text), "\n");
  std::string common;
  bool first = true;
  for (auto& l : lines) {
    if (l.find_first_not_of(" \t") == std::string::npos) {
      l.clear();
      continue;
    }
    std::string lead = l.substr(0, l.find_first_not_of(" \t"));
    if (first) {
      common = lead;
      first = false;
    } else {
      // Prefixes are compared character by character: "    a" and "  b" share two spaces and give
      // "  a" and "b", while a tab and a space share nothing.
      std::size_t n = 0;
      while (n < common.size() && n < lead.size() && common[n] == lead[n]) ++n;
      common.resize(n);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    if (!lines[i].empty()) out += lines[i].substr(common.size());
  }
  return out;
}

std::string Quote(std::string_view text) { return strfmt::Quote(text); }
// The quoted string is a template constant, so its text is printed without being parsed as
// template code.
std::string Literal(std::string_view text) { return "{{" + strfmt::Quote(text) + "}}"; }

errors::Result<std::string> Formatter::Doc(std::string_view tpl) const { return DocData(tpl, tmpl::Value()); }

errors::Result<std::string> Formatter::DocData(std::string_view tpl, const tmpl::Value& data) const {
  auto cs = io->GetColorScheme();
  // Markdown output is recognised by the dynamic type of the streams object.
  bool md = dynamic_cast<iostreams::IsMarkdownOutput*>(io.get()) != nullptr;
  // Tabs become two spaces before parsing, so Dedent compares only one kind of indentation.
  std::string src = ReplaceAll(std::string(tpl), "\t", "  ");
  tmpl::Template t("tpl");
  t.Funcs(Funcs(cs, md, nullptr));
  if (auto s = t.Parse(src); !s) return errors::Fail(strfmt::Errorf("failed to parse input as a text/template: %w", s.error()));
  // The definitions join the same template after the source, so the source can invoke
  // mdCodeOrBold.
  if (auto s = t.Parse(kPredefined); !s) return errors::Fail(strfmt::Errorf("failed to add templates: %w", s.error()));
  auto out = t.Execute(data);
  if (!out) return errors::Fail(strfmt::Errorf("failed executing text/template: %w", out.error()));
  std::string text = Dedent(*out);
  if (c->autoParagraph) {
    auto p = Paragraphs(text);
    if (!p) return errors::Fail(p.error());
    text = std::move(*p);
  }
  // Wrapping comes after joining, which would otherwise turn the wrap's newlines into spaces.
  if (c->width > 0) text = text::WordWrap(text, c->width);
  return text::TrimSpace(text);
}

std::string Formatter::Must(std::string_view tpl) const {
  auto r = Doc(tpl);
  if (!r) errors::ProgrammingError("failed to format help text: " + r.error().Text());
  return *r;
}

}  // namespace draxl::heredoc
