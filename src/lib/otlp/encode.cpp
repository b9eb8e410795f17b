// Protobuf wire encoding of ExportTraceServiceRequest (OTLP trace v1) and the
// readable JSON form of a batch.
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "lib/otlp/otlp.h"

namespace draxl::otlp {
namespace {

// Protobuf wire-type numbers, stored in the low three bits of each field key.
enum WireType : std::uint32_t { Varint = 0, Fixed64 = 1, Len = 2, Fixed32 = 5 };

class Msg {
 public:
  // Base-128 varint: seven bits per byte, lowest group first, high bit set on every byte but the
  // last; 300 becomes 0xAC 0x02.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      buf_ += static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    buf_ += static_cast<char>(v);
  }
  // The key is the field number shifted left three bits with the wire type below it; field 1 of
  // type Len is 0x0A.
  void tag(std::uint32_t field, WireType t) { varint(std::uint64_t{field} << 3 | t); }
  void bytes(std::uint32_t field, std::string_view s) {
    tag(field, Len);
    varint(s.size());
    buf_.append(s);
  }
  // Proto3 leaves default values out.
  void str(std::uint32_t field, std::string_view s) {
    if (!s.empty()) bytes(field, s);
  }
  // The child's bytes are copied in as a length-delimited field, so a child must be complete
  // before it is added.
  void msg(std::uint32_t field, const Msg& m) { bytes(field, m.buf_); }
  void uint(std::uint32_t field, std::uint64_t v) {
    if (v == 0) return;
    tag(field, Varint);
    varint(v);
  }
  // Little-endian, as fixed64 and double fields require.
  void raw64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) buf_ += static_cast<char>(v >> (8 * i) & 0xff);
  }
  void fixed64(std::uint32_t field, std::uint64_t v) {
    if (v == 0) return;
    tag(field, Fixed64);
    raw64(v);
  }
  void fixed32(std::uint32_t field, std::uint32_t v) {
    if (v == 0) return;
    tag(field, Fixed32);
    for (int i = 0; i < 4; ++i) buf_ += static_cast<char>(v >> (8 * i) & 0xff);
  }
  template <std::size_t N>
  void id(std::uint32_t field, const std::array<std::uint8_t, N>& a) {
    // An all-zero id is left out as unset; otherwise all N bytes are written.
    for (auto b : a)
      if (b) return bytes(field, std::string_view(reinterpret_cast<const char*>(a.data()), N));
  }
  const std::string& data() const { return buf_; }

 private:
  std::string buf_;
};

// AnyValue: string 1, bool 2, int 3, double 4. A set oneof member is always
// written, also when it holds the default.
Msg anyValue(const Value& v) {
  Msg m;
  if (auto* s = std::get_if<std::string>(&v)) {
    m.bytes(1, *s);
  } else if (auto* b = std::get_if<bool>(&v)) {
    m.tag(2, Varint);
    m.varint(*b ? 1 : 0);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    m.tag(3, Varint);
    // A negative int is written as its two's-complement 64-bit value, which takes ten varint
    // bytes.
    m.varint(static_cast<std::uint64_t>(*i));
  } else {
    m.tag(4, Fixed64);
    // Anything that is not string, bool or int64 is taken as a double; std::get throws if the
    // variant holds another type.
    m.raw64(std::bit_cast<std::uint64_t>(std::get<double>(v)));
  }
  return m;
}

// KeyValue: key 1, value 2.
void attributes(Msg& parent, std::uint32_t field, const std::vector<KeyValue>& kvs) {
  // Each pair becomes its own entry of the repeated field under the parent's field number.
  for (const auto& kv : kvs) {
    Msg m;
    m.bytes(1, kv.key);
    m.msg(2, anyValue(kv.value));
    parent.msg(field, m);
  }
}

Msg span(const SpanData& d) {
  Msg m;
  m.id(1, d.context.traceID);
  m.id(2, d.context.spanID);
  m.str(3, d.context.traceState);
  m.id(4, d.parentSpanID);
  m.str(5, d.name);
  // uint drops zero, so the unspecified kind is left out.
  m.uint(6, static_cast<std::uint64_t>(d.kind));
  m.fixed64(7, d.startUnixNano);
  m.fixed64(8, d.endUnixNano);
  attributes(m, 9, d.attributes);
  for (const auto& e : d.events) {
    Msg em;  // Event: time 1, name 2, attributes 3
    em.fixed64(1, e.timeUnixNano);
    em.str(2, e.name);
    attributes(em, 3, e.attributes);
    m.msg(11, em);
  }
  Msg status;  // Status: message 2, code 3
  status.str(2, d.statusMessage);
  status.uint(3, static_cast<std::uint64_t>(d.status));
  // The status is always added, as an empty sub-message when both its fields are defaults.
  m.msg(15, status);
  // Span flags: the W3C trace flags, and that the parent's remoteness is known (bit 8) and its value (bit 9).
  std::uint32_t flags = d.context.flags | 0x100u;
  if (d.parentRemote) flags |= 0x200u;
  m.fixed32(16, flags);
  return m;
}

// UTC with nanoseconds: 1500000000 ns gives 1970-01-01T00:00:01.500000000Z.
std::string timeText(std::uint64_t ns) {
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(ns % 1000000000));
  return buf;
}

nlohmann::ordered_json jsonAttributes(const std::vector<KeyValue>& kvs) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& kv : kvs) {
    nlohmann::ordered_json v;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) v = {{"Type", "STRING"}, {"Value", x}};
          else if constexpr (std::is_same_v<T, bool>) v = {{"Type", "BOOL"}, {"Value", x}};
          else if constexpr (std::is_same_v<T, std::int64_t>) v = {{"Type", "INT64"}, {"Value", x}};
          else v = {{"Type", "FLOAT64"}, {"Value", x}};
        },
        kv.value);
    arr.push_back({{"Key", kv.key}, {"Value", v}});
  }
  return arr;
}

nlohmann::ordered_json jsonContext(const TraceID& t, const SpanID& s, std::uint8_t flags, const std::string& state,
                                   bool remote) {
  return {{"TraceID", Hex(t)}, {"SpanID", Hex(s)}, {"TraceFlags", Hex(&flags, 1)}, {"TraceState", state},
          {"Remote", remote}};
}

}  // namespace

// Messages are built innermost first because adding one copies its bytes into the parent; all
// spans of the batch share one ResourceSpans and one ScopeSpans.
std::string EncodeExportRequest(const Batch& b) {
  Msg resource;  // Resource: attributes 1
  attributes(resource, 1, b.resource.attributes);
  Msg scope;  // InstrumentationScope: name 1, version 2
  scope.str(1, b.scope.name);
  scope.str(2, b.scope.version);
  Msg scopeSpans;  // ScopeSpans: scope 1, spans 2
  scopeSpans.msg(1, scope);
  for (const auto& d : b.spans) scopeSpans.msg(2, span(d));
  Msg resourceSpans;  // ResourceSpans: resource 1, scope_spans 2, schema_url 3
  resourceSpans.msg(1, resource);
  resourceSpans.msg(2, scopeSpans);
  resourceSpans.str(3, b.resource.schemaURL);
  Msg req;  // ExportTraceServiceRequest: resource_spans 1
  req.msg(1, resourceSpans);
  return req.data();
}

std::string FormatPretty(const Batch& b) {
  // Names indexed by the numeric kind and status values.
  static const char* kinds[] = {"unspecified", "internal", "server", "client", "producer", "consumer"};
  static const char* codes[] = {"Unset", "Ok", "Error"};
  std::string out;
  for (const auto& d : b.spans) {
    nlohmann::ordered_json j;
    j["Name"] = d.name;
    j["SpanContext"] = jsonContext(d.context.traceID, d.context.spanID, d.context.flags, d.context.traceState, false);
    // The parent context reuses the span's trace ID, flags and state; only the span ID and
    // remoteness differ.
    j["Parent"] = jsonContext(d.context.traceID, d.parentSpanID, d.context.flags, d.context.traceState,
                              d.parentRemote);
    j["SpanKind"] = kinds[static_cast<int>(d.kind)];
    j["StartTime"] = timeText(d.startUnixNano);
    j["EndTime"] = timeText(d.endUnixNano);
    j["Attributes"] = jsonAttributes(d.attributes);
    auto events = nlohmann::ordered_json::array();
    for (const auto& e : d.events)
      events.push_back({{"Name", e.name}, {"Attributes", jsonAttributes(e.attributes)}, {"Time", timeText(e.timeUnixNano)}});
    j["Events"] = events;
    j["Status"] = {{"Code", codes[static_cast<int>(d.status)]}, {"Description", d.statusMessage}};
    // Resource and scope are repeated in every span's object, one JSON object per line.
    j["Resource"] = jsonAttributes(b.resource.attributes);
    j["InstrumentationScope"] = {{"Name", b.scope.name}, {"Version", b.scope.version}, {"SchemaURL", b.resource.schemaURL}};
    // Attribute values come from outside (paths, hostnames): never let bad UTF-8 abort the dump.
    out += j.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

}  // namespace draxl::otlp
