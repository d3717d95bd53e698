-- SQL functions of libqarn. MODULE_PATHNAME stands for the module's path; the
-- installed copy of this script names $libdir/libqarn. Every function is
-- called on NULL input: the functions test their arguments themselves.

-- Version
CREATE OR REPLACE FUNCTION xp_getversion() RETURNS text
  AS 'MODULE_PATHNAME', 'xp_getversion' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_getbuildnumber01() RETURNS text
  AS 'MODULE_PATHNAME', 'xp_getbuildnumber01' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_getvernumber() RETURNS text
  AS 'MODULE_PATHNAME', 'xp_getvernumber' LANGUAGE C CALLED ON NULL INPUT VOLATILE;

-- Files and configuration
CREATE OR REPLACE FUNCTION xp_chunkfile(text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_chunkfile' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_setconfparam(text, text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_setconfparam' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_download(text) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_download' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
-- Writing the extension's switches and files beside server files is for
-- superusers; give it to a role explicitly where needed:
--   GRANT EXECUTE ON FUNCTION xp_setconfparam(text, text), xp_chunkfile(text) TO some_role;
REVOKE EXECUTE ON FUNCTION xp_setconfparam(text, text) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION xp_chunkfile(text) FROM PUBLIC;

-- String encryption. The functions read role password hashes from pg_authid,
-- which only privileged roles may: they run with the installing superuser's
-- rights and a fixed search path.
CREATE OR REPLACE FUNCTION xp_encodestr2p(text, text) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_encodestr2p' LANGUAGE C CALLED ON NULL INPUT VOLATILE
  SECURITY DEFINER SET search_path = pg_catalog, pg_temp;
CREATE OR REPLACE FUNCTION xp_decodestr2p(text, text) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_decodestr2p' LANGUAGE C CALLED ON NULL INPUT VOLATILE
  SECURITY DEFINER SET search_path = pg_catalog, pg_temp;

-- Connection bookkeeping at login. The fourth argument of xp_logindbconnect
-- is not read.
CREATE OR REPLACE FUNCTION xp_logindbconnect(text, int4, text, "any", text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_logindbconnect' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_logindbdisconnect() RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_logindbdisconnect' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_logincomplex(text, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_logincomplex' LANGUAGE C CALLED ON NULL INPUT VOLATILE;

-- Electronic signatures
CREATE OR REPLACE FUNCTION xp_checkdigt01(uuid, text, text, int4, text, int4, text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_checkdigt01' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_checkdigt02(uuid, text, int4, int4, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_checkdigt02' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_getcertinfo(uuid, text, int4, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_getcertinfo' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_getfeaturelist(uuid, text, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_getfeaturelist' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_assemblesignature(uuid, text, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_assemblesignature' LANGUAGE C CALLED ON NULL INPUT VOLATILE;

-- Grammar parser: texts parsed into dbo.SYS_REGEXP_RESULT.
CREATE OR REPLACE FUNCTION xp_parse_inner(uuid, text, text, text, text, bool) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_parse_inner' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_parse_tab_inner(uuid, text, text, text, text, text, text, bool) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_parse_tab_inner' LANGUAGE C CALLED ON NULL INPUT VOLATILE;

-- Outbound services: the business-process macro call, any JSON service and
-- the messaging service. Arguments 2-4 and 11-13 of xp_call_service are
-- accepted and unused.
CREATE OR REPLACE FUNCTION xp_call_service(text, text, text, text, text, text, text, text, int4, text, int4, text, text, text, text, text) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_call_service' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_call_json_service(uuid, text, text, text, int4, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_call_json_service' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_rms_getserviceinfo(text, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_getserviceinfo' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_rms_getserviceinfo_time(text, int4, int4, int4, int4) RETURNS int8
  AS 'MODULE_PATHNAME', 'xp_rms_getserviceinfo_time' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_rms_getchannelinfo(text, text, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_getchannelinfo' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_rms_getchannelinfo_time(text, text, int4, int4, int4, int4) RETURNS int8
  AS 'MODULE_PATHNAME', 'xp_rms_getchannelinfo_time' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_rms_sendmessage(text, text, int4, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_sendmessage' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_rms_sendmessage_time(text, text, int4, int4, int4, int4, int4) RETURNS int8
  AS 'MODULE_PATHNAME', 'xp_rms_sendmessage_time' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_rms_getmessagecontent(text, text, int4, text, text, int4, text, int4, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_getmessagecontent' LANGUAGE C CALLED ON NULL INPUT VOLATILE;

-- Declension by the pads in <zv.libdir>/zvlib (the pads' place is fixed by
-- the superuser-only zv.libdir). Every role declines; the user pad serves
-- every session of the cluster, so only the role that keeps the declension
-- rules may change it:
--   GRANT EXECUTE ON FUNCTION xp_sklonadd(text) TO rules_keeper;
CREATE OR REPLACE FUNCTION xp_sklonstr(text, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_sklonstr' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
CREATE OR REPLACE FUNCTION xp_sklonadd(text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_sklonadd' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
REVOKE EXECUTE ON FUNCTION xp_sklonadd(text) FROM PUBLIC;

-- Single-statement check of an SQL text.
CREATE OR REPLACE FUNCTION xp_checksinglecmd(text) RETURNS bool
  AS 'MODULE_PATHNAME', 'xp_checksinglecmd' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
