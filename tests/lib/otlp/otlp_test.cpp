// The span model and its export, checked against protoc decoding the bytes
// and against a local receiver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/otlp/otlp.h"
#include "otlp_decode.h"
#include "otlp_receiver.h"

namespace draxl::otlp {
namespace {

using testing::BytesHex;
using testing::DecodeExportRequest;
using testing::Spans;

// One resource attribute of each kind: string, negative integer, bool and double, plus a schema
// URL.
Resource testResource() {
  return Resource{{{"service.name", std::string("draxl")}, {"n", std::int64_t{-5}}, {"b", false}, {"d", 1.5}},
                  "https://opentelemetry.io/schemas/1.24.0"};
}

// Encodes a parent span with every field set next to a bare child, decodes the bytes with protoc,
// and checks each field as protoc prints it.
TEST(OTLP, EncodedRequestDecodesWithProtoc) {
  SpanData d;
  d.context.traceID = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  d.context.spanID = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
  d.context.flags = 1;
  d.context.traceState = "k=v";
  d.parentSpanID = {9, 9, 9, 9, 9, 9, 9, 9};
  d.parentRemote = true;
  d.name = "draxl api";
  d.kind = SpanKind::Client;
  d.startUnixNano = 1700000000123456789ull;
  d.endUnixNano = 1700000001123456789ull;
  // exit_status is zero to show it is still encoded, and big needs more than 32 bits.
  d.attributes = {{"command", std::string("api")}, {"exit_status", std::int64_t{0}}, {"is_ci", true},
                  {"ratio", 0.25}, {"big", std::int64_t{1} << 40}};
  d.events = {{"exception", 1700000000500000000ull, {{"exception.message", std::string("boom \"quoted\"")}}}};
  d.status = StatusCode::Error;
  d.statusMessage = "failed";
  SpanData child;
  child.context.traceID = d.context.traceID;
  child.context.spanID = {1, 1, 1, 1, 1, 1, 1, 1};
  child.name = "client req";

  Resource r = testResource();
  Scope s{"draxl", ""};
  std::vector<SpanData> spans{d, child};
  std::string text;
  auto req = DecodeExportRequest(EncodeExportRequest(Batch{r, s, spans}), &text);
  // The whole protoc text is attached, so any failing check below shows what was decoded.
  SCOPED_TRACE(text);

  auto* rs = req.One("resource_spans");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->Scalar("schema_url"), "https://opentelemetry.io/schemas/1.24.0");
  auto* res = rs->One("resource");
  ASSERT_NE(res, nullptr);
  // Attribute keys come back in the order they were given, not sorted.
  EXPECT_EQ(res->AttrKeys(), (std::vector<std::string>{"service.name", "n", "b", "d"}));
  EXPECT_EQ(res->Attr("service.name"), "draxl");
  EXPECT_EQ(res->Attr("n"), "-5");
  EXPECT_EQ(res->Attr("b"), "false");
  EXPECT_EQ(res->Attr("d"), "1.5");
  EXPECT_EQ(rs->One("scope_spans")->One("scope")->Scalar("name"), "draxl");

  auto all = Spans(req);
  ASSERT_EQ(all.size(), 2u);
  const auto& sp = *all[0];
  // protoc prints bytes fields as escaped strings. parse unescapes them, and BytesHex turns them
  // into hex for comparison.
  EXPECT_EQ(BytesHex(sp.Scalar("trace_id")), "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(BytesHex(sp.Scalar("span_id")), "a1a2a3a4a5a6a7a8");
  EXPECT_EQ(BytesHex(sp.Scalar("parent_span_id")), "0909090909090909");
  EXPECT_EQ(sp.Scalar("trace_state"), "k=v");
  EXPECT_EQ(sp.Scalar("name"), "draxl api");
  EXPECT_EQ(sp.Scalar("kind"), "SPAN_KIND_CLIENT");
  EXPECT_EQ(sp.Scalar("start_time_unix_nano"), "1700000000123456789");
  EXPECT_EQ(sp.Scalar("end_time_unix_nano"), "1700000001123456789");
  // The expected value keeps the context's flag 1 in its low byte and carries further bits above
  // it.
  EXPECT_EQ(sp.Scalar("flags"), std::to_string(0x301));
  EXPECT_EQ(sp.Attr("command"), "api");
  EXPECT_EQ(sp.Attr("exit_status"), "0") << "a zero integer is still sent";
  EXPECT_EQ(sp.Attr("is_ci"), "true");
  EXPECT_EQ(sp.Attr("ratio"), "0.25");
  EXPECT_EQ(sp.Attr("big"), "1099511627776");
  ASSERT_NE(sp.One("events"), nullptr);
  EXPECT_EQ(sp.One("events")->Scalar("name"), "exception");
  EXPECT_EQ(sp.One("events")->Attr("exception.message"), "boom \"quoted\"");
  EXPECT_EQ(sp.One("status")->Scalar("code"), "STATUS_CODE_ERROR");
  EXPECT_EQ(sp.One("status")->Scalar("message"), "failed");
  EXPECT_EQ(all[1]->Scalar("parent_span_id"), "") << "a root span has no parent";
  // protoc prints a field it has no definition for by its number, so this looks for such a line at
  // the start of a line.
  EXPECT_EQ(text.find("\n1:"), std::string::npos) << "no field unknown to the definitions";
}

// The cases expect lowercase hex, non-zero trace and span ids, and a flags field. Fields after the
// flags are accepted only with a version other than 00, and version ff is refused.
TEST(OTLP, TraceParent) {
  struct Case {
    std::string tp;
    bool ok;
  } cases[] = {
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", true},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", true},
      {"01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", true},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", false},
      {"ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false},
      {"00-00000000000000000000000000000000-00f067aa0ba902b7-01", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", false},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto sc = ExtractTraceParent(c.tp, "a=b");
    EXPECT_EQ(sc.has_value(), c.ok) << c.tp;
    if (sc) {
      EXPECT_EQ(Hex(sc->traceID), "4bf92f3577b34da6a3ce929d0e0e4736");
      EXPECT_EQ(Hex(sc->spanID), "00f067aa0ba902b7");
      // An extracted context is marked remote and keeps the tracestate string exactly as passed.
      EXPECT_TRUE(sc->remote);
      EXPECT_EQ(sc->traceState, "a=b");
    }
  }
}

// Ended spans are held until Shutdown, which sends them in one request to /v1/traces with the
// configured header. The child, ended first, comes first in the batch.
TEST(OTLP, ProviderExportsAtShutdownToReceiver) {
  testing::OTLPReceiver rx;
  HTTPOptions o;
  o.endpoint = "127.0.0.1:" + std::to_string(rx.port());
  o.insecure = true;
  o.headers = {{"X-Team", "cli"}};
  auto e = NewHTTPExporter(o);
  ASSERT_TRUE(e.has_value());
  auto p = Provider::New(testResource(), Scope{"draxl", ""}, std::move(*e));

  auto parent = ExtractTraceParent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", "");
  // root continues the remote trace, so it carries the traceparent's trace id and has the
  // traceparent's span id as its parent. child hangs off root.
  auto root = p->Start("draxl run status", SpanKind::Client, &*parent);
  auto child = p->Start("client req", SpanKind::Internal, &root->Context());
  child->End();
  EXPECT_TRUE(rx.requests().empty()) << "nothing is sent before shutdown";
  root->End();
  // A span of an unsampled parent is not recorded.
  auto unsampled = ExtractTraceParent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", "");
  p->Start("dropped", SpanKind::Client, &*unsampled)->End();

  ASSERT_TRUE(p->Shutdown(context::Context::Background(), std::chrono::seconds(1)).has_value());
  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/traces");
  EXPECT_EQ(reqs[0].contentType, "application/x-protobuf");
  EXPECT_EQ(reqs[0].headers.find("X-Team")->second, "cli");
  auto decoded = DecodeExportRequest(reqs[0].body);
  auto spans = Spans(decoded);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0]->Scalar("name"), "client req");
  // The child's parent id equals root's own span id, so the link inside the batch survives
  // encoding.
  EXPECT_EQ(BytesHex(spans[0]->Scalar("parent_span_id")), Hex(root->Context().spanID));
  EXPECT_EQ(BytesHex(spans[1]->Scalar("trace_id")), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(BytesHex(spans[1]->Scalar("parent_span_id")), "00f067aa0ba902b7");

  // Spans ended after shutdown go nowhere.
  p->Start("late", SpanKind::Client, nullptr)->End();
  EXPECT_EQ(rx.requests().size(), 1u);
}

// With these batch options, five ended spans yield one request of four sent without waiting for
// shutdown. The poll allows up to 200 × 10 ms = 2 s, and Shutdown then sends the one span left.
TEST(OTLP, FullBatchIsSentBeforeShutdown) {
  testing::OTLPReceiver rx;
  HTTPOptions o;
  o.endpoint = "127.0.0.1:" + std::to_string(rx.port());
  o.insecure = true;
  auto p = Provider::New(testResource(), Scope{"draxl", ""}, std::move(*NewHTTPExporter(o)), BatchOptions{100, 4});
  for (int i = 0; i < 5; ++i) p->Start("s" + std::to_string(i), SpanKind::Internal, nullptr)->End();
  for (int i = 0; i < 200 && rx.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(rx.requests().size(), 1u);
  EXPECT_EQ(Spans(DecodeExportRequest(rx.requests()[0].body)).size(), 4u);
  ASSERT_TRUE(p->Shutdown(context::Context::Background(), std::chrono::seconds(1)).has_value());
  ASSERT_EQ(rx.requests().size(), 2u);
  EXPECT_EQ(Spans(DecodeExportRequest(rx.requests()[1].body)).size(), 1u);
}

// The socket listens but never accepts or replies. The connection lands in the backlog, and the
// export waits for an answer that never comes.
TEST(OTLP, ShutdownKeepsItsTimeLimit) {
  // A listener that never answers: the export must give up at the limit.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // The zeroed address asks for port 0, so the kernel picks a free port, which getsockname reads
  // back.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  HTTPOptions o;
  o.endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  o.insecure = true;
  auto p = Provider::New(testResource(), Scope{"draxl", ""}, std::move(*NewHTTPExporter(o)));
  p->Start("s", SpanKind::Client, nullptr)->End();
  auto start = std::chrono::steady_clock::now();
  // Shutdown must give up and return no value within its 500 ms limit. The 900 ms bound leaves
  // slack for scheduling.
  auto st = p->Shutdown(context::Context::Background(), std::chrono::milliseconds(500));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(st.has_value());
  EXPECT_LT(took, std::chrono::milliseconds(900));
  ::close(fd);
}

TEST(OTLP, KeyValueListsAndEnvironment) {
  // Entries are split on commas and trimmed, and values are percent-decoded. "bad" has no '=' and
  // "=x" has no key, so both are dropped.
  auto kv = ParseKeyValueList("a=1, b = two%20words ,bad,=x,c=%3D");
  EXPECT_EQ(kv, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "two words"}, {"c", "="}}));

  // The second header decodes to a value containing CR LF and is dropped, so only the first header
  // remains.
  std::map<std::string, std::string> env{{"OTEL_EXPORTER_OTLP_HEADERS", "api-key=s3cret,evil=a%0D%0AX-Injected: 1"},
                                         {"OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "2500"},
                                         {"OTEL_EXPORTER_OTLP_CERTIFICATE", "/tmp/ca.pem"}};
  HTTPOptions o;
  ApplyEnvironment(o, [&](const std::string& k) { return env.count(k) ? env[k] : ""; });
  EXPECT_EQ(o.headers, (std::vector<std::pair<std::string, std::string>>{{"api-key", "s3cret"}}));
  // The traces timeout value is read as milliseconds.
  EXPECT_EQ(o.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(o.caFile, "/tmp/ca.pem");
}

// FormatPretty renders a batch as JSON. The checks look for the span name under "Name" and for the
// attribute key.
TEST(OTLP, PrettyOutputIsJSON) {
  SpanData d;
  d.name = "draxl api";
  d.attributes = {{"http.path", std::string("/api/v2/x")}};
  Resource r = testResource();
  Scope s{"draxl", ""};
  std::vector<SpanData> spans{d};
  auto text = FormatPretty(Batch{r, s, spans});
  EXPECT_NE(text.find("\"Name\": \"draxl api\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"http.path\""), std::string::npos);
}

}  // namespace
}  // namespace draxl::otlp
