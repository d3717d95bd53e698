/*
 * Gives the legacy device its validation and its own copy of the label. Every Dev holds a label
 * from kmrl_dup, copies duplicate it rather than share it, and the destructor releases it with
 * kmrl_put.
 */
#include <cstdlib>
#include <memory>

#include "zolk/legacy.h"

namespace ZOLK {
namespace {

// Throws Exception with the given text when kmrl_dup returns null.
KMR_LABEL_T* duplicate(KMR_LABEL_T const* label, char const* failure) {
  KMR_LABEL_T* copy = kmrl_dup(label);
  if (!copy)
    throw Exception(failure);
  return copy;
}

}  // namespace

void DevConst::validate() const {
  if (expressions().empty())
    throw Exception("At least one expression required");
  if (name().empty())
    throw Exception("Name not set");
}

Dev::Dev() : _kmrLabel(duplicate(&KMRL_ZERO, "ZOLK::Dev: 0 == kmrl_dup(KMRL_ZERO)")) {}

Dev::Dev(Dev const& dev)
    : ItemConst(),
      Item(dev),
      DevConst(),
      user_(dev.user_),
      group_(dev.group_),
      mode_(dev.mode_),
      _kmrLabel(duplicate(dev._kmrLabel, "ZOLK::Dev: 0 == kmrl_dup(dev._kmrLabel)")),
      succAudit_(dev.succAudit_),
      failAudit_(dev.failAudit_),
      rules_(dev.rules_) {}

// The label is copied first, and the rest into a temporary: a failure leaves
// this device as it was.
Dev& Dev::operator=(Dev const& dev) {
  if (this == &dev)
    return *this;
  Dev copy(dev);
  static_cast<Item&>(*this) = static_cast<Item const&>(copy);
  user_ = std::move(copy.user_);
  group_ = std::move(copy.group_);
  mode_ = copy.mode_;
  // The old label moves into the temporary and is released when the temporary is destroyed.
  std::swap(_kmrLabel, copy._kmrLabel);
  succAudit_ = copy.succAudit_;
  failAudit_ = copy.failAudit_;
  rules_ = std::move(copy.rules_);
  return *this;
}

Dev::~Dev() {
  if (_kmrLabel)
    kmrl_put(_kmrLabel);
}

std::string Dev::labelToString() const {
  // The text from kmrl_get_text is freed with free once it has been copied into the returned
  // string.
  std::unique_ptr<char, decltype(&std::free)> text(kmrl_get_text(_kmrLabel, 1), &std::free);
  if (!text)
    throw Exception("ZOLK::Dev: NULL == kmrl_get_text()");
  return text.get();
}

}  // namespace ZOLK
