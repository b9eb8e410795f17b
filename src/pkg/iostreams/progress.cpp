#include "pkg/iostreams/progress.h"
#include "pkg/iostreams/progressline.h"

#include <algorithm>

#include "lib/text/text.h"

namespace draxl::iostreams {

ProgressLine::ProgressLine(ioutil::Writer& err, ioutil::Writer& out, std::function<bool()> outSameTerminal)
    : err_(err), out_(out), outSameTerminal_(std::move(outSameTerminal)) {}

// Overwritten with spaces rather than an erase sequence, so that any
// terminal that returns the carriage clears it.
void ProgressLine::erase() {
  if (!drawn_) return;
  (void)err_.Write("\r" + std::string(static_cast<std::size_t>(width_), ' ') + "\r");
  drawn_ = false;
}

void ProgressLine::draw() {
  if (line_.empty() || !atLineStart_) return;
  (void)err_.Write("\r" + line_);
  drawn_ = true;
}

void ProgressLine::Show(std::string_view text, int columns, const ColorScheme& cs) {
  // The last column stays free: a line that fills it may wrap, and a
  // wrapped line cannot be erased in place.
  std::string plain = CutToWidth(text, std::max(columns - 1, 1));
  std::lock_guard<std::mutex> l(mu_);
  erase();
  line_ = cs.MakeString(plain).Faint().str();
  width_ = text::DisplayWidth(plain);
  draw();
}

void ProgressLine::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  erase();
  line_.clear();
  width_ = 0;
}

errors::Status ProgressLine::write(std::string_view data, bool isErr) {
  std::lock_guard<std::mutex> l(mu_);
  if (!isErr && !outSameTerminal_()) return out_.Write(data);
  erase();
  auto st = (isErr ? err_ : out_).Write(data);
  if (!data.empty()) atLineStart_ = data.back() == '\n';
  // Drawn again below what the error stream wrote; standard output's text
  // is left alone until the next update.
  if (isErr) draw();
  return st;
}

std::string CutToWidth(std::string_view s, int columns) {
  if (text::DisplayWidth(s) <= columns) return std::string(s);
  std::string out;
  int used = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = 1;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xf0) n = 4;
    else if (c >= 0xe0) n = 3;
    else if (c >= 0xc0) n = 2;
    n = std::min(n, s.size() - i);
    int w = text::DisplayWidth(s.substr(i, n));
    if (used + w > columns) break;
    out.append(s.substr(i, n));
    used += w;
    i += n;
  }
  return out;
}

Progress::Progress(std::shared_ptr<IOStreams> io, std::chrono::milliseconds after)
    : io_(std::move(io)),
      out_(dynamic_cast<ProgressOutput*>(io_.get())),
      start_(std::chrono::steady_clock::now()),
      after_(after) {}

Progress::~Progress() { Done(); }

bool Progress::Shows() const { return out_ && out_->CanShowProgress(); }

void Progress::Update(const std::string& text) {
  if (!out_ || text == drawn_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < after_) return;
  if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  out_->ShowProgress(text);
  shown_ = true;
  drawn_ = text;
  lastDraw_ = now;
}

void Progress::Done() {
  if (!shown_) return;
  out_->ClearProgress();
  shown_ = false;
  drawn_.clear();
}

}  // namespace draxl::iostreams
