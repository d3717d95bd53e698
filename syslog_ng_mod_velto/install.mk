# The bus policy that lets the log daemon (root) own the notifier's name.
DBUS_SYSTEM_POLICY_DIR := $(DESTDIR)/usr/share/dbus-1/system.d

.PHONY: syslog-ng-mod-velto-dbus-policy
install: syslog-ng-mod-velto-dbus-policy

syslog-ng-mod-velto-dbus-policy:
	install -d "$(DBUS_SYSTEM_POLICY_DIR)"
	install -m 0644 syslog_ng_mod_velto/dbus-policy/org.velto.Notifier.conf "$(DBUS_SYSTEM_POLICY_DIR)/"
