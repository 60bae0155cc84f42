#include "qel/fw/csp.h"

#include <gtest/gtest.h>

namespace qel::fw {
namespace {

constexpr std::string_view kHost = "qel-ipc://localhost";

TEST(AddConnectSource, AddsTheCommandHostWhereFetchIsGoverned) {
  struct Case {
    std::string_view policy;
    std::string_view expected;
  };
  const Case cases[] = {
      // connect-src present: appended, other directives untouched.
      {"default-src 'self'; script-src 'self' 'sha256-x'; connect-src https: http://localhost:*",
       "default-src 'self'; script-src 'self' 'sha256-x'; connect-src https: http://localhost:* "
       "qel-ipc://localhost"},
      // only default-src: a connect-src with its sources, nothing else widened.
      {"default-src 'self' https:; img-src data:",
       "default-src 'self' https:; img-src data:; connect-src 'self' https: qel-ipc://localhost"},
      // 'none' cannot stand beside another source.
      {"connect-src 'none'", "connect-src qel-ipc://localhost"},
      // already there: not repeated; names compare without case; blanks trimmed.
      {"  CONNECT-SRC   qel-ipc://localhost  ;; ", "CONNECT-SRC qel-ipc://localhost"},
      // nothing restricts fetch: left alone.
      {"img-src 'self'", "img-src 'self'"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(add_connect_source(c.policy, kHost), c.expected) << c.policy;
}

TEST(AddConnectSource, OnlyTheFirstConnectSrcCounts) {
  EXPECT_EQ(add_connect_source("connect-src a; connect-src b", kHost),
            "connect-src a qel-ipc://localhost; connect-src b");
}

}  // namespace
}  // namespace qel::fw
