/*
 * Implements contexts as immutable nodes linked to their parents. Values live on the node chain,
 * and cancellation lives in a CancelState that the nodes share. WithValue reuses its parent's
 * state, while WithCancel, WithCancelCause and WithTimeout create a new state that the parent's
 * state lists weakly as a child, so cancelling spreads downward but never up. Waiters block on the
 * state's condition variable, or poll a pipe made on the first DoneFd call. Deadlines are served
 * by one background thread that holds states weakly.
 */
#include "lib/context/context.h"

#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace draxl::context {

const errors::Error Canceled = errors::New("context canceled");
const errors::Error DeadlineExceeded = errors::New("context deadline exceeded");

// Shared by a derived context and every WithValue context below it. done, err and cause are set
// once, under mu. Children are held weakly, so a parent never keeps a dropped child alive.
struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  errors::Error err;
  errors::Error cause;
  int fds[2] = {-1, -1};
  std::vector<std::weak_ptr<CancelState>> children;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  ~CancelState() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }

  // The first call wins; later ones, from a parent, the deadline thread or a cancel function,
  // return at once. Children are cancelled with the same error and cause after mu is released, so
  // no child lock is taken while this one is held.
  void Cancel(const errors::Error& e, const errors::Error& c) {
    std::vector<std::weak_ptr<CancelState>> kids;
    {
      std::lock_guard<std::mutex> l(mu);
      if (done) return;
      done = true;
      err = e;
      // Without a cause, the cause is the error itself; WithCancel gives Canceled for both.
      cause = c ? c : e;
      if (fds[1] >= 0) {
        char b = 1;
        // One byte makes the read end readable for poll(). The pipe is never drained, so it stays
        // readable.
        [[maybe_unused]] auto n = ::write(fds[1], &b, 1);
      }
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->Cancel(e, c);
  }

  // Makes the pipe on first use. A state that is already done gets its byte at once, so a late
  // poller still wakes. Returns -1 when pipe2 fails.
  int Fd() {
    std::lock_guard<std::mutex> l(mu);
    if (fds[0] < 0) {
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
      if (done) {
        char b = 1;
        [[maybe_unused]] auto n = ::write(fds[1], &b, 1);
      }
    }
    return fds[0];
  }
};

// Nodes made by Derive carry only a new cancel state. The root has no parent, key, value or cancel
// state.
struct Node {
  std::shared_ptr<const Node> parent;
  Key key = nullptr;
  std::any value;
  std::shared_ptr<CancelState> cancel;  // nearest cancellation state, may be null
};

// Gives code in this file, through the friend declaration, access to Context's private constructor
// and its node.
struct Factory {
  static Context Make(std::shared_ptr<const Node> n) { return Context(std::move(n)); }
  static const std::shared_ptr<const Node>& Of(const Context& c) { return c.n_; }
};

Context Context::Background() {
  // A single root node is shared by all callers. With no cancel state, any context reaching only
  // it never reports done.
  static const auto root = std::make_shared<const Node>();
  return Context(root);
}

bool Context::Done() const {
  auto& c = n_->cancel;
  if (!c) return false;
  std::lock_guard<std::mutex> l(c->mu);
  return c->done;
}

errors::Error Context::Err() const {
  auto& c = n_->cancel;
  if (!c) return {};
  std::lock_guard<std::mutex> l(c->mu);
  return c->err;
}

errors::Error Context::Cause() const {
  auto& c = n_->cancel;
  if (!c) return {};
  std::lock_guard<std::mutex> l(c->mu);
  return c->cause;
}

bool Context::SleepFor(std::chrono::nanoseconds d) const {
  auto& c = n_->cancel;
  if (!c) {
    std::this_thread::sleep_for(d);
    return true;
  }
  std::unique_lock<std::mutex> l(c->mu);
  // wait_for with a predicate returns true once done is set, so the result is inverted: true means
  // the full sleep passed. A context that is already done returns false at once.
  return !c->cv.wait_for(l, d, [&] { return c->done; });
}

void Context::Wait() const {
  auto& c = n_->cancel;
  if (!c) {
    // With no cancel state nothing can wake this call, so it blocks for good.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock<std::mutex> l(c->mu);
  c->cv.wait(l, [&] { return c->done; });
}

int Context::DoneFd() const { return n_->cancel ? n_->cancel->Fd() : -1; }

// Walks every node because each derived state keeps its own deadline. A 5 s timeout under a 2 s
// timeout reports about 2 s. The value turns negative once the deadline has passed.
std::optional<std::chrono::steady_clock::duration> Context::Remaining() const {
  std::optional<std::chrono::steady_clock::time_point> best;
  // Deadlines are inherited: the earliest one up the chain counts.
  for (const Node* n = n_.get(); n; n = n->parent.get()) {
    if (n->cancel && n->cancel->deadline && (!best || *n->cancel->deadline < *best)) best = n->cancel->deadline;
  }
  if (!best) return std::nullopt;
  return *best - std::chrono::steady_clock::now();
}

Context Context::WithValue(Key key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = n_;
  n->key = key;
  n->value = std::move(value);
  // Sharing the parent's state makes the new context done exactly when its parent is.
  n->cancel = n_->cancel;
  return Context(std::move(n));
}

// The nearest node wins, so setting a key again lower in the chain hides the earlier value.
const std::any* Context::Find(Key key) const {
  for (const Node* n = n_.get(); n; n = n->parent.get())
    if (n->key == key) return &n->value;
  return nullptr;
}

namespace {

// The parent's done flag is read, and the child registered, under the same lock, so a cancel
// racing with this call cannot miss the child. A parent that is already done cancels the new state
// at once, after unlocking, with the parent's error and cause.
std::pair<Context, std::shared_ptr<CancelState>> Derive(const Context& parent) {
  auto st = std::make_shared<CancelState>();
  const auto& pn = Factory::Of(parent);
  if (auto& pc = pn->cancel) {
    std::unique_lock<std::mutex> l(pc->mu);
    if (pc->done) {
      auto e = pc->err, c = pc->cause;
      l.unlock();
      st->Cancel(e, c);
    } else {
      // Drop children that are gone so long-lived parents do not grow.
      std::erase_if(pc->children, [](auto& w) { return w.expired(); });
      pc->children.push_back(st);
    }
  }
  auto n = std::make_shared<Node>();
  n->parent = pn;
  n->cancel = st;
  return {Factory::Make(std::move(n)), st};
}

}  // namespace

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto [ctx, st] = Derive(parent);
  // Err stays Canceled, while Cause returns the given error, or Canceled when that error is empty.
  return {ctx, [st](errors::Error cause) { st->Cancel(Canceled, cause); }};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [ctx, st] = Derive(parent);
  return {ctx, [st] { st->Cancel(Canceled, {}); }};
}

namespace {

// One thread serves every deadline, started with the first: a thread per
// deadline meant one per request. It is never stopped, and it holds its
// contexts weakly, so a context done or gone early costs it nothing.
class Deadlines {
 public:
  static Deadlines& Get() {
    static Deadlines* d = new Deadlines;  // outlives every context
    return *d;
  }
  // Starts the thread on first use. The notify wakes it, so a deadline earlier than the one it is
  // sleeping toward is seen.
  void Add(std::chrono::steady_clock::time_point at, std::weak_ptr<CancelState> st) {
    std::lock_guard<std::mutex> l(mu_);
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    due_.emplace(at, std::move(st));
    cv_.notify_one();
  }

 private:
  // Sleeps until the earliest entry and re-checks after every wake, since an earlier deadline or a
  // spurious wake can end the wait early. Due states are cancelled with mu_ released, so Cancel
  // and its child cancellations never run under this lock and Add is not held up meanwhile.
  void loop() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto first = due_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        cv_.wait_until(l, first->first);
        continue;
      }
      auto st = first->second.lock();
      due_.erase(first);
      if (!st) continue;
      l.unlock();
      st->Cancel(DeadlineExceeded, {});
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // A multimap, because several contexts may share the same deadline instant.
  std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<CancelState>> due_;
  bool started_ = false;
};

}  // namespace

// The deadline is stored before the state reaches the thread or the caller. A d of zero or less is
// cancelled on the thread's next pass. The returned function cancels with Canceled, and the queued
// entry stays until due, holding only a weak pointer.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d) {
  auto [ctx, st] = Derive(parent);
  auto deadline = std::chrono::steady_clock::now() + d;
  st->deadline = deadline;
  Deadlines::Get().Add(deadline, st);
  return {ctx, [st] { st->Cancel(Canceled, {}); }};
}

}  // namespace draxl::context
