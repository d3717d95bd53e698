// The two files of a rule set, each put in place on its own: either alone
// keeps udev judging every device by one whole set (the local rules file
// classifies again a device that another set's classification file
// classified), so the older writers of one file write it through these.
#pragma once

#include <string>

#include "internal.h"

namespace zolk::rule_set {

// The local rules file of the set of these texts: the classification of its
// own set, then the rules.
ZOLK_INTERNAL void install_local_rules(std::string const& classification_text, std::string const& local_text);
// The classification file with the line that records its set.
ZOLK_INTERNAL void install_classification(std::string const& classification_path,
                                          std::string const& classification_text);

}  // namespace zolk::rule_set
