// The page's address read back: what counts as an address, and whether an
// address answers only when its secret is the one the page knows.
#include "platform/ui_address.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "tests/fakes/wait.h"

namespace hestara::platform {
namespace {

// Accepted rows give the parts that must come back. The refused ones mark the limits: ports 0 and
// 65536 fall just outside the range, secrets of 15 and 129 characters are too short and too long,
// "g" is no hex digit, and nothing may follow the secret. Refused rows leave host and port blank
// because the loop skips them before comparing.
TEST(UiAddress, OnlyTheServicesOwnFormIsAnAddress) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/?s=" + secret, true, "127.0.0.1", 8080},
      {"http://localhost:1/?s=" + secret, true, "localhost", 1},
      {"http://[::1]:65535/?s=" + secret, true, "[::1]", 65535},
      {"http://127.0.0.1:0/?s=" + secret, false, "", 0},
      {"http://127.0.0.1:65536/?s=" + secret, false, "", 0},
      {"http://127.0.0.1:123456/?s=" + secret, false, "", 0},
      {"http://127.0.0.1/?s=" + secret, false, "", 0},
      {"https://127.0.0.1:80/?s=" + secret, false, "", 0},
      {"http://127.0.0.1:80/?s=0123456789abcde", false, "", 0},  // too short a secret
      {"http://127.0.0.1:80/?s=" + std::string(129, 'a'), false, "", 0},
      {"http://127.0.0.1:80/?s=" + secret + "\n", false, "", 0},
      {"http://127.0.0.1:80/?s=" + secret + "&x=1", false, "", 0},
      {"http://127.0.0.1:80/?s=" + secret.substr(1) + "g", false, "", 0},
      {"http://user@127.0.0.1:80/?s=" + secret, false, "", 0},
      {"http://127.0.0.1:80/page?s=" + secret, false, "", 0},
      {"http://[::1;x]:80/?s=" + secret, false, "", 0},
      {"http://:80/?s=" + secret, false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = ParseUiAddress(c.text);
    // An assertion rather than an expectation, since the lines below dereference the optional and
    // must not run when it is empty.
    ASSERT_EQ(parts.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->secret, secret);
  }
  EXPECT_EQ(UiAddressFileName("gantrel"), "gantrel-ui.url");
}

TEST(UiAddress, AnswersOnlyWithTheSecretThePageKnows) {
  const std::string secret = "00112233445566778899aabbccddeeff";
  httplib::Server server;
  server.Get("/state", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("s") != secret) {
      res.status = 403;
      return;
    }
    res.set_content("{}", "application/json");
  });
  // Binding first makes the port known on this thread before the listener starts;
  // listen_after_bind then blocks its own thread until stop is called.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });
  ASSERT_TRUE(fakes::WaitFor([&] { return server.is_running(); }, std::chrono::seconds(20), std::chrono::milliseconds(1)));

  std::string why;
  EXPECT_TRUE(UiPageAnswers({"127.0.0.1", port, secret}, 10000, &why)) << why;
  // A well-formed but wrong secret still gets an HTTP reply, so a reply alone must not count as an
  // answer; the reason has to carry the status.
  EXPECT_FALSE(UiPageAnswers({"127.0.0.1", port, "ffeeddccbbaa99887766554433221100"}, 10000, &why));
  EXPECT_NE(why.find("HTTP 403"), std::string::npos) << why;

  server.stop();
  listener.join();
  // Without clearing, text left by the 403 case could be mistaken for this call's reason. The
  // address is the one that answered above, so only the stopped server makes the difference.
  why.clear();
  EXPECT_FALSE(UiPageAnswers({"127.0.0.1", port, secret}, 10000, &why));
  EXPECT_NE(why.find("nothing answers"), std::string::npos) << why;
}

}  // namespace
}  // namespace hestara::platform
