// The line of progress at the bottom of a terminal's error stream, kept
// clear of the other text written to that terminal.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/ioutil/ioutil.h"
#include "pkg/iostreams/color.h"

namespace draxl::iostreams {

// The terminal below the writers: the progress line and where the cursor is.
// Text written through its writers erases the line first; the error writer
// draws it again once its text ends a line. Safe to use from several threads.
class ProgressLine {
 public:
  // `err` is the terminal's error stream; `outSameTerminal` tells whether
  // standard output shows on the same terminal.
  ProgressLine(ioutil::Writer& err, ioutil::Writer& out, std::function<bool()> outSameTerminal);

  // Shows `text`, cut to one column less than `columns` and styled by the
  // scheme, in place of the line shown.
  void Show(std::string_view text, int columns, const ColorScheme& cs);
  // Erases the line and forgets it.
  void Clear();

  // Writers for the error stream and standard output.
  ioutil::Writer& Err() { return errw_; }
  ioutil::Writer& Out() { return outw_; }

 private:
  class Through final : public ioutil::Writer {
   public:
    Through(ProgressLine& l, bool isErr) : l_(l), isErr_(isErr) {}
    errors::Status Write(std::string_view data) override { return l_.write(data, isErr_); }

   private:
    ProgressLine& l_;
    bool isErr_;
  };

  errors::Status write(std::string_view data, bool isErr);
  void erase();
  void draw();

  std::mutex mu_;
  ioutil::Writer& err_;
  ioutil::Writer& out_;
  std::function<bool()> outSameTerminal_;
  Through errw_{*this, true};
  Through outw_{*this, false};
  std::string line_;
  int width_ = 0;
  bool drawn_ = false;
  bool atLineStart_ = true;
};

// The plain text cut to at most `columns` columns.
std::string CutToWidth(std::string_view s, int columns);

}  // namespace draxl::iostreams
