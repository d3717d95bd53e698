-- Declarations of the test-only hooks module (HOOKS_PATHNAME).
CREATE FUNCTION qarn_t_uuid(uuid) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_uuid' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_get_int(text, int4) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_get_int' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_get_int64(text, int8) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_get_int64' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_get_string(text, int4) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_get_string' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_get_string_bound(text, text) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_get_string_bound' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_exec(text) RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_exec' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_exec_bound(text, text) RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_exec_bound' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_exec_big(text, bytea) RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_exec_big' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_log(int4, text) RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_log' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_nested(text, text) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_nested' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_select_quoted(text) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_select_quoted' LANGUAGE C CALLED ON NULL INPUT;

-- The same symbols under a wrong number of arguments: the count check answers.
CREATE FUNCTION qarn_t_uuid_wrong_arity(uuid, uuid) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_uuid' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_get_int_wrong_arity(text) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_get_int' LANGUAGE C CALLED ON NULL INPUT;


CREATE FUNCTION qarn_t_adapter(text, text) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_adapter' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_user_language() RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_user_language' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_zvlibdir() RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_zvlibdir' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_read_config(text) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_read_config' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_ini_name() RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_ini_name' LANGUAGE C CALLED ON NULL INPUT;

-- Library functions under a wrong number of arguments.
CREATE FUNCTION xp_chunkfile_wrong_arity(text, text) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_chunkfile' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_setconfparam_wrong_arity(text) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_setconfparam' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_download_wrong_arity() RETURNS text AS 'MODULE_PATHNAME', 'xp_download' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_logindbconnect_wrong_arity(text, int4, text, int4) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_logindbconnect' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_logincomplex_wrong_arity(text) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_logincomplex' LANGUAGE C CALLED ON NULL INPUT;
-- Functions without a count check, called with an argument all the same.
CREATE FUNCTION xp_getversion_with_argument(text) RETURNS text AS 'MODULE_PATHNAME', 'xp_getversion' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_getbuildnumber01_with_argument(text) RETURNS text AS 'MODULE_PATHNAME', 'xp_getbuildnumber01' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_getvernumber_with_argument(text) RETURNS text AS 'MODULE_PATHNAME', 'xp_getvernumber' LANGUAGE C CALLED ON NULL INPUT;

-- Signature readers and table writers: (operation, rid, id, argument).
CREATE FUNCTION qarn_t_sign(text, text, int4, text) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_sign' LANGUAGE C CALLED ON NULL INPUT;
-- Signature functions under a wrong number of arguments.
CREATE FUNCTION xp_checkdigt01_wrong_arity(uuid) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_checkdigt01' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_checkdigt02_wrong_arity(uuid) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_checkdigt02' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_getcertinfo_wrong_arity(uuid) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_getcertinfo' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_getfeaturelist_wrong_arity(uuid) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_getfeaturelist' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_assemblesignature_wrong_arity(uuid) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_assemblesignature' LANGUAGE C CALLED ON NULL INPUT;
-- Grammar loads over the grammar tables.
CREATE FUNCTION qarn_t_grammar(text, text, bool) RETURNS text AS 'HOOKS_PATHNAME', 'qarn_t_grammar' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_parse_inner_wrong_arity(uuid, text) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_parse_inner' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_parse_tab_inner_wrong_arity(uuid) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_parse_tab_inner' LANGUAGE C CALLED ON NULL INPUT;
-- Failures of a function body that are not server errors.
CREATE FUNCTION qarn_t_fail(text, text) RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_fail' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION qarn_t_caught_failure_in_connection() RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_caught_failure_in_connection' LANGUAGE C CALLED ON NULL INPUT;
-- Outbound service functions under a wrong number of arguments.
CREATE FUNCTION xp_call_service_wrong_arity(text) RETURNS text AS 'MODULE_PATHNAME', 'xp_call_service' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_call_json_service_wrong_arity(uuid) RETURNS text AS 'MODULE_PATHNAME', 'xp_call_json_service' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_rms_getchannelinfo_five(text, text, int4, int4, int4) RETURNS text AS 'MODULE_PATHNAME', 'xp_rms_getchannelinfo' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_rms_getchannelinfo_seven(text, text, int4, int4, int4, int4, int4) RETURNS text AS 'MODULE_PATHNAME', 'xp_rms_getchannelinfo' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_rms_sendmessage_time_wrong_arity(text) RETURNS int8 AS 'MODULE_PATHNAME', 'xp_rms_sendmessage_time' LANGUAGE C CALLED ON NULL INPUT;
-- Declension and statement-check functions under a wrong number of arguments.
CREATE FUNCTION xp_sklonstr_wrong_arity(text) RETURNS text AS 'MODULE_PATHNAME', 'xp_sklonstr' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_sklonadd_wrong_arity(text, text) RETURNS int4 AS 'MODULE_PATHNAME', 'xp_sklonadd' LANGUAGE C CALLED ON NULL INPUT;
CREATE FUNCTION xp_checksinglecmd_wrong_arity(text, text) RETURNS bool AS 'MODULE_PATHNAME', 'xp_checksinglecmd' LANGUAGE C CALLED ON NULL INPUT;
-- Statements the server's parser finds in a text, -1 when it refuses it.
CREATE FUNCTION qarn_t_statement_count(text) RETURNS int4 AS 'HOOKS_PATHNAME', 'qarn_t_statement_count' LANGUAGE C CALLED ON NULL INPUT;
-- Limits the backend's address space to what it maps now plus the bytes given.
CREATE FUNCTION qarn_t_limit_address_space(int8) RETURNS int8 AS 'HOOKS_PATHNAME', 'qarn_t_limit_address_space' LANGUAGE C STRICT;
