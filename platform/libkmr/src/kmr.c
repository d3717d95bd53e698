/*
 * Implements the opaque label as a heap-allocated four-field struct. kmrl_dup and
 * kmrl_get_from_text allocate through new_label, which raises the live-label count that kmrl_put
 * lowers, so each label they return is paired with one kmrl_put. Text goes out through asprintf
 * (declared by glibc only under _GNU_SOURCE) and comes back through a strict parser built from
 * read_number and expect. Each of dup, get_text and get_from_text first asks the test controls
 * whether this call is armed to fail and then returns NULL.
 */
#define _GNU_SOURCE
#include "kmr.h"
#include "kmr_internal.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

/* Field widths bound the parser: lev up to 255, ilev 32-bit, cat 64-bit, type 16-bit. */
struct kmr_label {
  uint8_t lev;
  uint32_t ilev;
  uint64_t cat;
  uint16_t type;
};

/* KMRL_ZERO lives in static storage, not in malloc'd memory, which is why it is copied with
   kmrl_dup rather than released. */
KMR_EXPORT const KMR_LABEL_T KMRL_ZERO = {0, 0, 0, 0};

/* The count rises only after malloc succeeded, so a failed allocation leaves the live count
   unchanged. */
static KMR_LABEL_T *new_label(const KMR_LABEL_T *value) {
  KMR_LABEL_T *label = malloc(sizeof *label);
  if (!label)
    return NULL;
  *label = *value;
  kmrl_test_count_labels(1);
  return label;
}

KMR_EXPORT KMR_LABEL_T *kmrl_dup(const KMR_LABEL_T *label) {
  /* The NULL check short-circuits first, so passing NULL does not use up an armed failure. */
  if (!label || kmrl_test_should_fail(KMRL_TEST_DUP))
    return NULL;
  return new_label(label);
}

KMR_EXPORT void kmrl_put(KMR_LABEL_T *label) {
  if (!label)
    return;
  /* Only non-NULL labels lower the count, matching new_label's increment. */
  kmrl_test_count_labels(-1);
  free(label);
}

KMR_EXPORT char *kmrl_get_text(const KMR_LABEL_T *label, int format) {
  (void)format;
  if (!label || kmrl_test_should_fail(KMRL_TEST_GET_TEXT))
    return NULL;
  char *text = NULL;
  /* Hex is lowercase and unpadded, for example lev 3, ilev 0, cat 0x1f, type 2 gives
     "3:0:0x1f:0x2!". On asprintf failure the text pointer is not returned. */
  if (asprintf(&text, "%u:%" PRIu32 ":0x%" PRIx64 ":0x%x!", (unsigned)label->lev, label->ilev,
               label->cat, (unsigned)label->type) < 0)
    return NULL;
  return text;
}

/* Reads one unsigned number of the given base up to max; digits only. */
static int read_number(const char **text, int base, uint64_t max, uint64_t *out) {
  const char *p = *text;
  /* Base 16 demands a "0x" or "0X" prefix; base 10 accepts no sign or blank. */
  if (base == 16) {
    if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X'))
      return 0;
    p += 2;
  }
  uint64_t value = 0;
  const char *start = p;
  for (;; p++) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    /* Checks before multiplying: with max 255, value 25 and digit 6, (255-6)/10 is 24, so 256 is
       refused; with digit 5 it is 25 and 255 is kept. */
    if (value > (max - (uint64_t)digit) / (uint64_t)base)
      return 0;
    value = value * (uint64_t)base + (uint64_t)digit;
  }
  /* No digits means failure, so "" or a bare "0x" is refused, and neither *out nor *text changes. */
  if (p == start)
    return 0;
  *out = value;
  *text = p;
  return 1;
}

static int expect(const char **text, char c) {
  if (**text != c)
    return 0;
  (*text)++;
  return 1;
}

KMR_EXPORT KMR_LABEL_T *kmrl_get_from_text(const char *text) {
  if (!text || kmrl_test_should_fail(KMRL_TEST_GET_FROM_TEXT))
    return NULL;
  uint64_t lev, ilev, cat, type;
  const char *p = text;
  if (!read_number(&p, 10, UINT8_MAX, &lev) || !expect(&p, ':') ||
      !read_number(&p, 10, UINT32_MAX, &ilev) || !expect(&p, ':') ||
      !read_number(&p, 16, UINT64_MAX, &cat) || !expect(&p, ':') ||
      !read_number(&p, 16, UINT16_MAX, &type))
    return NULL;
  /* Only one optional "!" may end the text; anything after it fails, so kmrl_get_text output
     parses back to an equal label. */
  if (*p == '!')
    p++;
  if (*p != '\0')
    return NULL;
  /* The casts lose nothing, because read_number capped each value at its field's maximum. */
  KMR_LABEL_T value = {(uint8_t)lev, (uint32_t)ilev, cat, (uint16_t)type};
  return new_label(&value);
}

KMR_EXPORT int kmrl_cmp(const KMR_LABEL_T *a, const KMR_LABEL_T *b, int flags) {
  (void)flags;
  /* Counted before the NULL check, so NULL comparisons count too. */
  kmrl_test_count_cmp();
  /* Two NULLs are equal; one NULL is unequal. */
  if (!a || !b)
    return a == b;
  return a->lev == b->lev && a->ilev == b->ilev && a->cat == b->cat && a->type == b->type;
}

/* Accessors dereference without a NULL check. */
KMR_EXPORT uint8_t kmrl_lev(const KMR_LABEL_T *label) { return label->lev; }
KMR_EXPORT void kmrl_set_lev(KMR_LABEL_T *label, uint8_t lev) { label->lev = lev; }
KMR_EXPORT uint32_t kmrl_ilev(const KMR_LABEL_T *label) { return label->ilev; }
KMR_EXPORT void kmrl_set_ilev(KMR_LABEL_T *label, uint32_t ilev) { label->ilev = ilev; }
KMR_EXPORT uint64_t kmrl_cat(const KMR_LABEL_T *label) { return label->cat; }
KMR_EXPORT void kmrl_set_cat(KMR_LABEL_T *label, uint64_t cat) { label->cat = cat; }
KMR_EXPORT uint16_t kmrl_type(const KMR_LABEL_T *label) { return label->type; }
KMR_EXPORT void kmrl_set_type(KMR_LABEL_T *label, uint16_t type) { label->type = type; }
