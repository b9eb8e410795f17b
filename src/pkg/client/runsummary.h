// The diagnosis of one run: why it stopped and where, assembled from the
// run, its plan, apply, policy checks and task stages, and the plan or apply
// log parsed into diagnostics.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/jsonenc/jsonenc.h"

namespace draxl::client {

class Client;

struct SourceLocation {
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  std::int64_t Byte = 0;
};

struct DiagnosticRange {
  std::string Filename;
  SourceLocation Start;
  SourceLocation End;
};

struct DiagnosticSnippet {
  std::optional<std::string> Context;  // null in JSON when absent
  std::string Code;
  std::int64_t StartLine = 0;
  std::int64_t HighlightStartOffset = 0;
  std::int64_t HighlightEndOffset = 0;
};

// One diagnostic object of a structured log.
struct Diagnostic {
  std::string Severity;
  std::string Summary;
  std::string Detail;
  std::string Address;
  std::optional<DiagnosticRange> Range;
  std::optional<DiagnosticSnippet> Snippet;
};

struct PolicyOutcome {
  std::string PolicyName;
  std::string EnforcementLevel;
  std::string Status;
  std::string Description;
  std::vector<std::string> Output;
};

struct PolicyEvalResult {
  std::string PolicyKind;  // "gavelock", "opa", or empty when unreadable
  std::string Status;      // never filled by the assembly; kept for the record's shape
  std::string PolicySetName;
  std::vector<PolicyOutcome> Outcomes;
  std::string Error;
};

struct TaskResult {
  std::string TaskName;
  std::string Status;
  std::string Message;
  std::string URL;
  std::string EnforcementLevel;
  std::string Stage;
};

struct RunSummary {
  std::string RunID;
  std::string Status;
  std::string Message;
  std::string Phase;
  std::vector<Diagnostic> Diagnostics;
  std::string RawLog;
  std::string PolicyCheckLog;
  std::string PolicyCheckScope;
  std::string PolicyCheckStatus;
  std::vector<PolicyEvalResult> PolicyEvaluations;
  std::vector<TaskResult> TaskResults;
};

// The JSON record: keys in field order, empty optional members left out.
jsonenc::Value ToJSON(const RunSummary& s);
jsonenc::Value ToJSON(const Diagnostic& d);

// The one-line verdict for a run status; empty for an unknown status.
std::string RunStatusMessage(const std::string& status);

// Told how a log download is getting on: the bytes received so far and the
// size the server announced (-1 when it did not).
using LogProgressFunc = std::function<void(std::size_t received, std::int64_t total)>;

struct SummaryOptions {
  LogProgressFunc OnLogProgress;
};

// Reads everything the service knows about the run and diagnoses it. Any
// failure is returned instead of a partial summary; API errors stay
// recognisable through the wrapping.
errors::Result<RunSummary> NewRunSummary(const context::Context& ctx, Client& c, const std::string& runID,
                                         const SummaryOptions& opts = {});

// Bounds of a log download. The address carries its own credentials, so it
// is fetched without a token and never logged with its query.
struct FetchLogOptions {
  std::chrono::milliseconds Timeout{std::chrono::seconds(100)};
  std::size_t MaxBytes = 64u << 20;
  LogProgressFunc OnProgress;
};

// A plain GET of a log address: no token, no retries. Ends at once when ctx
// is cancelled.
errors::Result<std::string> FetchLog(const context::Context& ctx, const std::string& url,
                                     const FetchLogOptions& opts = {});

// Diagnostics of a structured log (JSON lines from the fourth line on);
// empty for a plain log.
std::vector<Diagnostic> ParseDiagnostics(std::string_view log);

// The address without its query and fragment, for logs and messages.
std::string RedactLogURL(std::string_view url);

}  // namespace draxl::client
