// Defining an event on first use and sending it in one call, and restarting
// the log daemon so that it learns new event types.
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veltoevents/veltoevents.h>

#include "diagnostics.h"
#include "registry.h"
#include "sending.h"
#include "syslog_ng_control.h"
#include "syslog_ng_message_size.h"
#include "text_checks.h"

namespace vlev {

namespace {

int create_and_register(const char *id, const char *name_en, const char *name_ru,
                        const char *group, int facility, int level,
                        const VlevExtendedEventParams *params) {
  if (init_on_demand() != 0) return -1;
  if (tree_entry(registry().events, id)) {
    if (!is_custom_event(id)) {
      report("event with id \"%s\" is not custom\n", printable(id).c_str());
      return -1;
    }
  } else if (vlev_create_event4(id, name_en, name_ru, group, params) < 0) {
    return -1;
  }
  if (vlev_restart_daemons_if_need() < 0) return -1;
  return send_message(id, facility, level, params) ? 0 : -1;
}

constexpr const char *kRestartCommand = "systemctl restart syslog-ng";

// Whether the restart command ran and succeeded; what became of it in
// outcome when not.
bool restarted(std::string &outcome) {
  const int status = std::system(kRestartCommand);
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  outcome = kRestartCommand;
  if (status == -1)
    outcome += std::string(" could not be run: ") + std::strerror(errno);
  else if (WIFEXITED(status))
    outcome += " exited with status " + std::to_string(WEXITSTATUS(status));
  else
    outcome += " ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

// The restart counts only when the command ran to a good end. Without
// systemd (or when the restart failed) the running daemon is told to reload
// its configuration instead, which is when it reads the new event type; the
// call fails, and the restart stays due, when neither happened.
int vlev_restart_daemons_if_need(void) {
  Registry &r = registry();
  if (!r.restart_needed) return 0;
  std::string restart;
  // The daemon that now runs may read messages of another length.
  forget_log_daemon_message_size();
  if (!restarted(restart)) {
    ControlProblem problem;
    if (!reload_syslog_ng(problem)) {
      report("failed to restart logging daemon: %s; reload through %s: %s\n", restart.c_str(), kSyslogNgControlSocket,
             printable(problem.reason).c_str());
      return -1;
    }
  }
  r.restart_needed = false;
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
