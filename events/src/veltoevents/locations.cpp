// Where the library finds its files. Writable on purpose: a program may point
// them elsewhere, and every operation reads them at the moment of use.
#include <veltoevents/veltoevents.h>

extern "C" {

char *path = const_cast<char *>("/usr/share/syslog-ng-mod-velto/event-settings");
char *override_path = const_cast<char *>("/etc/velto-syslog.conf");
char *audit_rules_path = const_cast<char *>("/etc/audit/rules.d/velto-syslog.rules");
char *notifyrc_path =
    const_cast<char *>("/usr/share/knotifications5/velto-event-watcher_custom-events.notifyrc");
char *vlevd_endpoint = const_cast<char *>("ipc:///var/run/veltoeventsd.socket");
char hostname[256];

}  // extern "C"
