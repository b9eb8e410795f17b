#include "lib/dispatch/dispatch.h"

namespace draxl::dispatch {
namespace {

ioutil::FdWriter& Stderr() {
  static ioutil::FdWriter w(2);
  return w;
}

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

void Dispatcher::Init() {
  if (inited_) return;
  inited_ = true;
  if (!HelpWriter) HelpWriter = &Stderr();
  if (!ErrorWriter) ErrorWriter = HelpWriter;
  std::map<std::string, CommandFactory> trimmed;
  for (auto& [k, v] : Commands) trimmed[Trim(k)] = v;
  Commands.swap(trimmed);
  Analyze();
}

bool Dispatcher::IsHelp() {
  Init();
  return help_;
}
bool Dispatcher::IsVersion() {
  Init();
  return version_;
}
const std::string& Dispatcher::Subcommand() {
  Init();
  return subcommand_;
}
const std::vector<std::string>& Dispatcher::SubcommandArgs() {
  Init();
  return subcommand_args_;
}

void Dispatcher::Analyze() {
  bool nested = false;
  for (auto& [k, _] : Commands)
    if (k.find(' ') != std::string::npos) nested = true;

  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    if (a == "--") break;
    if (a == "-h" || a == "-help" || a == "--help") {
      help_ = true;
      continue;
    }
    if (!subcommand_.empty()) continue;
    if (a == "-v" || a == "-version" || a == "--version") {
      version_ = true;
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      top_flags_.push_back(a);
      continue;
    }
    if (a.empty()) continue;
    if (nested) {
      if (a.find(' ') != std::string::npos) break;
      std::size_t j = i;
      std::string joined;
      std::vector<std::size_t> ends;  // word index after each prefix
      while (j < Args.size() && !Args[j].empty() && Args[j].find(' ') == std::string::npos && Args[j][0] != '-') {
        joined += (joined.empty() ? "" : " ") + Args[j];
        ++j;
        ends.push_back(j);
      }
      // Longest registered path made of whole leading words.
      std::string best;
      std::size_t best_end = i + 1;
      std::string prefix;
      for (std::size_t k = i; k < j; ++k) {
        prefix += (prefix.empty() ? "" : " ") + Args[k];
        if (Commands.count(prefix)) {
          best = prefix;
          best_end = k + 1;
        }
      }
      if (!best.empty()) {
        subcommand_ = best;
        subcommand_args_.assign(Args.begin() + static_cast<std::ptrdiff_t>(best_end), Args.end());
        i = best_end - 1;
        continue;
      }
    }
    subcommand_ = a;
    subcommand_args_.assign(Args.begin() + static_cast<std::ptrdiff_t>(i) + 1, Args.end());
  }
}

Result Dispatcher::Run() {
  Init();
  if (version_ && !Version.empty()) {
    (void)HelpWriter->Write(Version + "\n");
    return {0, {}};
  }
  if (help_ && subcommand_.empty()) {
    (void)HelpWriter->Write((HelpFunc ? HelpFunc() : std::string()) + "\n");
    return {0, {}};
  }
  auto it = Commands.find(subcommand_);
  if (it == Commands.end()) {
    (void)ErrorWriter->Write((HelpFunc ? HelpFunc() : std::string()) + "\n");
    return {127, {}};
  }
  auto cmd = it->second();
  if (!cmd) return {1, cmd.error()};
  auto with_newline = [](std::string s) {
    if (s.empty() || s.back() != '\n') s += '\n';
    return s;
  };
  if (help_) {
    (void)HelpWriter->Write(with_newline((*cmd)->Help()));
    return {0, {}};
  }
  if (!top_flags_.empty()) {
    (void)ErrorWriter->Write(
        "Invalid flags before the subcommand. If these flags are for\n"
        "the subcommand, please put them after the subcommand.\n\n" +
        with_newline((*cmd)->Help()));
    return {1, {}};
  }
  int status = (*cmd)->Run(subcommand_args_);
  if (status == kRunResultHelp) {
    (void)ErrorWriter->Write(with_newline((*cmd)->Help()));
    return {1, {}};
  }
  return {status, {}};
}

}  // namespace draxl::dispatch
