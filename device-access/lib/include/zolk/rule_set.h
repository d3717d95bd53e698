// The generated udev rule files as one rule set: the classification rules
// file and the local rules file, which udev reads in this order, and the
// other local rule files of older interfaces and namings.
//
// A switch to another set replaces each file whole and in an order such that
// udev, reading the folders at any instant, gives each device the verdict of
// the old set or of the new one: never none, never a part of one, never the
// classification of one set with the local rules of the other. A switch
// killed at any step leaves such a state; the next switch completes it.
#pragma once

#include <string>

namespace zolk::rule_set {

// Puts the set of these two texts in place (the classification file at its
// path, the local rules file at its fixed path). The classification file
// gets one more line, which
// records its set in the device property ZOLK_RULE_SET. When the
// classification changes, the local rules file first becomes one of two
// sets, which judges a device read with the new classification by the new
// local rules and any other by those udev read before, and stays so until
// a commit that keeps the classification. Installing the same texts again
// changes nothing. Raises the failure of the file that could not be
// written.
void install(std::string const& classification_path, std::string const& classification_text,
             std::string const& local_text);

// Removes the local rule files of the older interface and naming once the
// local rules are in place: a per-rule file marks its device processed for
// the local rules udev read with it. Raises "Failed to execute: /bin/rm -rf
// <pattern>" for a file that could not be removed.
void remove_other_local_files();

// Removes the whole set: the local rules file first, then the other local
// rule files and last the classification file, so that no device is read
// with the local rules and without its classification.
void remove(std::string const& classification_path);

}  // namespace zolk::rule_set
