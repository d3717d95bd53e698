/*
 * libveltoevents: plain-function interface of the events client library.
 *
 * Event types and groups live in a settings tree (one directory per group,
 * one JSON file per event) with a per-event override file beside it. The
 * registry loads both, switches events on and off, keeps the audit rules
 * file and the default audit masks in step, and sends events to the system
 * log or to the events daemon.
 *
 * Conventions: functions return 0 on success and -1 on failure; -2 means
 * "not initialised" (or, where stated, a null argument) and -3 a null id
 * where stated. The audit-mask functions (vlev_*_audit_event, vlevas_*)
 * answer 1 for success and 0 for failure instead. Diagnostics go to
 * standard error prefixed "veltoevents: ", or to a report sink
 * (vlev_set_report_sink).
 *
 * Texts returned as "char *" from the id lists and parameter getters belong
 * to the caller (free() or vlev_free_string_array). JSON text returned as
 * "const char *" belongs to the registry and stays valid until that entry
 * changes or the last registry reference is released.
 *
 * Nothing here is safe for concurrent use: the registry is process-wide.
 */
#ifndef VELTOEVENTS_VELTOEVENTS_H
#define VELTOEVENTS_VELTOEVENTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;   /* json-c */
struct _GHashTable;   /* GLib's GHashTable */
struct aud_ent;       /* audit-library entry record (torvik-aud.h) */

/* ------------------------------------------------------------------------
 * Locations. Every operation reads these at the moment it uses them, so a
 * program may point them elsewhere (tests, chroots) before any call.
 * --------------------------------------------------------------------- */

/* Root of the settings tree. */
extern char *path;
/* Override file: event id -> {"enabled": "1"|"0", parameters set at run time}. */
extern char *override_path;
/* Audit rules file holding the rules of the enabled events. */
extern char *audit_rules_path;
/* Desktop notifier's event list (key file). */
extern char *notifyrc_path;
/* Events-daemon endpoint (ZeroMQ). */
extern char *vlevd_endpoint;
/* Host name, filled when the registry opens the events-daemon transport. */
extern char hostname[256];

/* ------------------------------------------------------------------------
 * Registry
 * --------------------------------------------------------------------- */

enum {
  VLEV_TRANSPORT_SYSLOG = 0,       /* one system-log record per event */
  VLEV_TRANSPORT_EVENTS_DAEMON = 1 /* one JSON message per event over ZeroMQ */
};

typedef struct VlevInitOptions {
  int transport; /* VLEV_TRANSPORT_SYSLOG or VLEV_TRANSPORT_EVENTS_DAEMON */
} VlevInitOptions;

/* Flags of vlev_get_event_ids_ex / vlev_get_group_ids_ex. */
enum {
  VLEV_IDS_PRINT = 1,      /* also print every line on standard output */
  VLEV_IDS_WITH_TITLES = 2 /* lines are: id,"name_en","name_ru" */
};

void vlev_init_options_set_defaults(VlevInitOptions *options);
int vlev_init_with_options(const VlevInitOptions *options);
int vlev_init(void);
/* Drop one reference; the last one frees the registry and closes the
 * events-daemon socket. */
void vlev_deinit(void);
/* Drop one reference; the last one frees the registry but leaves the
 * events-daemon socket open. */
void vlev_free(void);

uint64_t vlev_events_count(void);
uint64_t vlev_groups_count(void);

char **vlev_get_event_ids_ex(int flags);
char **vlev_get_group_ids_ex(int flags);
char **vlev_get_event_ids(void);
char **vlev_get_group_ids(void);
void vlev_free_string_array(char **array);

/* 1 enabled, 0 disabled, -1 not registered, -2 not initialised or id null. */
int vlev_is_event_enabled(const char *id);
int vlev_enable_event(const char *id);
int vlev_disable_event(const char *id);

/* Newly allocated JSON text of a parameter (override entry first, then the
 * event file); section may be null. */
char *vlev_get_event_param(const char *id, const char *section, const char *name);
/* JSON text of a parameter of the merged view: allocated when the low byte
 * of copy is non-zero, else owned by the registry. */
char *vlev_get_event_param_ex(const char *id, const char *section, const char *name, int copy);
/* value is JSON text; numbers and booleans are stored as strings. */
int vlev_set_event_param(const char *id, const char *section, const char *key, const char *value);

const char *vlev_get_event_json(const char *id);
const char *vlev_get_override_event_json(const char *id);
const char *vlev_get_group_json(const char *id);
/* 0 and the text in *json; -1 unknown id; -2 not initialised (or json
 * null); -3 id null. *json is set to null first in every case. */
int vlev_get_merged_event_json(const char *id, const char **json);

/* ------------------------------------------------------------------------
 * Event parameter records
 * --------------------------------------------------------------------- */

#define VLEV_EVENT_ID_SIZE 256
#define VLEV_EVENT_NAME_SIZE 512

/* Allocated zero-filled by the library; released by the caller with free(). */
typedef struct VlevRequiredEventParams {
  char id[VLEV_EVENT_ID_SIZE];
  char name_en[VLEV_EVENT_NAME_SIZE];
  char name_ru[VLEV_EVENT_NAME_SIZE];
  int32_t facility; /* system-log facility code, a multiple of 8 */
  int32_t level;    /* system-log level */
} VlevRequiredEventParams;

/* Named text parameters of one sent event. Created and released only
 * through the functions below; the table owns copies of names and values. */
typedef struct VlevExtendedEventParams {
  struct _GHashTable *table;
} VlevExtendedEventParams;

/* facility -1 becomes 8 (user), level -1 becomes 5 (notice). */
VlevRequiredEventParams *vlev_new_required_event_params2(const char *id, const char *name_en,
                                                         const char *name_ru, int facility,
                                                         int level);
VlevRequiredEventParams *vlev_new_required_event_params(const char *id);
void vlev_set_required_param_name_en(VlevRequiredEventParams *params, const char *name_en);
void vlev_set_required_param_name_ru(VlevRequiredEventParams *params, const char *name_ru);
void vlev_set_required_param_facility(VlevRequiredEventParams *params, int facility);
void vlev_set_required_param_level(VlevRequiredEventParams *params, int level);

VlevExtendedEventParams *vlev_new_extended_event_params(void);
void vlev_set_extended_param(VlevExtendedEventParams *params, const char *name, const char *value);
void vlev_free_extended_params(VlevExtendedEventParams *params);
/* Writes event's "extend-message-params" from the record's names. */
int vlev_add_extended_params(struct json_object *event, const VlevExtendedEventParams *params);

void vlev_set_extended_param_uid(VlevExtendedEventParams *params, uint32_t uid);
void vlev_set_extended_param_user(VlevExtendedEventParams *params, const char *user);
void vlev_set_extended_param_gid(VlevExtendedEventParams *params, uint32_t gid);
void vlev_set_extended_param_group(VlevExtendedEventParams *params, const char *group);
void vlev_set_extended_param_subj(VlevExtendedEventParams *params, const char *subj);
void vlev_set_extended_param_obj(VlevExtendedEventParams *params, const char *obj);
void vlev_set_extended_param_exe(VlevExtendedEventParams *params, const char *exe);
void vlev_set_extended_param_cmdargs(VlevExtendedEventParams *params, const char *cmdargs);
void vlev_set_extended_param_path(VlevExtendedEventParams *params, const char *file_path);
void vlev_set_extended_param_file(VlevExtendedEventParams *params, const char *file);
void vlev_set_extended_param_desc(VlevExtendedEventParams *params, const char *desc);
void vlev_set_extended_param_success(VlevExtendedEventParams *params, uint32_t success);
void vlev_set_extended_param_unixtime(VlevExtendedEventParams *params, int64_t unixtime);
void vlev_set_extended_param_time(VlevExtendedEventParams *params, const char *time_text);

/* ------------------------------------------------------------------------
 * Sending
 * --------------------------------------------------------------------- */

/* Sends whatever the event's state; callers check vlev_is_event_enabled. */
void vlev_send_message(const char *id, int facility, int level,
                       const VlevExtendedEventParams *params);
/* Send a registered custom event (initialises the registry on demand). */
int vlev_register_event2(const char *id, int facility, int level);
int vlev_register_event(const VlevRequiredEventParams *params);
int vlev_register_event_ex2(const char *id, int facility, int level,
                            const VlevExtendedEventParams *params);
int vlev_register_event_ex(const VlevRequiredEventParams *params,
                           const VlevExtendedEventParams *ext);

/* ------------------------------------------------------------------------
 * Custom event types and groups (initialise the registry on demand unless
 * stated otherwise; a null group means "custom-events"; null titles are
 * taken as empty texts)
 * --------------------------------------------------------------------- */

int vlev_create_custom_group(const char *id, const char *name_en, const char *name_ru);
int vlev_create_event4(const char *id, const char *name_en, const char *name_ru,
                       const char *group, const VlevExtendedEventParams *params);
int vlev_create_event3(const char *id, const char *name_en, const char *name_ru,
                       const VlevExtendedEventParams *params);
int vlev_create_event2(const char *id, const char *name_en, const char *name_ru);
int vlev_create_event(const VlevRequiredEventParams *params);
int vlev_create_event_ex(const VlevRequiredEventParams *params,
                         const VlevExtendedEventParams *ext);
/* Changes the shipped default in custom-events/<id> (registry must be
 * initialised); value is JSON text stored as parsed. */
int vlev_set_default_custom_event_param(const char *id, const char *section, const char *key,
                                        const char *value);
int vlev_delete_event(const char *id);
int vlev_delete_custom_group(const char *id);
/* Restarts the log daemon when an event type was created since. */
int vlev_restart_daemons_if_need(void);

/* Takes the diagnostics of the calls this thread makes: each line the
 * library would write on standard error ("veltoevents: ..." with its line
 * feed) is handed to sink instead, and the programs it runs meanwhile (the
 * log daemon's restart) write into a pipe of their own, whose lines go to
 * sink as well. The text is the sink's only during the call. NULL gives
 * the lines back to standard error and the programs back their share of
 * it. Other threads are not affected. */
typedef void (*VlevReportSink)(const char *line, void *context);
void vlev_set_report_sink(VlevReportSink sink, void *context);
/* This thread's report sink (NULL: standard error) and, when context is not
 * NULL, its context: a caller that sets its own sink for a while puts this
 * one back afterwards. */
VlevReportSink vlev_report_sink(void **context);

int vlev_create_and_register_event3(const char *id, const char *name_en, const char *name_ru,
                                    const char *group, int facility, int level);
int vlev_create_and_register_event2(const char *id, const char *name_en, const char *name_ru,
                                    int facility, int level);
int vlev_create_and_register_event(const VlevRequiredEventParams *params);
int vlev_create_and_register_event_ex3(const char *id, const char *name_en, const char *name_ru,
                                       const char *group, int facility, int level,
                                       const VlevExtendedEventParams *params);
int vlev_create_and_register_event_ex2(const char *id, const char *name_en, const char *name_ru,
                                       int facility, int level,
                                       const VlevExtendedEventParams *params);
int vlev_create_and_register_event_ex(const VlevRequiredEventParams *params,
                                      const VlevExtendedEventParams *ext);

/* Adds the event's entry to the notifier list at file, when that exists
 * (registry must be initialised). */
int vlev_add_event_to_notifyrc(const char *id, const char *file);

/* ------------------------------------------------------------------------
 * Audit-event masks
 * --------------------------------------------------------------------- */

/* Entry types of the audit database. */
enum {
  VLEV_AUDIT_TYPE_SUBJECT_1 = 1,
  VLEV_AUDIT_TYPE_SUBJECT_2 = 2,
  VLEV_AUDIT_TYPE_DEFAULT = 4 /* default entry, empty subject */
};

/* Flags: which outcomes of an audit event are audited. */
enum {
  VLEV_AUDIT_SUCCESS = 1,
  VLEV_AUDIT_FAILURE = 2
};

#define VLEV_AUDIT_TEXT_SIZE 256

typedef struct VlevRequiredAuditParams {
  char name[VLEV_AUDIT_TEXT_SIZE];    /* audit event name, e.g. "open" */
  int32_t type;                       /* entry type */
  char subject[VLEV_AUDIT_TEXT_SIZE]; /* user or group name */
  int32_t flags;                      /* VLEV_AUDIT_SUCCESS | VLEV_AUDIT_FAILURE */
} VlevRequiredAuditParams;

/* Pending settings: flags keyed "name/subject" (types 1 and 2) or "name"
 * (type 4). */
typedef struct VlevasAuditParams {
  struct _GHashTable *type1;
  struct _GHashTable *type2;
  struct _GHashTable *type4;
} VlevasAuditParams;

/* The audit library, loaded at run time. */
typedef struct torvik_aud_handle {
  void *library;
  void *(*openauddb_r)(void);
  struct aud_ent *(*getaudtype_r)(void *db, int type, const char *name);
  void (*freeaudent_r)(struct aud_ent *entry);
  void (*closeauddb_r)(void *db);
  int (*putaudent_r)(void *db, struct aud_ent *entry);
} torvik_aud_handle;

torvik_aud_handle *torvik_aud_handle_new(void);
void torvik_aud_handle_free(torvik_aud_handle *handle);

VlevRequiredAuditParams *vlev_required_audit_params_new(const char *name, int type,
                                                        const char *subject, int flags);
void vlev_required_audit_params_free(VlevRequiredAuditParams *params);
int vlev_set_audit_event(const VlevRequiredAuditParams *params);
int vlevas_set_audit_event(const char *name, int type, const char *subject, int flags);
/* VLEV_AUDIT_SUCCESS / VLEV_AUDIT_FAILURE bits; 0 no entry; -1 no database. */
int vlev_get_audit_event(const VlevRequiredAuditParams *params);
int vlevas_get_audit_event(const char *name, int type, const char *subject);
/* Set / clear an audit event's bit in both default masks. */
int vlev_enable_audit_event(const char *name);
int vlev_disable_audit_event(const char *name);

VlevasAuditParams *vlevas_new_audit_params(void);
void vlevas_add_audit_param(VlevasAuditParams *set, const char *name, int type,
                            const char *subject, int flags);
int vlevas_get_audit_param(const VlevasAuditParams *set, const char *name, int type,
                           const char *subject);
void vlevas_clear_audit_params(VlevasAuditParams *set);
void vlevas_free_audit_params(VlevasAuditParams *set);
int vlevas_set_audit_events(const VlevasAuditParams *set);

#ifdef __cplusplus
}
#endif

#endif /* VELTOEVENTS_VELTOEVENTS_H */
