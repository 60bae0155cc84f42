#include "notifications.h"

#include <gtest/gtest.h>

#include <deque>

#include "qel/base/text.h"

namespace qel::fw::gtk {
namespace {

// What a markup server gets so that it shows the page's text as written: quotes need no entity
// outside a tag, where the text never is.
TEST(BodyMarkup, OnlyWhatMarkupReadsIsEscaped) {
  EXPECT_EQ(
      escape_xml_text(R"(AT&T <b>bold</b> <a href="https://x.example/?a=1&b='2'">link</a>)"),
      R"(AT&amp;T &lt;b&gt;bold&lt;/b&gt; &lt;a href="https://x.example/?a=1&amp;b='2'"&gt;link&lt;/a&gt;)");
  EXPECT_EQ(escape_xml_text("&amp; stays text"), "&amp;amp; stays text");
  const std::string plain = "새 메시지\t\"quoted\" it's\n";
  EXPECT_EQ(escape_xml_text(plain), plain);
}

// A notification server that answers when the test says so.
class FakeServer {
 public:
  struct Call {
    std::string method;
    GVariantPtr arguments;
    std::function<void(ServerAnswer)> answer;
  };

  ServerCall call() {
    return [this](const char* method, GVariant* arguments, int,
                  std::function<void(ServerAnswer)> answered) {
      calls.push_back(Call{method, GVariantPtr(arguments), std::move(answered)});
    };
  }
  std::size_t count(std::string_view method) const {
    std::size_t n = 0;
    for (const Call& call : calls) n += call.method == method ? 1 : 0;
    return n;
  }
  // Answers the oldest unanswered call of `method` with `values` (a text in
  // GVariant's notation), or as a server that never answered.
  void answer(std::string_view method, const char* values) {
    for (Call& call : calls) {
      if (call.method != method || !call.answer) continue;
      ServerAnswer answer;
      if (values != nullptr) {
        answer.values = GVariantPtr(g_variant_new_parsed(values));
        answer.sender = ":1.7";
      } else {
        answer.timed_out = true;
        answer.error = "Timeout was reached";
      }
      std::exchange(call.answer, nullptr)(std::move(answer));
      return;
    }
    ADD_FAILURE() << "no call of " << method << " waits for an answer";
  }
  // The arguments of the n-th Notify.
  GVariant* notify(std::size_t n) const {
    for (const Call& call : calls)
      if (call.method == "Notify" && n-- == 0) return call.arguments.get();
    return nullptr;
  }

  std::deque<Call> calls;
};

std::string child_text(GVariant* tuple, std::size_t index) {
  GVariantPtr child(g_variant_get_child_value(tuple, index));
  return g_variant_get_string(child.get(), nullptr);
}

// The value of a hint, printed; empty when the hint is not there.
std::string hint(GVariant* notify, const char* name) {
  GVariantPtr hints(g_variant_get_child_value(notify, 6));
  GVariantPtr value(g_variant_lookup_value(hints.get(), name, nullptr));
  if (!value) return "";
  GCharPtr printed(g_variant_print(value.get(), TRUE));
  return printed.str();
}

constexpr const char* kDocument =
    R"(<toast launch="go"><visual><binding template="ToastGeneric">)"
    R"(<text id="1">Tom &amp; Jerry &lt;3</text><text id="2">AT&amp;T &lt;b&gt;</text>)"
    R"(</binding></visual></toast>)";

// One show and the answer it got, if any yet.
struct Shown {
  Shown(DesktopNotifier& notifier, const char* document = kDocument) {
    notifier.show(Notification{"s", document, nullptr},
                  [this](Status answer) { status = std::move(answer); });
  }
  std::optional<Status> status;
};

// The body is escaped only for a server that reads markup, or one that never
// said; the summary goes as written either way.
TEST(DesktopNotifier, EscapesTheBodyAsTheServerReadsIt) {
  struct Case {
    const char* capabilities;  // nullptr: never answered
    const char* body;
  };
  const Case cases[] = {
      {"(['body', 'body-markup', 'actions'],)", "AT&amp;T &lt;b&gt;"},
      {"(['body', 'actions'],)", "AT&T <b>"},
      {nullptr, "AT&amp;T &lt;b&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities != nullptr ? c.capabilities : "no answer");
    FakeServer server;
    DesktopNotifier notifier({}, nullptr, server.call());
    std::optional<Status> shown;
    notifier.show(Notification{"com.velmarot.app", kDocument, nullptr},
                  [&](Status answer) { shown = std::move(answer); });
    ASSERT_EQ(server.count("Notify"), 0u) << "sent before the capabilities were known";
    server.answer("GetCapabilities", c.capabilities);
    GVariant* notify = server.notify(0);
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(child_text(notify, 0), "com.velmarot.app");
    EXPECT_EQ(child_text(notify, 3), "Tom & Jerry <3");
    EXPECT_EQ(child_text(notify, 4), c.body);
    EXPECT_EQ(hint(notify, "desktop-entry"), "'com.velmarot.app'");
    EXPECT_FALSE(shown) << "answered before the server did";
    server.answer("Notify", "(uint32 4,)");
    ASSERT_TRUE(shown);
    EXPECT_TRUE(*shown);
  }
}

// One question per server: shows meanwhile wait for its answer, and a server
// that never answered it is not asked again by every show.
TEST(DesktopNotifier, AsksTheCapabilitiesOnce) {
  FakeServer server;
  DesktopNotifier notifier({}, nullptr, server.call());
  Shown first(notifier);
  Shown second(notifier);
  server.answer("GetCapabilities", nullptr);
  EXPECT_EQ(server.count("Notify"), 2u);
  Shown third(notifier);
  EXPECT_EQ(server.count("GetCapabilities"), 1u);
  EXPECT_EQ(server.count("Notify"), 3u);
}

// What the page hears: success once the server gave an id, else why not. A
// document that does not read is refused before anything is sent.
TEST(DesktopNotifier, AnswersWithTheServersAnswer) {
  FakeServer server;
  DesktopNotifier notifier({}, nullptr, server.call());
  Shown unanswered(notifier);
  Shown refused(notifier);
  server.answer("GetCapabilities", "(['body'],)");
  server.answer("Notify", nullptr);
  ASSERT_TRUE(unanswered.status);
  EXPECT_EQ(unanswered.status->error(), "the notification service did not answer");
  ServerAnswer error;
  error.error = "org.freedesktop.DBus.Error.Failed: no";
  std::exchange(server.calls.back().answer, nullptr)(std::move(error));
  ASSERT_TRUE(refused.status);
  EXPECT_EQ(refused.status->error(),
            "the notification service failed: org.freedesktop.DBus.Error.Failed: no");

  Shown malformed(notifier, "<toast>");
  ASSERT_TRUE(malformed.status);
  EXPECT_FALSE(*malformed.status);
  EXPECT_EQ(server.count("Notify"), 2u);
}

// The application's icon: its theme name when there is one, else its picture.
TEST(DesktopNotifier, CarriesTheApplicationsIcon) {
  GObjectPtr<GdkPixbuf> picture =
      GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2));
  gdk_pixbuf_fill(picture.get(), 0x11223344);
  struct Case {
    NotifierIdentity identity;
    std::string app_icon;
    std::string image;
  };
  Case cases[] = {
      {{"com.velmarot.app", picture}, "com.velmarot.app", ""},
      {{"", picture},
       "",
       "(3, 2, 12, true, 8, 4, [byte 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, "
       "0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44])"},
      {{"", {}}, "", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.app_icon);
    FakeServer server;
    DesktopNotifier notifier(std::move(c.identity), nullptr, server.call());
    notifier.show(Notification{"com.velmarot.app", kDocument, nullptr}, [](Status) {});
    server.answer("GetCapabilities", "(['body'],)");
    GVariant* notify = server.notify(0);
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(child_text(notify, 2), c.app_icon);
    EXPECT_EQ(hint(notify, "image-data"), c.image);
  }
}

}  // namespace
}  // namespace qel::fw::gtk
