-- Benchmark setup: the benchmarking role with every work area, and a PL/pgSQL
-- function that runs the statements of a new multi-session web login
-- (xp_logindbconnect, confirmation flag 0) in the same order.
CREATE ROLE bench LOGIN;
INSERT INTO dbo.s_users VALUES (1, 'bench', 'S', 63, 0);

CREATE FUNCTION bench_logindbconnect(p_client text, p_app text, p_host text) RETURNS int4
LANGUAGE plpgsql AS $$
DECLARE
  v_client text := lower(p_client);
  v_app text := lower(p_app);
  v_hostname text;
  v_timeout int4;
  v_allowed int8;
  v_requested int8;
  v_effective int8;
  v_has_hostip int4;
  v_has_login_date int4;
  v_known int4;
  v_admin int4;
  v_sessions int4;
  v_users int4;
  v_granted int8 := 0;
  v_multi constant boolean := true;
BEGIN
  SELECT inet_client_addr()::text INTO v_hostname;
  v_hostname := coalesce(host(v_hostname::inet), '');
  IF p_host <> '' THEN
    v_hostname := v_hostname || ' (web)';
  END IF;
  SELECT coalesce(dbo.get_val_int('PROJECT', 'TIMEOUT_CONNECTION', null), 900) INTO v_timeout;
  v_requested := split_part(v_app, '__', 2)::int8;
  SELECT coalesce(work_id, -1) INTO v_allowed FROM dbo.s_users WHERE uid = dbo.user_id() AND type = 'S';
  v_allowed := coalesce(v_allowed, -1);
  SELECT CASE WHEN dbo.col_type('sys_connections', 'hostip') IS NULL THEN 0 ELSE 1 END INTO v_has_hostip;
  v_effective := v_requested & v_allowed;
  SELECT CASE WHEN dbo.col_type('sys_connections', 'login_date') IS NULL THEN 0 ELSE 1 END INTO v_has_login_date;
  IF v_timeout > 0 AND v_has_login_date = 1 THEN
    DELETE FROM dbo.sys_connections sc WHERE sc.login_date < (now() - make_interval(secs => v_timeout));
  END IF;
  PERFORM set_config('application_name', v_app, false);
  SELECT CASE WHEN count(*) > 0 THEN 1 ELSE 0 END INTO v_known FROM dbo.s_users
   WHERE uid = dbo.user_id() OR upper(dbo.user_name()) = 'DBO';
  SELECT CASE WHEN upper(dbo.user_name()) = 'DBO' THEN 1 ELSE 0 END INTO v_admin;
  FOR n IN 0..62 LOOP
    CONTINUE WHEN (v_effective >> n) & 1 = 0;
    IF v_granted = 0 THEN
      SELECT count(*)::int INTO v_sessions FROM dbo.sys_connections
       WHERE lower(login) = dbo.user_name() AND lower(client_id) = lower(v_client) AND lower(appname) = lower(v_app);
      DELETE FROM dbo.sys_connections WHERE lower(login) = dbo.user_name() AND lower(client_id) = lower(v_client);
      IF v_multi THEN
        SELECT count(*)::int INTO v_users FROM dbo.sys_connections
         WHERE lower(login) = dbo.user_name() AND lower(client_id) = lower(v_client);
      ELSE
        SELECT count(*)::int INTO v_users FROM dbo.sys_connections WHERE lower(login) = dbo.user_name();
      END IF;
      IF v_users <> 0 THEN
        INSERT INTO logincomplex (ret_code, id, title, work_mask)
          VALUES (-1, 8, 'Пользователь с таким именем уже работает.', 0);
        RETURN -1;
      END IF;
    END IF;
    DELETE FROM dbo.sys_connections WHERE lower(login) = dbo.user_name() AND work_id = n
       AND lower(client_id) = lower(v_client);
    INSERT INTO dbo.sys_connections(login, client_id, appname, work_id, hostname, hostip)
      VALUES (dbo.user_name(), v_client, v_app, n, v_hostname, p_host);
    v_granted := v_granted | (1::int8 << n);
  END LOOP;
  INSERT INTO logincomplex (ret_code, id, title, work_mask)
    VALUES (0, 0, 'Пользователь успешно занесен в пул соединений.', v_granted);
  RETURN 0;
END $$;
