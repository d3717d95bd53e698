/*
 * Creates, reads, copies and frees the two-language text pair, with each text held as its own GLib
 * copy. Freeing and copying both go through clear_localized_text. A null argument logs a critical
 * and returns early.
 */
#include "localized_text_record.h"

#include <glib.h>

#include "null_checks.h"

namespace vlev {

void clear_localized_text(VlevLocalizedText *text) {
  g_free(text->system);
  g_free(text->localized);
  // Nulled so that clearing the same record a second time frees nothing twice.
  text->system = nullptr;
  text->localized = nullptr;
}

}  // namespace vlev

extern "C" {

VlevLocalizedText *vlev_localized_text_new(const char *system, const char *localized) {
  VLEV_REQUIRE_NON_NULL(system, "system", nullptr);
  auto *text = g_new0(VlevLocalizedText, 1);
  text->system = g_strdup(system);
  // localized may be NULL; g_strdup keeps it NULL.
  text->localized = g_strdup(localized);
  return text;
}

void vlev_localized_text_free(VlevLocalizedText *text) {
  VLEV_REQUIRE_NON_NULL_VOID(text, "text");
  vlev::clear_localized_text(text);
  g_free(text);
}

const char *vlev_localized_text_system(const VlevLocalizedText *text) {
  VLEV_REQUIRE_NON_NULL(text, "text", nullptr);
  return text->system;
}

const char *vlev_localized_text_localized(const VlevLocalizedText *text) {
  VLEV_REQUIRE_NON_NULL(text, "text", nullptr);
  return text->localized;
}

void vlev_localized_text_copy(VlevLocalizedText *dest, const VlevLocalizedText *src) {
  VLEV_REQUIRE_NON_NULL_VOID(dest, "text");
  VLEV_REQUIRE_NON_NULL_VOID(src, "src");
  // Without this, clearing dest would free src's texts before they are copied.
  if (dest == src) return;
  vlev::clear_localized_text(dest);
  dest->system = g_strdup(src->system);
  dest->localized = g_strdup(src->localized);
}

}  // extern "C"
