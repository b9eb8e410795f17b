// Progress of long work for the person at the terminal: one line at the
// bottom of standard error, drawn in place and erased when the work ends.
// Nothing of it is ever written to standard output.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/iostreams/iostreams.h"

namespace draxl::iostreams {

// How far one long piece of work has got, for the person at the terminal:
// nothing during its first `after`, then one line kept up to date, erased
// by Done or when the object goes. Shows nothing when the streams cannot
// show progress (standard error not a terminal, or quiet mode).
class Progress {
 public:
  explicit Progress(std::shared_ptr<IOStreams> io, std::chrono::milliseconds after = std::chrono::seconds(1));
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The line to show now; redrawn at most ten times a second.
  void Update(const std::string& text);
  void Done();
  // Whether anything can be shown at all.
  bool Shows() const;

 private:
  std::shared_ptr<IOStreams> io_;
  ProgressOutput* out_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::chrono::milliseconds after_;
  std::string drawn_;
  bool shown_ = false;
};

}  // namespace draxl::iostreams
