/* Mandatory access labels: an opaque label that the library creates, copies,
 * reads, changes, compares, renders as text and releases. */
#ifndef KMR_H
#define KMR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kmr_label KMR_LABEL_T;

/* The zero label: copy it, never release it. */
extern const KMR_LABEL_T KMRL_ZERO;

/* A new label equal to the given one, or NULL. Release with kmrl_put. */
KMR_LABEL_T *kmrl_dup(const KMR_LABEL_T *label);
void kmrl_put(KMR_LABEL_T *label);

/* Text "<lev>:<ilev>:0x<cat>:0x<type>!" (decimal, decimal, hex, hex), or NULL.
 * Release the text with free(). Every format gives the same text. */
char *kmrl_get_text(const KMR_LABEL_T *label, int format);
/* The label of a text in the form above (the final "!" optional), or NULL. */
KMR_LABEL_T *kmrl_get_from_text(const char *text);

/* Non-zero when the two labels are equal. */
int kmrl_cmp(const KMR_LABEL_T *a, const KMR_LABEL_T *b, int flags);

uint8_t kmrl_lev(const KMR_LABEL_T *label);
void kmrl_set_lev(KMR_LABEL_T *label, uint8_t lev);
uint32_t kmrl_ilev(const KMR_LABEL_T *label);
void kmrl_set_ilev(KMR_LABEL_T *label, uint32_t ilev);
uint64_t kmrl_cat(const KMR_LABEL_T *label);
void kmrl_set_cat(KMR_LABEL_T *label, uint64_t cat);
uint16_t kmrl_type(const KMR_LABEL_T *label);
void kmrl_set_type(KMR_LABEL_T *label, uint16_t type);

#ifdef __cplusplus
}
#endif

#endif
