// The generated udev rule files as one rule set: the classification rules
// file and the local rules file, which udev reads in this order, and the
// other local rule files of older interfaces and namings.
//
// A switch to another set replaces each file whole and in an order such that
// udev, reading the folders at any instant (or over any length of time),
// gives each device the verdict of one whole set that was in place: never
// none, never a part of one, never the classification of one set with the
// local rules of another. A switch killed at any step leaves such a state;
// the next switch completes it.
#pragma once

#include <string>

namespace zolk::rule_set {

// Puts the set of these two texts in place (the classification file at its
// path, the local rules file at its fixed path), the local rules file
// first. The classification file gets one more line, which records its set
// in the device property ZOLK_RULE_SET; the local rules file begins with the
// classification of its own set, which classifies again every device that
// another set's classification file (or none) classified. Installing the
// same texts again changes nothing. Raises the failure of the file that
// could not be written.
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
