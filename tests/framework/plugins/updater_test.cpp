// The updater against a loopback https server, with a certificate authority
// and signing keys made for the test.
#include "updater.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "https_client.h"
#include "minisign_testing.h"
#include "qel/base/unique_fd.h"
#include "qel/fw/plugins.h"
#include "temp_dir.h"
#include "tls_test_server.h"

namespace qel::fw {
namespace {

using testing::TempDir;
using testing::TestKey;
using testing::TlsTestServer;

// The installed program; expect_refused checks that it is still these exact bytes.
constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
// The content that offer always signs, whatever body the server sends.
constexpr std::string_view kNewProgram = "#!/bin/sh\necho new 0.5.0\n";
// The trusted comment inside the signature; its version field must match the manifest's version,
// otherwise the update is refused.
constexpr std::string_view kSignedComment = "timestamp:1700000000\tfile:velmarot\tversion:0.5.0";

// Reads the whole file as bytes; a missing file gives an empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only the names of the top-level entries, so a test can see that no temporary files were left
// behind.
std::set<std::string> listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Connections to the returned port are refused because the socket was bound and closed without
// ever listening.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A server that takes connections (the system's backlog does) and never speaks.
class SilentServer {
 public:
  // The socket listens but never accepts or writes, so TCP connections complete in the kernel's
  // backlog while the TLS handshake never gets an answer.
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_.get(), 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // The trailing slash is part of the URL that the expected errors quote.
    url_ = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  const std::string& url() const { return url_; }

 private:
  UniqueFd fd_;
  std::string url_;
};

TEST(HttpsClient, SilentServersAreGivenUpInTime) {
  SilentServer server;
  struct Case {
    long connect_timeout_s;
    long total_timeout_s;
    std::string error;
  } cases[] = {
      {1, 0, server.url() + ": no connection within 1 s"},
      {30, 1, server.url() + ": not done within 1 s"},
  };
  // The first case sets only a 1 s connect limit; the second allows 30 s to connect but 1 s in
  // all, so each error names the limit that ran out.
  for (const Case& c : cases) {
    plugins::HttpsOptions options;
    options.connect_timeout_s = c.connect_timeout_s;
    options.total_timeout_s = c.total_timeout_s;
    auto response = plugins::https_get_text(server.url(), options);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), c.error);
  }
}

class UpdaterTest : public ::testing::Test {
 protected:
  // dir_ is declared before server_, so the folder exists when the server writes ca.pem into it;
  // each test gets a new signing key.
  UpdaterTest() : server_(dir_.path() / "ca.pem"), key_(TestKey::generate()) {}

  void SetUp() override {
    program_ = dir_.path() / "velmarot";
    // The old program is written with mode 0755 so the install test can check that the mode
    // survives the replacement.
    std::ofstream(program_, std::ios::binary) << kOldProgram;
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
    // Replaces the real program start with a recorder, so an install records the restart instead
    // of running it; TearDown puts back the default with an empty function.
    set_program_starter([this](const ProgramStart& start) {
      started_.push_back(start);
      return Status();
    });
  }
  void TearDown() override { set_program_starter({}); }

  // Defaults: the test server's manifest endpoint, program_, trust in the test authority, and a 1
  // MiB (1 << 20) artifact limit.
  std::unique_ptr<plugins::Updater> updater(std::vector<std::string> endpoints = {},
                                            std::filesystem::path program = {},
                                            bool trust_test_ca = true,
                                            uint64_t max_artifact_bytes = 1 << 20) {
    if (endpoints.empty()) endpoints.push_back(server_.url("/app/manifest.json"));
    Json settings = {{"endpoints", endpoints},
                     {"pubkey", key_.public_key_setting()},
                     {"requireSignedVersion", true},
                     {"windows", {{"installMode", "passive"}}}};
    auto parsed = plugins::parse_updater_settings(settings);
    EXPECT_TRUE(parsed);
    plugins::UpdaterEnvironment env;
    // The installed version is 0.4.1; only a strictly newer manifest version counts as an update.
    env.current_version = *web::SemVer::parse("0.4.1");
    env.product_name = "QEL";
    env.program = program.empty() ? program_ : program;
    env.program_args = {env.program.string(), "--hidden"};
    // Without ca_file the client uses the system's trust store, which does not contain the test
    // authority.
    if (trust_test_ca) env.ca_file = (dir_.path() / "ca.pem").string();
    env.max_artifact_bytes = max_artifact_bytes;
    return std::make_unique<plugins::Updater>(std::move(parsed).value(), std::move(env));
  }

  // The manifest has an entry only for update_platform_key(), pointing at /velmarot-new with the
  // given signature.
  void serve_manifest(std::string_view version, const std::string& signature) {
    Json manifest = {{"version", version},
                     {"notes", "fixes"},
                     {"pub_date", "2025-06-01T12:00:00Z"},
                     {"platforms",
                      {{plugins::update_platform_key(),
                        {{"url", server_.url("/velmarot-new")}, {"signature", signature}}}}}};
    server_.route("/app/manifest.json", {200, manifest.dump()});
  }

  // The manifest offers 0.5.0, signed by `signer`, and the server sends `body`.
  void offer(std::string_view body, const TestKey& signer,
             std::string_view comment = kSignedComment) {
    // The signature always covers kNewProgram in prehashed form, so a body that differs from it
    // fails only after it is downloaded.
    serve_manifest(
        "0.5.0", signer.sign(kNewProgram, testing::SignatureForm::Prehashed, std::string(comment)));
    server_.route("/velmarot-new", {200, std::string(body)});
  }

  // A refused download or install leaves the folder exactly as it was.
  void expect_refused(const Status& status, std::string_view text_start) {
    // Checks the error prefix, that the program is unchanged, that the folder holds only ca.pem
    // and velmarot, and that nothing was started.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().substr(0, text_start.size()), text_start) << status.error();
    EXPECT_EQ(slurp(program_), kOldProgram);
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"ca.pem", "velmarot"}));
    EXPECT_TRUE(started_.empty());
  }

  TempDir dir_;
  TlsTestServer server_;
  TestKey key_;
  std::filesystem::path program_;
  std::vector<ProgramStart> started_;
};

TEST_F(UpdaterTest, SameOrOlderVersionIsNoUpdate) {
  // An equal version, an older one, and a prerelease of 0.4.1 (which ranks below 0.4.1) all make
  // check succeed with an empty optional.
  for (std::string_view version : {"0.4.1", "0.3.9", "0.4.1-rc.1"}) {
    serve_manifest(version, key_.sign(kNewProgram));
    auto found = updater()->check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
  serve_manifest("0.3.0", key_.sign(kNewProgram));
  // Installing anyway is refused as well, and the error quotes both versions.
  expect_refused(updater()->download_and_install({}),
                 "the update's version 0.3.0 is not newer than the installed version 0.4.1");
}

TEST_F(UpdaterTest, VerifiedUpdateReplacesTheProgramAndStartsIt) {
  offer(kNewProgram, key_);
  auto found = updater()->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  // to_json reports the offered and installed versions, with pub_date as "date" and notes as
  // "body".
  EXPECT_EQ((*found)->to_json(*web::SemVer::parse("0.4.1")), (Json{{"version", "0.5.0"},
                                                                   {"currentVersion", "0.4.1"},
                                                                   {"date", "2025-06-01T12:00:00Z"},
                                                                   {"body", "fixes"}}));

  std::vector<std::string> events;
  // A new Updater is built here, so the download does not depend on the earlier check object and
  // fetches the manifest again.
  auto installed = updater()->download_and_install(
      [&](const Json& event) { events.push_back(event["event"].get<std::string>()); });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(program_), kNewProgram);
  struct stat info {};
  ASSERT_EQ(::stat(program_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"ca.pem", "velmarot"}));
  // Events arrive in the order Started, Progress, Finished, with a single Progress for this small
  // artifact.
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  // Exactly one restart is recorded, with the program path and program_args given in updater().
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].program, program_);
  EXPECT_EQ(started_[0].args, (std::vector<std::string>{program_.string(), "--hidden"}));
}

TEST_F(UpdaterTest, TamperedArtifactIsRefused) {
  // The served body differs from the signed content, so the download completes and then fails
  // verification.
  offer("#!/bin/sh\necho evil\n", key_);
  expect_refused(updater()->download_and_install({}),
                 "the update signature does not match the downloaded file");
}

TEST_F(UpdaterTest, SignatureByAnotherKeyIsRefusedBeforeDownloading) {
  // A freshly generated key signs the offer, so the signature's key does not match the configured
  // public key.
  offer(kNewProgram, TestKey::generate());
  expect_refused(updater()->download_and_install({}), "the update was signed by another key");
  // One request means the refusal came from the manifest alone and the artifact was never fetched.
  EXPECT_EQ(server_.requests(), 1) << "only the manifest was fetched";
}

TEST_F(UpdaterTest, SignatureThatDoesNotNameTheVersionIsRefused) {
  // The trusted comment names 0.4.9 while the manifest offers 0.5.0.
  offer(kNewProgram, key_, "timestamp:1700000000\tfile:velmarot\tversion:0.4.9");
  expect_refused(updater()->download_and_install({}),
                 "the update signature does not name version 0.5.0");
  // An empty signature string gives its own error, separate from a mismatch.
  serve_manifest("0.5.0", "");
  expect_refused(updater()->download_and_install({}), "the update signature is missing");
}

TEST_F(UpdaterTest, EndpointProblemsAreReportedAndChangeNothing) {
  struct Case {
    std::vector<std::string> endpoints;
    std::string manifest;
    std::string error_start;
  } cases[] = {
      {{"https://127.0.0.1:" + std::to_string(closed_port()) + "/app/manifest.json"},
       "",
       "the update manifest could not be fetched: "},
      {{}, "{not json", "the update manifest is not valid JSON"},
      {{},
       R"({"version":"0.5.0","platforms":{"windows-x86_64":{}}})",
       "the update manifest has no entry for platform linux-"},
      {{"http://127.0.0.1/app/manifest.json"}, "", "the update endpoint must use https: http://"},
  };
  // Each case runs through both check and download_and_install, each with a new Updater; in the
  // first and last cases the manifest route is set but never fetched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_start);
    server_.route("/app/manifest.json", {200, c.manifest});
    auto found = updater(c.endpoints)->check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().substr(0, c.error_start.size()), c.error_start) << found.error();
    expect_refused(updater(c.endpoints)->download_and_install({}), c.error_start);
  }
}

TEST_F(UpdaterTest, TransportRefusalsChangeNothing) {
  const std::string fetch = "the update manifest could not be fetched: ";
  struct Case {
    std::string endpoint_path;
    bool trust_test_ca;
    uint64_t max_artifact_bytes;
    std::string error_start;
  } cases[] = {
      // The system's store does not know the test's authority.
      {"/app/manifest.json", false, 1 << 20, fetch + server_.url("/app/manifest.json") + ": "},
      {"/to-http", true, 1 << 20, fetch + server_.url("/to-http") + ": redirected away from https"},
      {"/loop", true, 1 << 20, fetch + server_.url("/loop") + ": more than 5 redirects"},
      {"/app/manifest.json", true, 8,
       "the update could not be downloaded: " + server_.url("/velmarot-new") +
           ": the answer is larger than 8 bytes"},
  };
  // All routes are set up before the loop and shared by the cases; the 8-byte limit applies to the
  // artifact and not to the manifest, so that case fails only at the download.
  offer(kNewProgram, key_);
  server_.redirect("/to-http", 302, "http://127.0.0.1/app/manifest.json");
  // The relative Location resolves to the same URL, so the client keeps getting redirected until
  // its redirect limit stops it.
  server_.redirect("/loop", 307, "/loop");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_start);
    expect_refused(
        updater({server_.url(c.endpoint_path)}, {}, c.trust_test_ca, c.max_artifact_bytes)
            ->download_and_install({}),
        c.error_start);
  }
}

TEST_F(UpdaterTest, RedirectsWithinHttpsAreFollowed) {
  offer(kNewProgram, key_);
  // An absolute https redirect for the manifest and a relative one for the artifact; both are
  // followed and the install succeeds.
  server_.redirect("/moved", 301, server_.url("/app/manifest.json"));
  server_.redirect("/velmarot-new", 302, "/velmarot-signed");
  server_.route("/velmarot-signed", {200, std::string(kNewProgram)});
  auto installed = updater({server_.url("/moved")})->download_and_install({});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(program_), kNewProgram);
}

TEST_F(UpdaterTest, ProgramThisUserCannotReplaceIsRefusedBeforeAnyRequest) {
  offer(kNewProgram, key_);
  // Nobody, root included, can create a file in a process's /proc folder.
  auto refused = updater({}, "/proc/self/comm")->download_and_install({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("cannot update /proc/self/comm: this user cannot replace the "
                                  "program file (",
                                  0),
            0u)
      << refused.error();
  // Zero requests: the replace-permission check comes before the manifest is fetched.
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(UpdaterTest, InstallWithoutADownloadIsRefused) {
  // A fresh Updater has downloaded nothing, so install alone is refused and leaves the folder
  // unchanged.
  expect_refused(updater()->install(), "no verified update has been downloaded");
}

}  // namespace
}  // namespace qel::fw
