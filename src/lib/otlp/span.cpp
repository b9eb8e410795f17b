/*
 * Generates random trace and span IDs, parses W3C traceparent headers, and implements recording
 * spans and the provider that batches their ended copies for export. A Span guards its SpanData
 * with its own mutex. On End it hands a copy to the Provider through a weak pointer, so a span
 * that outlives its provider simply drops its data. The provider's State collects ended spans in
 * pending until maxExportBatch is reached, then moves that vector onto the full queue and wakes a
 * worker thread that is started with the first full batch. Shutdown takes everything still queued,
 * exports it on a separate thread bounded by a deadline, then waits for the worker to go idle.
 */
#include <sys/random.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "lib/otlp/otlp.h"

namespace draxl::otlp {

namespace {

// Fills n bytes from getrandom, looping because one call may return fewer bytes than asked; a
// non-positive return is retried without advancing.
void randomBytes(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got <= 0) continue;  // interrupted; the kernel pool never runs dry
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

template <std::size_t N>
bool allZero(const std::array<std::uint8_t, N>& a) {
  for (auto b : a)
    if (b) return false;
  return true;
}

// Draws again while the result is all zero, because an all-zero trace or span ID would fail
// IsValid.
template <std::size_t N>
std::array<std::uint8_t, N> randomID() {
  std::array<std::uint8_t, N> a{};
  do randomBytes(a.data(), N);
  while (allZero(a));
  return a;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not valid in traceparent
}

// Decodes exactly 2*N hex characters, two per byte with the first as the high nibble, so "a3"
// gives 0xa3. On a bad digit, out may already be partly written, so callers must discard it when
// this returns false.
template <std::size_t N>
bool parseHex(std::string_view s, std::array<std::uint8_t, N>& out) {
  if (s.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

// Lower-case hex, high nibble first: the byte 0x0f becomes "0f".
std::string Hex(const std::uint8_t* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

bool SpanContext::IsValid() const { return !allZero(traceID) && !allZero(spanID); }

std::optional<SpanContext> ExtractTraceParent(std::string_view tp, std::string_view ts) {
  // version "-" trace-id "-" parent-id "-" flags; later versions may append fields.
  if (tp.size() < 55) return std::nullopt;
  // Version and flags reuse parseHex through one-byte arrays. The offsets are fixed: a dash at 2,
  // a 32-digit trace ID at 3, a dash at 35, a 16-digit span ID at 36, a dash at 52 and two flag
  // digits at 53, so a version-00 header is exactly 55 characters.
  std::array<std::uint8_t, 1> version{}, flags{};
  if (!parseHex(tp.substr(0, 2), version) || version[0] == 0xff) return std::nullopt;
  if (version[0] == 0 && tp.size() != 55) return std::nullopt;
  // A later version may be longer, but only if a dash follows the flags.
  if (tp.size() > 55 && tp[55] != '-') return std::nullopt;
  if (tp[2] != '-' || tp[35] != '-' || tp[52] != '-') return std::nullopt;
  SpanContext sc;
  if (!parseHex(tp.substr(3, 32), sc.traceID) || !parseHex(tp.substr(36, 16), sc.spanID) ||
      !parseHex(tp.substr(53, 2), flags))
    return std::nullopt;
  // A header with an all-zero trace or span ID is rejected as a whole.
  if (!sc.IsValid()) return std::nullopt;
  sc.flags = flags[0];
  // Marked remote so that a child started from it records parentRemote.
  sc.remote = true;
  // tracestate is carried along untouched; an oversized one is dropped.
  if (ts.size() <= 512) sc.traceState = std::string(ts);
  return sc;
}

std::uint64_t NowUnixNano() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// --- Span ---

void Span::SetAttribute(std::string key, Value v) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  // An existing key is overwritten in place, so each key appears once and the latest value wins;
  // calls after End change nothing.
  for (auto& kv : data_.attributes) {
    if (kv.key == key) {
      kv.value = std::move(v);
      return;
    }
  }
  data_.attributes.push_back({std::move(key), std::move(v)});
}

void Span::AddEvent(std::string name, std::vector<KeyValue> attrs) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  data_.events.push_back({std::move(name), NowUnixNano(), std::move(attrs)});
}

void Span::RecordError(std::string_view type, std::string_view message) {
  AddEvent("exception", {{"exception.type", std::string(type)}, {"exception.message", std::string(message)}});
}

void Span::SetStatus(StatusCode code, std::string message) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  data_.status = code;
  // A message is kept only with Error; setting Ok or Unset clears any earlier message.
  data_.statusMessage = code == StatusCode::Error ? std::move(message) : "";
}

bool Span::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void Span::End() {
  // The copy is taken under the span's lock but handed over after the lock is released, so onEnd,
  // which takes the provider mutex, never runs while a span mutex is held.
  SpanData copy;
  {
    std::lock_guard lock(mu_);
    // A second End returns here, so each span reaches the provider at most once.
    if (ended_) return;
    ended_ = true;
    data_.endUnixNano = NowUnixNano();
    copy = data_;
  }
  // lock() yields nothing when the provider is gone, or when Start left the pointer empty for an
  // unsampled span; either way the data is discarded.
  if (auto p = provider_.lock()) p->onEnd(std::move(copy));
}

// --- Provider ---

struct Provider::State {
  Resource resource;
  Scope scope;
  std::unique_ptr<Exporter> exporter;
  BatchOptions opts;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<SpanData> pending;
  // Each entry holds exactly the spans of one batch, oldest first.
  std::deque<std::vector<SpanData>> full;
  std::size_t queued = 0;  // spans in pending and full
  bool shutdown = false;
  // Set while the worker exports outside the lock; Shutdown waits for it to clear.
  bool busy = false;
  std::thread worker;
  std::function<void(const errors::Error&)> onError;

  // A failure goes to onError. The handler is copied under mu and then called without the lock, so
  // it may be replaced concurrently.
  void exportBatch(const context::Context& ctx, const std::vector<SpanData>& spans,
                   std::chrono::steady_clock::time_point deadline) {
    if (spans.empty()) return;
    auto st = exporter->Export(ctx, Batch{resource, scope, spans}, deadline);
    if (!st) {
      std::function<void(const errors::Error&)> h;
      {
        std::lock_guard lock(mu);
        h = onError;
      }
      if (h) h(st.error());
    }
  }

  // Takes the state by shared_ptr so that it stays alive after the Provider is destroyed and this
  // thread is detached.
  static void run(std::shared_ptr<State> s) {
    std::unique_lock lock(s->mu);
    for (;;) {
      s->cv.wait(lock, [&] { return s->shutdown || !s->full.empty(); });
      // After the destructor sets shutdown, batches still in full are exported before this
      // returns; Shutdown empties full first, so in that case the worker returns at once.
      if (s->full.empty()) return;  // shut down with nothing left for the worker
      auto spans = std::move(s->full.front());
      s->full.pop_front();
      // The count drops as soon as a batch is taken, so onEnd can queue more while the export
      // runs.
      s->queued -= spans.size();
      s->busy = true;
      lock.unlock();
      // The exporter's own timeout bounds a batch sent before shutdown.
      s->exportBatch(context::Context::Background(), spans,
                     std::chrono::steady_clock::now() + std::chrono::seconds(30));
      lock.lock();
      s->busy = false;
      // Wakes a Shutdown that is waiting for busy to clear.
      s->cv.notify_all();
    }
  }
};

// The constructor is private, so every Provider is owned by a shared_ptr, which weak_from_this in
// Start requires. No worker is started here.
std::shared_ptr<Provider> Provider::New(Resource r, Scope s, std::unique_ptr<Exporter> e, BatchOptions o) {
  std::shared_ptr<Provider> p(new Provider());
  p->st_ = std::make_shared<State>();
  p->st_->resource = std::move(r);
  p->st_->scope = std::move(s);
  p->st_->exporter = std::move(e);
  p->st_->opts = o;
  return p;
}

// Only signals shutdown and detaches the worker; spans still in pending are not exported here.
Provider::~Provider() {
  if (!st_) return;
  std::unique_lock lock(st_->mu);
  st_->shutdown = true;
  st_->cv.notify_all();
  if (st_->worker.joinable()) st_->worker.detach();  // it holds its own reference to the state
}

void Provider::SetErrorHandler(std::function<void(const errors::Error&)> h) {
  std::lock_guard lock(st_->mu);
  st_->onError = std::move(h);
}

std::shared_ptr<Span> Provider::Start(std::string name, SpanKind kind, const SpanContext* parent,
                                      std::vector<KeyValue> attrs) {
  SpanData d;
  d.name = std::move(name);
  d.kind = kind;
  d.attributes = std::move(attrs);
  d.startUnixNano = NowUnixNano();
  bool record = true;
  // A parent with a zero ID counts as none and starts a fresh trace.
  if (parent && parent->IsValid()) {
    d.context.traceID = parent->traceID;
    d.context.flags = parent->flags;
    d.context.traceState = parent->traceState;
    d.parentSpanID = parent->spanID;
    d.parentRemote = parent->remote;
    // Parent-based sampling: a parent that was not sampled keeps its children out too.
    record = (parent->flags & 1) != 0;
  } else {
    // Root spans are always sampled: bit 0 of flags is set.
    d.context.traceID = randomID<16>();
    d.context.flags = 1;
  }
  d.context.spanID = randomID<8>();
  std::weak_ptr<Provider> owner;
  // An unsampled span gets an empty owner, so it still records its own data but End hands nothing
  // to the provider.
  if (record) owner = weak_from_this();
  return std::shared_ptr<Span>(new Span(owner, std::move(d)));
}

void Provider::onEnd(SpanData d) {
  std::lock_guard lock(st_->mu);
  // Spans ended after shutdown, or once maxQueue are waiting, are dropped silently; with the
  // defaults, the 2049th unexported span is lost.
  if (st_->shutdown || st_->queued >= st_->opts.maxQueue) return;
  st_->pending.push_back(std::move(d));
  ++st_->queued;
  // When pending reaches maxExportBatch (512 by default), the whole vector moves to full; the
  // worker thread is started on the first such batch.
  if (st_->pending.size() >= st_->opts.maxExportBatch) {
    st_->full.push_back(std::move(st_->pending));
    // Puts the moved-from vector back into a known empty state.
    st_->pending.clear();
    if (!st_->worker.joinable()) st_->worker = std::thread(&State::run, st_);
    st_->cv.notify_all();
  }
}

errors::Status Provider::Shutdown(const context::Context& ctx, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::vector<SpanData>> left;
  {
    std::lock_guard lock(st_->mu);
    // A second call fails, and from now on onEnd drops every span because shutdown is set.
    if (st_->shutdown) return errors::Fail(errors::New("tracer provider already shut down"));
    st_->shutdown = true;
    for (auto& b : st_->full) left.push_back(std::move(b));
    st_->full.clear();
    if (!st_->pending.empty()) left.push_back(std::move(st_->pending));
    st_->pending.clear();
    // All queued spans now belong to left.
    st_->queued = 0;
    st_->cv.notify_all();
  }
  // The export runs on its own thread so that nothing (a slow name lookup
  // included) can hold the caller past the limit.
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    errors::Status result;
  };
  // Shared, so that a detached exporter thread can still write the outcome after this function has
  // returned.
  auto out = std::make_shared<Outcome>();
  // The copy of st_ keeps the State alive for as long as this thread runs.
  std::thread exporter([st = st_, out, ctx, left = std::move(left), deadline] {
    errors::Status result;
    for (const auto& spans : left) {
      auto r = st->exporter->Export(ctx, Batch{st->resource, st->scope, spans}, deadline);
      // Keeps the first failure; later batches are still exported, but their errors are not kept.
      if (!r && result) result = r;
    }
    std::lock_guard lock(out->mu);
    out->result = result;
    out->done = true;
    out->cv.notify_all();
  });
  errors::Status result;
  {
    std::unique_lock lock(out->mu);
    // A 50 ms grace beyond the deadline lets an exporter that honours the deadline report its own
    // result.
    if (out->cv.wait_until(lock, deadline + std::chrono::milliseconds(50), [&] { return out->done; })) {
      result = out->result;
      lock.unlock();
      exporter.join();
    } else {
      lock.unlock();
      exporter.detach();
      result = errors::Fail(errors::New("context deadline exceeded"));
    }
  }
  std::unique_lock lock(st_->mu);
  // If the worker is mid-export, waits until busy clears by the same deadline, then joins. On
  // timeout it detaches the worker and turns an otherwise successful result into a deadline error.
  if (st_->worker.joinable()) {
    if (st_->cv.wait_until(lock, deadline, [&] { return !st_->busy; })) {
      lock.unlock();
      st_->worker.join();
    } else {
      st_->worker.detach();
      if (result) result = errors::Fail(errors::New("context deadline exceeded"));
    }
  }
  return result;
}

}  // namespace draxl::otlp
