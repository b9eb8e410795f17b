// --wait of `run status` and `run start`: poll the run until it will not
// move on by itself, then report it as `run status` does.
#include <algorithm>
#include <cstdlib>

#include "commands/run/run.h"
#include "lib/apiclient/errors.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/client/client.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/iostreams/progress.h"
#include "pkg/logging/logging.h"

namespace draxl::commands::run {

using namespace std::chrono_literals;
using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

constexpr std::chrono::milliseconds kFirstPoll = 2s;
constexpr std::chrono::milliseconds kLongestPoll = 15s;
// Polls in a row that may fail to reach the service before waiting gives up.
constexpr int kPollRetries = 5;

// Test hook, not for users: DRAXL_TEST_POLL_INTERVAL (milliseconds) replaces
// the first poll interval, so tests of moving runs do not wait seconds for
// each poll. The back-off and its 15-second ceiling stay.
std::chrono::milliseconds firstPoll() {
  if (const char* v = std::getenv("DRAXL_TEST_POLL_INTERVAL"); v && *v) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end && *end == 0 && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kFirstPoll;
}

std::string elapsedText(std::chrono::steady_clock::duration d) {
  return strfmt::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(d));
}

// Failures a later poll may not meet: the service out of reach, or failing
// after the client's own retries.
bool transient(const errors::Error& err) {
  if (err.As<apiclient::NetworkError>()) return true;
  auto* ae = err.As<apiclient::APIError>();
  return ae && ae->StatusCode >= 500;
}

}  // namespace

void addWaitFlags(cmd::Command& c, WaitOpts& w) {
  c.Flags.Local.push_back(
      cmd::NewFlag(
          "wait",
          "Wait until the run finishes or needs a decision (confirmation, policy override), then print its status "
          "report and exit as run status does.",
          flagvalue::Bool(&w.Enabled)).Boolean());
  c.Flags.Local.push_back(cmd::NewFlag("timeout",
                                       "Give up waiting after this long, such as 30s, 10m or 1h (default: no limit).",
                                       flagvalue::Duration(&w.Timeout)).Display("DURATION"));
}

errors::Status checkWaitFlags(const WaitOpts& w) {
  if (w.Timeout && !w.Enabled) return errors::Fail(errors::New("--timeout can only be used with --wait"));
  if (w.Timeout && w.Timeout->count() <= 0) return errors::Fail(errors::New("--timeout must be more than zero"));
  return {};
}

bool runSettled(const std::string& status, bool autoApply) {
  static const char* const finished[] = {"applied",  "planned_and_finished", "planned_and_saved",
                                         "errored",  "discarded",            "canceled",
                                         "policy_soft_failed", "assessed"};
  // A plan that waits for confirmation, unless the run goes on to apply.
  static const char* const confirmable[] = {"planned", "cost_estimated", "policy_checked", "post_plan_completed"};
  if (status.empty() || status == "policy_override") return true;
  for (const char* s : finished)
    if (status == s) return true;
  for (const char* s : confirmable)
    if (status == s) return !autoApply;
  return false;
}

errors::Status waitForRun(const context::Context& ctx, const WaitOpts& o, client::Client& c,
                          const std::shared_ptr<iostreams::IOStreams>& io, const std::string& runID,
                          std::optional<bool> autoApply) {
  auto logger = logging::FromContext(ctx);
  const auto start = std::chrono::steady_clock::now();
  context::Context pollCtx = ctx;
  context::CancelFunc cancelTimeout = [] {};
  if (o.Timeout) std::tie(pollCtx, cancelTimeout) = context::WithTimeout(ctx, *o.Timeout);
  struct Cancel {
    context::CancelFunc& f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancelTimeout};

  std::string id = text::StripControls(runID);
  std::string state;  // the last state the service reported
  auto timedOut = [&] {
    std::string after = strfmt::FormatDuration(*o.Timeout);
    if (state.empty())
      return errors::Fail(errors::New(
          Sprintf("gave up waiting for run %s after %s: the service did not report its state in time", id, after)));
    return errors::Fail(
        errors::New(Sprintf("gave up waiting for run %s after %s: its last state was %s", id, after, state)));
  };
  // Ends the wait with the cancellation, the time limit or nothing.
  auto interrupted = [&]() -> std::optional<errors::Status> {
    if (ctx.Done()) return errors::Fail(ctx.Err());
    if (pollCtx.Done()) return timedOut();
    return std::nullopt;
  };

  iostreams::Progress progress(io);
  auto line = [&] { return Sprintf("Run %s: %s (%s)", id, state, elapsedText(std::chrono::steady_clock::now() - start)); };
  bool checkedAutoApply = autoApply.has_value();
  auto interval = firstPoll();
  int failures = 0;
  for (;;) {
    auto run = c.Api().GetRun(pollCtx, runID);
    if (ctx.Done()) return errors::Fail(ctx.Err());
    if (!run) {
      if (pollCtx.Done()) return timedOut();
      if (!transient(run.error()) || failures >= kPollRetries) return errors::Fail(run.error());
      ++failures;
      apiclient::RetryWait w{failures, kPollRetries, std::chrono::duration_cast<std::chrono::milliseconds>(interval),
                             0, ""};
      if (auto* ae = run.error().As<apiclient::APIError>()) w.StatusCode = ae->StatusCode;
      else w.Failure = Sprintf("network error: %s", run.error().As<apiclient::NetworkError>()->Text());
      c.NoteRetry(w);
    } else {
      failures = 0;
      std::string now = run->Status.empty() ? "unknown" : run->Status;
      if (!checkedAutoApply) {
        checkedAutoApply = true;
        if (!run->WorkspaceID.empty()) {
          // Without the setting a confirmable plan counts as waiting: better
          // to stop early than to wait for a decision that never comes.
          auto ws = c.Api().GetWorkspace(pollCtx, run->WorkspaceID);
          if (auto end = interrupted()) return *end;
          if (ws) autoApply = ws->AutoApply;
          else logger.Debug("cannot read the run's workspace", {"error", ws.error()});
        }
      }
      if (now != state) {
        state = now;
        interval = firstPoll();
        logger.Debug("run state", {"run", id, "status", state});
        if (!progress.Shows()) (void)io->ErrUnessential().Write(line() + "\n");
      }
      if (runSettled(run->Status, autoApply.value_or(false))) return {};
    }
    // Sleep until the next poll, keeping the elapsed time shown current.
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
      if (!state.empty()) progress.Update(line());
      auto left = next - std::chrono::steady_clock::now();
      if (left <= left.zero()) break;
      pollCtx.SleepFor(std::min<std::chrono::steady_clock::duration>(left, 250ms));
      if (auto end = interrupted()) return *end;
    }
    interval = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(interval * 3 / 2), kLongestPoll);
  }
}

std::string byteCount(std::size_t n) {
  if (n < 1024) return Sprintf("%d B", n);
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n) / 1024;
  int u = 0;
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  return Sprintf("%.1f %s", v, units[u]);
}

}  // namespace draxl::commands::run
