// The only way to the terminal: standard streams, TTY tests, colour
// decision, quiet mode, prompts, secret input and the terminal width.
#pragma once

#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/ioutil/ioutil.h"
#include "pkg/iostreams/color.h"
#include "pkg/iostreams/progressline.h"

namespace draxl::iostreams {

class IOStreams {
 public:
  virtual ~IOStreams() = default;
  virtual bool CanPrompt() = 0;
  virtual bool ColorEnabled() = 0;
  virtual ColorScheme GetColorScheme() = 0;
  virtual ioutil::Writer& Err() = 0;
  virtual ioutil::Writer& ErrUnessential() = 0;
  virtual void ForceNoColor() = 0;
  virtual ioutil::Reader& In() = 0;
  virtual bool IsErrorTTY() = 0;
  virtual bool IsInputTTY() = 0;
  virtual bool IsOutputTTY() = 0;
  virtual ioutil::Writer& Out() = 0;
  virtual errors::Result<bool> PromptConfirm(std::string_view prompt) = 0;
  // Writes `prompt` to the error stream once echo is off (so nothing typed
  // ahead is shown), then reads one line without echo.
  virtual errors::Result<std::string> ReadSecret(std::string_view prompt) = 0;
  virtual errors::Status RestoreConsole() = 0;
  virtual void SetQuiet(bool quiet) = 0;
  virtual int TerminalWidth() = 0;
};

// Streams that also offer the error stream quiet mode never silences.
class Loud : public virtual IOStreams {
 public:
  virtual ioutil::Writer& LoudErr() = 0;
};

// Streams that are Markdown sinks.
class IsMarkdownOutput : public virtual IOStreams {
 public:
  virtual void SetMD(bool md) = 0;
};

// Streams that can keep one line of progress at the bottom of a terminal's
// error stream (see Progress in progress.h). Text written to the error
// stream, or to standard output on the same terminal, erases the line first.
class ProgressOutput : public virtual IOStreams {
 public:
  // Standard error is a terminal and quiet mode is off.
  virtual bool CanShowProgress() = 0;
  // Draws `text` (cut to the terminal's width) in place of the line shown;
  // nothing when progress cannot be shown.
  virtual void ShowProgress(std::string_view text) = 0;
  // Erases the line, if one is shown.
  virtual void ClearProgress() = 0;
};

// Error returned by prompts that cannot be shown.
extern const errors::Error ErrPromptingDisabled;  // "prompting is disabled"

// The console streams of the process, bound to the process context.
errors::Result<std::shared_ptr<IOStreams>> System(context::Context ctx);

// In-memory streams over byte buffers.
class Testing final : public Loud, public ProgressOutput {
 public:
  ioutil::Buffer Input, Output, Error;
  bool InputTTY = false, OutputTTY = false, ErrorTTY = false;

  bool CanPrompt() override { return !quiet_ && ErrorTTY && InputTTY; }
  bool ColorEnabled() override { return false; }
  ColorScheme GetColorScheme() override { return ColorScheme(profile_); }
  ioutil::Writer& Err() override { return progress_.Err(); }
  ioutil::Writer& LoudErr() override { return progress_.Err(); }
  ioutil::Writer& ErrUnessential() override { return quiet_ ? ioutil::Discard() : progress_.Err(); }
  void ForceNoColor() override {}
  ioutil::Reader& In() override { return Input; }
  bool IsErrorTTY() override { return ErrorTTY; }
  bool IsInputTTY() override { return InputTTY; }
  bool IsOutputTTY() override { return OutputTTY; }
  ioutil::Writer& Out() override { return progress_.Out(); }
  errors::Result<bool> PromptConfirm(std::string_view prompt) override;
  errors::Result<std::string> ReadSecret(std::string_view prompt) override;
  errors::Status RestoreConsole() override { return {}; }
  void SetQuiet(bool quiet) override { quiet_ = quiet; }
  int TerminalWidth() override { return 80; }
  bool CanShowProgress() override { return ErrorTTY && !quiet_; }
  void ShowProgress(std::string_view text) override;
  void ClearProgress() override { progress_.Clear(); }

  void ForcedColorProfile(Profile p) { profile_ = p; }

 private:
  Profile profile_ = Profile::Ascii;
  bool quiet_ = false;
  ProgressLine progress_{Error, Output, [this] { return ErrorTTY && OutputTTY; }};
};

// Forwards everything to the wrapped streams, except that Err is their loud
// error stream.
std::shared_ptr<IOStreams> LoudWrap(std::shared_ptr<IOStreams> s);

}  // namespace draxl::iostreams
