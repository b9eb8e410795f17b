// Turns indented help-text templates written in the source into display
// text: styling functions through the streams' colour scheme, common
// indentation removed, paragraph lines joined, marked blocks kept verbatim,
// wrapped and trimmed.
//
// Template functions: Color ([fg [bg]] text), Bold, Faint, Italic, Underline,
// Blink, CrossOut, Code (text), CodeBlock (template name, extension),
// PreserveNewLines, IsMD, Link (text, address); the predefined template
// "mdCodeOrBold" renders its data as code for Markdown sinks, else bold.
//
// Text from outside the program (hostnames, server messages) must never
// become template source: insert it with Literal, or pass it as data to
// DocData and refer to it with ".".
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/strfmt/strfmt.h"
#include "lib/template/template.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::heredoc {

// Encloses a block whose line breaks survive paragraph joining.
inline constexpr std::string_view kPreserveMarker = "__preserveNewLines__";

struct Config {
  int width = 80;             // 0 or below: no wrapping
  bool autoParagraph = true;  // join paragraph lines, honour preserve markers
};

using Option = std::function<void(Config&)>;
Option WithWidth(int width);
Option WithNoWrap();
Option WithPreserveNewlines();

class Formatter {
 public:
  Formatter(std::shared_ptr<Config> c, std::shared_ptr<iostreams::IOStreams> io) : c(std::move(c)), io(std::move(io)) {}

  errors::Result<std::string> Doc(std::string_view tpl) const;
  // Like Doc; the template runs with `data` as ".".
  errors::Result<std::string> DocData(std::string_view tpl, const tmpl::Value& data) const;

  // Formats first, then behaves as Doc: the arguments become template text,
  // so only the program's own texts belong there (see Literal).
  template <class... A>
  errors::Result<std::string> Docf(std::string_view format, const A&... args) const {
    return Doc(strfmt::Sprintf(format, args...));
  }

  // Doc and Docf for constant help texts: a failure is a programming error.
  std::string Must(std::string_view tpl) const;
  template <class... A>
  std::string Mustf(std::string_view format, const A&... args) const {
    return Must(strfmt::Sprintf(format, args...));
  }

 private:
  std::shared_ptr<Config> c;
  std::shared_ptr<iostreams::IOStreams> io;
};

Formatter New(std::shared_ptr<iostreams::IOStreams> io, std::initializer_list<Option> opts = {});

// A template action that prints `text` as it is: "{{"...quoted..."}}".
std::string Literal(std::string_view text);
// `text` as a quoted template string argument, e.g. for {{ Bold %s }}.
std::string Quote(std::string_view text);

// Removes the indentation common to all non-empty lines; lines of only
// spaces and tabs become empty.
std::string Dedent(std::string_view text);

}  // namespace draxl::heredoc
