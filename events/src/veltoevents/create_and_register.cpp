// Defining an event on first use and sending it in one call, and restarting
// the log daemon so that it learns new event types.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <velto/program_run.h>

#include <veltoevents/veltoevents.h>

#include "custom_events.h"
#include "diagnostics.h"
#include "registry.h"
#include "reload_due.h"
#include "sending.h"
#include "settings_tree.h"
#include "syslog_ng_control.h"
#include "syslog_ng_message_size.h"
#include "text_checks.h"
#include "waits.h"

namespace vlev {

namespace {

// A due reload, made now: systemctl, then a look at the daemon serving the
// control socket, which is told to reload where it has not read the tree
// since. 0 when made (the mark goes; the settings lock, to clear it, is
// waited for at most `wait`), -1 reported. No lock is held meanwhile.
int make_reload(const DueReload &due, std::chrono::milliseconds wait) {
  // The daemon that runs next may read messages of another length.
  forget_log_daemon_message_size();
  const std::vector<std::string> argv{"systemctl", "restart", "syslog-ng"};
  velto_support::program_outcome restart;
  if (reports_to_sink()) {
    std::string output;
    restart = velto_support::run_program(argv, kProgramWait, output);
    report_program_output(output);
  } else {
    restart = velto_support::run_program(argv, kProgramWait);
  }
  ControlProblem problem;
  if (!log_daemon_read_tree_since(due.read_at, problem)) {
    report("failed to restart logging daemon: systemctl restart syslog-ng %s; reload through %s: %s\n",
           restart.describe().c_str(), kSyslogNgControlSocket, printable(problem.reason).c_str());
    return -1;
  }
  clear_reload(due, wait);
  return 0;
}

// Before a system-log record, whose event the daemon must know to keep it:
// a reload due (another process's creation's, say) is tried, at most once
// in kReloadRetryInterval on the machine, and only by a process that may
// clear the mark; the settings lock is not waited for. Its failure is
// reported by the process that tried it, and holds the record back no more
// than that one try. The events daemon takes a record without the log
// daemon: nothing is tried before one.
void try_due_reload_before_record() {
  Registry &r = registry();
  if (r.transport != VLEV_TRANSPORT_SYSLOG) return;
  // The mark is looked for once a second: sends that follow each other
  // look at no file.
  const auto now = std::chrono::steady_clock::now();
  if (now < r.mark_looked_until) return;
  r.mark_looked_until = now + std::chrono::seconds(1);
  if (const std::optional<DueReload> due = claim_due_reload_try()) make_reload(*due, std::chrono::milliseconds(0));
}

// A known event is a look-up and a send: no lock, no file, no program (a
// look at the tree's folders once a second, and a reload due before a
// system-log record, once a minute at most on the machine, aside). An event
// the registry lacks is looked for in the tree as it is now (no lock: its
// files are replaced whole), and created only when it is not there; a
// process that may not write the settings creates none, and sends nothing
// for it. Once the event exists the record is sent, whatever became of its
// notifier entry or its reload (both reported).
int create_and_register(const char *id, const char *name_en, const char *name_ru,
                        const char *group, int facility, int level,
                        const VlevExtendedEventParams *params) {
  if (init_on_demand() != 0) return -1;
  Held held = held_for_sending(id);
  if (held == Held::missing && acceptable_event_id(id)) {
    sync_with_tree();
    held = held_for_sending(id);
  }
  switch (held) {
    case Held::not_custom:
      report("event with id \"%s\" is not custom\n", printable(id).c_str());
      return -1;
    case Held::custom:
      take_notifier_entry(id);
      try_due_reload_before_record();
      break;
    case Held::missing:
      switch (create_event(id, name_en, name_ru, group, params, IfExists::take)) {
        case Creation::refused:
          return -1;
        case Creation::exists:  // created by another process meanwhile
          take_notifier_entry(id);
          try_due_reload_before_record();
          break;
        case Creation::created:
        case Creation::unlisted:
          // Tried at once, waiting for the settings lock as any change
          // does; its failure is reported.
          vlev_restart_daemons_if_need();
          break;
      }
      break;
  }
  return send_message(id, facility, level, params) ? 0 : -1;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

// Due while any process created an event that no running daemon has been
// seen to read since. systemctl's answer proves nothing (in a chroot it
// answers 0 and restarts nothing): the daemon serving the control socket
// counts as having read the tree when it started after the due reload was
// read, or else when it was told to reload, did, and still runs. The call
// fails, and the reload stays due for every process, when neither happened.
// No lock is held meanwhile. Asked for, it is tried whenever the last try
// was, and counts as the machine's last try.
int vlev_restart_daemons_if_need(void) {
  int failed = 0;
  const std::optional<DueReload> due = due_reload(failed);
  if (!due) return failed;
  return make_reload(*due, kLockWait);
}

int vlev_create_and_register_event3(const char *id, const char *name_en, const char *name_ru,
                                    const char *group, int facility, int level) {
  if (!id) return -1;
  return create_and_register(id, name_en, name_ru, group, facility, level, nullptr);
}

int vlev_create_and_register_event2(const char *id, const char *name_en, const char *name_ru,
                                    int facility, int level) {
  return vlev_create_and_register_event3(id, name_en, name_ru, nullptr, facility, level);
}

int vlev_create_and_register_event(const VlevRequiredEventParams *params) {
  if (!params) return -1;
  return vlev_create_and_register_event2(params->id, params->name_en, params->name_ru,
                                         params->facility, params->level);
}

int vlev_create_and_register_event_ex3(const char *id, const char *name_en, const char *name_ru,
                                       const char *group, int facility, int level,
                                       const VlevExtendedEventParams *params) {
  if (!id || !params) return -1;
  return create_and_register(id, name_en, name_ru, group, facility, level, params);
}

int vlev_create_and_register_event_ex2(const char *id, const char *name_en, const char *name_ru,
                                       int facility, int level,
                                       const VlevExtendedEventParams *params) {
  return vlev_create_and_register_event_ex3(id, name_en, name_ru, nullptr, facility, level,
                                            params);
}

int vlev_create_and_register_event_ex(const VlevRequiredEventParams *params,
                                      const VlevExtendedEventParams *ext) {
  if (!params || !ext) return -1;
  return vlev_create_and_register_event_ex2(params->id, params->name_en, params->name_ru,
                                            params->facility, params->level, ext);
}

}  // extern "C"
