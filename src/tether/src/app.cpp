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

struct Queued {
  std::function<void()> fn;
};

gboolean run_queued(gpointer data) {
  auto* queued = static_cast<Queued*>(data);
  queued->fn();
  return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) { delete static_cast<Queued*>(data); }

}  // namespace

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
  if (impl_->loop_ended.load()) return error("event loop is not running");
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_queued, new Queued{std::move(fn)},
                             free_queued);
  return {};
}

Result<void> App::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto posted = post([fn, done] {
    fn();
    done->set_value();
  });
  if (!posted) return posted;
  finished.wait();
  return {};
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
          auto result = impl.setup(*app);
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
  impl_->loop_ended = true;
  g_main_loop_unref(impl_->loop);
  impl_->loop = nullptr;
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
