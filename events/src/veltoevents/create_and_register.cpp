// Defining an event on first use and sending it in one call, and restarting
// the log daemon so that it learns new event types.
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <velto/program_run.h>

#include <veltoevents/veltoevents.h>

#include "custom_events.h"
#include "diagnostics.h"
#include "registry.h"
#include "reload_due.h"
#include "sending.h"
#include "syslog_ng_control.h"
#include "syslog_ng_message_size.h"
#include "text_checks.h"
#include "waits.h"

namespace vlev {

namespace {

int create_and_register(const char *id, const char *name_en, const char *name_ru,
                        const char *group, int facility, int level,
                        const VlevExtendedEventParams *params) {
  if (init_on_demand() != 0) return -1;
  if (create_event(id, name_en, name_ru, group, params, IfExists::take) < 0) return -1;
  if (vlev_restart_daemons_if_need() < 0) return -1;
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
// No lock is held meanwhile.
int vlev_restart_daemons_if_need(void) {
  int failed = 0;
  const std::optional<DueReload> due = due_reload(failed);
  if (!due) return failed;
  // The daemon that runs next may read messages of another length.
  forget_log_daemon_message_size();
  const velto_support::program_outcome restart = velto_support::run_program({"systemctl", "restart", "syslog-ng"}, kProgramWait);
  ControlProblem problem;
  if (!log_daemon_read_tree_since(due->read_at, problem)) {
    report("failed to restart logging daemon: systemctl restart syslog-ng %s; reload through %s: %s\n",
           restart.describe().c_str(), kSyslogNgControlSocket, printable(problem.reason).c_str());
    return -1;
  }
  clear_reload(*due);
  return 0;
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
