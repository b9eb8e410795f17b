/*
 * Turns a binary OTLP trace export into a tree the tests can query. DecodeExportRequest writes the
 * embedded definitions to a temporary directory and has protoc decode the body into text format.
 * parse then rebuilds that text as nested PbNode values, unescaping quoted strings on the way.
 * PbNode keeps scalars and sub-messages in multimaps, so repeated fields stay in print order for
 * All. Spans flattens the resource, scope and span levels, and BytesHex turns an unescaped bytes
 * field into lowercase hex.
 */
#include "otlp_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

// The OTLP trace messages, as far as the program uses them.
const char* kProto = R"(syntax = "proto3";
package opentelemetry.proto.collector.trace.v1;
message AnyValue {
  oneof value {
    string string_value = 1;
    bool bool_value = 2;
    int64 int_value = 3;
    double double_value = 4;
    bytes bytes_value = 7;
  }
}
message KeyValue { string key = 1; AnyValue value = 2; }
message Resource { repeated KeyValue attributes = 1; uint32 dropped_attributes_count = 2; }
message InstrumentationScope {
  string name = 1; string version = 2; repeated KeyValue attributes = 3; uint32 dropped_attributes_count = 4;
}
message Status {
  enum StatusCode { STATUS_CODE_UNSET = 0; STATUS_CODE_OK = 1; STATUS_CODE_ERROR = 2; }
  string message = 2;
  StatusCode code = 3;
}
message Span {
  enum SpanKind {
    SPAN_KIND_UNSPECIFIED = 0; SPAN_KIND_INTERNAL = 1; SPAN_KIND_SERVER = 2;
    SPAN_KIND_CLIENT = 3; SPAN_KIND_PRODUCER = 4; SPAN_KIND_CONSUMER = 5;
  }
  message Event {
    fixed64 time_unix_nano = 1; string name = 2; repeated KeyValue attributes = 3; uint32 dropped_attributes_count = 4;
  }
  bytes trace_id = 1;
  bytes span_id = 2;
  string trace_state = 3;
  bytes parent_span_id = 4;
  string name = 5;
  SpanKind kind = 6;
  fixed64 start_time_unix_nano = 7;
  fixed64 end_time_unix_nano = 8;
  repeated KeyValue attributes = 9;
  uint32 dropped_attributes_count = 10;
  repeated Event events = 11;
  uint32 dropped_events_count = 12;
  Status status = 15;
  fixed32 flags = 16;
}
message ScopeSpans { InstrumentationScope scope = 1; repeated Span spans = 2; string schema_url = 3; }
message ResourceSpans { Resource resource = 1; repeated ScopeSpans scope_spans = 2; string schema_url = 3; }
message ExportTraceServiceRequest { repeated ResourceSpans resource_spans = 1; }
)";

// Undoes the escapes protoc puts in quoted text. One to three octal digits become one byte, and
// \n, \r and \t become control characters. Any other escaped character stands for itself, and a
// backslash at the very end is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c >= '0' && c <= '7') {
      int v = 0, n = 0;
      while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++n;
      // The loop stops one past the last digit and the for loop's ++i would move once more, so
      // step back one to avoid skipping a character.
      --i;
      out += static_cast<char>(v);
    } else if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else out += c;
  }
  return out;
}

// Reads lines until a lone "}" or end of input. A line ending in " {" opens a child message read
// by a recursive call, which consumes up to its own "}". Lines holding neither form nor ": " are
// skipped.
PbNode parse(std::istringstream& in) {
  PbNode node;
  std::string line;
  while (std::getline(in, line)) {
    auto b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    line = line.substr(b);
    if (line == "}") return node;
    if (line.ends_with(" {")) {
      node.messages.emplace(line.substr(0, line.size() - 2), parse(in));
      continue;
    }
    auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 2);
    // Only values wrapped in double quotes are strings to unescape. Enum names and numbers are
    // stored exactly as printed.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = unescape(value.substr(1, value.size() - 2));
    node.scalars.emplace(line.substr(0, colon), value);
  }
  return node;
}

}  // namespace

// A missing field reads as "", the same as an empty string value, so tests here cannot tell the
// two apart.
std::string PbNode::Scalar(const std::string& name) const {
  auto it = scalars.find(name);
  return it == scalars.end() ? "" : it->second;
}

// equal_range on the multimap yields every child of that name in insertion order, which is the
// order protoc printed them.
std::vector<const PbNode*> PbNode::All(const std::string& name) const {
  std::vector<const PbNode*> out;
  auto [a, b] = messages.equal_range(name);
  for (auto it = a; it != b; ++it) out.push_back(&it->second);
  return out;
}

const PbNode* PbNode::One(const std::string& name) const {
  auto it = messages.find(name);
  return it == messages.end() ? nullptr : &it->second;
}

// Returns the scalar of the first KeyValue whose key matches, taking the first entry of its value
// node, whichever AnyValue variant protoc printed. A key with no value, or an empty one, reads as
// "".
std::string PbNode::Attr(const std::string& key) const {
  for (auto* kv : All("attributes")) {
    if (kv->Scalar("key") != key) continue;
    auto* v = kv->One("value");
    if (!v || v->scalars.empty()) return "";
    return v->scalars.begin()->second;
  }
  return "";
}

bool PbNode::HasAttr(const std::string& key) const {
  for (auto* kv : All("attributes"))
    if (kv->Scalar("key") == key) return true;
  return false;
}

std::vector<std::string> PbNode::AttrKeys() const {
  std::vector<std::string> keys;
  for (auto* kv : All("attributes")) keys.push_back(kv->Scalar("key"));
  return keys;
}

// A non-zero protoc status fails the test through EXPECT_EQ but does not stop it, so the output is
// still parsed and may give an empty tree.
PbNode DecodeExportRequest(const std::string& body, std::string* text) {
  TempDir dir;
  { std::ofstream(dir.path() / "trace.proto") << kProto; }
  // The braces above close the stream, so trace.proto is complete on disk before protoc reads it
  // from the proto path.
  auto r = RunProgram({"/usr/bin/protoc", "--proto_path=" + dir.path().string(),
                       "--decode=opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest", "trace.proto"},
                      {{"PATH", "/usr/bin:/bin"}}, body, std::chrono::seconds(30), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  if (text) *text = r.out;
  std::istringstream in(r.out);
  return parse(in);
}

// Spans come out resource by resource, then scope by scope, each in printed order.
std::vector<const PbNode*> Spans(const PbNode& req) {
  std::vector<const PbNode*> out;
  for (auto* rs : req.All("resource_spans"))
    for (auto* ss : rs->All("scope_spans"))
      for (auto* s : ss->All("spans")) out.push_back(s);
  return out;
}

std::string BytesHex(const std::string& raw) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xa1 becomes "a1" and 9 becomes "09".
  for (unsigned char c : raw) out += d[c >> 4], out += d[c & 15];
  return out;
}

}  // namespace draxl::testing
