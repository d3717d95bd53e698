# The program velto-event-diagnostics. -P keeps the working directory off
# sys.path, so a root run never imports a package planted where it starts.
VELTO_EVENT_DIAGNOSTICS_BIN := $(DESTDIR)$(PREFIX)/bin/velto-event-diagnostics

.PHONY: velto-event-diagnostics-launcher
install-python: velto-event-diagnostics-launcher

velto-event-diagnostics-launcher:
	$(INSTALL_UMASK) install -d "$(dir $(VELTO_EVENT_DIAGNOSTICS_BIN))"
	$(INSTALL_UMASK) printf '%s\n' '#!/bin/sh' \
	  'exec /usr/bin/python3 -P -m velto_event_diagnostics.main "$$@"' \
	  >"$(VELTO_EVENT_DIAGNOSTICS_BIN).tmp"
	chmod 0755 "$(VELTO_EVENT_DIAGNOSTICS_BIN).tmp"
	mv -f "$(VELTO_EVENT_DIAGNOSTICS_BIN).tmp" "$(VELTO_EVENT_DIAGNOSTICS_BIN)"

# A configuration to start from; one that is there already is the
# administrator's and is kept.
VELTO_EVENT_DIAGNOSTICS_CONFIG := $(DESTDIR)/etc/velto-event-diagnostics/diagnostics.yaml

.PHONY: velto-event-diagnostics-config
install-python: velto-event-diagnostics-config

velto-event-diagnostics-config:
	$(INSTALL_UMASK) install -d "$(dir $(VELTO_EVENT_DIAGNOSTICS_CONFIG))"
	$(INSTALL_UMASK) [ -e "$(VELTO_EVENT_DIAGNOSTICS_CONFIG)" ] || \
	  install -m 0644 velto_event_diagnostics/data/diagnostics.yaml "$(VELTO_EVENT_DIAGNOSTICS_CONFIG)"
