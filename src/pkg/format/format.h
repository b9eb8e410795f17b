// The one renderer of command results: pretty text, aligned tables,
// Markdown tables, indented JSON and jq results.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/jsonenc/jsonenc.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::format {

using Value = jsonenc::Value;

enum class Format : int { None = 0, Pretty = 1, Table = 2, JSON = 3, Markdown = 4, Agent = 5 };

inline bool IsJSONOrAgent(Format f) { return f == Format::JSON || f == Format::Agent; }

// "pretty", "table", "json", "markdown", "agent"; nothing for other names.
std::optional<Format> ParseFormat(std::string_view name);
// The name of a format; empty for None and unknown values.
std::string FormatName(Format f);

// One displayed field: its label and the template that renders its text
// from one item.
struct Field {
  std::string Name;
  std::string ValueFormat;
};

// A command result.
class Displayer {
 public:
  virtual ~Displayer() = default;
  // Used when no flag forces a format.
  virtual Format DefaultFormat() const = 0;
  // Fields in display order.
  virtual std::vector<Field> FieldTemplates() const = 0;
  // What JSON and jq output encode, and what templates run on unless the
  // displayer is also a TemplatedPayloadDisplayer. Objects encode in their
  // stored order: build maps sorted (jsonenc::Parse does) and records in
  // declaration order.
  virtual const Value& Payload() const = 0;
};

// Optional: finished text for pretty and Markdown output.
class StringPayloadDisplayer {
 public:
  virtual ~StringPayloadDisplayer() = default;
  virtual std::string StringPayload(Format f) const = 0;
};

// Optional: the data for pretty, table and Markdown output, when JSON output
// keeps a fuller payload.
class TemplatedPayloadDisplayer {
 public:
  virtual ~TemplatedPayloadDisplayer() = default;
  virtual const Value& TemplatedPayload() const = 0;
};

// Optional: the payload's JSON text as received, which jq reads directly
// instead of a re-encoding of Payload(). Empty when not available.
class RawJSONPayloadDisplayer {
 public:
  virtual ~RawJSONPayloadDisplayer() = default;
  virtual std::string_view RawJSONPayload() const = 0;
};

// A JSON document read into jq's own values, so that a jq expression runs
// on it without reading the text again. Move-only; running jq consumes it.
class JQInput {
 public:
  JQInput(JQInput&&) noexcept;
  JQInput& operator=(JQInput&&) noexcept;
  ~JQInput();

  // Reads a document as jq reads it. The text is taken over and its memory
  // given back while it is read, so text and values are not both held in
  // full. Fails, with jq's reason, on what jq cannot read.
  static errors::Result<JQInput> Read(std::string text);

  // Takes a value as jq reads its encoding, giving its memory back as it
  // goes. It must be one that jsonenc::CheckEncodable accepts, nested at
  // most kJQSafeDepth deep.
  static errors::Result<JQInput> FromValue(Value v);

  // Reads a document that arrives in pieces, cut anywhere, as Read reads it
  // whole; only jq's values are kept, never the text.
  class Reader {
   public:
    Reader();
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();
    // Pieces after a failure are not read.
    void Write(std::string_view piece);
    // Stops reading and frees what was read.
    void Abandon();
    // The document, or Read's failure for the whole text.
    errors::Result<JQInput> Finish();

   private:
    struct State;
    std::unique_ptr<State> s_;
  };

  // jq's value, for the code that works with jq.
  struct Impl;
  Impl& Get() const { return *impl_; }

 private:
  explicit JQInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Loads libjq, which nothing loads before the first jq expression or
// document; fails, saying why, when it cannot be loaded.
errors::Status LoadJQ();

// Documents nested at most this deep are within what jq reads (it counts
// an object's pending key as a level too).
inline constexpr int kJQSafeDepth = 128;

// Optional: the payload already read into jq's values, which jq then runs
// on instead of Payload(); given out once.
class JQPayloadDisplayer {
 public:
  virtual ~JQPayloadDisplayer() = default;
  virtual std::optional<JQInput> TakeJQPayload() const = 0;
};

// Optional: replaces the default header and first-column styling of tables.
class TableFormatter {
 public:
  virtual ~TableFormatter() = default;
  virtual std::string FirstColumnFormatter(const std::string& cell) const = 0;
  virtual std::string HeaderFormatter(const std::string& cell) const = 0;
};

// A jq expression with its named string arguments ($NAME), compiled once.
// Ahead, it compiles on a thread of its own from construction, so that
// loading libjq and compiling (tens of milliseconds) overlap the work that
// gets the document; otherwise it compiles when first run. Destruction
// waits for that thread.
class JQProgram {
 public:
  JQProgram(std::string expr, std::map<std::string, std::string> args, bool ahead);
  ~JQProgram();
  JQProgram(const JQProgram&) = delete;
  JQProgram& operator=(const JQProgram&) = delete;
  const std::string& Expr() const;
  const std::map<std::string, std::string>& Args() const;

  struct Impl;
  Impl& Get() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class Outputter {
 public:
  // jq evaluation stops when ctx is cancelled.
  explicit Outputter(std::shared_ptr<iostreams::IOStreams> io,
                     context::Context ctx = context::Context::Background())
      : io_(std::move(io)), ctx_(std::move(ctx)) {}

  // The format forced by global flags; None when nothing was forced.
  void SetFormat(Format f) { forced_ = f; }
  Format GetFormat() const { return forced_; }
  void SetJQFilter(std::string expr) {
    jq_ = std::move(expr);
    program_.reset();
  }
  const std::string& JQFilter() const { return jq_; }
  // Named string arguments of the jq expression ($NAME).
  void SetJQArgs(std::map<std::string, std::string> args) {
    jqArgs_ = std::move(args);
    program_.reset();
  }
  // Starts compiling the jq expression, when there is one, while the
  // command gets its result; its errors still show when it is displayed.
  void PrepareJQ();
  // A text template that JSON output is rendered through instead.
  void SetTemplate(std::string text) { template_ = std::move(text); }
  const std::string& TemplateText() const { return template_; }
  // Whether JSON output is filtered or templated, so that a result printed
  // as it is would pass for the filter's output.
  bool Shapes() const { return !jq_.empty() || !template_.empty(); }
  // Whether a result forced into JSON output goes through the jq
  // expression, so its document is best read straight into jq's values.
  bool RunsJQ() const { return !jq_.empty() && template_.empty() && IsJSONOrAgent(forced_); }

  // Renders one result to the output stream.
  errors::Status Display(const Displayer& d);

 private:
  errors::Status displayPretty(const Displayer& d);
  errors::Status displayTable(const Displayer& d);
  errors::Status displayJSON(const Displayer& d);
  errors::Status displayMarkdown(const Displayer& d);
  errors::Status displayJQ(const Displayer& d);
  errors::Status displayTemplate(const Displayer& d);

  std::shared_ptr<iostreams::IOStreams> io_;
  context::Context ctx_;
  Format forced_ = Format::None;
  std::string jq_;
  std::map<std::string, std::string> jqArgs_;
  std::shared_ptr<JQProgram> program_;
  std::string template_;
};

// Runs a jq program on v and hands each result to emit: strings raw,
// anything else as indented JSON, each followed by a newline. Parse and
// compile errors come before any result; a runtime error stops the run
// after the results already emitted, and so does the cancellation of ctx
// (its error is returned). A program runs once per compilation: running it
// again compiles it again.
errors::Status RunJQ(JQProgram& program, const Value& v, const std::function<errors::Status(std::string_view)>& emit,
                     const context::Context& ctx = context::Context::Background());
// Runs on a document already read; the same results as RunJQ.
errors::Status RunJQ(JQProgram& program, JQInput input, const std::function<errors::Status(std::string_view)>& emit,
                     const context::Context& ctx = context::Context::Background());
errors::Status RunJQOnText(JQProgram& program, std::string_view json,
                           const std::function<errors::Status(std::string_view)>& emit,
                           const context::Context& ctx = context::Context::Background());

// A parsed template named "cli".
class Template;
errors::Result<std::shared_ptr<const Template>> ParseTemplate(std::string_view text);
errors::Result<std::string> ExecuteTemplate(const Template& t, const Value& data);
// Parse and execute in one step.
errors::Result<std::string> ExecuteTemplate(std::string_view text, const Value& data);

// Renders data through the text template of --template: the engine's
// functions and join, pluck, truncate, timeago (relative to `now`), color
// (styled by the scheme, so plain when colour is off), tablerow and
// tablerender (rows in aligned columns, where tablerender stands or else at
// the end).
errors::Result<std::string> RenderOutputTemplate(std::string_view text, const Value& data,
                                                 const iostreams::ColorScheme& cs,
                                                 std::chrono::system_clock::time_point now);

// The table styling used unless a displayer brings its own.
std::string DefaultHeaderFormatter(const iostreams::ColorScheme& cs, const std::string& cell);
std::string DefaultFirstColumnFormatter(const iostreams::ColorScheme& cs, const std::string& cell);

}  // namespace draxl::format
