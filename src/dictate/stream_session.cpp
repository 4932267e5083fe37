#include "dictate/stream_session.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "dictate/audio.h"
#include "dictate/live_socket.h"
#include "dictate/loop_timer.h"
#include "dictate/pcm.h"
#include "dictate/sinc_resampler.h"

namespace dictate::stream {

void StopSignal::fire() {
  std::lock_guard lock(mutex_);
  if (fired_) return;
  fired_ = true;
  if (waker_) waker_();
}

void StopSignal::on_fire(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
  if (fired_ && waker_) waker_();
}

namespace {

constexpr uint32_t kTargetRate = 16000;
constexpr size_t kFrameSamples = 320;
// How long the ended session gives libsoup to finish what it still does on
// this context (an attempt winding up, a connection being shut) before the
// thread goes anyway. None of it waits on the peer, so it takes moments.
constexpr auto kSettleBound = std::chrono::seconds(1);

// Runs `fn` on the thread that runs `context`; callable from any thread.
void post(GMainContext* context, std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer f) -> gboolean {
        (*static_cast<Fn*>(f))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer f) { delete static_cast<Fn*>(f); });
}

// Blocks from the capture's callback thread into the session's context;
// closed before the context goes away, after which blocks are dropped.
struct AudioInlet {
  std::mutex mutex;
  std::function<void(uint32_t, std::vector<float>)> deliver;

  void push(uint32_t rate, std::vector<float> block) {
    std::lock_guard lock(mutex);
    if (deliver) deliver(rate, std::move(block));
  }
  void close() {
    std::lock_guard lock(mutex);
    deliver = nullptr;
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(GMainContext* context, GMainLoop* loop, EventSink sink, std::string url, std::string token,
          std::shared_ptr<StopSignal> stop)
      : context_(context),
        loop_(loop),
        sink_(std::move(sink)),
        url_(std::move(url)),
        token_(std::move(token)),
        stop_(std::move(stop)) {
    pending_.reserve(2 * kFrameSamples);
  }

  void begin() {
    auto url = parse_live_url(url_);
    if (!url) return end_early(StreamError::network(url.error()));
    socket_.emplace(*url);
    stop_->on_fire([weak = weak_from_this(), context = context_] {
      post(context, [weak] {
        if (auto self = weak.lock()) self->guard([&] { self->on_stop(); });
      });
    });
    LiveSocket::Handlers handlers;
    handlers.text = [this](std::string_view text) { guard([&] { on_text(text); }); };
    handlers.lost = [this](const std::string& why) { guard([&] { end_with(StreamError::network(why)); }); };
    socket_->connect(kConnectTimeout, std::move(handlers),
                     [this](std::optional<std::string> failure) { guard([&] { on_connected(std::move(failure)); }); });
  }

  // Every entry from GLib goes through here: what it throws ends the session.
  template <class F>
  void guard(F&& f) {
    try {
      f();
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void fail(std::exception_ptr e) {
    if (!failure_) failure_ = e;
    // Let go of the microphone and the socket.
    release_capture();
    finish();
  }

  std::exception_ptr failure() const { return failure_; }
  bool finished() const { return finished_; }

  // After the loop: lets libsoup finish shutting the connection, within bounds.
  void settle() {
    if (!socket_) return;
    socket_->abort();
    auto until = std::chrono::steady_clock::now() + kSettleBound;
    LoopTimer wake;
    while (socket_->busy()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      wake.start(left, [] {});
      g_main_context_iteration(context_, TRUE);
    }
    // What is still under way then stays behind with the context.
    if (socket_->busy()) std::fputs("[dictate] the live connection did not finish shutting down in time\n", stderr);
  }

 private:
  void on_connected(std::optional<std::string> failure) {
    if (failure) return end_early(StreamError::network(*failure));
    connected_ = true;
    socket_->send_text(auth_frame(token_));
    // Stopped while connecting: the server hears the stop at once.
    if (stop_requested_) return wind_down();

    inlet_ = std::make_shared<AudioInlet>();
    inlet_->deliver = [weak = weak_from_this(), context = context_](uint32_t rate, std::vector<float> block) {
      post(context, [weak, rate, block = std::move(block)]() mutable {
        if (auto self = weak.lock()) self->guard([&] { self->on_block(rate, std::move(block)); });
      });
    };
    audio::StreamSender sender = [inlet = inlet_](uint32_t rate, std::vector<float> block) {
      inlet->push(rate, std::move(block));
    };
    if (auto installed = audio::set_streaming_sender(std::move(sender)); !installed)
      return end_early(StreamError::unknown(installed.error()));
    if (auto started = audio::start(); !started) {
      (void)audio::set_streaming_sender(std::nullopt);
      return end_early(StreamError::unknown(started.error()));
    }
    capture_claimed_ = true;
  }

  // The capture goes back to buffering and stops; nothing more reaches us.
  void release_capture() {
    if (inlet_) inlet_->close();
    if (!capture_claimed_) return;
    capture_claimed_ = false;
    (void)audio::set_streaming_sender(std::nullopt);
    (void)audio::cancel();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    over_ = true;
    stop_->on_fire(nullptr);
    grace_timer_.cancel();
    if (inlet_) inlet_->close();
    if (socket_) socket_->abort();
    g_main_loop_quit(loop_);
  }

  void end_early(const StreamError& error) {
    emit_error(sink_, error);
    finish();
  }

  // The first ending wins; a stopped session reports nothing.
  void end_with(const StreamError& error) {
    if (over_ || stop_requested_) return;
    over_ = true;
    // The microphone is free by the time the page hears of the error, so a
    // new start right away finds it.
    release_capture();
    emit_error(sink_, error);
    wind_down();
  }

  // No more frames: say goodbye when the user stopped, then our close frame,
  // and the connection goes. The peer's answer to the close is not awaited:
  // one that is slow to give it, or never does, holds up neither this stop
  // nor the next session.
  void wind_down() {
    if (finished_) return;
    if (stop_requested_ && !over_) socket_->send_text(kCloseFrame);
    over_ = true;
    release_capture();
    socket_->close();
    finish();
  }

  void on_stop() {
    if (finished_ || stop_requested_) return;
    stop_requested_ = true;
    if (connected_) return wind_down();
    // Still connecting: the attempt runs to its own deadline, but no longer
    // than this.
    grace_timer_.start(kStopGrace, [this] { guard([&] { socket_->abort(); }); });
  }

  // Resamples with state across blocks, so consecutive blocks join cleanly,
  // and sends 20 ms frames off the front.
  void on_block(uint32_t rate, std::vector<float> block) {
    if (over_ || stop_requested_ || rate == 0 || block.empty()) return;
    if (rate == kTargetRate) {
      pending_.insert(pending_.end(), block.begin(), block.end());
    } else {
      if (!resampler_ || resampler_->in_rate() != rate) {
        auto created = SincResampler::create(rate, kTargetRate);
        if (!created) return;
        resampler_.emplace(std::move(*created));
      }
      resampler_->process(block, pending_);
    }
    size_t used = 0;
    while (pending_.size() - used >= kFrameSamples) {
      socket_->send_binary(pcm::f32_to_i16_le_bytes({pending_.data() + used, kFrameSamples}));
      used += kFrameSamples;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
  }

  void on_text(std::string_view text) {
    if (over_ || stop_requested_) return;
    if (auto message = parse_server_message(text)) handle(*message);
  }

  void handle(const ServerMessage& message) {
    std::visit(
        [this](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, msg::Partial>) emit_result(sink_, {m.text, false});
          else if constexpr (std::is_same_v<T, msg::Final>) emit_result(sink_, {m.text, true});
          else if constexpr (std::is_same_v<T, msg::DailyLimitReached>) end_with(StreamError::daily_limit_reached());
          else if constexpr (std::is_same_v<T, msg::SessionLimit>) end_with(StreamError::session_limit());
          else if constexpr (std::is_same_v<T, msg::Error>) end_with(StreamError::unknown(m.message));
        },
        message);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  EventSink sink_;
  std::string url_;
  std::string token_;
  std::shared_ptr<StopSignal> stop_;
  std::optional<LiveSocket> socket_;
  std::shared_ptr<AudioInlet> inlet_;
  LoopTimer grace_timer_;  // drops a connection attempt when a stop drags on
  std::vector<float> pending_;  // 16 kHz samples not yet framed
  std::optional<SincResampler> resampler_;
  std::exception_ptr failure_;
  bool connected_ = false;
  bool capture_claimed_ = false;
  bool stop_requested_ = false;
  bool over_ = false;      // no more frames or events
  bool finished_ = false;  // the loop is ending
};

}  // namespace

void run_session_thread(EventSink sink, std::string url, std::string token, std::shared_ptr<StopSignal> stop) {
  pthread_setname_np(pthread_self(), "dictate-stream");
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  {
    auto session = std::make_shared<Session>(context, loop, sink, std::move(url), std::move(token), stop);
    session->guard([&] { session->begin(); });
    if (!session->finished()) g_main_loop_run(loop);
    session->guard([&] { session->settle(); });
    if (auto failure = session->failure()) {
      std::string what = "the live session failed";
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        what += std::string(": ") + e.what();
      } catch (...) {
      }
      emit_error(sink, StreamError::unknown(what));
    }
    stop->on_fire(nullptr);
  }
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  // Blocks posted after the end are dropped with the context.
  g_main_context_unref(context);
}

}  // namespace dictate::stream
