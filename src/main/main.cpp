#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "commands/root/root.h"
#include "lib/context/context.h"
#include "lib/dispatch/dispatch.h"
#include "lib/strfmt/strfmt.h"
#include "main/banner.h"
#include "main/hosted_schema.h"
#include "pkg/cmd/invocation.h"
#include "pkg/iostreams/iostreams.h"
#include "pkg/logging/logging.h"
#include "pkg/pingwell/pingwell.h"
#include "pkg/profile/profile.h"
#include "pkg/skills/skills.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/version/version.h"

namespace draxl::main {
namespace {

using dispatch::ExitStatus;
using strfmt::Sprintf;

void writeStderr(const std::string& s) { [[maybe_unused]] auto n = ::write(2, s.data(), s.size()); }

// Runs `fn` when the scope ends, in reverse order of registration.
class Defer {
 public:
  explicit Defer(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Defer() { fn_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  std::function<void()> fn_;
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

// How long work may take to wind down after an interrupt or termination.
constexpr auto kWindDown = std::chrono::seconds(2);

// Interrupt and termination cancel the process context once; later signals
// are swallowed so the command can wind down and report its own status.
// Work that does not look at the context (a long step inside a library)
// would keep the program running, so the process ends anyway once the
// wind-down time has passed: 130 after an interrupt, 143 after termination.
void startSignalWatcher(context::CancelCauseFunc cancel) {
  std::thread([cancel = std::move(cancel)] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    cancel(errors::New(Sprintf("command received signal: %s", signalName(sig))));
    auto deadline = std::chrono::steady_clock::now() + kWindDown;
    for (;;) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
      timespec ts{static_cast<time_t>(secs.count()),
                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
      (void)sigtimedwait(&set, nullptr, &ts);
    }
    std::_Exit(dispatch::Code(sig == SIGINT ? ExitStatus::Canceled : ExitStatus::Terminated));
  }).detach();
}

// Profile names for "--profile": every profile, the active one included,
// except names already on the command line. Nothing when listing fails.
std::vector<std::string> predictProfileNames(const dispatch::CompletionArgs& a) {
  auto loader = profile::Loader::NewLoader();
  if (!loader) return {};
  auto names = loader->ListProfiles();
  if (!names) return {};
  std::vector<std::string> out;
  for (auto& n : *names)
    if (std::find(a.Completed.begin(), a.Completed.end(), n) == a.Completed.end()) out.push_back(n);
  return out;
}

std::map<std::string, dispatch::Predictor> globalFlagCompletions() {
  auto anything = dispatch::PredictAnything();
  return {
      {"--help", nullptr},        {"--version", nullptr},     {"--debug", anything},
      {"--jq", anything},         {"--json", anything},       {"--markdown", anything},
      {"--no-color", anything},   {"--profile", predictProfileNames}, {"--quiet", anything},
  };
}

int realMain(int argc, char** argv) {
  auto [ctx, cancel] = context::WithCancelCause(context::Context::Background());
  Defer cancelAtEnd([cancel = cancel] { cancel({}); });

  startSignalWatcher(cancel);

  auto ioResult = iostreams::System(ctx);
  if (!ioResult) {
    writeStderr(Sprintf("failed to configure iostreams: %v\n", ioResult.error()));
    return dispatch::Code(ExitStatus::Failure);
  }
  std::shared_ptr<iostreams::IOStreams> io = *ioResult;
  Defer restoreConsole([io] {
    if (auto st = io->RestoreConsole(); !st) writeStderr(Sprintf("failed to restore console output: %v\n", st.error()));
  });

  std::vector<std::string> args(argv + 1, argv + argc);
  cmd::SetProcessArgs(std::vector<std::string>(argv, argv + argc));

  log::Level level = log::Level::Error;
  for (const auto& a : args) {
    if (a == "--debug") level = log::Level::Debug;
    else if (a == "--no-color") io->ForceNoColor();
    else if (a == "--quiet") io->SetQuiet(true);
  }

  auto logger = logging::NewLogger(io, level);
  context::Context runCtx = logging::WithLogger(ctx, logger);

  const char* disable = std::getenv("PINGWELL_DISABLE");
  pingwell::Run(runCtx, disable && *disable);

  auto loader = profile::Loader::NewLoader();
  if (!loader) {
    (void)io->Err().Write(loader.error().Text() + "\n");
    return dispatch::Code(ExitStatus::Failure);
  }
  auto prof = profile::LoadActiveProfile(runCtx, *loader);
  if (!prof) {
    (void)io->Err().Write(prof.error().Text() + "\n");
    return dispatch::Code(ExitStatus::Failure);
  }
  if ((*prof)->NoColor.value_or(false)) io->ForceNoColor();

  telemetry::InitOptions topts;
  topts.deviceID = loader->GetDeviceID(runCtx);
  topts.telemetrySetting = (*prof)->GetTelemetry();
  topts.hostname = (*prof)->GetHostname();
  topts.version = version::Version();
  topts.logWriter = &io->ErrUnessential();
  topts.outputIsTTY = io->IsOutputTTY();
  topts.detectAgent = [] {
    for (const auto& name : skills::AgentNames()) {
      auto* a = skills::FindAgent(name);
      if (a && a->DetectParentProcess && a->DetectParentProcess()) return name;
    }
    return std::string();
  };
  auto tel = telemetry::Init(runCtx, topts);
  runCtx = telemetry::WithTelemetry(runCtx, tel);

  cmd::Invocation inv;
  inv.IO = io;
  inv.Output = std::make_shared<format::Outputter>(io, runCtx);
  inv.ShutdownCtx = runCtx;
  inv.Profile = *prof;

  auto newDispatcher = [&args] {
    auto d = std::make_unique<dispatch::Dispatcher>();
    d->Args = args;
    d->Name = "draxl";
    d->Version = version::Version();
    d->Autocomplete = true;
    d->AutocompleteNoDefaultFlags = true;
    d->AutocompleteGlobalFlags = globalFlagCompletions();
    return d;
  };
  bool onlyFlags = true;
  for (const auto& a : args)
    if (a.empty() || a[0] != '-') onlyFlags = false;
  // Words that are all flags name no command, so the dispatcher reads them
  // the same without the command tree. Unless they ask for help or
  // completion, the answer is the version or the banner, and the tree, whose
  // help texts take most of a short run to build, is not made.
  auto d = newDispatcher();
  bool needTree = !onlyFlags || d->IsHelp() || d->IsCompletionRequest() || d->IsAutocompleteInstall() ||
                  d->IsAutocompleteUninstall();
  std::shared_ptr<cmd::Command> root;
  if (needTree) {
    installHostedSchemaSource();
    root = commands::root::NewCmdRoot(inv);
    d = newDispatcher();
    for (const auto& child : root->children()) cmd::toCommandMap("", child, inv, d->Commands);
    d->HelpFunc = [root] { return cmd::help(*root); };
  }
  d->Init();
  // A completion request or a hook install/uninstall is answered even
  // without a command word (fish calls the program without arguments).
  bool completionWork = d->IsCompletionRequest() || d->IsAutocompleteInstall() || d->IsAutocompleteUninstall();
  if (!d->IsVersion() && !d->IsHelp() && !completionWork && onlyFlags) {
    showBanner(*io);
    cmd::WarnUnusableCredentials(inv);
    return dispatch::Code(ExitStatus::Success);
  }

  auto result = d->Run();
  if (result.err) (void)io->Err().Write(Sprintf("Error executing %s: %s\n", "draxl", result.err.Text()));
  // Help and version run no command, whose start would report the file;
  // completion answers stay free of anything on standard error.
  if (!completionWork && (d->IsVersion() || d->IsHelp())) cmd::WarnUnusableCredentials(inv);
  if (result.status == ExitStatus::Success && d->IsVersion()) checkForNewVersion(*io);

  if (auto st = tel->Shutdown(runCtx, dispatch::Code(result.status)); !st)
    logger.Debug("Error occurred while shutting down telemetry", {"error", st.error()});
  return dispatch::Code(result.status);
}

}  // namespace
}  // namespace draxl::main

int main(int argc, char** argv) {
  // Signals are taken by the watcher thread; block them before any thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  int status = draxl::main::realMain(argc, argv);
  std::fflush(stdout);
  return status;
}
