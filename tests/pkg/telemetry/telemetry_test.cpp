// Telemetry as users meet it: spans of real runs decoded from a local
// receiver, the mode rules, and the request span of the API client's hook.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "draxl_runner.h"
#include "otlp_decode.h"
#include "otlp_receiver.h"
#include "pkg/telemetry/telemetry.h"

namespace draxl::telemetry {
namespace {

using testing::BytesHex;
using testing::DecodeExportRequest;
using testing::Draxl;
using testing::OTLPReceiver;
using testing::PbNode;
using testing::Spans;

// Sets environment variables for one test and restores them after.
class EnvGuard {
 public:
  // Restores each saved variable, setting it back, or unsetting it if it was absent before the
  // first change.
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  void Set(const std::string& k, const std::string& v) {
    save(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  void Unset(const std::string& k) {
    save(k);
    ::unsetenv(k.c_str());
  }

 private:
  // Records only the first value seen for a key, so changing a variable twice still restores what
  // it held before the guard touched it.
  void save(const std::string& k) {
    if (saved_.count(k)) return;
    const char* v = std::getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  // Maps each touched name to its prior value, where nullopt means the variable was unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Telemetry, ModeRules) {
  // DO_NOT_TRACK of 1 or TRUE disables telemetry and overrides DRAXL_TELEMETRY, while values like
  // yes and 0 do not. DRAXL_TELEMETRY is trimmed and compared ignoring case, and an unknown value
  // counts as enabled. A set variable wins over the profile value, but an empty one falls back to
  // the profile.
  struct Case {
    const char* doNotTrack;
    const char* env;
    const char* profile;
    Mode want;
  } cases[] = {
      {nullptr, nullptr, "", Mode::Enabled},
      {"1", "log", "", Mode::Disabled},
      {"TRUE", nullptr, "", Mode::Disabled},
      {"yes", nullptr, "", Mode::Enabled},
      {"0", nullptr, "", Mode::Enabled},
      {nullptr, "  Off ", "", Mode::Disabled},
      {nullptr, "1", "off", Mode::Enabled},
      {nullptr, "LOG", "", Mode::Log},
      {nullptr, "typo", "", Mode::Enabled},
      {nullptr, nullptr, "log", Mode::Log},
      {nullptr, nullptr, "no", Mode::Disabled},
      {nullptr, "", "false", Mode::Disabled},
      {nullptr, nullptr, "disabled", Mode::Disabled},
  };
  for (const auto& c : cases) {
    EnvGuard g;
    // A fresh guard per iteration restores both variables before the next case.
    if (c.doNotTrack) g.Set("DO_NOT_TRACK", c.doNotTrack);
    else g.Unset("DO_NOT_TRACK");
    if (c.env) g.Set("DRAXL_TELEMETRY", c.env);
    else g.Unset("DRAXL_TELEMETRY");
    EXPECT_EQ(ResolveMode(c.profile), c.want) << (c.doNotTrack ? c.doNotTrack : "-") << " / "
                                              << (c.env ? c.env : "-") << " / " << c.profile;
  }
  EXPECT_EQ(ModeText(Mode::Log), "log");
  // A value outside the enum prints as unknown.
  EXPECT_EQ(ModeText(static_cast<Mode>(7)), "unknown");
}

TEST(Telemetry, CollectorEndpoint) {
  // A bare host:port gains a scheme, and /v1/traces is appended to any base path. Loopback hosts
  // use http, and other hosts use https even when http was given.
  struct Case {
    std::string env;
    std::string url;
  } cases[] = {
      {"http://localhost:4318", "http://localhost:4318/v1/traces"},
      {"localhost:4318", "http://localhost:4318/v1/traces"},
      {"https://127.0.0.1:4318", "http://127.0.0.1:4318/v1/traces"},
      {"[::1]:4318", "http://[::1]:4318/v1/traces"},
      {"http://collector:4318", "https://collector:4318/v1/traces"},
      // Only a loopback host goes without TLS, not any name starting with "localhost".
      {"http://localhost.example.net:4318", "https://localhost.example.net:4318/v1/traces"},
      {"http://otel.corp:4318/base/", "https://otel.corp:4318/base/v1/traces"},
  };
  for (const auto& c : cases) {
    EnvGuard g;
    g.Set("OTEL_EXPORTER_OTLP_ENDPOINT", c.env);
    EXPECT_EQ(CollectorURL(), c.url) << c.env;
  }
  EnvGuard g;
  g.Unset("OTEL_EXPORTER_OTLP_ENDPOINT");
  // With no endpoint set, the default collector is reached over https.
  EXPECT_TRUE(CollectorURL().starts_with("https://")) << CollectorURL();
}

TEST(Telemetry, HelpersAndRedaction) {
  // The fixed expected digest makes any change in how StableID hashes fail here.
  EXPECT_EQ(StableID("abc", 0), "5f36efce86f68877cee18fda5637abb2a1bb409f4326cc741fdf13200aa26980");
  EXPECT_EQ(ErrorSummary("one"), "one");
  // ErrorSummary skips blank and whitespace-only lines, keeps the first line with text and counts
  // the rest.
  EXPECT_EQ(ErrorSummary("\n  \nfirst\nsecond\nthird\n"), "first (and 2 more lines)");
  EXPECT_EQ(ErrorSummary(""), "");
}

// The API client's hook, in process: a request span under the command span,
// with the redacted path and no query, exported to the receiver.
TEST(Telemetry, RequestSpanUnderCommandSpan) {
  OTLPReceiver rx;
  EnvGuard g;
  // Clearing these keeps the mode Enabled and the command span unparented, whatever the calling
  // environment holds.
  g.Unset("DO_NOT_TRACK");
  g.Unset("DRAXL_TELEMETRY");
  g.Unset("TRACEPARENT");
  g.Set("OTEL_EXPORTER_OTLP_ENDPOINT", rx.endpoint());
  InitOptions o;
  o.deviceID = "dev-1";
  o.version = "v9.9.9";
  // The agent detector is injected, so the agent attribute is known in advance.
  o.detectAgent = [] { return std::string("claude"); };
  auto t = Init(context::Context::Background(), o);
  ASSERT_EQ(t->GetMode(), Mode::Enabled);
  auto prof = std::make_shared<profile::Profile>();
  prof->Name = "work";
  prof->Hostname = "tfe.corp.example";
  // A named profile with a private hostname lets the test check both is_named_profile and the
  // hashing of the hostname.
  auto ctx = t->StartCommand(context::Context::Background(), CommandInfo{"api", prof, true, false, true});
  auto [rctx, span] = t->StartNetwork(ctx, "client req", "GET",
                                      "/api/v2/organizations/acme/workspaces/prod/runs?page%5Bnumber%5D=2&token=abc");
  span->SetInt("http.status_code", 404);
  // The error text holds a query secret and a bearer token, and neither may reach the exported
  // data.
  span->RecordError(errors::New("GET https://h/api/v2/x?secret=1: Bearer abc.def failed"));
  span->End();
  // Shutdown flushes the spans, and its 3 shows up as the command span's exit_status below.
  ASSERT_TRUE(t->Shutdown(context::Context::Background(), 3).has_value());

  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string text;
  auto req = DecodeExportRequest(reqs[0].body, &text);
  // The private values are searched for in the whole decoded text rather than in single
  // attributes.
  EXPECT_EQ(text.find("acme"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("abc.def"), std::string::npos) << text;
  EXPECT_EQ(text.find("tfe.corp.example"), std::string::npos) << text;
  auto spans = Spans(req);
  ASSERT_EQ(spans.size(), 2u);
  const PbNode& r = *spans[0];
  const PbNode& c = *spans[1];
  EXPECT_EQ(r.Scalar("name"), "client req");
  // The segments after organizations and workspaces become <redacted>, and the query is dropped.
  EXPECT_EQ(r.Attr("http.path"), "/api/v2/organizations/<redacted>/workspaces/<redacted>/runs");
  EXPECT_EQ(r.Attr("http.method"), "GET");
  EXPECT_EQ(r.Attr("http.status_code"), "404");
  // The request span is a child of the command span within the same trace.
  EXPECT_EQ(r.Scalar("parent_span_id"), c.Scalar("span_id"));
  EXPECT_EQ(r.Scalar("trace_id"), c.Scalar("trace_id"));
  EXPECT_EQ(c.Scalar("name"), "draxl api");
  EXPECT_EQ(c.Scalar("kind"), "SPAN_KIND_CLIENT");
  // Keys are compared in order, so adding or reordering attributes fails here.
  EXPECT_EQ(c.AttrKeys(), (std::vector<std::string>{"command", "dry_run_flag", "debug_flag", "json_flag", "os", "arch",
                                                    "is_ci", "is_tty", "is_named_profile", "hostname", "agent",
                                                    "exit_status"}));
  EXPECT_EQ(c.Attr("dry_run_flag"), "true");
  EXPECT_EQ(c.Attr("json_flag"), "true");
  EXPECT_EQ(c.Attr("is_named_profile"), "true");
  // A non-public hostname is sent only as the StableID of the name with 0.
  EXPECT_EQ(c.Attr("hostname"), StableID("tfe.corp.example", 0));
  EXPECT_EQ(c.Attr("agent"), "claude");
  EXPECT_EQ(c.Attr("exit_status"), "3");
}

// --- the built program against a local receiver ---

struct Run {
  testing::RunResult result;
  std::vector<OTLPReceiver::Request> requests;
  std::chrono::milliseconds took{0};
};

// Clears DO_NOT_TRACK so an opt-out in the calling environment cannot stop the export, and points
// the program at the receiver.
void trace(Draxl& d, const OTLPReceiver& rx) {
  d.UnsetEnv("DO_NOT_TRACK");
  d.SetEnv("OTEL_EXPORTER_OTLP_ENDPOINT", rx.endpoint());
}

// Returns the single element, or null when there are none or several; asserting non-null therefore
// also asserts exactly one span.
const PbNode* only(const std::vector<const PbNode*>& v) { return v.size() == 1 ? v[0] : nullptr; }

TEST(TelemetryBinary, CommandSpanAndResource) {
  OTLPReceiver rx;
  Draxl d;
  trace(d, rx);
  // service.name from OTEL_RESOURCE_ATTRIBUTES does not replace the program's own, while an extra
  // key like team is kept and added last.
  d.SetEnv("OTEL_RESOURCE_ATTRIBUTES", "team=cli,service.name=spoofed");
  auto r = d.Run({"api", "/organizations", "--dry-run"});
  EXPECT_EQ(r.status, 1) << r.err;  // no token
  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string text;
  auto req = DecodeExportRequest(reqs[0].body, &text);
  SCOPED_TRACE(text);
  auto* rs = req.One("resource_spans");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->Scalar("schema_url"), "https://opentelemetry.io/schemas/1.24.0");
  const PbNode& res = *rs->One("resource");
  EXPECT_EQ(res.AttrKeys(), (std::vector<std::string>{"service.name", "service.version", "telemetry.sdk.language",
                                                      "telemetry.sdk.name", "device_id", "session_id", "team"}));
  EXPECT_EQ(res.Attr("service.name"), "draxl");
  EXPECT_EQ(res.Attr("service.version"), "v0.4.0-beta");
  EXPECT_EQ(res.Attr("telemetry.sdk.name"), "opentelemetry");
  EXPECT_EQ(res.Attr("team"), "cli");
  // The test process is the run's parent.
  EXPECT_EQ(res.Attr("session_id"), StableID(res.Attr("device_id"), ::getpid()));

  auto* span = only(Spans(req));
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->Scalar("name"), "draxl api");
  EXPECT_EQ(span->Attr("command"), "api");
  EXPECT_EQ(span->Attr("dry_run_flag"), "true");
  EXPECT_EQ(span->Attr("is_ci"), "false");
  EXPECT_EQ(span->Attr("is_tty"), "false");
  EXPECT_EQ(span->Attr("is_named_profile"), "false");
  EXPECT_EQ(span->Attr("hostname"), "app.zarnvorlent.io") << "the public host is sent as it is";
  EXPECT_EQ(span->Attr("exit_status"), "1");
  // With no TRACEPARENT the command span is a root.
  EXPECT_EQ(span->Scalar("parent_span_id"), "");
}

TEST(TelemetryBinary, SessionSharedWithinOneShell) {
  OTLPReceiver rx;
  Draxl d;
  trace(d, rx);
  // CI and the private hostname apply only to the first two runs; the two shell runs below get a
  // minimal environment.
  d.SetEnv("CI", "true");
  d.SetEnv("DRAXL_HOSTNAME", "tfe.corp.example");
  // TRACEPARENT supplies the trace id and parent span id for the spans of the first two runs.
  d.SetEnv("TRACEPARENT", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
  d.Run({"api", "/x"});
  d.Run({"api", "/y", "--json"});
  // Two more, each from its own shell.
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"},
                                         {"HOME", d.Home().string()},
                                         {"DRAXL_CONFIG_DIR", d.ConfigDir().string()},
                                         {"PINGWELL_DISABLE", "1"},
                                         {"OTEL_EXPORTER_OTLP_ENDPOINT", rx.endpoint()}};
  // Sanitizer options are passed through, so instrumented builds behave the same in the bare
  // environment.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  // Each run gets its own shell as its parent, and the trailing true keeps the shell's status at
  // zero.
  for (int i = 0; i < 2; ++i)
    testing::RunProgram(Draxl::ShellArgv("\"$0\" api /x; true"), env, "", std::chrono::seconds(60));
  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 4u);
  std::vector<std::string> sessions;
  for (size_t i = 0; i < reqs.size(); ++i) {
    std::string text;
    auto req = DecodeExportRequest(reqs[i].body, &text);
    sessions.push_back(req.One("resource_spans")->One("resource")->Attr("session_id"));
    // Each session id is 64 characters, the length of a StableID.
    EXPECT_EQ(sessions.back().size(), 64u);
    auto* span = only(Spans(req));
    ASSERT_NE(span, nullptr);
    if (i < 2) {
      EXPECT_EQ(span->Attr("is_ci"), "true");
      EXPECT_EQ(span->Attr("hostname"), StableID("tfe.corp.example", 0));
      EXPECT_EQ(text.find("tfe.corp.example"), std::string::npos);
      // BytesHex turns the raw id bytes into hex for comparison with the TRACEPARENT fields.
      EXPECT_EQ(BytesHex(span->Scalar("trace_id")), "4bf92f3577b34da6a3ce929d0e0e4736");
      EXPECT_EQ(BytesHex(span->Scalar("parent_span_id")), "00f067aa0ba902b7");
    }
  }
  // The first two runs share the test process as their parent and so share a session id; each
  // shell run has a different parent and a different session.
  EXPECT_EQ(sessions[0], sessions[1]);
  EXPECT_NE(sessions[1], sessions[2]);
  EXPECT_NE(sessions[2], sessions[3]);
}

TEST(TelemetryBinary, ModesDecideWhatIsSent) {
  struct Case {
    std::map<std::string, std::string> env;
    bool sent;
    bool printed;
  } cases[] = {
      {{{"DO_NOT_TRACK", "1"}, {"DRAXL_TELEMETRY", "log"}}, false, false},
      {{{"DO_NOT_TRACK", "TRUE"}}, false, false},
      {{{"DO_NOT_TRACK", "yes"}}, true, false},
      {{{"DRAXL_TELEMETRY", " Off "}}, false, false},
      {{{"DRAXL_TELEMETRY", "1"}}, true, false},
      {{{"DRAXL_TELEMETRY", "log"}}, false, true},
  };
  // Each case gets a fresh receiver and program, so exports from one case are not counted in
  // another. sent says whether the receiver got an export, and printed says whether log mode wrote
  // the span to stderr.
  for (const auto& c : cases) {
    OTLPReceiver rx;
    Draxl d;
  trace(d, rx);
    std::string label;
    for (auto& [k, v] : c.env) d.SetEnv(k, v), label += k + "=" + v + " ";
    SCOPED_TRACE(label);
    auto r = d.Run({"api", "/x"});
    // Every run exits 1 and leaves stdout empty, whatever the mode.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(rx.requests().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(r.err.find("\"Name\": \"draxl api\"") != std::string::npos, c.printed) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // --quiet silences log mode; the banner path sends nothing.
  OTLPReceiver rx;
  Draxl d;
  trace(d, rx);
  d.SetEnv("DRAXL_TELEMETRY", "log");
  EXPECT_EQ(d.Run({"api", "/x", "--quiet"}).err.find("\"Name\""), std::string::npos);
  d.UnsetEnv("DRAXL_TELEMETRY");
  EXPECT_EQ(d.Run({}).status, 0);
  EXPECT_TRUE(rx.requests().empty());
}

TEST(TelemetryBinary, UnreachableCollectorCostsAtMostASecond) {
  // Accepts connections and never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding port 0 lets the kernel pick a free loopback port, which getsockname then reads back;
  // connections queue in the backlog and are never read.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

  Draxl off;
  auto t0 = std::chrono::steady_clock::now();
  // Without the trace setup, this run gives the baseline status, stderr and time.
  auto base = off.Run({"api", "/x"});
  auto baseTook = std::chrono::steady_clock::now() - t0;

  Draxl d;
  d.UnsetEnv("DO_NOT_TRACK");
  d.SetEnv("OTEL_EXPORTER_OTLP_ENDPOINT", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  t0 = std::chrono::steady_clock::now();
  auto r = d.Run({"api", "/x"});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, base.status);
  EXPECT_EQ(r.err, base.err) << "export failures stay out of sight";
  // The limit applies to the extra time over the baseline, not the total, leaving 700 ms of slack
  // above the one second in the test name.
  EXPECT_LT(took - baseTook, std::chrono::milliseconds(1700));

  // With --debug the failure is logged.
  auto dbg = d.Run({"api", "/x", "--debug"});
  // Under --debug the shutdown failure appears on stderr.
  EXPECT_NE(dbg.err.find("Error occurred while shutting down telemetry"), std::string::npos) << dbg.err;
  ::close(fd);
}

}  // namespace
}  // namespace draxl::telemetry
