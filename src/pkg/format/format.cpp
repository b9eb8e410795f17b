/*
 * Turns a command result into text on the output stream, in a format forced by a flag or else the
 * one the result asks for. Outputter::Display picks the format and hands the result to one
 * renderer. Pretty output runs one generated template per item. Table and Markdown output run each
 * field's own template per item. JSON output either encodes the payload, renders it through a
 * --template text, or hands it to jq. Displayers opt into extra behaviour by also deriving from
 * the optional interfaces, which are found with dynamic_cast. A jq program prepared ahead by
 * PrepareJQ is used for one display and then dropped, so the next display compiles afresh.
 */
#include "pkg/format/format.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "lib/tabwriter/tabwriter.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/table/table.h"

namespace draxl::format {
namespace {

// Name and format pairs that both ParseFormat and FormatName search in order. None is not listed,
// so no name parses to it and its name is empty.
const std::pair<const char*, Format> kFormatStrings[] = {
    {"pretty", Format::Pretty}, {"table", Format::Table},       {"json", Format::JSON},
    {"markdown", Format::Markdown}, {"agent", Format::Agent},
};

// Large results go out in pieces rather than as one string.
constexpr size_t kFlushSize = 1 << 16;

// A copy of v whose strings and keys hold no control characters or escape
// sequences: text from the service reaches pretty, table and Markdown
// output only this way (JSON output escapes them instead). Decoded values
// are bounded in depth, and so is this recursion.
Value stripControls(const Value& v) {
  if (v.is_string()) return text::StripControls(v.get_ref<const std::string&>());
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(stripControls(e));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[text::StripControls(it.key())] = stripControls(it.value());
    return out;
  }
  // Numbers, booleans and null are returned as they are; only strings and keys change.
  return v;
}

// Prefers the TemplatedPayload of a displayer that offers one, so the text renderers may see a
// different value from JSON output. Either way the result is a stripped copy.
Value templatedData(const Displayer& d) {
  if (auto* t = dynamic_cast<const TemplatedPayloadDisplayer*>(&d)) return stripControls(t->TemplatedPayload());
  return stripControls(d.Payload());
}

using Templates = std::vector<std::shared_ptr<const Template>>;

// Parses every field's template before any row is rendered, so a bad template fails the whole
// output. The first failure is returned and later fields are not parsed.
errors::Result<Templates> parseFields(const std::vector<Field>& fields) {
  Templates out;
  for (const auto& f : fields) {
    auto t = ParseTemplate(f.ValueFormat);
    if (!t) return errors::Fail(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Produces one cell per field, in field order, by running each template on the item. The first
// template error aborts the row.
errors::Result<std::vector<std::string>> renderRow(const Templates& fields, const Value& item) {
  std::vector<std::string> row;
  row.reserve(fields.size());
  for (const auto& f : fields) {
    auto s = ExecuteTemplate(*f, item);
    if (!s) return errors::Fail(s.error());
    row.push_back(std::move(*s));
  }
  return row;
}

// Builds the template text for pretty output: one line per field, holding the styled name, a tab,
// then the field's own template text. For example, fields Name={{.name}} and ID={{.id}} give the
// lines "Name:\t{{.name}}" and "ID:\t{{.id}}". The text is aligned at the tab before it is
// executed, so values start in one column.
std::string prettyPrintTemplate(const iostreams::ColorScheme& cs, const std::vector<Field>& fields) {
  std::string lines;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) lines += '\n';
    lines += cs.MakeString(fields[i].Name).Bold().Color(cs.RGB("#73DACA")).str();
    lines += ":\t";
    lines += fields[i].ValueFormat;
  }
  return tabwriter::Align(lines, tabwriter::Options{0, 1, ' '});
}

}  // namespace

// Exact, case-sensitive match against the table, so "JSON" is not recognised.
std::optional<Format> ParseFormat(std::string_view name) {
  for (const auto& [n, f] : kFormatStrings) {
    if (name == n) return f;
  }
  return std::nullopt;
}

// Reverse lookup in the same table; the first pair holding f wins.
std::string FormatName(Format f) {
  for (const auto& [n, v] : kFormatStrings) {
    if (v == f) return n;
  }
  return "";
}

// Styles only the text before the trailing padding and then appends the padding unstyled, so the
// underline stops at the text. For example, "NAME   " styles "NAME" and keeps three spaces. An
// empty or all-space cell is returned unchanged.
std::string DefaultHeaderFormatter(const iostreams::ColorScheme& cs, const std::string& cell) {
  size_t end = cell.find_last_not_of(' ');
  std::string text = end == std::string::npos ? "" : cell.substr(0, end + 1);
  std::string spaces = cell.substr(text.size());
  if (text.empty()) return cell;
  return cs.MakeString(text).Color(cs.RGB("#008A22")).Underline().str() + spaces;
}

std::string DefaultFirstColumnFormatter(const iostreams::ColorScheme& cs, const std::string& cell) {
  return cs.MakeString(cell).Color(cs.RGB("#FFD814")).str();
}

errors::Status Outputter::Display(const Displayer& d) {
  // A forced format wins over the displayer's default. When both are None, or the value is outside
  // the enum, the default branch returns an error.
  Format f = forced_ != Format::None ? forced_ : d.DefaultFormat();
  switch (f) {
    case Format::Pretty:
      return displayPretty(d);
    case Format::Table:
      return displayTable(d);
    case Format::JSON:
    // Agent output is rendered exactly as JSON output is.
    case Format::Agent:
      return displayJSON(d);
    case Format::Markdown:
      return displayMarkdown(d);
    default:
      return errors::Fail(errors::New("invalid output format"));
  }
}

errors::Status Outputter::displayJSON(const Displayer& d) {
  // A template takes precedence over jq; when both are set, the jq filter is not run.
  if (!template_.empty()) return displayTemplate(d);
  if (!jq_.empty()) return displayJQ(d);
  // Encoded in full before anything is written, so a failure prints nothing.
  std::string out;
  if (auto s = jsonenc::EncodeTo(out, d.Payload()); !s) {
    return errors::Fail(strfmt::Errorf("failed to marshal result to JSON: %w", s.error()));
  }
  // The newline joins the buffer, so the document and its newline go out in one write.
  out += '\n';
  return io_->Out().Write(out);
}

// Starts compiling only when there is an expression and no program is held, so a repeated call
// starts no second compilation. SetJQFilter and SetJQArgs clear program_, so a later call compiles
// the new expression.
void Outputter::PrepareJQ() {
  if (!jq_.empty() && !program_) program_ = std::make_shared<JQProgram>(jq_, jqArgs_, true);
}

errors::Status Outputter::displayJQ(const Displayer& d) {
  std::string buf;
  // Appends each jq result and a newline, and writes once the buffer reaches kFlushSize (65536
  // bytes). A failed write is returned to the run, which then stops.
  auto emit = [&](std::string_view s) -> errors::Status {
    buf += s;
    buf += '\n';
    if (buf.size() >= kFlushSize) {
      auto st = io_->Out().Write(buf);
      buf.clear();
      return st;
    }
    return {};
  };
  std::optional<JQInput> read;
  // The input is chosen in this order: an already-read JQInput, then the JSON text as received,
  // then Payload() re-encoded. The raw text is consulted only when no JQInput was taken.
  if (auto* r = dynamic_cast<const JQPayloadDisplayer*>(&d)) read = r->TakeJQPayload();
  std::string_view raw;
  if (auto* r = dynamic_cast<const RawJSONPayloadDisplayer*>(&d); r && !read) raw = r->RawJSONPayload();
  // The prepared program is taken out of program_ because each compilation serves one run. Without
  // one, a program is built here with ahead=false and compiles when first run.
  auto program = std::exchange(program_, nullptr);
  if (!program) program = std::make_shared<JQProgram>(jq_, jqArgs_, false);
  auto st = read           ? RunJQ(*program, std::move(*read), emit, ctx_)
            : raw.empty() ? RunJQ(*program, d.Payload(), emit, ctx_)
                          : RunJQOnText(*program, raw, emit, ctx_);
  // Results produced before a failure stay written.
  if (!buf.empty()) {
    // A write failure is returned only when jq itself succeeded; otherwise jq's error is returned.
    if (auto w = io_->Out().Write(buf); !w && st) return w;
  }
  return st;
}

errors::Status Outputter::displayTemplate(const Displayer& d) {
  // The template's text reaches the terminal as it is, so the service's
  // strings go in without control sequences, as for pretty output.
  auto out = RenderOutputTemplate(template_, stripControls(d.Payload()), io_->GetColorScheme(),
                                  std::chrono::system_clock::now());
  // A render error writes nothing; the rendered text is written as it is, with no newline
  // appended.
  if (!out) return errors::Fail(out.error());
  return io_->Out().Write(*out);
}

errors::Status Outputter::displayPretty(const Displayer& d) {
  // A displayer with finished text skips the field templates entirely.
  if (auto* sp = dynamic_cast<const StringPayloadDisplayer*>(&d)) {
    return io_->Out().Write(sp->StringPayload(Format::Pretty) + "\n");
  }
  const Value data = templatedData(d);
  // The pretty template is rebuilt and parsed on each call, then shared by all items.
  std::string tmpl = prettyPrintTemplate(io_->GetColorScheme(), d.FieldTemplates());
  auto parsed = ParseTemplate(tmpl);
  if (!parsed) return errors::Fail(parsed.error());
  const Template& t = **parsed;
  if (data.is_array()) {
    // An empty list prints a count line rather than nothing.
    if (data.empty()) return io_->Out().Write("Listed 0 items.\n");
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
      auto s = ExecuteTemplate(t, data[i]);
      if (!s) {
        // Items rendered before the failing one are still written. A write failure here is
        // ignored, so the template error is what gets returned.
        if (!out.empty()) (void)io_->Out().Write(out);
        return errors::Fail(s.error());
      }
      out += *s;
      out += '\n';
      // Items are separated by "---" lines, with none after the last; three items give item, ---,
      // item, ---, item.
      if (i + 1 < data.size()) out += "---\n";
      // Long lists are written in pieces of at least kFlushSize rather than held as one string.
      if (out.size() >= kFlushSize) {
        if (auto w = io_->Out().Write(out); !w) return w;
        out.clear();
      }
    }
    return io_->Out().Write(out);
  }
  // A payload that is not an array is rendered as one record, whether it is an object or a scalar.
  auto s = ExecuteTemplate(t, data);
  if (!s) return errors::Fail(s.error());
  return io_->Out().Write(*s + "\n");
}

errors::Status Outputter::displayTable(const Displayer& d) {
  auto fields = d.FieldTemplates();
  // Templates are parsed first, so a bad one fails before anything is written.
  auto parsed = parseFields(fields);
  if (!parsed) return errors::Fail(parsed.error());
  auto cs = io_->GetColorScheme();
  table::Table t;
  // A negative terminal width is clamped to 0 before the unsigned cast.
  t.Width = static_cast<unsigned>(std::max(0, io_->TerminalWidth()));
  t.Wrap = true;
  t.Padding = 3;
  // A displayer that is also a TableFormatter styles its own header and first column. The lambdas
  // keep a pointer to it, which stays valid because the table is rendered within this call.
  if (auto* tf = dynamic_cast<const TableFormatter*>(&d)) {
    t.HeaderFormatter = [tf](const std::string& c) { return tf->HeaderFormatter(c); };
    t.FirstColumnFormatter = [tf](const std::string& c) { return tf->FirstColumnFormatter(c); };
  } else {
    t.HeaderFormatter = [cs](const std::string& c) { return DefaultHeaderFormatter(cs, c); };
    t.FirstColumnFormatter = [cs](const std::string& c) { return DefaultFirstColumnFormatter(cs, c); };
  }
  std::vector<std::string> headers;
  // The field names form the first row, which the header formatter styles.
  for (const auto& f : fields) headers.push_back(f.Name);
  t.AddRow(std::move(headers));
  const Value data = templatedData(d);
  if (data.is_array()) {
    for (const auto& item : data) {
      auto row = renderRow(*parsed, item);
      if (!row) return errors::Fail(row.error());
      t.AddRow(std::move(*row));
    }
  } else {
    auto row = renderRow(*parsed, data);
    if (!row) return errors::Fail(row.error());
    t.AddRow(std::move(*row));
  }
  // The whole table is built before anything is written, so a row error writes nothing.
  return io_->Out().Write(t.String() + "\n");
}

errors::Status Outputter::displayMarkdown(const Displayer& d) {
  if (auto* sp = dynamic_cast<const StringPayloadDisplayer*>(&d)) {
    return io_->Out().Write(sp->StringPayload(Format::Markdown) + "\n");
  }
  auto fields = d.FieldTemplates();
  const Value data = templatedData(d);
  table::MarkdownTable t;
  // A list gets one column per field and one row per item. Anything else becomes a two-column
  // Field/Value table with one row per field.
  if (data.is_array()) {
    auto parsed = parseFields(fields);
    if (!parsed) return errors::Fail(parsed.error());
    std::vector<std::string> headers;
    for (const auto& f : fields) headers.push_back(f.Name);
    t.AddRow(std::move(headers));
    for (const auto& item : data) {
      auto row = renderRow(*parsed, item);
      if (!row) return errors::Fail(row.error());
      t.AddRow(std::move(*row));
    }
  } else {
    // Each field still gets its own row, even when its name repeats.
    t.AddRow({"Field", "Value"});
    for (const auto& f : fields) {
      // Of several fields with one name, the last one's format is used.
      const Field* last = &f;
      for (const auto& g : fields) {
        if (g.Name == f.Name) last = &g;
      }
      // The template is parsed and run here in one step, so a malformed template fails only when
      // its row is reached. With fields A={{.x}} and A={{.y}}, both A rows are rendered with
      // {{.y}}.
      auto s = ExecuteTemplate(last->ValueFormat, data);
      if (!s) return errors::Fail(s.error());
      t.AddRow({f.Name, std::move(*s)});
    }
  }
  // A newline comes before the table and an empty line after it.
  return io_->Out().Write("\n" + t.String() + "\n\n");
}

}  // namespace draxl::format
