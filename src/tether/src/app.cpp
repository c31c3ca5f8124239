#include <malloc.h>

#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <condition_variable>
#include <cstdio>
#include <future>

#include "platform/base64.h"
#include "internal.h"

namespace tether {

namespace {

App* g_current = nullptr;

// The text of a std::exception; none for anything else.
std::optional<std::string> exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

std::string exception_text_or(std::exception_ptr failure, const char* otherwise) {
  auto text = exception_text(failure);
  return text ? std::move(*text) : std::string(otherwise);
}

// For run_on_main: what `fn` threw comes back as the error.
Result<void> run_catching(const std::function<void()>& fn) {
  try {
    fn();
    return {};
  } catch (...) {
    return error(exception_text_or(std::current_exception(), "the main thread's work failed"));
  }
}

// A setup hook that throws fails like one that answers an error: nothing unwinds through GLib.
Result<void> run_setup(App& app, const SetupHook& setup) {
  try {
    return setup(app);
  } catch (...) {
    return error(exception_text_or(std::current_exception(), "the setup hook failed"));
  }
}

void run_reported(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    report_failure("a function queued for the main loop");
  }
}

// Runs the batch that has queued since the source was attached; what the batch posts goes to the
// next one, so a post from the main thread never runs inside its caller's turn.
gboolean run_queued(gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(impl.queue_mutex);
    batch.swap(impl.queued);
    g_source_unref(impl.queue_source);
    impl.queue_source = nullptr;
  }
  for (auto& fn : batch) run_reported(fn);
  return G_SOURCE_REMOVE;
}

// The loop has ended: nothing is queued any more, what was queued is dropped unrun (which fails
// the waits of run_on_main) and what the loop still owed is finished.
void close_queue(App::Impl& impl) {
  std::deque<std::function<void()>> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard lock(impl.queue_mutex);
    impl.queue_closed = true;
    dropped.swap(impl.queued);
    std::swap(source, impl.queue_source);
  }
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  dropped.clear();
  auto owed = std::move(impl.owed);
  impl.owed.clear();
  for (auto& [ticket, finish] : owed) run_reported(finish);
}

}  // namespace

void report_failure(const char* what) noexcept {
  const auto text = exception_text(std::current_exception());
  std::fprintf(stderr, "tether: %s failed%s%s\n", what, text ? ": " : "", text ? text->c_str() : "");
  std::fflush(stderr);
}

void report_task_failure(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    report_failure("a task");
  }
}

std::uint64_t owe_until_loop_end(App& app, std::function<void()> finish) {
  auto& impl = *app.internals();
  const std::uint64_t ticket = ++impl.next_owed;
  impl.owed.emplace(ticket, std::move(finish));
  return ticket;
}

bool settle(App& app, std::uint64_t ticket) { return app.internals()->owed.erase(ticket) == 1; }

// ---- Reply -----------------------------------------------------------------------------------

struct Reply::State {
  std::mutex mutex;
  bool answered = false;
  // Delivers the answer text ({"ok":...} or {"err":"..."}) to the page; runs on any thread.
  std::function<void(std::string)> deliver;

  // A call that nobody answered must not leave the page waiting for ever.
  ~State() {
    if (!answered && deliver) deliver(R"({"err":"the command ended without an answer"})");
  }
};

namespace detail {
std::shared_ptr<Reply::State> make_reply_state(std::function<void(std::string)> deliver) {
  auto state = std::make_shared<Reply::State>();
  state->deliver = std::move(deliver);
  return state;
}
}  // namespace detail

Reply main_thread_reply(App& app, std::function<void(const std::string&)> send) {
  return Reply(detail::make_reply_state([&app, send = std::move(send)](std::string text) {
    if (app.on_main_thread())
      send(text);
    else
      (void)app.post([send, text = std::move(text)] { send(text); });
  }));
}

static void answer_once(const std::shared_ptr<Reply::State>& state, std::string text) {
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (state->answered) return;
    state->answered = true;
  }
  state->deliver(std::move(text));
}

const Json* Payload::json() const {
  Json* args = std::get_if<0>(&value);
  if (args && decoded && args->is_object()) {
    (*args)[decoded->key] = Json(platform::encode_base64(decoded->bytes));
    decoded.reset();
  }
  return args;
}

void Reply::resolve(Json value) const {
  Json answer = Json::object();
  answer["ok"] = std::move(value);
  answer_once(state_, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::reject_failure(std::exception_ptr failure) const {
  const auto text = exception_text(failure);
  reject(text ? "command failed: " + *text : std::string("command failed"));
}

void Reply::reject(std::string text) const {
  Json answer = Json::object();
  answer["err"] = std::move(text);
  answer_once(state_, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Reply::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// ---- App -------------------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

App::~App() {
  // Closed already when the loop ran; a worker waiting for the main thread must not be joined
  // while it waits.
  close_queue(*impl_);
  // Tasks suspended on blocking work count as the workers' pending work, so once the workers
  // are joined no task is left to queue more blocking work.
  impl_->workers.join();
  impl_->blocking_pool.join();
  if (g_current == this) g_current = nullptr;
}

App* current_app() { return g_current; }

const AppContext& App::context() const { return impl_->context; }

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

Result<void> App::post(std::function<void()> fn) {
  auto& impl = *impl_;
  std::lock_guard lock(impl.queue_mutex);
  if (impl.queue_closed) return error(kLoopNotRunning);
  impl.queued.push_back(std::move(fn));
  if (!impl.queue_source) {
    impl.queue_source = g_idle_source_new();
    g_source_set_priority(impl.queue_source, G_PRIORITY_DEFAULT);
    g_source_set_callback(impl.queue_source, run_queued, &impl, nullptr);
    g_source_attach(impl.queue_source, nullptr);
  }
  return {};
}

Result<void> App::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) return run_catching(fn);
  // Held by the queued function alone: dropped unrun, it breaks the promise and so ends the wait.
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  auto finished = outcome->get_future();
  auto posted = post([&fn, outcome = std::move(outcome)] { outcome->set_value(run_catching(fn)); });
  if (!posted) return posted;
  try {
    return finished.get();
  } catch (const std::future_error&) {
    return error(kLoopNotRunning);
  }
}

void App::spawn(std::function<void()> task) { asio::post(impl_->workers, std::move(task)); }

void App::resume_after_blocking(std::function<void()> work, std::coroutine_handle<> task) {
  auto workers = asio::prefer(impl_->workers.get_executor(), asio::execution::outstanding_work.tracked);
  impl_->blocking_pool.post([work = std::move(work), task, workers]() mutable {
    work();
    asio::post(workers, [task] { task.resume(); });
  });
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->state.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(impl_->state_mutex);
  auto it = impl_->state.find(type);
  return it == impl_->state.end() ? nullptr : it->second;
}

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> all;
  for (auto& [label, state] : impl_->windows) all.emplace_back(state);
  return all;
}

Result<Window> App::create_window(WindowConfig config) {
  auto state = std::make_shared<WindowState>();
  state->label = config.label;
  state->app = this;
  {
    std::lock_guard lock(impl_->windows_mutex);
    if (!impl_->windows.emplace(config.label, state).second)
      return error("a window with label `" + config.label + "` already exists");
  }
  Result<void> created = error("event loop is not running");
  auto ran = run_on_main([&] { created = create_native_window(*this, state, config); });
  if (!ran) created = std::move(ran);
  if (!created) {
    forget_window(*this, config.label);
    return std::move(created).take_error();
  }
  return Window(state);
}

void forget_window(App& app, const std::string& label) {
  auto& impl = *app.internals();
  bool last = false;
  {
    std::lock_guard lock(impl.windows_mutex);
    impl.windows.erase(label);
    last = impl.windows.empty();
  }
  if (last && impl.loop_running.load()) app.exit(0);
}

void App::emit(std::string_view event, const Json& payload) {
  emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void App::emit_text(std::string_view event, const std::string& payload_json) {
  std::string name(event);
  std::string script = "window.__TETHER_INTERNALS__&&window.__TETHER_INTERNALS__.deliver(" +
                       Json(name).dump() + "," + payload_json + ");";
  for (auto& window : windows()) {
    (void)window.with_native([&](GtkWindow*, WebKitWebView* view) {
      auto* state = window.internals().get();
      if (!state || !state->listened_events.count(name)) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
}

void App::exit(int code) {
  auto quit = [this, code] {
    impl_->exit_code = code;
    if (impl_->loop) g_main_loop_quit(impl_->loop);
  };
  if (on_main_thread())
    quit();
  else
    (void)post(quit);
}

int App::run() {
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  impl_->loop_running = true;
  // The setup hook runs once the loop is ready.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<App*>(data);
        auto& impl = *app->impl_;
        if (impl.setup) {
          auto result = run_setup(*app, impl.setup);
          if (!result) {
            std::fprintf(stderr, "error while setting up the application: %s\n",
                         result.error().c_str());
            std::fflush(stderr);
            std::_Exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(impl_->loop);
  impl_->loop_running = false;
  g_main_loop_unref(impl_->loop);
  impl_->loop = nullptr;
  close_queue(*impl_);
  return impl_->exit_code;
}

// ---- Builder ---------------------------------------------------------------------------------

Builder& Builder::handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::engine_downloads(EngineDownloads config) {
  engine_downloads_ = std::make_shared<const EngineDownloads>(std::move(config));
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
  // Calls hand over arguments of megabytes one after another; freed memory is kept for the
  // next one rather than unmapped and faulted in afresh for every call.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  if (!gtk_init_check(nullptr, nullptr)) return error("failed to initialise GTK (no display?)");
  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->handler = std::move(handler_);
  impl->setup = std::move(setup_);
  impl->engine_downloads = std::move(engine_downloads_);
  impl->main_thread = std::this_thread::get_id();
  impl->web_context = webkit_web_context_get_default();
  auto app = std::make_unique<App>(std::move(impl));
  register_local_scheme(*app, app->internals()->web_context);
  register_body_scheme(*app, app->internals()->web_context);
  watch_engine_downloads(*app, app->internals()->web_context);
  g_current = app.get();
  return app;
}

}  // namespace tether
