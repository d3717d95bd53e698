/*
 * Audit library of the operating system (libtorvik-aud.so.3): the calls this
 * project makes of it. Per-subject audit masks live in the audit database;
 * each entry holds a success and a failure mask of audit events.
 *
 * This header belongs to the project's stand-in (platform/libtorvik-aud),
 * which keeps its database in a text file for tests.
 */
#ifndef TORVIK_AUD_H
#define TORVIK_AUD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One audit database entry: type, subject name (null or empty for the
 * default entry) and the two masks. */
struct aud_ent {
  int32_t type;
  uint32_t zero;
  char *name;
  uint32_t success;
  uint32_t fail;
};

#ifdef __cplusplus
static_assert(sizeof(struct aud_ent) == 24, "audit entry record is 24 bytes");
#else
_Static_assert(sizeof(struct aud_ent) == 24, "audit entry record is 24 bytes");
#endif

/* Audit database access. */
void *openauddb_r(void);
/* Malloc'd copy of the entry of that type and name, or null; release it with
 * freeaudent_r. */
struct aud_ent *getaudtype_r(void *db, int type, const char *name);
void freeaudent_r(struct aud_ent *entry);
void closeauddb_r(void *db);
/* Stores the entry, replacing one of the same type and name; 0 when stored. */
int putaudent_r(void *db, struct aud_ent *entry);

/* Audit entries rendered as text. Every int result: 0 success. */
typedef struct aud_ctx aud_ctx_t;
typedef struct aud_entry aud_entry_t;

aud_ctx_t *aud_init(int mode);
int aud_create_entry(aud_ctx_t *ctx, aud_entry_t **entry);
int aud_set_type(aud_entry_t *entry, int type);
int aud_set_successed(aud_entry_t *entry, uint32_t mask);
int aud_set_failed(aud_entry_t *entry, uint32_t mask);
/* Malloc'd text of the entry created last in the context. */
char *aud_to_text(aud_ctx_t *ctx, int flags, size_t len);
int aud_delete_entry(aud_ctx_t *ctx, aud_entry_t *entry);
void aud_free(aud_ctx_t *ctx);

#ifdef __cplusplus
}
#endif

#endif /* TORVIK_AUD_H */
