// The two-language text as the configuration records hold it: inside
// themselves, copied over with vlev_localized_text_copy.
#pragma once

#include <veltoevents/localized_text.h>

struct VlevLocalizedText {
  char *system;     // owned; NULL only in a record's description without texts
  char *localized;  // owned, may be NULL
};

extern "C" {
// Frees dest's texts and puts copies of src's into it (NULL stays NULL).
// Internal despite its prefix: the version script keeps it hidden.
void vlev_localized_text_copy(VlevLocalizedText *dest, const VlevLocalizedText *src);
}

namespace vlev {
// Frees the texts of a pair held inside a record.
void clear_localized_text(VlevLocalizedText *text);
}  // namespace vlev
