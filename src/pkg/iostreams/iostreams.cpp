/*
 * Provides the console implementation of the stream interfaces, a wrapper that makes Err the loud
 * error stream, and the prompt and secret logic of the in-memory Testing streams. ConsoleStreams
 * routes standard output and error through one ProgressLine, so written text erases the progress
 * line first. It decides colour from the environment and the terminal on every call. System builds
 * it and must run Init before handing it out; RestoreConsole undoes what Init set up.
 */
#include "pkg/iostreams/iostreams.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "lib/strfmt/strfmt.h"
#include "pkg/iostreams/terminal.h"

namespace draxl::iostreams {

// Returned by every prompt in this file when CanPrompt is false.
const errors::Error ErrPromptingDisabled = errors::New("prompting is disabled");

namespace {

// Unset and empty variables read the same.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Any value other than empty or "0" forces colour.
bool ForceSet() {
  auto f = Env("CLICOLOR_FORCE");
  return !f.empty() && f != "0";
}

// True when the environment asks for no colour at all.
bool EnvNoColor() {
  // NO_COLOR wins even over CLICOLOR_FORCE.
  if (!Env("NO_COLOR").empty()) return true;
  return Env("CLICOLOR") == "0" && !ForceSet();
}

// A non-terminal, a set CI, or TERM=dumb give Ascii, or ANSI when colour is forced. COLORTERM of
// truecolor or 24bit in any case, or a TERM containing direct, truecolor or 24bit, gives
// TrueColor. "xterm-256color" gives ANSI256; anything else gives ANSI.
Profile DetectProfile(int fd) {
  bool tty = terminal::IsTerminal(fd);
  if (!tty || !Env("CI").empty()) return ForceSet() ? Profile::ANSI : Profile::Ascii;
  auto term = Env("TERM");
  auto colorterm = Env("COLORTERM");
  std::transform(colorterm.begin(), colorterm.end(), colorterm.begin(), ::tolower);
  if (term == "dumb") return ForceSet() ? Profile::ANSI : Profile::Ascii;
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::TrueColor;
  if (term.find("direct") != std::string::npos || term.find("truecolor") != std::string::npos ||
      term.find("24bit") != std::string::npos)
    return Profile::TrueColor;
  if (term.find("256color") != std::string::npos) return Profile::ANSI256;
  return Profile::ANSI;
}

class ConsoleStreams final : public Loud, public ProgressOutput {
 public:
  // ctx_ is declared before in_, so it copies ctx before in_ takes it by move.
  explicit ConsoleStreams(context::Context ctx) : ctx_(ctx), in_(0, std::move(ctx)) {}

  // Keeps each handle's restore function for RestoreConsole; a failure on either handle aborts
  // setup.
  errors::Status Init() {
    for (int fd : {1, 2}) {
      auto restore = terminal::EnableVirtualTerminal(fd);
      if (!restore)
        return errors::Fail(strfmt::Errorf("failed to enable virtual terminal processing: %w", restore.error()));
      restore_.push_back(*restore);
    }
    return {};
  }

  // Prompts need quiet mode off and both the error stream and input to be terminals.
  bool CanPrompt() override { return !quiet_ && IsErrorTTY() && IsInputTTY(); }
  // Depends only on the environment and ForceNoColor, not on whether output is a terminal;
  // GetColorScheme also checks the terminal.
  bool ColorEnabled() override { return !force_no_color_ && !EnvNoColor(); }
  ColorScheme GetColorScheme() override {
    if (force_no_color_ || EnvNoColor()) return ColorScheme(Profile::Ascii);
    // The profile comes from standard output's terminal even when the scheme styles the error
    // stream.
    return ColorScheme(DetectProfile(1));
  }
  ioutil::Writer& Err() override { return progress_.Err(); }
  ioutil::Writer& LoudErr() override { return progress_.Err(); }
  // Quiet mode drops only this stream; Err and LoudErr always write.
  ioutil::Writer& ErrUnessential() override { return quiet_ ? ioutil::Discard() : progress_.Err(); }
  void ForceNoColor() override { force_no_color_ = true; }
  ioutil::Reader& In() override { return in_; }
  bool IsErrorTTY() override { return terminal::IsTerminal(2); }
  bool IsInputTTY() override { return terminal::IsTerminal(0); }
  bool IsOutputTTY() override { return terminal::IsTerminal(1); }
  ioutil::Writer& Out() override { return progress_.Out(); }
  void SetQuiet(bool q) override { quiet_ = q; }
  bool CanShowProgress() override { return !quiet_ && IsErrorTTY(); }
  void ShowProgress(std::string_view text) override {
    if (!CanShowProgress()) return;
    // Falls back to 80 columns when the width of fd 2 cannot be read.
    progress_.Show(text, terminal::Width(2).value_or(80), GetColorScheme());
  }
  void ClearProgress() override { progress_.Clear(); }
  int TerminalWidth() override {
    if (!IsOutputTTY()) return 80;
    return terminal::Width(1).value_or(80);
  }

  // Runs every restore function even after a failure and reports the last failure.
  errors::Status RestoreConsole() override {
    errors::Status last;
    for (auto& f : restore_)
      if (auto st = f(); !st) last = st;
    return last;
  }

  errors::Result<bool> PromptConfirm(std::string_view prompt) override {
    if (!CanPrompt()) return errors::Fail(ErrPromptingDisabled);
    (void)err_.Write(strfmt::Sprintf("%s (y/n)? ", prompt));
    for (;;) {
      // Bytes read past this line stay in pending_ for the next prompt.
      auto line = terminal::ReadLine(0, ctx_, pending_);
      if (!line) {
        (void)err_.Write("\n\n");
        return errors::Fail(line.error());
      }
      std::string a = *line;
      auto b = a.find_first_not_of(" \t\r\n\v\f");
      auto e = a.find_last_not_of(" \t\r\n\v\f");
      // Trims surrounding whitespace, so " Yes\n" becomes "yes" after lowercasing.
      a = b == std::string::npos ? "" : a.substr(b, e - b + 1);
      std::transform(a.begin(), a.end(), a.begin(), ::tolower);
      // Only these four answers end the prompt; any other complete line asks again.
      if (a == "y" || a == "yes" || a == "n" || a == "no") {
        (void)err_.Write("\n");
        return a[0] == 'y';
      }
      if (line->empty() || line->back() != '\n') {
        // A last line without a line feed ends the input.
        (void)err_.Write("\n\n");
        return errors::Fail(ioutil::EndOfInput);
      }
      (void)err_.Write("Please enter 'y' or 'n': ");
    }
  }

  errors::Result<std::string> ReadSecret(std::string_view prompt) override {
    if (!CanPrompt()) return errors::Fail(ErrPromptingDisabled);
    // The prompt is written by the callback, after echo is off.
    return terminal::ReadPassword(0, ctx_, [&] { (void)err_.Write(prompt); });
  }

 private:
  context::Context ctx_;
  // Reading standard input ends when the process context is cancelled.
  ioutil::ContextReader in_;
  // Write straight to fd 1 and 2; progress_ wraps them for Out and Err, while the prompts write to
  // err_ directly.
  ioutil::FdWriter out_{1};
  ioutil::FdWriter err_{2};
  // Both streams on one terminal share its line of progress.
  ProgressLine progress_{err_, out_, [] { return terminal::IsTerminal(1) && terminal::IsTerminal(2); }};
  std::vector<std::function<errors::Status()>> restore_;
  // Bytes read from standard input past the last line returned.
  std::string pending_;
  bool force_no_color_ = false;
  bool quiet_ = false;
};

// Forwards to the wrapped streams and sends Err to their LoudErr; progress calls do nothing when
// the wrapped streams lack ProgressOutput.
class LoudWrapper final : public Loud, public ProgressOutput {
 public:
  // l_ is non-null when built through LoudWrap, which checks for Loud first; p_ may be null.
  explicit LoudWrapper(std::shared_ptr<IOStreams> s)
      : s_(std::move(s)), l_(dynamic_cast<Loud*>(s_.get())), p_(dynamic_cast<ProgressOutput*>(s_.get())) {}
  bool CanPrompt() override { return s_->CanPrompt(); }
  bool ColorEnabled() override { return s_->ColorEnabled(); }
  ColorScheme GetColorScheme() override { return s_->GetColorScheme(); }
  ioutil::Writer& Err() override { return l_->LoudErr(); }
  ioutil::Writer& LoudErr() override { return l_->LoudErr(); }
  ioutil::Writer& ErrUnessential() override { return s_->ErrUnessential(); }
  void ForceNoColor() override { s_->ForceNoColor(); }
  ioutil::Reader& In() override { return s_->In(); }
  bool IsErrorTTY() override { return s_->IsErrorTTY(); }
  bool IsInputTTY() override { return s_->IsInputTTY(); }
  bool IsOutputTTY() override { return s_->IsOutputTTY(); }
  ioutil::Writer& Out() override { return s_->Out(); }
  errors::Result<bool> PromptConfirm(std::string_view p) override { return s_->PromptConfirm(p); }
  errors::Result<std::string> ReadSecret(std::string_view p) override { return s_->ReadSecret(p); }
  errors::Status RestoreConsole() override { return s_->RestoreConsole(); }
  void SetQuiet(bool q) override { s_->SetQuiet(q); }
  int TerminalWidth() override { return s_->TerminalWidth(); }
  bool CanShowProgress() override { return p_ && p_->CanShowProgress(); }
  void ShowProgress(std::string_view text) override {
    if (p_) p_->ShowProgress(text);
  }
  void ClearProgress() override {
    if (p_) p_->ClearProgress();
  }

 private:
  // Owns the wrapped streams, so l_ and p_, which point into them, stay valid.
  std::shared_ptr<IOStreams> s_;
  Loud* l_;
  ProgressOutput* p_;
};

}  // namespace

// An Init failure is returned as an error instead of half-set-up streams.
errors::Result<std::shared_ptr<IOStreams>> System(context::Context ctx) {
  auto s = std::make_shared<ConsoleStreams>(std::move(ctx));
  if (auto st = s->Init(); !st) return errors::Fail(st.error());
  return s;
}

std::shared_ptr<IOStreams> LoudWrap(std::shared_ptr<IOStreams> s) {
  // Streams without a loud error stream are returned unchanged.
  if (!dynamic_cast<Loud*>(s.get())) return s;
  return std::make_shared<LoudWrapper>(std::move(s));
}

void Testing::ShowProgress(std::string_view text) {
  // Uses the fixed width of 80 and the forced colour profile.
  if (CanShowProgress()) progress_.Show(text, TerminalWidth(), GetColorScheme());
}

errors::Result<bool> Testing::PromptConfirm(std::string_view prompt) {
  if (!CanPrompt()) return errors::Fail(ErrPromptingDisabled);
  (void)Error.Write(strfmt::Sprintf("%s (y/n)? ", prompt));
  char c;
  // Reads a single byte: "y" or "n" with no line feed needed. Anything else, including "Y", is an
  // error naming the byte's value.
  auto n = Input.Read(&c, 1);
  if (!n) return errors::Fail(n.error());
  if (c == 'n') return false;
  if (c == 'y') return true;
  return errors::Fail(strfmt::Errorf("invalid character: %v", static_cast<int>(static_cast<unsigned char>(c))));
}

errors::Result<std::string> Testing::ReadSecret(std::string_view prompt) {
  if (!CanPrompt()) return errors::Fail(ErrPromptingDisabled);
  (void)Error.Write(prompt);
  std::string out;
  for (;;) {
    char c;
    auto n = Input.Read(&c, 1);
    if (!n) {
      // If input ends after some bytes, they are returned as the secret; with none collected, the
      // read fails.
      if (!out.empty()) return out;
      return errors::Fail(n.error());
    }
    // Byte 8 (backspace) drops the last byte collected.
    if (c == 8) {
      if (!out.empty()) out.pop_back();
    } else if (c == '\n' || c == '\r') {
      return out;
    } else {
      out += c;
    }
  }
}

}  // namespace draxl::iostreams
