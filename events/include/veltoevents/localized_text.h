/*
 * Two-language text of libveltoevents: a system text (English, the
 * settings' "name_en") and a localized text (Russian, "name_ru", may be
 * absent). Used by the configuration and journal interfaces.
 *
 * A null argument is a programming error: the function logs a critical
 * "'<argument>' should not be NULL" and returns its failure result.
 */
#ifndef VELTOEVENTS_LOCALIZED_TEXT_H
#define VELTOEVENTS_LOCALIZED_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VlevLocalizedText VlevLocalizedText;

/* A new pair holding copies of both texts; localized may be NULL. */
VlevLocalizedText *vlev_localized_text_new(const char *system, const char *localized);
void vlev_localized_text_free(VlevLocalizedText *text);

/* Owned by the pair; valid until it is freed or copied over. */
const char *vlev_localized_text_system(const VlevLocalizedText *text);
/* NULL when the pair has no localized text. */
const char *vlev_localized_text_localized(const VlevLocalizedText *text);

#ifdef __cplusplus
}
#endif

#endif /* VELTOEVENTS_LOCALIZED_TEXT_H */
