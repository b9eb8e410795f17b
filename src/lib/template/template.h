// A text-template engine for help texts, output value formats and reports.
//
// Data values are JSON values (nlohmann::ordered_json): objects stand for
// records and maps, arrays for lists. The language:
//
//   text {{action}} text          actions live between "{{" and "}}"
//   {{- x -}}                     a hyphen next to a delimiter (followed or
//                                 preceded by white space) trims all white
//                                 space of the text on that side
//   {{/* comment */}}             comments; may span lines
//   {{.}}  {{.a.b}}  {{$x.a}}     the current value, key selection (a key
//                                 missing from an object, or null, yields
//                                 "<no value>" when printed)
//   {{(pipeline).a}}              key selection on a pipeline's result
//   {{f a b}}  {{a | f b}}        function calls and pipelines (the value of
//                                 a stage becomes the last argument of the next)
//   "text" `raw` 'c' 12 0x1F 1.5e3 true false nil   literals
//   {{$x := p}} {{$x = p}}        declare / assign variables; $ is the data
//   {{if p}} {{else if p}} {{else}} {{end}}
//   {{with p}} {{else with p}} {{else}} {{end}}   the body sees p as "."
//   {{range p}} {{else}} {{end}}  over arrays, objects (sorted keys) and
//   {{range $i, $e := p}}         non-negative integers; {{break}} {{continue}}
//   {{define "n"}}...{{end}}      named templates in the same set
//   {{template "n" p}}            run a named template with p as data
//   {{block "n" p}}...{{end}}     define and run at once
//
// Built-in functions: and or not len index slice eq ne lt le gt ge print
// println printf html js urlquery. Further functions are registered per
// template with Funcs before parsing; calling an unknown function is a parse
// error.
//
// Printing uses the default text form (Text below). Numbers that came from
// JSON decoding are doubles (ParseJSON) and print in the shortest form that
// reads back, in exponent form when the decimal exponent is below -4 or at
// least 6; integers print in decimal.
//
// Errors name the template and the line and column: parse errors as
// "template: NAME:LINE:COL: message", execution errors as
// "template: NAME:LINE:COL: executing "NAME" at <node>: message".
// Nesting, template recursion, work and output are capped (Limits), so a
// hostile template ends with an error instead of exhausting the process.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/errors/errors.h"

namespace draxl::tmpl {

using Value = nlohmann::ordered_json;

class Call;
// A template function. It validates its own arguments (Call::Want helps).
using Func = std::function<errors::Result<Value>(Call&)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

struct Limits {
  int max_depth = 1000;                    // nested template calls, blocks and pipelines
  std::size_t max_steps = 20'000'000;      // evaluation steps of one Execute
  std::size_t max_output = 256u << 20;     // bytes written by one Execute
};

enum class MissingKey { Default, Error };

// The kind of every parse and execution error.
class TemplateError final : public errors::Cause {
 public:
  TemplateError(std::string text, errors::Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  const errors::Error* Unwrap() const override { return cause_ ? &cause_ : nullptr; }
  std::string TypeName() const override { return "*template.Error"; }

 private:
  std::string text_;
  errors::Error cause_;
};

struct Set;
class State;

// What a function receives: its arguments, and the means to run another
// template of the same set (with the running execution's limits).
class Call {
 public:
  Call(std::string_view name, std::span<const Value> args, State* st) : name_(name), args_(args), st_(st) {}
  std::string_view Name() const { return name_; }
  std::span<const Value> Args() const { return args_; }
  const Value& Arg(std::size_t i) const;
  std::size_t Size() const { return args_.size(); }
  // Fails with "wrong number of args for NAME: want N got M" unless the
  // count is within [min, max].
  errors::Status Want(std::size_t min, std::size_t max) const;
  // The argument as text; non-strings fail with a type error.
  errors::Result<std::string> String(std::size_t i) const;
  // Every argument as text, their count checked as Want does.
  errors::Result<std::vector<std::string>> Strings(std::size_t min, std::size_t max) const;
  errors::Result<std::string> ExecuteTemplate(std::string_view name, const Value& data);

 private:
  std::string_view name_;
  std::span<const Value> args_;
  State* st_;
};

class Template {
 public:
  explicit Template(std::string name);

  const std::string& Name() const { return name_; }
  // Adds functions (before Parse); later entries replace earlier ones.
  Template& Funcs(const FuncMap& funcs);
  Template& Option(MissingKey m);
  Template& SetLimits(const Limits& l);

  // Parses text as the body of this template; {{define}}s add named
  // templates to the set. A body of only white space and comments does not
  // replace an existing body. Nothing changes when parsing fails.
  errors::Status Parse(std::string_view text);

  // A template of the same set (sharing functions and definitions).
  Template New(std::string name) const;
  bool Defined(std::string_view name) const;

  errors::Status Execute(std::string& out, const Value& data) const;
  errors::Result<std::string> Execute(const Value& data) const;
  errors::Result<std::string> ExecuteTemplate(std::string_view name, const Value& data) const;

 private:
  Template(std::string name, std::shared_ptr<Set> set) : name_(std::move(name)), set_(std::move(set)) {}
  std::string name_;
  std::shared_ptr<Set> set_;
};

// Parse and execute in one go; for constant templates.
errors::Result<std::string> Render(std::string_view name, std::string_view text, const Value& data,
                                   const FuncMap& funcs = {});

// The default text form of a value: strings as they are, booleans, integers
// in decimal, doubles in the shortest form that reads back, arrays as
// "[a b]", objects as "map[k:v]" with sorted keys; null as "<no value>" at
// the top and "<nil>" inside arrays and objects.
std::string Text(const Value& v);

// Truth as if/with/and/or see it: false, 0, null, "" and empty arrays and
// objects are false.
bool IsTrue(const Value& v);

// Decodes JSON the way template data is expected to look: member order kept,
// every number a double. Errors carry the decoder's message.
errors::Result<Value> ParseJSON(std::string_view text);
// Turns every number inside v into a double, in place.
void NumbersToFloat(Value& v);

}  // namespace draxl::tmpl
