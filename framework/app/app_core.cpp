/*
 * AppCore is the shared core behind App and AppHandle. It holds the runtime, the app context, the
 * plugins, and the tables of windows, trays, typed state and menu listeners, and one mutex guards
 * those tables. init wires the plugin command handlers into a CommandBridge and runs each plugin's
 * setup. run hands the core to the runtime, which calls back through ready, close_requested, ipc
 * and the other host methods; these look up the window entry and forward to its hooks or emit run
 * events. Work from other threads reaches the main thread through command and post_or_run, and
 * every exit path goes through exit_on_main. The free functions build the core and find the
 * runtime through a process-wide pointer.
 */
#include "app_core.h"

#include <algorithm>
#include <cstdlib>

#include "qel/fw/os.h"

namespace qel::fw {
namespace detail {

namespace {

constexpr std::string_view kSetupFailed = "Failed to setup app: ";
constexpr std::string_view kSetupHookFailed = "error encountered during setup hook: ";

// External and custom-protocol URLs are used as they are. An AppPath is resolved through the
// platform's app_url.
std::string resolve_start_url(const WindowUrl& url, const PlatformValues& platform) {
  if (const auto* external = std::get_if<ExternalUrl>(&url)) return external->url.href();
  if (const auto* custom = std::get_if<CustomProtocolUrl>(&url)) return custom->url.href();
  return platform.app_url(std::get<AppPath>(url).path);
}

}  // namespace

// paths_ reads context_ rather than the moved-from parameter, so context_ must be declared before
// paths_ for it to be initialised first.
AppCore::AppCore(Runtime& runtime, AppContext context, std::vector<Plugin> plugins, SetupStep setup)
    : runtime_(runtime),
      context_(std::move(context)),
      platform_(runtime.platform()),
      paths_(context_.config.identity.identifier),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)) {}

AppCore::~AppCore() = default;

// init appends one PluginCommands per plugin in plugins_ order, and plugin_commands relies on that
// order to index them. Each handler holds a reference into plugins_, so plugins_ must not be
// resized after this runs.
Status AppCore::init() {
  for (const Plugin& plugin : plugins_) {
    PluginCommands& commands = plugin_commands_.emplace_back();
    commands.without_arguments = plugin.commands_without_arguments;
    if (plugin.invoke_handler)
      commands.handler = [this, &plugin](InvokeRequest& request) {
        return plugin.invoke_handler(handle(), request);
      };
  }
  // The bridge gets the authority, the platform, the parsed app URL of index.html, a fresh invoke
  // key, a lookup of plugin commands by name, and a spawner. The spawner runs work on a task and
  // then posts `then` to the main loop; if that post fails, `then` is dropped without a report.
  bridge_ = std::make_unique<CommandBridge>(
      context_.authority, platform_, web::Url::parse(platform_.app_url("index.html")),
      generate_invoke_key(), [this](std::string_view name) { return plugin_commands(name); },
      [&runtime = runtime_](std::function<void()> work, std::function<void()> then) {
        // runtime is captured by reference, so the runtime must outlive every task spawned here.
        runtime.spawn_task([&runtime, work = std::move(work), then = std::move(then)]() mutable {
          work();
          (void)runtime.post(std::move(then));
        });
      });

  runtime_.set_application_info(
      ApplicationInfo{context_.config.identity.identifier, context_.product.name,
                      context_.product.version.to_string(), context_.bundle_icons});
  const AppHandle app = handle();
  for (const Plugin& plugin : plugins_) {
    if (!plugin.setup) continue;
    // Plugin settings are looked up by plugin name. A plugin without an entry receives nullptr,
    // not an empty Json.
    const auto settings = context_.config.plugins.find(plugin.name);
    const Json* entry = settings == context_.config.plugins.end() ? nullptr : &settings->second;
    // The first failing setup stops init. Later plugins are not set up, and the error names the
    // failing plugin.
    if (Status status = plugin.setup(app, entry); !status)
      return fail("failed to set up plugin " + plugin.name + ": " + status.error());
  }
  return ok();
}

const std::string& AppCore::invoke_key() const {
  return bridge_->invoke_key();
}

// This is a linear scan by name that returns nullptr for an unknown name. When two plugins share a
// name, the first one wins. Index i is valid in plugin_commands_ because init added exactly one
// entry per plugin.
const PluginCommands* AppCore::plugin_commands(std::string_view name) const {
  for (std::size_t i = 0; i < plugins_.size(); ++i)
    if (plugins_[i].name == name) return &plugin_commands_[i];
  return nullptr;
}

// --- typed state ------------------------------------------------------------------

bool AppCore::store_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_.emplace(type, std::move(value)).second;
}

// The caller gets a shared pointer, so the value stays alive even after shutdown clears state_.
std::shared_ptr<void> AppCore::find_state(std::type_index type) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = state_.find(type);
  return found == state_.end() ? nullptr : found->second;
}

// --- threads ----------------------------------------------------------------------

Status AppCore::query_status(std::function<Status()> op) {
  // The bool only marks success. A failure from op or from query is passed back as a failed
  // Status.
  Result<bool> done = query<bool>([op = std::move(op)]() -> Result<bool> {
    QEL_TRY(op());
    return true;
  });
  if (!done) return fail(done.error());
  return ok();
}

// On the main thread, op runs and its status is returned. From any other thread, op is posted and
// ok is returned as soon as the post succeeds, so op's own failure is discarded; a failed post
// yields kLoopGone.
Status AppCore::command(std::function<Status()> op) {
  if (runtime_.is_main_thread()) return op();
  if (!runtime_.post([op = std::move(op)] { (void)op(); })) return fail(std::string(kLoopGone));
  return ok();
}

// Returns true when the task ran or was queued, and false only when posting to the loop fails.
bool AppCore::post_or_run(std::function<void()> task) {
  if (runtime_.is_main_thread()) {
    task();
    return true;
  }
  return runtime_.post(std::move(task));
}

// --- windows ----------------------------------------------------------------------

std::optional<AppCore::WindowEntry> AppCore::entry(NativeId id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = windows_.find(id);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

// shared_from_this requires the core to be owned by a shared_ptr, which build_application
// guarantees. Labels are unique because build_window rejects duplicates, so the first match is the
// only one.
std::optional<Window> AppCore::window_by_label(std::string_view label) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [id, window] : windows_)
    if (window.label == label) return Window(AppHandle(shared_from_this()), id, window.label);
  return std::nullopt;
}

// Windows come back in creation order. at() relies on forget_window and build_window updating
// window_order_ and windows_ together under the lock.
std::vector<Window> AppCore::all_windows() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<Window> windows;
  for (NativeId id : window_order_)
    windows.emplace_back(AppHandle(shared_from_this()), id, windows_.at(id).label);
  return windows;
}

bool AppCore::has_window(NativeId id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return windows_.count(id) != 0;
}

bool AppCore::label_taken(std::string_view label) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const auto& window) { return window.second.label == label; });
}

// This runs only on the main thread. Page scripts are collected from every plugin in plugin order,
// then the builder's own scripts are added last.
Result<Window> AppCore::build_window(WindowBuilder& builder) {
  if (!runtime_.is_main_thread()) return fail(std::string(kNotMainThread));
  const WindowConfig& config = builder.config_;
  WindowSpec spec;
  spec.config = config;
  spec.start_url = resolve_start_url(config.url, platform_);
  for (const Plugin& plugin : plugins_)
    spec.page_scripts.insert(spec.page_scripts.end(), plugin.page_scripts.begin(),
                             plugin.page_scripts.end());
  spec.page_scripts.insert(spec.page_scripts.end(), builder.scripts_.begin(),
                           builder.scripts_.end());
  spec.invoke_key = invoke_key();
  spec.icon = context_.default_window_icon;
  spec.app_identifier = context_.config.identity.identifier;

  {
    // The hooks are in place before the runtime can report anything.
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [id, window] : windows_)
      if (window.label == config.label)
        return fail("a window with the label `" + config.label + "` already exists");
    // Windows and trays draw ids from the same counter, so a window id never equals a tray id.
    spec.id = next_id_++;
    windows_.emplace(spec.id, WindowEntry{spec.id, config.label, builder.on_page_load_,
                                          builder.on_title_changed_, builder.on_navigation_,
                                          builder.on_new_window_, builder.on_download_});
    window_order_.push_back(spec.id);
  }
  // If the runtime refuses the window, its entry is removed so that the label can be used again.
  if (Status created = runtime_.create_window(spec); !created) {
    forget_window(spec.id);
    return fail(created.error());
  }
  return Window(handle(), spec.id, config.label);
}

// The existence check runs twice. The first lets a missing window fail right away; the second runs
// on the main thread, because the window may be destroyed before the posted op runs. self keeps
// the core alive while the op waits in the queue.
Status AppCore::window_command(NativeId id, std::function<Status(Runtime&)> op) {
  if (!has_window(id)) return fail(std::string(kWindowNotFound));
  return command([self = shared_from_this(), id, op = std::move(op)]() -> Status {
    if (!self->has_window(id)) return fail(std::string(kWindowNotFound));
    return op(self->runtime_);
  });
}

// The map and the order list change under one lock, which keeps the at() calls in all_windows
// valid.
void AppCore::forget_window(NativeId id) {
  std::lock_guard<std::mutex> hold(mutex_);
  windows_.erase(id);
  window_order_.erase(std::remove(window_order_.begin(), window_order_.end(), id),
                      window_order_.end());
}

// --- menus and tray -----------------------------------------------------------------

void AppCore::add_menu_listener(MenuEventHandler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  menu_listeners_.push_back(std::move(handler));
}

// app_menu_ is replaced only after the runtime accepts the new menu. The previous menu is
// returned, which is nullopt on the first install.
Result<std::optional<Menu>> AppCore::install_app_menu(Menu menu) {
  return query<std::optional<Menu>>(
      [this, menu = std::move(menu)]() -> Result<std::optional<Menu>> {
        if (Status set = runtime_.set_app_menu(menu); !set) return fail(set.error());
        std::lock_guard<std::mutex> hold(mutex_);
        std::optional<Menu> previous = std::move(app_menu_);
        app_menu_ = menu;
        return previous;
      });
}

// The tray entry is registered before create_tray and erased again if creation fails, so the table
// never keeps a tray the runtime does not have.
Result<TrayIcon> AppCore::build_tray(TrayIconBuilder& builder) {
  if (!runtime_.is_main_thread()) return fail(std::string(kNotMainThread));
  NativeId id = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    id = next_id_++;
    trays_.emplace(id, TrayEntry{id, builder.spec_.id, builder.on_menu_, builder.on_icon_});
  }
  if (Status created = runtime_.create_tray(id, builder.spec_); !created) {
    std::lock_guard<std::mutex> hold(mutex_);
    trays_.erase(id);
    return fail(created.error());
  }
  return TrayIcon(handle(), id, builder.spec_.id);
}

// --- the loop -----------------------------------------------------------------------

void AppCore::emit(RunEvent& event) {
  const AppHandle app = handle();
  if (on_run_event_) on_run_event_(app, event);
  for (const Plugin& plugin : plugins_)
    if (plugin.on_event) plugin.on_event(app, event);
}

int AppCore::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  // Handlers hold handles to this core; dropping them when the loop is over
  // (also when a captured exit unwinds through here) ends the cycle.
  struct Shutdown {
    AppCore& core;
    ~Shutdown() { core.shutdown(); }
  } shutdown{*this};
  return runtime_.run(*this);
}

// The containers are swapped out under the lock, so the handlers in them are destroyed when the
// locals go out of scope, with mutex_ already released. Clearing the callbacks drops the handles
// they captured, so the core can be freed.
void AppCore::shutdown() {
  std::map<NativeId, WindowEntry> windows;
  std::map<NativeId, TrayEntry> trays;
  std::map<std::type_index, std::shared_ptr<void>> state;
  std::vector<MenuEventHandler> listeners;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    windows.swap(windows_);
    window_order_.clear();
    trays.swap(trays_);
    state.swap(state_);
    listeners.swap(menu_listeners_);
  }
  on_run_event_ = nullptr;
  setup_ = nullptr;
  for (Plugin& plugin : plugins_) {
    plugin.setup = nullptr;
    plugin.invoke_handler = nullptr;
    plugin.on_event = nullptr;
  }
  for (PluginCommands& commands : plugin_commands_) commands.handler = nullptr;
}

// From another thread the exit is posted. If the loop is gone, the process exits directly with the
// given code.
void AppCore::request_exit(int code) {
  auto self = shared_from_this();
  if (runtime_.is_main_thread()) {
    exit_on_main(code);
    return;
  }
  if (!runtime_.post([self, code] { self->exit_on_main(code); })) os().exit_process(code);
}

// The early check ignores requests after exit has begun. Any ExitRequested handler can prevent the
// exit, and exchange makes Exit and quit happen once even if a handler re-enters. When the last
// window closes, code is nullopt, so Exit carries 0 and the runtime quits with 0.
void AppCore::exit_on_main(std::optional<int> code) {
  if (exiting_.load()) return;
  RunEvent requested;
  requested.kind = RunEventKind::ExitRequested;
  requested.exit_code = code;
  emit(requested);
  if (requested.exit_prevented) return;
  if (exiting_.exchange(true)) return;
  RunEvent exit;
  exit.kind = RunEventKind::Exit;
  exit.exit_code = code.value_or(0);
  emit(exit);
  runtime_.quit(code.value_or(0));
}

// --- RuntimeHost ----------------------------------------------------------------------

void AppCore::ready() {
  const AppHandle app = handle();
  for (const WindowConfig& config : context_.config.app.windows) {
    if (!config.create) continue;
    WindowBuilder builder(app, config);
    if (Result<Window> window = build_window(builder); !window)
      fatal_error(std::string(kSetupFailed) + window.error());
  }
  if (context_.assets) context_.assets->prepare(app);
  if (setup_) {
    if (Status status = setup_(app); !status)
      fatal_error(std::string(kSetupFailed) + std::string(kSetupHookFailed) + status.error());
  }
  RunEvent event;
  event.kind = RunEventKind::Ready;
  emit(event);
}

// An unknown id is ignored. Unless a handler vetoes through veto_close_request, the window is
// destroyed here and handled as destroyed, which can end the app.
void AppCore::close_requested(NativeId window) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found) return;
  RunEvent event;
  event.kind = RunEventKind::WindowCloseRequested;
  event.window_label = found->label;
  emit(event);
  if (event.close_vetoed) return;
  runtime_.destroy_window(window);
  window_destroyed(window);
}

// The lookup makes a second report for the same window a no-op. Closing the last window requests
// an exit with no code, and a handler that prevents it leaves the app running with no windows.
void AppCore::window_destroyed(NativeId window) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found) return;
  forget_window(window);
  RunEvent event;
  event.kind = RunEventKind::WindowDestroyed;
  event.window_label = found->label;
  emit(event);
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    last = windows_.empty();
  }
  if (last) exit_on_main(std::nullopt);
}

// An unknown window or an unparsable URL denies the navigation. A window without a hook allows it.
bool AppCore::navigation_requested(NativeId window, std::string_view url) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found) return false;
  const std::optional<web::Url> parsed = web::Url::parse(url);
  if (!parsed) return false;
  if (!found->on_navigation) return true;
  return found->on_navigation(*parsed);
}

void AppCore::new_window_requested(NativeId window, std::string_view url,
                                   const NewWindowFeatures& features) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found || !found->on_new_window) return;
  const std::optional<web::Url> parsed = web::Url::parse(url);
  if (!parsed) return;
  // The answer does not matter: the runtime never opens the window itself.
  (void)found->on_new_window(*parsed, features);
}

void AppCore::page_load(NativeId window, std::string_view url, PageLoadEvent event) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found || !found->on_page_load) return;
  const std::optional<web::Url> parsed = web::Url::parse(url);
  if (!parsed) return;
  found->on_page_load(WebView(handle(), window, found->label), *parsed, event);
}

void AppCore::title_changed(NativeId window, std::string_view title) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found || !found->on_title_changed) return;
  found->on_title_changed(WebView(handle(), window, found->label), std::string(title));
}

// Without a hook, the proposed path is accepted. The hook may change event.destination, and if it
// returns false, or the URL does not parse, the download is cancelled with nullopt.
std::optional<std::filesystem::path> AppCore::download_requested(
    NativeId window, std::string_view url, const std::filesystem::path& proposed) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found) return std::nullopt;
  if (!found->on_download) return proposed;
  const std::optional<web::Url> parsed = web::Url::parse(url);
  if (!parsed) return std::nullopt;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Requested;
  event.url = *parsed;
  event.destination = proposed;
  if (!found->on_download(WebView(handle(), window, found->label), event)) return std::nullopt;
  return event.destination;
}

void AppCore::download_finished(NativeId window, std::string_view url,
                                const std::optional<std::filesystem::path>& path, bool success) {
  const std::optional<WindowEntry> found = entry(window);
  if (!found || !found->on_download) return;
  const std::optional<web::Url> parsed = web::Url::parse(url);
  if (!parsed) return;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.url = *parsed;
  event.path = path;
  event.success = success;
  (void)found->on_download(WebView(handle(), window, found->label), event);
}

// Listeners are copied under the lock and called without it, so a listener can call
// add_menu_listener without deadlocking.
void AppCore::menu_event(std::string_view item_id) {
  std::vector<MenuEventHandler> listeners;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listeners = menu_listeners_;
  }
  const AppHandle app = handle();
  const MenuEvent event{std::string(item_id)};
  for (const MenuEventHandler& listener : listeners) listener(app, event);
}

void AppCore::tray_menu_event(NativeId tray, std::string_view item_id) {
  // The handler is copied under the lock for the same reason, and an unknown tray id is ignored.
  TrayMenuHandler handler;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = trays_.find(tray);
    if (found == trays_.end()) return;
    handler = found->second.on_menu;
  }
  if (handler) handler(handle(), MenuEvent{std::string(item_id)});
}

void AppCore::tray_icon_event(NativeId tray, const TrayIconEvent& event) {
  TrayIconEventHandler handler;
  std::string tray_id;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = trays_.find(tray);
    if (found == trays_.end()) return;
    handler = found->second.on_icon;
    tray_id = found->second.tray_id;
  }
  if (handler) handler(TrayIcon(handle(), tray, tray_id), event);
}

// A quit from the runtime goes through ExitRequested with code 0, so handlers can still prevent
// it.
void AppCore::quit_requested() {
  exit_on_main(0);
}

void AppCore::ipc(NativeId window, IpcMessage message, IpcReply reply) {
  const std::optional<WindowEntry> found = entry(window);
  // A page of a window that is already gone gets no answer.
  if (!found) return;
  bridge_->handle(std::move(message), WebViewRef{window, found->label}, std::move(reply));
}

// With no asset source, every request gets a 500 text/plain response that names the path.
AssetResponse AppCore::asset_request(std::string_view path) {
  if (!context_.assets) {
    AssetResponse missing;
    missing.status = 500;
    missing.content_type = "text/plain";
    const std::string text = "asset not found: " + std::string(path);
    missing.body.assign(text.begin(), text.end());
    return missing;
  }
  return resolve_asset(*context_.assets, context_.config.app.security, path);
}

}  // namespace detail

// --- the public API ---------------------------------------------------------------------

namespace {

// The pointer is null until set_runtime runs; current_runtime treats null as fatal. It is atomic
// so that threads calling set_runtime and current_runtime see a consistent pointer.
std::atomic<Runtime*> g_runtime{nullptr};

}  // namespace

Runtime& current_runtime() {
  Runtime* runtime = g_runtime.load();
  if (runtime == nullptr) fatal_error("no runtime is installed");
  return *runtime;
}

void set_runtime(Runtime* runtime) {
  g_runtime.store(runtime);
}

const AppContext& AppHandle::context() const {
  return core_->context();
}
const AppConfiguration& AppHandle::config() const {
  return core_->context().config;
}
const ProductInfo& AppHandle::product() const {
  return core_->context().product;
}
const PlatformValues& AppHandle::platform() const {
  return core_->platform();
}
const PathResolver& AppHandle::path() const {
  return core_->paths();
}

bool AppHandle::store_state(std::type_index type, std::shared_ptr<void> value) const {
  return core_->store_state(type, std::move(value));
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  return core_->find_state(type);
}

void veto_close_request(RunEvent& event) {
  event.close_vetoed = true;
}

AppBuilder::AppBuilder() = default;

AppBuilder& AppBuilder::add_plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::set_setup_step(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

// The plugins and the setup step move into the core, and the builder is reset so that reuse starts
// empty. If init fails, the error is returned and the core is released.
Result<App> AppBuilder::build_application(AppContext context) {
  auto core = std::make_shared<detail::AppCore>(current_runtime(), std::move(context),
                                                std::move(plugins_), std::move(setup_));
  plugins_.clear();
  setup_ = nullptr;
  QEL_TRY(core->init());
  return App(std::move(core));
}

AppBuilder new_app_builder() {
  return AppBuilder();
}

void run_event_loop(App app, RunEventHandler on_run_event) {
  // The App is emptied so that this function holds the core's reference while the loop runs. That
  // reference is dropped before the process exits.
  std::shared_ptr<detail::AppCore> core = app.handle().core_ptr();
  app = App(nullptr);
  const int code = core->run(std::move(on_run_event));
  core.reset();
  os().exit_process(code);
  std::abort();  // an Os whose exit returned
}

void exit_application(const AppHandle& app, int code) {
  app.core().request_exit(code);
}

std::optional<std::string> launch_activation_token(const AppHandle& app) {
  return app.core().runtime().launch_activation_token();
}

void set_activation_token(const AppHandle& app, std::string token) {
  detail::AppCore& core = app.core();
  (void)core.post_or_run([&runtime = core.runtime(), token = std::move(token)]() mutable {
    runtime.set_activation_token(std::move(token));
  });
}

// The task runs on a runtime task rather than the main thread, and nothing reports its completion.
void spawn_detached_task(const AppHandle& app, std::function<void()> task) {
  app.core().runtime().spawn_task(std::move(task));
}

bool post_to_main_thread(const AppHandle& app, std::function<void()> task) {
  return app.core().post_or_run(std::move(task));
}

}  // namespace qel::fw
