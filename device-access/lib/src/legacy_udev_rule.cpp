// The udev rule file of one legacy device.
#include <sstream>

#include "account_names.h"
#include "assigned_text.h"
#include "comment_text.h"
#include "expression.h"
#include "rule_file_names.h"
#include "zolk/legacy_stores.h"
#include "zolk/records.h"
#include "zolk/rule_files.h"

namespace ZOLK {
namespace {

// Throws the text that account_names_refusal returns; an empty text means the user and group are
// accepted. The names are later written between quotes in OWNER= and GROUP=.
void check_account_names(DevConst const& device) {
  std::string const refusal = zolk::account_names_refusal(device.user(), device.group());
  if (!refusal.empty())
    throw Exception(refusal);
}

void check_expression(std::string const& expression) {
  if (zolk::holds_control_character(expression))
    throw Exception("Invalid expression format: " + expression);
}

// Writes the device's own expressions first, then each resolved rule's, each set after ", ".
// writeUdevRule calls it twice, so the attribute line and the filesystem line match on the same
// keys. With no rules, only the device's expressions are written.
void write_match(DevConst const& device, std::list<ItemConst const*> const& rules, std::ostream& out) {
  device.writeExpressions(out);
  for (ItemConst const* rule : rules) {
    out << ", ";
    rule->writeExpressions(out);
  }
}

}  // namespace

// Empty expressions are skipped. The method throws when nothing was written, so every match it
// produces has at least one key.
void ItemConst::writeExpressions(std::ostream& out) const {
  bool written = false;
  for (auto const& expression : expressions()) {
    if (expression.empty())
      continue;
    // The text goes into the rule line as it stands: a line break would
    // start a udev line of its own, without the device's match keys.
    check_expression(expression);
    // The separator goes only between written expressions: {"A", "", "B"} gives "A, B".
    if (written)
      out << ", ";
    out << expression;
    written = true;
  }
  if (!written)
    throw Exception("NO nonempty expressions");
}

// A device that matches gets KMRL and AUDIT, is marked processed and jumps to LOCK_DEV; any other
// event goes to END. In LOCK_DEV a non-block device gets its owner, group and mode. A block device
// stays root:disk; when it has a filesystem type, /dev/%k_zolk is written with those settings, and
// on remove that file is deleted.
void DevConst::writeUdevRule(std::list<ItemConst const*> const& rules, std::ostream& out) const {
  // single_line keeps the description on the comment line; an empty one is shown as "not
  // descripted".
  std::string const shown_description = description().empty() ? "not descripted" : zolk::single_line(description());
  std::string const mode = zolk::device_mode_to_string(static_cast<std::uint32_t>(this->mode()));
  out << "#Torvik DodAV udev rule for device \"" << shown_description << "\"\n" << std::flush;
  out << "\n" << std::flush;
  write_match(*this, rules, out);
  // std::hex puts both audit masks in hex after "0x", so succAudit 255 gives "0xff". The flag
  // stays set on the stream, but everything written later is text.
  out << ", KMRL=\"" << zolk::assigned_text(labelToString()) << "\"" << std::hex << ", AUDIT=\"o:0x" << succAudit() << ":0x"
      << failAudit() << "\"" << ", ENV{ZOLK_PROCESSED}=\"1\"" << ", GOTO=\"LOCK_DEV\"\n"
      << std::flush;
  // Events that did not match skip the locking section.
  out << "GOTO=\"END\"\n" << std::flush;
  out << "\n" << std::flush;
  out << "LABEL=\"LOCK_DEV\"\n" << std::flush;
  std::string const user = zolk::assigned_text(this->user());
  std::string const group = zolk::assigned_text(this->group());
  // Only non-block devices take the owner, group and mode here; block devices fall through to the
  // root:disk line.
  out << "SUBSYSTEM!=\"block\", OWNER=\"" << user << "\", GROUP=\"" << group << "\", MODE=\"" << mode
      << "\", GOTO=\"END\"\n"
      << std::flush;
  out << "\n" << std::flush;
  out << "OWNER=\"root\", GROUP=\"disk\"\n" << std::flush;
  write_match(*this, rules, out);
  // The escaped newlines reach printf, which writes user, group and mode on separate lines. "$$"
  // is udev's escape for a literal "$".
  out << ", ENV{ID_FS_TYPE}==\"?*\", RUN+=\"/bin/sh -c 'fsRule='user=" << user << "\\\\ngroup=" << group
      << "\\\\nmode=" << mode << "\\\\n' && printf $$fsRule > /dev/%k_zolk'\"\n"
      << std::flush;
  // "else true" keeps the shell's exit status zero when the file is already gone.
  out << "ACTION==\"remove\", RUN+=\"/bin/sh -c 'if [ -e /dev/%k_zolk ]; then rm /dev/%k_zolk; else true; "
         "fi'\", GOTO=\"END\"\n"
      << std::flush;
  out << "\n" << std::flush;
  out << "LABEL=\"END\"\n" << std::flush;
}

namespace details {

template <typename Map>
void generateUdevRule(DevConst const* device, Map const& rules, std::string const& source,
                      std::string const& qualifier) {
  // Both checks run before any text is built, so a refused device writes nothing.
  device->validate();
  check_account_names(*device);
  std::list<ItemConst const*> resolved;
  // Every rule named by the device must be in the map; one that is missing throws with both names.
  // The list holds pointers into the map, which must outlive this call.
  for (auto const& name : device->rules()) {
    auto found = rules.find(name);
    if (found == rules.end())
      throw Exception("Rule " + name + " for device " + device->name() + " not found");
    resolved.push_back(&*found->second);
  }
  // The whole rule is built in memory first, so a throw from writeUdevRule, such as a rule with no
  // expressions, leaves the rule file untouched.
  std::ostringstream text;
  device->writeUdevRule(resolved, text);
  writeUdevRuleFile(source, qualifier, device->name(), text.str());
}

// Explicit instantiation for rules_map_t lets the template body stay in this file.
template void generateUdevRule<rules_map_t>(DevConst const*, rules_map_t const&, std::string const&,
                                            std::string const&);

// The functions from here on only forward to the zolk implementations.
void writeUdevRuleFile(std::string const& source, std::string const& qualifier, std::string const& name,
                       std::string const& text) {
  zolk::write_udev_rule_file(source, qualifier, name, text);
}

std::string const& source_type_local() { return zolk::source_type_local(); }

}  // namespace details

bool checkAnyRuleExistance(std::string const& source, std::string const& name) {
  return zolk::check_any_rule_existance(source, name);
}

bool checkAnyLocalRuleExistance() { return zolk::check_any_local_rule_existance(); }

void removeUdevRules(std::string const& source, std::string const& name) { zolk::remove_udev_rules(source, name); }

}  // namespace ZOLK
