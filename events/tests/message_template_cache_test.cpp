// The per-event template cache of the events-daemon messages, seen from
// inside the core (this test links the core's objects, not a deliverable):
// unknown ids are not kept, and the cache holds at most kTemplateCacheLimit
// events, the least recently sent dropped first.
#include <gtest/gtest.h>

#include <string>

#include <veltoevents/veltoevents.h>

#include "message_template.h"
#include "peers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

constexpr int kKnown = static_cast<int>(vlev::kTemplateCacheLimit) + 100;

std::string known(int i) { return "e" + std::to_string(i); }

void init_daemon_transport() {
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
}

TEST(MessageTemplateCache, UnknownIdsAreNotKept) {
  SettingsFixture fx;
  fx.group("g", "{}").event("g", "e", R"({"message-params": {"message_id": "e"}})");
  DaemonPeer peer(fx.endpoint());
  init_daemon_transport();
  for (int i = 0; i < 100000; ++i) vlev_send_message(("unknown-" + std::to_string(i)).c_str(), 8, 5, nullptr);
  EXPECT_EQ(vlev::message_template_cache_size(), 0u);
  EXPECT_EQ(vlev::message_template("unknown-1"), nullptr);
  EXPECT_EQ(vlev::message_template_cache_size(), 0u);
  vlev_send_message("e", 8, 5, nullptr);
  EXPECT_TRUE(peer.receive()) << "a known id is still sent";
  EXPECT_EQ(vlev::message_template_cache_size(), 1u);
  vlev_deinit();
}

TEST(MessageTemplateCache, BoundedLeastRecentlySentDroppedFirst) {
  SettingsFixture fx;
  fx.group("g", "{}");
  for (int i = 0; i < kKnown; ++i)
    fx.event("g", known(i), R"({"message-params": {"message_id": ")" + known(i) + R"("}})");
  DaemonPeer peer(fx.endpoint());
  init_daemon_transport();
  for (int i = 0; i < kKnown; ++i) {
    const vlev::MessageTemplate *t = vlev::message_template(known(i).c_str());
    ASSERT_NE(t, nullptr) << known(i);
    // Keep e0 recently used: it must survive every eviction.
    ASSERT_NE(vlev::message_template(known(0).c_str()), nullptr);
  }
  EXPECT_EQ(vlev::message_template_cache_size(), vlev::kTemplateCacheLimit);
  // Evicted templates are made again and give the same message.
  vlev_send_message(known(1).c_str(), 8, 5, nullptr);
  auto text = peer.receive();
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_json(*text).text({"MSG", "velto-custom", "message_id"}), known(1));
  EXPECT_EQ(vlev::message_template_cache_size(), vlev::kTemplateCacheLimit);
  // The last id's fast path answers the same template as the cache.
  const vlev::MessageTemplate *a = vlev::message_template(known(0).c_str());
  const vlev::MessageTemplate *b = vlev::message_template(known(0).c_str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->params_text(), R"("message_id":"e0")");
  vlev_deinit();
  // A new registry starts an empty cache.
  init_daemon_transport();
  vlev_send_message(known(5).c_str(), 8, 5, nullptr);
  EXPECT_EQ(vlev::message_template_cache_size(), 1u);
  vlev_deinit();
}

}  // namespace
