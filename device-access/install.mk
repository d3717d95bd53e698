# Empty rule stores where missing: without them every devices-file operation
# and every generation that meets an enabled rule fails. Existing files are
# never touched.
ZOLK_CONFIG_DIR := $(DESTDIR)/etc/torvik/ZOLK

.PHONY: device-access-config-files
stage: device-access-config-files

device-access-config-files:
	$(INSTALL_UMASK) install -d "$(ZOLK_CONFIG_DIR)"
	@$(INSTALL_UMASK) for f in rules.cfg devices.cfg; do \
	  [ -e "$(ZOLK_CONFIG_DIR)/$$f" ] || install -m 0644 /dev/null "$(ZOLK_CONFIG_DIR)/$$f"; \
	done
