#include "shell/application.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/bridge_module.h"
#include "shell/bridge_wire.h"
#include "shell/main_thread.h"
#include "shell/page_calls.h"
#include "shell/page_events.h"
#include "shell/process_args.h"
#include "shell/runtime.h"
#include "shell/tray.h"

extern const std::string_view kPageBridgeScript;
extern const std::string_view kFileDropScript;

namespace shell {

[[noreturn]] void fatal(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(status);
}

// ---- Builder ---------------------------------------------------------------

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}

void Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  if (state_.contains(type)) fatal("state for type '" + std::string(type.name()) + "' is already being managed");
  state_.emplace(type, std::move(value));
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::before_end(EndHook hook) {
  before_end_ = std::move(hook);
  return *this;
}

// After a restart the new image inherits the old one's helper processes
// (WebKit's, which end once their sockets close); reap them so they do not
// linger as zombies.
static void reap_inherited_children() {
  std::vector<pid_t> children;
  std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) children.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  if (children.empty()) return;
  std::thread([children] {
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
  }).detach();
}

Result<std::unique_ptr<Application>> Builder::build(Context context) {
  if (std::getenv("TALLYFERN_RESTARTED")) reap_inherited_children();
  (void)executable_path();  // where we were started from, before an update replaces it
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  std::unique_ptr<Application> app(new Application(std::move(*this), std::move(context)));
  if (auto ok = app->init(); !ok) return fail(ok.error());
  return app;
}

// ---- page bridge -----------------------------------------------------------

namespace {

// The app lives on in the tray, so a page whose web process ended (a crash,
// the memory limit) would leave its window blank for good: load it again.
// A page that keeps dying is left alone rather than restarted in a loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* target = static_cast<BridgeTarget*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "went over its memory limit";
  constexpr gint64 kWindow = 60 * G_USEC_PER_SEC;
  constexpr size_t kMostReloads = 3;
  gint64 now = g_get_monotonic_time();
  std::erase_if(target->reloads, [&](gint64 t) { return now - t > kWindow; });
  if (target->reloads.size() >= kMostReloads) {
    std::fprintf(stderr, "[shell] the page of window `%s` %s again; not loading it again\n", target->label.c_str(), why);
    return;
  }
  target->reloads.push_back(now);
  std::fprintf(stderr, "[shell] the page of window `%s` %s; loading it again\n", target->label.c_str(), why);
  webkit_web_view_reload(view);
}

// Answers from this size on are freed on the blocking pool, and what the
// allocator kept of them is handed back to the system: unmapping a gigabyte
// takes a while, and a mid-sized buffer may stay in the allocator's pools.
constexpr uint64_t kLargeAnswer = uint64_t{1} << 20;

void free_answer(StagedAnswers::Released* answer) {
  if (answer->hold.bytes() < kLargeAnswer) {
    delete answer;
    return;
  }
  boost::asio::post(runtime::blocking(), [answer] {
    delete answer;
    malloc_trim(0);
  });
}

// The bytes stay counted as held until WebKit has read them.
void finish_with_bytes(WebKitURISchemeRequest* request, StagedAnswers::Released&& answer) {
  auto* body = new StagedAnswers::Released(std::move(answer));
  GBytes* bytes = g_bytes_new_with_free_func(body->bytes.data(), body->bytes.size(),
                                             [](gpointer p) { free_answer(static_cast<StagedAnswers::Released*>(p)); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path).starts_with(kStagedBytesPath)) {
    auto staged = app->take_staged_bytes(std::string_view(path).substr(kStagedBytesPath.size()));
    if (staged) {
      finish_with_bytes(request, std::move(*staged));
    } else {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such answer");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    }
    return;
  }
  auto served = serve_asset(app->context().assets, path ? path : "", app->context().csp);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "index.html is missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool openable_outside(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* target = static_cast<BridgeTarget*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.starts_with(target->origin_prefix)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else leaves the app: the desktop's browser gets web links.
  webkit_policy_decision_ignore(decision);
  if (openable_outside(u)) g_app_info_launch_default_for_uri(std::string(u).c_str(), nullptr, nullptr);
  return TRUE;
}

}  // namespace

// ---- Application -------------------------------------------------------------

constexpr double kMemoryPollSeconds = 300;

Application::Application(Builder&& builder, Context context)
    : context_(std::move(context)),
      plugins_(std::move(builder.plugins_)),
      state_(std::move(builder.state_)),
      setup_(std::move(builder.setup_)),
      handler_(std::move(builder.handler_)),
      before_end_(std::move(builder.before_end_)) {}

Application::~Application() {
  if (staged_timer_) g_source_remove(staged_timer_);
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

Status Application::init() {
  for (auto& p : plugins_)
    if (auto ok = p->init(*this); !ok) return fail(std::string(p->name()) + ": " + ok.error());

  // WebKit's web and network processes measure their own memory by reading
  // all of /proc/self/smaps, every 30 s by default: for pages at rest in the
  // tray that was the largest single cost of the day (some 25 ms a read
  // across the processes). Every 5 minutes still catches a page that grows
  // out of bounds; the system's own memory pressure reaches them through
  // the app's monitor as before.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data = nullptr;
  if (!context_.data_dir.empty()) {
    data = webkit_website_data_manager_new("base-data-directory", context_.data_dir.c_str(), "base-cache-directory",
                                           context_.cache_dir.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (!context_.data_dir.empty()) {
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(web_context_);
    std::string cookie_file = context_.data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  // The page bridge's calls and events take the module's road when it can
  // be placed where nobody else can have put code; otherwise they go as
  // script messages and scripts, slower for a page at rest.
  if (auto dir = write_bridge_module()) {
    webkit_web_context_set_web_extensions_directory(web_context_, dir->c_str());
    std::string origin = context_.app_scheme + "://localhost/";
    webkit_web_context_set_web_extensions_initialization_user_data(web_context_, g_variant_new_string(origin.c_str()));
  } else {
    std::fprintf(stderr, "[shell] %s; page calls go as script messages\n", dir.error().c_str());
  }

  webkit_web_context_register_uri_scheme(web_context_, context_.app_scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, context_.app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_.app_scheme.c_str());

  automation_ = context_.allow_automation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<Application*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->context().identity.product_name.c_str());
                       webkit_application_info_set_version(info, 1, 0, 6);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          Window* main = static_cast<Application*>(self)->window(kMainWindow);
                                          return main ? main->view() : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }
  return {};
}

WebKitWebView* Application::new_web_view(const WindowConfig& config) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string origin = context_.app_scheme + "://localhost/";
  std::string allow_pattern = context_.app_scheme + "://*/*";
  const char* allow[] = {allow_pattern.c_str(), nullptr};

  // The bridge first, the file-drop handling, then the window's own scripts; only in the app's own
  // top-level pages.
  std::vector<std::string> scripts{std::string(kPageBridgeScript)};
  if (config.drag_drop) scripts.emplace_back(kFileDropScript);
  scripts.insert(scripts.end(), config.init_scripts.begin(), config.init_scripts.end());
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  auto* target = new BridgeTarget{this, config.label, nullptr, origin, {}};
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tallyfern", nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::tallyfern", G_CALLBACK(on_bridge_message),
                        target, [](gpointer p, GClosure*) { delete static_cast<BridgeTarget*>(p); },
                        GConnectFlags(0));

  // The settings go in at construction: a related view's page exists in the
  // shared process at once, and a drawing policy changed under a live page
  // ends that process.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, context_.allow_automation);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  // Software drawing costs the web process about half its memory less, and
  // our pages have nothing that needs the GPU. Not under WebDriver: there its
  // screenshots hang for about 90 s with it.
  if (!automation_) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Every other window's page runs in the main window's web process: one
  // process for the app rather than one per window (each costs tens of MB).
  // A related view takes the web context and the automation flag from
  // `main`; setting either on it again is refused.
  Window* main = config.label == kMainWindow ? nullptr : window(kMainWindow);
  auto* view = main ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view(),
                                                   "user-content-manager", content, "settings", settings, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                   "user-content-manager", content, "settings", settings,
                                                   "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  target->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), target);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_message), target);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_module_message), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), target);

  std::string uri = origin + (config.url.starts_with("/") ? config.url.substr(1) : config.url);
  webkit_web_view_load_uri(view, uri.c_str());
  return view;
}

Result<Window*> Application::create_window(WindowConfig config) {
  if (windows_.contains(config.label)) return fail("a window with label `" + config.label + "` already exists");
  WebKitWebView* view = new_web_view(config);
  std::string label = config.label;
  auto window = std::make_unique<Window>(*this, std::move(config), view);
  if (!context_.default_window_icon_png.empty()) {
    GInputStream* in = g_memory_input_stream_new_from_data(context_.default_window_icon_png.data(),
                                                           context_.default_window_icon_png.size(), nullptr);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) {
      gtk_window_set_icon(window->gtk(), icon);
      g_object_unref(icon);
    }
    g_object_unref(in);
  }
  Window* raw = window.get();
  windows_.emplace(label, std::move(window));
  return raw;
}

Window* Application::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> Application::windows() {
  std::vector<Window*> out;
  for (auto& [_, w] : windows_) out.push_back(w.get());
  return out;
}

void Application::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Let the current signal emission finish before the widget goes away.
  auto doomed = std::shared_ptr<Window>(std::move(it->second));
  windows_.erase(it);
  post_to_main([doomed] {});
  if (windows_.empty()) request_exit(std::nullopt);
}

void Application::emit(const std::string& event, const Json& payload) {
  if (emit_observer_) emit_observer_(event, payload);
  post_to_main([this, event, text = event_payload_text(payload)] {
    std::string origin = context_.app_scheme + "://localhost/";
    for (auto& [_, w] : windows_) send_event(w->view(), origin, event, text);
  });
}

void Application::emit_to(std::string_view label, const std::string& event, const Json& payload) {
  if (emit_observer_) emit_observer_(event, payload);
  post_to_main([this, label = std::string(label), event, text = event_payload_text(payload)] {
    if (Window* w = window(label)) send_event(w->view(), context_.app_scheme + "://localhost/", event, text);
  });
}

std::string Application::stage_bytes(std::vector<uint8_t> bytes, StagedAnswers::Hold counted) {
  std::string token = staged_->stage(std::move(bytes), StagedAnswers::Clock::now(), std::move(counted));
  // The timer is the main loop's: armed there, after the answer is in.
  if (on_main_thread()) arm_staged_timer();
  else post_to_main([this] { arm_staged_timer(); });
  return token;
}

std::optional<StagedAnswers::Released> Application::take_staged_bytes(std::string_view token) {
  auto answer = staged_->take(token);
  if (staged_->waiting() == 0 && staged_timer_) {
    g_source_remove(staged_timer_);
    staged_timer_ = 0;
  }
  return answer;
}

void Application::arm_staged_timer() {
  // An armed timer is due no later than any answer staged since: every
  // answer waits equally long.
  if (staged_timer_) return;
  auto next = staged_->next_expiry();
  if (!next) return;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - StagedAnswers::Clock::now()).count();
  staged_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<decltype(wait)>(wait, 0)),
      [](gpointer self) -> gboolean {
        auto* app = static_cast<Application*>(self);
        app->staged_timer_ = 0;
        app->drop_unfetched_answers();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void Application::drop_unfetched_answers() {
  for (auto& answer : staged_->expire(StagedAnswers::Clock::now()))
    free_answer(new StagedAnswers::Released(std::move(answer)));
  arm_staged_timer();
}

void Application::add_tray(std::shared_ptr<TrayIcon> tray) {
  std::lock_guard lock(trays_mutex_);
  for (const auto& t : trays_)
    if (t->id() == tray->id()) return;
  trays_.push_back(std::move(tray));
}

std::shared_ptr<TrayIcon> Application::tray_by_id(std::string_view id) {
  std::lock_guard lock(trays_mutex_);
  for (const auto& t : trays_)
    if (t->id() == id) return t;
  return nullptr;
}

void Application::request_exit(std::optional<int> code) {
  bool prevent = false;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::ExitRequested, code, &prevent});
  bool restart = code == kRestartExitCode;
  if (prevent && !restart) return;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Exit, code, nullptr});
  restarting_ = restart;
  exit_code_ = restart ? 0 : code.value_or(0);
  gtk_main_quit();
}

void Application::on_ready() {
  for (const auto& config : context_.windows)
    if (auto w = create_window(config); !w) fatal("failed to create window `" + config.label + "`: " + w.error());
  if (setup_)
    if (auto ok = setup_(*this); !ok) fatal("Failed to setup app: " + ok.error());
  for (auto& p : plugins_) p->ready(*this);
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Ready, std::nullopt, nullptr});
}

void Application::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  post_to_main([this] { on_ready(); });
  gtk_main();

  if (before_end_) before_end_();
  for (auto& p : plugins_) p->shutdown(*this);
  if (!restarting_) {
    std::fflush(nullptr);
    _exit(exit_code_);
  }
  // A fresh process image in place of this one; the single-instance plug-in
  // has released its name, and the marker tells the new one to wait for it.
  // Only the program itself: what this image was started with (a one-time
  // sign-in link, say) has been handled, and handling it again could sign a
  // user back in after a sign-out.
  std::vector<std::string> args = process_args();
  args.resize(1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("TALLYFERN_RESTARTED", "1", 1);
  std::fflush(nullptr);
  // The executable's path, not /proc/self/exe: after an update that names
  // the replaced file, and the restart must start the new one.
  if (!executable_path().empty()) execv(executable_path().c_str(), argv.data());
  execv("/proc/self/exe", argv.data());
  fatal("restart failed: cannot execute /proc/self/exe");
}

}  // namespace shell
