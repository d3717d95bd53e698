# The bus policy that lets the log daemon (root) own the notifier's name.
DBUS_SYSTEM_POLICY_DIR := $(DESTDIR)/usr/share/dbus-1/system.d

.PHONY: syslog-ng-mod-velto-dbus-policy syslog-ng-mod-velto-data
stage: syslog-ng-mod-velto-dbus-policy syslog-ng-mod-velto-data

syslog-ng-mod-velto-dbus-policy:
	$(INSTALL_UMASK) install -d "$(DBUS_SYSTEM_POLICY_DIR)"
	$(INSTALL_UMASK) install -m 0644 syslog_ng_mod_velto/dbus-policy/org.velto.Notifier.conf "$(DBUS_SYSTEM_POLICY_DIR)/"

# The package's daemon configuration, its conf.d fragment, the event groups
# it ships (without events), the tmpfiles.d entry of the echo probe's pipes
# and the events journal's folder (the journal destination never makes it).
# A file that exists already is kept: administrators edit these, and the
# events library adds event types to the groups.
MOD_VELTO_DATA := syslog_ng_mod_velto/data
MOD_VELTO_TMPFILES := /usr/lib/tmpfiles.d/velto-event-diagnostics.conf
MOD_VELTO_FILES := \
  mod-velto.conf:/usr/share/syslog-ng-mod-velto/mod-velto.conf \
  conf.d/mod-velto.conf:/etc/syslog-ng/conf.d/mod-velto.conf \
  tmpfiles.d/velto-event-diagnostics.conf:$(MOD_VELTO_TMPFILES) \
  $(foreach g,custom-events authorization security-logs self-diagnostics,\
    event-settings/$(g)/$(g):/usr/share/syslog-ng-mod-velto/event-settings/$(g)/$(g))
MOD_VELTO_JOURNAL_DIR := /torvik/log/velto

syslog-ng-mod-velto-data:
	@$(INSTALL_UMASK) set -e; for pair in $(MOD_VELTO_FILES); do \
	  src="$(MOD_VELTO_DATA)/$${pair%%:*}"; dst="$(DESTDIR)$${pair#*:}"; \
	  install -d "$$(dirname "$$dst")"; \
	  [ -e "$$dst" ] || install -m 0644 "$$src" "$$dst"; \
	done
	$(INSTALL_UMASK) install -d "$(DESTDIR)$(MOD_VELTO_JOURNAL_DIR)"
# On the running system the boot-time folders are made at once, as a
# package's maintainer script would: through systemd-tmpfiles where it is
# installed, else from the entry's "d" lines with their mode and owner.
ifeq ($(DESTDIR),)
	@$(INSTALL_UMASK) if command -v systemd-tmpfiles >/dev/null; then \
	  systemd-tmpfiles --create "$(MOD_VELTO_TMPFILES)"; \
	else \
	  while read -r type path mode user group rest; do \
	    [ "$$type" = d ] || continue; \
	    install -d -m "$$mode" -o "$$user" -g "$$group" "$$path"; \
	  done <"$(MOD_VELTO_TMPFILES)"; \
	fi
endif
