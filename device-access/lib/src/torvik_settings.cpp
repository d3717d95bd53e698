#include <utility>

#include "zolk/errors.h"
#include "zolk/records.h"

namespace zolk {
namespace {

KMR_LABEL_T* duplicate_label(KMR_LABEL_T const* label) {
  KMR_LABEL_T* copy = kmrl_dup(label);
  if (!copy)
    throw_error("kmrl_dup() failed");
  return copy;
}

}  // namespace

torvik_settings_t::torvik_settings_t() : label_(duplicate_label(&KMRL_ZERO)) {}

torvik_settings_t::torvik_settings_t(torvik_settings_t const& other)
    : owner(other.owner),
      group(other.group),
      mode(other.mode),
      label_(duplicate_label(other.label_)),
      audit(other.audit) {}

torvik_settings_t::torvik_settings_t(torvik_settings_t&& other) noexcept
    : owner(std::move(other.owner)),
      group(std::move(other.group)),
      mode(other.mode),
      label_(std::exchange(other.label_, nullptr)),
      audit(other.audit) {}

// Owner, group and mode are copied before the label: a failed label copy
// leaves them copied and the label and audit masks as they were.
torvik_settings_t& torvik_settings_t::operator=(torvik_settings_t const& other) {
  owner = other.owner;
  group = other.group;
  mode = other.mode;
  KMR_LABEL_T* copy = duplicate_label(other.label_);
  if (label_)
    kmrl_put(label_);
  label_ = copy;
  audit = other.audit;
  return *this;
}

torvik_settings_t& torvik_settings_t::operator=(torvik_settings_t&& other) noexcept {
  if (this == &other)
    return *this;
  owner = std::move(other.owner);
  group = std::move(other.group);
  mode = other.mode;
  if (label_)
    kmrl_put(label_);
  label_ = std::exchange(other.label_, nullptr);
  audit = other.audit;
  return *this;
}

void torvik_settings_t::label(KMR_LABEL_T const* value) {
  KMR_LABEL_T* copy = duplicate_label(value);
  if (label_)
    kmrl_put(label_);
  label_ = copy;
}

// Cheap fields first: the label library is asked only when they all agree.
bool torvik_settings_t::compare(torvik_settings_t const& other) const {
  return owner == other.owner && group == other.group && mode == other.mode &&
         audit == other.audit && kmrl_cmp(label_, other.label_, 0) != 0;
}

}  // namespace zolk
