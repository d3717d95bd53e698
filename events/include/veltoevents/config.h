/*
 * Configuration interface of libveltoevents: a snapshot of the registry's
 * groups and events as records with two-language descriptions, every event
 * linked to the group whose directory holds its file. Creations and
 * deletions made through it change the registry, the files and the
 * snapshot; other changes of the registry are not reflected.
 *
 * The registry must be initialised (vlev_init) before vlev_config_load.
 * Errors come in the domain VLEV_CONFIG_ERROR; every error out-parameter
 * may be NULL. A null pointer argument (or a null id or extended-parameter
 * field read by an operation) is a programming error: a critical
 * "'<name>' should not be NULL" is logged and the failure result returned.
 */
#ifndef VELTOEVENTS_CONFIG_H
#define VELTOEVENTS_CONFIG_H

#include <glib.h>

#include <veltoevents/localized_text.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VlevConfig VlevConfig;
typedef struct VlevConfigGroup VlevConfigGroup;
typedef struct VlevConfigEvent VlevConfigEvent;

#define VLEV_CONFIG_ERROR (vlev_config_error_quark())

typedef enum {
  VLEV_CONFIG_ERROR_LOAD = 0,              /* ids or JSON of the registry missing */
  VLEV_CONFIG_ERROR_NO_VALUE = 1,          /* "failed to get the '<member>' value" */
  VLEV_CONFIG_ERROR_UNKNOWN_ATTRIBUTE = 2, /* "unknown attribute '<section>:<attr>'",
                                              or "unknown attribute '<attr>'" for a
                                              top-level member */
  VLEV_CONFIG_ERROR_FAILED = 3,
  VLEV_CONFIG_ERROR_NOT_FOUND = 4,
  VLEV_CONFIG_ERROR_EXISTS = 5
} VlevConfigError;

GQuark vlev_config_error_quark(void);

/* ---- configuration ---------------------------------------------------- */

VlevConfig *vlev_config_load(GError **error);
void vlev_config_free(VlevConfig *cfg);

/* NULL-terminated arrays of ids, unordered; free the array with g_free(),
 * the texts belong to the configuration. */
const char **vlev_config_get_groups(VlevConfig *cfg);
const char **vlev_config_get_events(VlevConfig *cfg);

/* The record, owned by the configuration, or NULL. */
VlevConfigGroup *vlev_config_get_group(VlevConfig *cfg, const char *group_id);
VlevConfigEvent *vlev_config_get_event(VlevConfig *cfg, const char *event_id);

/* Creates the custom group; on success the configuration owns grp and the
 * group's id is returned. */
const char *vlev_config_add_group(VlevConfig *cfg, VlevConfigGroup *grp, GError **error);
gboolean vlev_config_delete_group(VlevConfig *cfg, const char *group_id, GError **error);

/* Creates the custom event in group_id ("custom-events" when NULL) and asks
 * the log daemon to reload; on success the configuration owns event and
 * its id is returned. */
const char *vlev_config_add_event(VlevConfig *cfg, const char *group_id, VlevConfigEvent *event,
                                  GError **error);
gboolean vlev_config_delete_event(VlevConfig *cfg, const char *event_id, GError **error);

/* ---- groups ----------------------------------------------------------- */

/* A custom group: copy of the id, no events, a description without texts. */
VlevConfigGroup *vlev_config_group_new(const char *group_id);
/* Frees the record, not its events. */
void vlev_config_group_free(VlevConfigGroup *grp);
void vlev_config_set_group_description(VlevConfigGroup *grp,
                                       const VlevLocalizedText *description);
const char *vlev_config_get_group_id(VlevConfigGroup *grp);
int vlev_config_group_is_custom(VlevConfigGroup *grp);
const VlevLocalizedText *vlev_config_get_group_description(VlevConfigGroup *grp);
/* Ids of the group's events in the order they were linked, NULL-terminated;
 * free the array with g_free(). */
const char **vlev_config_get_group_events(VlevConfigGroup *grp);

/* ---- events ----------------------------------------------------------- */

/* A custom event: copy of the id, no group, a description without texts,
 * no declared attributes. */
VlevConfigEvent *vlev_config_event_new(const char *event_id);
/* Frees the record; its group is not touched. */
void vlev_config_event_free(VlevConfigEvent *event);
void vlev_config_set_event_description(VlevConfigEvent *event,
                                       const VlevLocalizedText *description);
/* Declares an extended attribute for the event about to be added. */
void vlev_config_add_event_extended_attribute(VlevConfigEvent *event, const char *attr);
const char *vlev_config_get_event_id(VlevConfigEvent *event);
/* The registry's answer: 1 enabled, 0 disabled, -1 unknown, -2 not initialised. */
int vlev_config_event_is_enabled(VlevConfigEvent *event);
int vlev_config_event_is_custom(VlevConfigEvent *event);
const VlevLocalizedText *vlev_config_get_event_description(VlevConfigEvent *event);
/* Id of the event's group, or NULL when it is linked to none. */
const char *vlev_config_get_event_group(VlevConfigEvent *event);
/* JSON text of a member of the event's merged settings (a string keeps its
 * quotes), inside section when one is given; owned by the registry. */
const char *vlev_config_get_event_attribute(VlevConfigEvent *event, const char *section,
                                            const char *attr, GError **error);
int vlev_config_event_enable(VlevConfigEvent *event, GError **error);
int vlev_config_event_disable(VlevConfigEvent *event, GError **error);

#ifdef __cplusplus
}
#endif

#endif /* VELTOEVENTS_CONFIG_H */
