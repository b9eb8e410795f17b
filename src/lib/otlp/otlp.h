// A small trace model and its OTLP/HTTP export: spans are kept in memory,
// batched, and sent as a protobuf ExportTraceServiceRequest (or written as
// readable JSON for local inspection).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/ioutil/ioutil.h"

namespace draxl::otlp {

using TraceID = std::array<std::uint8_t, 16>;
using SpanID = std::array<std::uint8_t, 8>;

std::string Hex(const std::uint8_t* data, std::size_t n);
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& a) {
  return Hex(a.data(), N);
}

struct SpanContext {
  TraceID traceID{};
  SpanID spanID{};
  std::uint8_t flags = 0;
  std::string traceState;
  bool remote = false;
  // Non-zero trace and span IDs.
  bool IsValid() const;
};

// A W3C trace context from the values of the traceparent and tracestate
// headers; nothing when traceparent is malformed.
std::optional<SpanContext> ExtractTraceParent(std::string_view traceparent, std::string_view tracestate);

using Value = std::variant<std::string, bool, std::int64_t, double>;
struct KeyValue {
  std::string key;
  Value value;
};

enum class SpanKind : int { Unspecified = 0, Internal = 1, Server = 2, Client = 3, Producer = 4, Consumer = 5 };
enum class StatusCode : int { Unset = 0, Ok = 1, Error = 2 };

struct Event {
  std::string name;
  std::uint64_t timeUnixNano = 0;
  std::vector<KeyValue> attributes;
};

struct SpanData {
  SpanContext context;
  SpanID parentSpanID{};  // zero for a root span
  bool parentRemote = false;
  std::string name;
  SpanKind kind = SpanKind::Internal;
  std::uint64_t startUnixNano = 0;
  std::uint64_t endUnixNano = 0;
  std::vector<KeyValue> attributes;
  std::vector<Event> events;
  StatusCode status = StatusCode::Unset;
  std::string statusMessage;
};

struct Resource {
  std::vector<KeyValue> attributes;
  std::string schemaURL;
};

struct Scope {
  std::string name;
  std::string version;
};

// What one export carries.
struct Batch {
  const Resource& resource;
  const Scope& scope;
  const std::vector<SpanData>& spans;
};

// The protobuf bytes of an ExportTraceServiceRequest holding the batch.
std::string EncodeExportRequest(const Batch& b);

// The batch as pretty-printed JSON, one object per span.
std::string FormatPretty(const Batch& b);

class Exporter {
 public:
  virtual ~Exporter() = default;
  // Sends the batch; gives up at the deadline or when ctx is cancelled.
  virtual errors::Status Export(const context::Context& ctx, const Batch& b,
                                std::chrono::steady_clock::time_point deadline) = 0;
};

struct HTTPOptions {
  std::string endpoint;  // host[:port]
  std::string urlPath = "/v1/traces";
  bool insecure = false;  // plain HTTP
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{10000};
  std::string caFile;  // extra trust for the collector's certificate
};

using Getenv = std::function<std::string(const std::string&)>;
// The standard OTLP exporter settings from the environment: headers, timeout,
// certificate and the path of a signal-specific endpoint. The endpoint host
// itself is the caller's to choose.
void ApplyEnvironment(HTTPOptions& o, const Getenv& getenv);

// Parses the "key=value,key=value" lists of the OTLP headers and resource
// attribute variables (values percent-decoded); malformed entries are skipped.
std::vector<std::pair<std::string, std::string>> ParseKeyValueList(std::string_view s);

errors::Result<std::unique_ptr<Exporter>> NewHTTPExporter(HTTPOptions o);
// Writes each batch through FormatPretty.
std::unique_ptr<Exporter> NewWriterExporter(ioutil::Writer& w);

class Provider;

// A recording span; safe to use from several threads. Ending it hands it to
// its provider's batch.
class Span {
 public:
  void SetAttribute(std::string key, Value v);
  void AddEvent(std::string name, std::vector<KeyValue> attrs = {});
  // An "exception" event with the error's type and message.
  void RecordError(std::string_view type, std::string_view message);
  void SetStatus(StatusCode code, std::string message = "");
  void End();
  const SpanContext& Context() const { return data_.context; }
  bool Ended() const;

 private:
  friend class Provider;
  Span(std::weak_ptr<Provider> p, SpanData d) : provider_(std::move(p)), data_(std::move(d)) {}
  mutable std::mutex mu_;
  std::weak_ptr<Provider> provider_;
  SpanData data_;
  bool ended_ = false;
};

struct BatchOptions {
  std::size_t maxQueue = 2048;
  std::size_t maxExportBatch = 512;
};

// Starts spans and exports the ended ones: a full batch on a worker, the
// rest at Shutdown.
class Provider : public std::enable_shared_from_this<Provider> {
 public:
  static std::shared_ptr<Provider> New(Resource r, Scope s, std::unique_ptr<Exporter> e, BatchOptions o = {});
  ~Provider();

  // A span whose parent is `parent` when that is valid; a new trace otherwise.
  std::shared_ptr<Span> Start(std::string name, SpanKind kind, const SpanContext* parent,
                              std::vector<KeyValue> attrs = {});

  // Exports what is left within `limit` (or until ctx is cancelled); later
  // spans are dropped.
  errors::Status Shutdown(const context::Context& ctx, std::chrono::milliseconds limit);

  // Export failures of the background worker go here.
  void SetErrorHandler(std::function<void(const errors::Error&)> h);

 private:
  friend class Span;
  struct State;
  Provider() = default;
  void onEnd(SpanData d);
  std::shared_ptr<State> st_;
};

// Current time as nanoseconds since the epoch.
std::uint64_t NowUnixNano();

}  // namespace draxl::otlp
