// Audit entries rendered as text: a context holds the entries created in it;
// the text form of the one created last is "o:0x<success>:0x<fail>".
#include <torvik-aud.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stub_knobs.h"

using namespace torvik_aud_stub;

// Every field starts at zero, so an entry whose setters were never called renders as "o:0x0:0x0";
// type is stored but never appears in the text.
struct aud_entry {
  int type = 0;
  uint32_t success = 0;
  uint32_t fail = 0;
};

// The context owns each entry; last points into entries and is cleared when that entry is deleted,
// after which aud_to_text returns null even if older entries remain.
struct aud_ctx {
  std::vector<std::unique_ptr<aud_entry>> entries;
  aud_entry *last = nullptr;
};

namespace {
// Lowercase hex without padding, e.g. 255 gives "0xff"; the longest, "0xffffffff", fits the
// buffer.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}
}  // namespace

extern "C" {

aud_ctx_t *aud_init(int mode) {
  log_call("aud_init " + std::to_string(mode));
  if (should_fail("init")) return nullptr;
  return new aud_ctx;
}

// The call is logged before the failure check, so a forced failure still leaves a log line.
int aud_create_entry(aud_ctx_t *ctx, aud_entry_t **entry) {
  log_call("aud_create_entry");
  if (!ctx || !entry || should_fail("create")) return -1;
  ctx->entries.push_back(std::make_unique<aud_entry>());
  ctx->last = ctx->entries.back().get();
  *entry = ctx->last;
  return 0;
}

int aud_set_type(aud_entry_t *entry, int type) {
  log_call("aud_set_type " + std::to_string(type));
  if (!entry || should_fail("type")) return -1;
  entry->type = type;
  return 0;
}

int aud_set_successed(aud_entry_t *entry, uint32_t mask) {
  log_call("aud_set_successed " + hex(mask));
  if (!entry || should_fail("succ")) return -1;
  entry->success = mask;
  return 0;
}

int aud_set_failed(aud_entry_t *entry, uint32_t mask) {
  log_call("aud_set_failed " + hex(mask));
  if (!entry || should_fail("fail")) return -1;
  entry->fail = mask;
  return 0;
}

char *aud_to_text(aud_ctx_t *ctx, int flags, size_t len) {
  log_call("aud_to_text " + std::to_string(flags) + " " + std::to_string(len));
  if (!ctx || !ctx->last || should_fail("text")) return nullptr;
  std::string text = "o:" + hex(ctx->last->success) + ":" + hex(ctx->last->fail);
  // A nonzero len caps the result at len-1 characters, as for a buffer with its terminator:
  // "o:0x1:0x2" with len 5 becomes "o:0x".
  if (len > 0 && text.size() >= len) text.resize(len - 1);
  // The caller frees the copy with free().
  return strdup(text.c_str());
}

int aud_delete_entry(aud_ctx_t *ctx, aud_entry_t *entry) {
  log_call("aud_delete_entry");
  if (!ctx || !entry || should_fail("delete")) return -1;
  auto &list = ctx->entries;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.get() == entry; });
  if (it == list.end()) return -1;
  if (ctx->last == entry) ctx->last = nullptr;
  list.erase(it);
  return 0;
}

// Deleting the context destroys every entry it still owns.
void aud_free(aud_ctx_t *ctx) {
  log_call("aud_free");
  delete ctx;
}

}  // extern "C"
