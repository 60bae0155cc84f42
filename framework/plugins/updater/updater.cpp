/*
 * Checks for, downloads, verifies and installs program updates, and exposes these steps to the web
 * page as invoke commands. Updater fetches the manifest from each endpoint in turn and downloads
 * the platform's artifact to a temporary file beside the program. It verifies the file's minisign
 * signature and keeps the path as the pending update, which install renames over the program
 * before starting it again. A mutex guards busy_ and pending_: a second download is refused while
 * one runs, and a pending file is deleted when it is replaced or when the Updater is destroyed.
 * The plugin runs install on the calling thread, runs the other commands as detached tasks, and
 * sends their replies through the main thread.
 */
#include "updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../plugin_util.h"
#include "https_client.h"
#include "qel/base/unique_fd.h"
#include "qel/fw/invoke.h"
#include "qel/fw/os.h"
#include "qel/fw/plugins.h"
#include "qel/fw/window.h"
#include "qel/web/url.h"

namespace qel::fw::plugins {

namespace {

// Manifests larger than 1 MiB are rejected, and progress events are batched in steps of 256 KiB.
constexpr uint64_t kMaxManifestBytes = 1 << 20;
constexpr uint64_t kProgressStep = 256 * 1024;

// Runs before any request, so a malformed or non-https address is reported by name; the HTTPS
// client checks the scheme again on every redirect.
Status check_https(const std::string& url, std::string_view what) {
  auto parsed = web::Url::parse(url);
  if (!parsed) return fail(std::string(what) + " is not a valid URL: " + url);
  if (parsed->protocol() != "https:") return fail(std::string(what) + " must use https: " + url);
  return ok();
}

// Builds {"event": name, "data": data}, and leaves out "data" when it is null, as for Finished.
Json event(const char* name, Json data) {
  Json value = {{"event", name}};
  if (!data.is_null()) value["data"] = std::move(data);
  return value;
}

// A new file beside another, removed again unless released.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The descriptor is closed before the unlink. After release() the path is empty, so the file
  // stays.
  ~TempFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Status create_beside(const std::filesystem::path& file, const char* tag) {
    // mkostemp fills in the XXXXXX of pattern in place, so path_ gets the real name. E.g.
    // /opt/app/app with tag ".update" gives /opt/app/.app.update-abc123, in the same directory as
    // its target.
    std::string pattern =
        (file.parent_path() / ("." + file.filename().string() + tag + "-XXXXXX")).string();
    fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd_) return fail(os_error_text(errno));
    path_ = pattern;
    return ok();
  }
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // fsync puts the bytes on disk before verification and before the rename in install. If fsync
  // fails, the descriptor is still closed and fsync's errno is kept.
  Status close_durably() {
    if (::fsync(fd_.get()) != 0) {
      const int error = errno;
      fd_.reset();
      return fail(os_error_text(error));
    }
    if (!fd_.close()) return fail(os_error_text(errno));
    return ok();
  }
  // Keeps the file on disk; the caller owns it from now on.
  std::filesystem::path release() {
    fd_.reset();
    return std::exchange(path_, {});
  }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const Json& settings) {
  if (!settings.is_object()) return fail("the updater settings are not an object");
  UpdaterSettings parsed;
  auto endpoints = settings.find("endpoints");
  // At least one endpoint is required, and each must be a string; whether it uses https is checked
  // only when fetch_manifest tries it.
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return fail("the updater settings have no endpoints");
  }
  for (const Json& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an updater endpoint is not a string");
    parsed.endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return fail("the updater settings have no pubkey");
  }
  auto key = parse_minisign_public_key(pubkey->get_ref<const std::string&>());
  if (!key) return fail("the updater pubkey: " + key.error());
  parsed.pubkey = *key;
  // When absent, the default from UpdaterSettings stays, but a value that is not a boolean is an
  // error.
  if (auto it = settings.find("requireSignedVersion"); it != settings.end()) {
    if (!it->is_boolean()) return fail("the updater's requireSignedVersion is not a boolean");
    parsed.require_signed_version = it->get<bool>();
  }
  // installMode is read only when both "windows" and it have the expected types; otherwise it is
  // silently left unset.
  if (auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string()) {
      parsed.install_mode = mode->get<std::string>();
    }
  }
  return parsed;
}

Json UpdateInfo::to_json(const web::SemVer& current) const {
  Json value = {{"version", version.to_string()}, {"currentVersion", current.to_string()}};
  value["date"] = pub_date ? Json(*pub_date) : Json(nullptr);
  value["body"] = notes ? Json(*notes) : Json(nullptr);
  return value;
}

Updater::Updater(UpdaterSettings settings, UpdaterEnvironment environment)
    : settings_(std::move(settings)), env_(std::move(environment)) {}

// A downloaded update that was never installed is deleted with the Updater.
Updater::~Updater() {
  std::lock_guard lock(mutex_);
  discard_pending_locked();
}

void Updater::discard_pending_locked() {
  if (pending_) ::unlink(pending_->c_str());
  pending_.reset();
}

// Returns the first endpoint that gives a valid manifest. Each failure (bad URL, transport error,
// a status other than 200, bad manifest) only moves on to the next endpoint. If all fail, the last
// endpoint's error is reported, or "no update endpoint" when the list is empty.
Result<UpdateManifest> Updater::fetch_manifest() const {
  HttpsOptions options;
  options.ca_file = env_.ca_file;
  options.user_agent = env_.product_name + "/" + env_.current_version.to_string();
  options.max_bytes = kMaxManifestBytes;
  options.total_timeout_s = 60;
  std::string last_error = "no update endpoint";
  for (const std::string& endpoint : settings_.endpoints) {
    if (Status https = check_https(endpoint, "the update endpoint"); !https) {
      last_error = https.error();
      continue;
    }
    auto response = https_get_text(endpoint, options);
    if (!response) {
      last_error = "the update manifest could not be fetched: " + response.error();
      continue;
    }
    if (response->status != 200) {
      last_error = "the update server answered HTTP " + std::to_string(response->status) + " for " +
                   endpoint;
      continue;
    }
    auto manifest = parse_update_manifest(response->body, env_.platform);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    return manifest;
  }
  return fail(last_error);
}

Result<std::optional<UpdateInfo>> Updater::check() const {
  QEL_TRY_ASSIGN(UpdateManifest manifest, fetch_manifest());
  // Only a strictly newer version counts; an equal or older version gives an empty optional, not
  // an error.
  if (!(manifest.version > env_.current_version)) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(UpdateInfo{
      std::move(manifest.version), std::move(manifest.notes), std::move(manifest.pub_date)});
}

// Tests, before downloading, that the program file is regular and that this user can create a file
// in its directory. The probe file is created for real and deleted again on return.
Status Updater::check_replaceable() const {
  const std::string name = env_.program.string();
  struct stat program {};
  if (::stat(env_.program.c_str(), &program) != 0 || !S_ISREG(program.st_mode)) {
    return fail("cannot update: the program file " + name + " is not there");
  }
  auto refuse = [&](const std::string& why) {
    return fail("cannot update " + name + ": this user cannot replace the program file (" + why +
                "); update it through the system's package manager");
  };
  // Replacing means creating a file beside it and renaming that over it.
  TempFile probe;
  if (Status created = probe.create_beside(env_.program, ".probe"); !created) {
    return refuse(created.error());
  }
  struct stat dir {};
  // In a directory with the sticky bit, renaming over another user's file is refused unless one
  // owns the file or the directory, or is root. The probe alone would succeed there, so this rule
  // is checked separately.
  if (::stat(env_.program.parent_path().c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
      ::geteuid() != 0 && program.st_uid != ::geteuid() && dir.st_uid != ::geteuid()) {
    return refuse(os_error_text(EPERM));
  }
  return ok();
}

Status Updater::download(const UpdateEventSink& events) {
  {
    std::lock_guard lock(mutex_);
    if (busy_) return fail("an update is already being downloaded or installed");
    busy_ = true;
  }
  // busy_ is cleared by Idle's destructor on every return, so an early failure never leaves the
  // updater busy.
  struct Idle {
    Updater* self;
    ~Idle() {
      std::lock_guard lock(self->mutex_);
      self->busy_ = false;
    }
  } idle{this};

  QEL_TRY(check_replaceable());
  QEL_TRY_ASSIGN(UpdateManifest manifest, fetch_manifest());
  if (!(manifest.version > env_.current_version)) {
    return fail("the update's version " + manifest.version.to_string() +
                " is not newer than the installed version " + env_.current_version.to_string());
  }
  QEL_TRY(check_https(manifest.artifact.url, "the update's download"));
  QEL_TRY_ASSIGN(MinisignSignature signature,
                 parse_minisign_signature(manifest.artifact.signature));
  // Everything that needs no download is checked before the download.
  if (signature.key_id != settings_.pubkey.key_id) {
    return fail("the update was signed by another key (key id " + key_id_hex(signature.key_id) +
                ", expected " + key_id_hex(settings_.pubkey.key_id) + ")");
  }
  if (settings_.require_signed_version) {
    auto named = signed_version(signature.trusted_comment);
    // Both sides are parsed versions turned back into text, so "version:v0.5.0" in the comment
    // matches a manifest version of "0.5.0".
    if (!named || named->to_string() != manifest.version.to_string()) {
      return fail("the update signature does not name version " + manifest.version.to_string());
    }
  }

  TempFile file;
  if (Status created = file.create_beside(env_.program, ".update"); !created) {
    return fail("cannot write the update beside " + env_.program.string() + ": " + created.error());
  }
  HttpsOptions options;
  options.ca_file = env_.ca_file;
  options.user_agent = env_.product_name + "/" + env_.current_version.to_string();
  options.max_bytes = env_.max_artifact_bytes;
  bool started = false;
  uint64_t unreported = 0;
  std::string write_error;
  // Started is sent once, with the announced length or null. Each piece is then written to the
  // temporary file, and Progress is sent once at least 256 KiB have gathered; e.g. with 64 KiB
  // pieces, every fourth piece. A write error is kept, and returning false stops the transfer.
  auto sink = [&](std::string_view piece, std::optional<uint64_t> total) {
    if (!started) {
      started = true;
      if (events)
        events(event("Started", {{"contentLength", total ? Json(*total) : Json(nullptr)}}));
    }
    if (Status written = write_all(file.fd(), piece); !written) {
      write_error = written.error();
      return false;
    }
    unreported += piece.size();
    if (unreported >= kProgressStep) {
      if (events) events(event("Progress", {{"chunkLength", unreported}}));
      unreported = 0;
    }
    return true;
  };
  auto status = https_get(manifest.artifact.url, options, sink);
  // Checked before the transfer's own error, which in that case only says the transfer was
  // stopped.
  if (!write_error.empty()) return fail("cannot write the update: " + write_error);
  if (!status) return fail("the update could not be downloaded: " + status.error());
  // A body received with a status other than 200 was still written to the file; TempFile deletes
  // it on return.
  if (*status != 200) {
    return fail("the update server answered HTTP " + std::to_string(*status) + " for " +
                manifest.artifact.url);
  }
  // Reports the remainder below one step, so the chunk lengths add up to all bytes received.
  if (events && unreported > 0) events(event("Progress", {{"chunkLength", unreported}}));
  QEL_TRY(file.close_durably());
  // The file is verified after it is closed on disk, at the same path that install later renames.
  QEL_TRY(verify_minisign_file(settings_.pubkey, signature, file.path()));
  if (events) events(event("Finished", nullptr));

  // Only a verified file becomes pending, and an earlier pending update is deleted first.
  std::lock_guard lock(mutex_);
  discard_pending_locked();
  pending_ = file.release();
  return ok();
}

// The pending path is taken and cleared under the lock, so a second install fails. On any failure
// below, the file is deleted, and the download must be repeated.
Status Updater::install() {
  std::filesystem::path update;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return fail("no verified update has been downloaded");
    update = *pending_;
    pending_.reset();
  }
  struct stat program {};
  if (::stat(env_.program.c_str(), &program) != 0) {
    int error = errno;
    ::unlink(update.c_str());
    return fail("cannot update " + env_.program.string() + ": " + os_error_text(error));
  }
  // The update gets the program's permission bits, masked to 0777, and then rename replaces the
  // program in one step within the directory.
  if (::chmod(update.c_str(), program.st_mode & 0777) != 0 ||
      ::rename(update.c_str(), env_.program.c_str()) != 0) {
    int error = errno;
    ::unlink(update.c_str());
    return fail("cannot replace " + env_.program.string() + ": " + os_error_text(error));
  }
  // Syncing the directory makes the rename itself last across a crash.
  sync_dir(env_.program.parent_path());
  if (Status started = start_program(ProgramStart{env_.program, env_.program_args}); !started) {
    return fail("the update is installed, but the new program did not start: " + started.error());
  }
  return ok();
}

Status Updater::download_and_install(const UpdateEventSink& events) {
  QEL_TRY(download(events));
  return install();
}

namespace {

struct UpdaterState {
  std::shared_ptr<Updater> updater;
  std::string config_error;  // when there is no updater
};

// Answers on the main thread, where replies belong.
void answer_later(const AppHandle& app, InvokeResolver resolver, Result<Json> result) {
  // If posting to the main thread fails, the reply is sent from the current thread instead.
  auto send = [resolver, result = std::move(result)]() { resolver.respond(result); };
  if (!post_to_main_thread(app, send)) send();
}

UpdateEventSink page_events(const WebView& web_view) {
  // Each event is dispatched on the page's window as a "qel:updater-progress" CustomEvent whose
  // detail is the JSON. The dump escapes non-ASCII characters, and the script's result is ignored.
  return [web_view](const Json& value) {
    const std::string script =
        "window.dispatchEvent(new CustomEvent(\"qel:updater-progress\",{detail:" +
        value.dump(-1, ' ', true) + "}))";
    (void)evaluate_script(web_view, script);
  };
}

bool handle(InvokeRequest& request, const AppHandle& app) {
  const std::string& command = request.command;
  const bool known = command == "check" || command == "download" || command == "install" ||
                     command == "download_and_install";
  // Commands other than these four are left unhandled here.
  if (!known) return false;
  auto state = managed_state<UpdaterState>(app);
  if (!state || !state->updater) {
    // config_error holds why setup built no updater.
    request.resolver.reject(state ? state->config_error : "the updater is not set up");
    return true;
  }
  std::shared_ptr<Updater> updater = state->updater;
  InvokeResolver resolver = request.resolver;
  WebView web_view(app, request.web_view.id, request.web_view.label);

  // install runs on the calling thread; on success it resolves null and then exits the
  // application, because the new program has been started.
  if (command == "install") {
    Status installed = updater->install();
    if (!installed) {
      resolver.reject(installed.error());
      return true;
    }
    resolver.resolve(nullptr);
    exit_application(app, 0);
    return true;
  }
  // The network work runs off the main thread; the answer comes back to it.
  spawn_detached_task(app, [app, updater, resolver, web_view, command] {
    if (command == "check") {
      auto found = updater->check();
      if (!found) return answer_later(app, resolver, fail(found.error()));
      Json value =
          *found ? (*found)->to_json(updater->environment().current_version) : Json(nullptr);
      return answer_later(app, resolver, value);
    }
    Status done = command == "download" ? updater->download(page_events(web_view))
                                        : updater->download_and_install(page_events(web_view));
    if (!done) return answer_later(app, resolver, fail(done.error()));
    answer_later(app, resolver, Json(nullptr));
    // The answer is queued before the exit is requested.
    if (command == "download_and_install") exit_application(app, 0);
  });
  return true;
}

}  // namespace

Plugin updater_plugin_with(UpdaterPluginHooks hooks) {
  return PluginBuilder("updater")
      .setup([hooks](const AppHandle& app, const Json* settings) -> Status {
        UpdaterState state;
        // Setup never fails: missing or invalid settings are stored as config_error, and every
        // command then rejects with that text.
        if (settings == nullptr) {
          state.config_error = "the updater has no settings";
        } else if (auto parsed = parse_updater_settings(*settings); !parsed) {
          state.config_error = parsed.error();
        } else {
          UpdaterEnvironment environment;
          environment.current_version = app.product().version;
          environment.product_name = app.product().name;
          environment.program = program_file(app);
          environment.program_args = os().command_line_args();
          // The hook may change any part of the environment, such as platform, ca_file or
          // max_artifact_bytes, before the Updater is built.
          if (hooks.adjust_environment) hooks.adjust_environment(environment);
          state.updater =
              std::make_shared<Updater>(std::move(parsed).value(), std::move(environment));
        }
        store_managed_state(app, std::move(state));
        return ok();
      })
      .invoke_handler(
          [](const AppHandle& app, InvokeRequest& request) { return handle(request, app); })
      .build();
}

}  // namespace qel::fw::plugins

namespace qel::fw {

// The plugin without hooks, so the environment is used as setup computes it.
Plugin updater_plugin() {
  return plugins::updater_plugin_with({});
}

}  // namespace qel::fw
