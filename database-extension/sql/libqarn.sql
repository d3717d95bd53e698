-- SQL functions of libqarn. MODULE_PATHNAME stands for the module's path; the
-- installed copy of this script names $libdir/libqarn. Every function is
-- called on NULL input: the functions test their arguments themselves.

-- Version
CREATE OR REPLACE FUNCTION xp_getversion() RETURNS text
  AS 'MODULE_PATHNAME', 'xp_getversion' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_getversion() IS 'Version of the library. No arguments. Answers the text 2.1.0.0.';
CREATE OR REPLACE FUNCTION xp_getbuildnumber01() RETURNS text
  AS 'MODULE_PATHNAME', 'xp_getbuildnumber01' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_getbuildnumber01() IS 'Build number of the library. No arguments. Answers the text 220.';
CREATE OR REPLACE FUNCTION xp_getvernumber() RETURNS text
  AS 'MODULE_PATHNAME', 'xp_getvernumber' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_getvernumber() IS 'Version number of the library. No arguments. Answers the text 200.';

-- Files and configuration
CREATE OR REPLACE FUNCTION xp_chunkfile(text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_chunkfile' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_chunkfile(text) IS 'Splits a server file into pieces of 128 MiB named <path>.qarnchunk_<n> beside it. Arguments: the file''s path. Answers 0 done, 1 the file cannot be opened, 2 a piece cannot be written.';
CREATE OR REPLACE FUNCTION xp_setconfparam(text, text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_setconfparam' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_setconfparam(text, text) IS 'Stores a key of [Configuration] in the extension''s ini file. Arguments: key, value (NULL: empty). Answers 0 stored, 1 not stored.';
CREATE OR REPLACE FUNCTION xp_download(text) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_download' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_download(text) IS 'Offers no download. Arguments: any text. Answers the empty text.';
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
COMMENT ON FUNCTION xp_encodestr2p(text, text) IS 'Encrypts a message from the current role to another. Arguments: the other role''s name, the message. Answers the ciphertext as Base64 text; an error when it cannot.';
CREATE OR REPLACE FUNCTION xp_decodestr2p(text, text) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_decodestr2p' LANGUAGE C CALLED ON NULL INPUT VOLATILE
  SECURITY DEFINER SET search_path = pg_catalog, pg_temp;
COMMENT ON FUNCTION xp_decodestr2p(text, text) IS 'Decrypts a message another role encrypted for the current one. Arguments: the other role''s name, the Base64 ciphertext. Answers the message; an error when it cannot.';

-- Connection bookkeeping at login. The fourth argument of xp_logindbconnect
-- is not read.
CREATE OR REPLACE FUNCTION xp_logindbconnect(text, int4, text, "any", text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_logindbconnect' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_logindbconnect(text, int4, text, "any", text) IS 'Registers or confirms the session in dbo.SYS_CONNECTIONS at login. Arguments: client id, confirmation flag (0 registers), application name with its work mask, unused, client address. Answers 0 or -1; the answer row goes into the caller''s temporary table logincomplex.';
CREATE OR REPLACE FUNCTION xp_logindbdisconnect() RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_logindbdisconnect' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_logindbdisconnect() IS 'Removes the user''s sessions from dbo.SYS_CONNECTIONS at logout. No arguments. Answers 0; the answer row goes into the caller''s temporary table logincomplex.';
CREATE OR REPLACE FUNCTION xp_logincomplex(text, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_logincomplex' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_logincomplex(text, int4) IS 'Checks that the user may work and lists the work areas allowed. Arguments: application name, list mode (0: only the user''s work areas). Answers 0 or -1; the rows go into the caller''s temporary table logincomplex.';

-- Electronic signatures
CREATE OR REPLACE FUNCTION xp_checkdigt01(uuid, text, text, int4, text, int4, text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_checkdigt01' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_checkdigt01(uuid, text, text, int4, text, int4, text) IS 'Checks the request''s signatures in dbo.SYS_SIGN with the signing server''s line protocol. Arguments: RID, server address, time value, flags, parameter lines, debug mode, required server version. Answers 0 (-1 for a NULL RID); the results go into dbo.SYS_SIGN.';
CREATE OR REPLACE FUNCTION xp_checkdigt02(uuid, text, int4, int4, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_checkdigt02' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_checkdigt02(uuid, text, int4, int4, int4, int4, int4, int4) IS 'Checks the request''s signatures in dbo.SYS_SIGN with the JSON signature service. Arguments: RID, service address, debug mode, data type, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers 0 (-1 for a NULL RID); the results go into dbo.SYS_SIGN.';
CREATE OR REPLACE FUNCTION xp_getcertinfo(uuid, text, int4, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_getcertinfo' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_getcertinfo(uuid, text, int4, int4, int4, int4, int4) IS 'Fills the request''s rows of dbo.SYS_CERTIFICATE from the JSON signature service. Arguments: RID, service address, unused, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers 0, or -1 to -5 for a NULL RID or address, a failed call, no field, fields not stored.';
CREATE OR REPLACE FUNCTION xp_getfeaturelist(uuid, text, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_getfeaturelist' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_getfeaturelist(uuid, text, int4, int4, int4, int4) IS 'Stores the JSON signature service''s feature list as rows of dbo.SYS_VALUES. Arguments: RID, service address, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers 0 (-1 or -2 for a NULL RID or address).';
CREATE OR REPLACE FUNCTION xp_assemblesignature(uuid, text, int4, int4, int4, int4) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_assemblesignature' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_assemblesignature(uuid, text, int4, int4, int4, int4) IS 'Has the JSON signature service assemble each signature of the request into dbo.SYS_SIGN. Arguments: RID, service address, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers 0, or -1, -2, -3, -5 for a NULL RID or address, a failed call, fields not stored.';

-- Grammar parser: texts parsed into dbo.SYS_REGEXP_RESULT.
CREATE OR REPLACE FUNCTION xp_parse_inner(uuid, text, text, text, text, bool) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_parse_inner' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_parse_inner(uuid, text, text, text, text, bool) IS 'Parses a text by the grammar''s templates into dbo.SYS_REGEXP_RESULT. Arguments: RID, template links, the text, receivers, aliases, use-links flag. Answers 0, or -4 when the parse failed.';
CREATE OR REPLACE FUNCTION xp_parse_tab_inner(uuid, text, text, text, text, text, text, bool) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_parse_tab_inner' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_parse_tab_inner(uuid, text, text, text, text, text, text, bool) IS 'Parses a text, or the RID''s rows of dbo.sys_regexp, into dbo.SYS_REGEXP_RESULT. Arguments: RID, template links, receivers, aliases, text, expression, receiver, use-links flag. Answers 0, or -4 when the parse failed.';

-- Outbound services: the business-process macro call, any JSON service and
-- the messaging service. Arguments 2-4 and 11-13 of xp_call_service are
-- accepted and unused.
CREATE OR REPLACE FUNCTION xp_call_service(text, text, text, text, text, text, text, text, int4, text, int4, text, text, text, text, text) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_call_service' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_call_service(text, text, text, text, text, text, text, text, int4, text, int4, text, text, text, text, text) IS 'Calls the business-process service''s ExecuteMacro. Arguments: service address, 3 unused, serviceUrl, dbServer, dbName, dataSourceType, time-out in seconds, input data, 3 unused, user name, password, API key. Answers the service''s answer, or an XML error answer.';
CREATE OR REPLACE FUNCTION xp_call_json_service(uuid, text, text, text, int4, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_call_json_service' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_call_json_service(uuid, text, text, text, int4, int4, int4, int4, int4) IS 'Posts the RID''s rows of dbo.SYS_VALUES to a JSON service and inserts the reply''s rows into a table. Arguments: RID, answer table, URL, header block, debug flag, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers a short status text.';
CREATE OR REPLACE FUNCTION xp_rms_getserviceinfo(text, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_getserviceinfo' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_rms_getserviceinfo(text, int4, int4, int4, int4) IS 'Asks the messaging service for its information. Arguments: service address, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers the service''s answer or the failure text.';
CREATE OR REPLACE FUNCTION xp_rms_getserviceinfo_time(text, int4, int4, int4, int4) RETURNS int8
  AS 'MODULE_PATHNAME', 'xp_rms_getserviceinfo_time' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_rms_getserviceinfo_time(text, int4, int4, int4, int4) IS 'Times xp_rms_getserviceinfo. Arguments: as xp_rms_getserviceinfo. Answers the elapsed milliseconds.';
CREATE OR REPLACE FUNCTION xp_rms_getchannelinfo(text, text, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_getchannelinfo' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_rms_getchannelinfo(text, text, int4, int4, int4, int4) IS 'Asks the messaging service about a channel. Arguments: service address, channel address, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers the service''s answer or the failure text.';
CREATE OR REPLACE FUNCTION xp_rms_getchannelinfo_time(text, text, int4, int4, int4, int4) RETURNS int8
  AS 'MODULE_PATHNAME', 'xp_rms_getchannelinfo_time' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_rms_getchannelinfo_time(text, text, int4, int4, int4, int4) IS 'Times xp_rms_getchannelinfo. Arguments: as xp_rms_getchannelinfo. Answers the elapsed milliseconds.';
CREATE OR REPLACE FUNCTION xp_rms_sendmessage(text, text, int4, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_sendmessage' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_rms_sendmessage(text, text, int4, int4, int4, int4, int4) IS 'Has the messaging service send a message. Arguments: service address, channel address, message link, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers the service''s answer or the failure text.';
CREATE OR REPLACE FUNCTION xp_rms_sendmessage_time(text, text, int4, int4, int4, int4, int4) RETURNS int8
  AS 'MODULE_PATHNAME', 'xp_rms_sendmessage_time' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_rms_sendmessage_time(text, text, int4, int4, int4, int4, int4) IS 'Times xp_rms_sendmessage. Arguments: as xp_rms_sendmessage. Answers the elapsed milliseconds.';
CREATE OR REPLACE FUNCTION xp_rms_getmessagecontent(text, text, int4, text, text, int4, text, int4, int4, int4, int4, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_rms_getmessagecontent' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_rms_getmessagecontent(text, text, int4, text, text, int4, text, int4, int4, int4, int4, int4) IS 'Fetches a message''s content from the messaging service. Arguments: service address, channel address, message link, message GUID, direction, content link, content name, decode flag, time-out in seconds, VerifyHost, CheckRevoked, VerifyPeer. Answers the service''s answer or the failure text.';

-- Declension by the pads in <zv.libdir>/zvlib (the pads' place is fixed by
-- the superuser-only zv.libdir). Every role declines; the user pad serves
-- every session of the cluster, so only the role that keeps the declension
-- rules may change it:
--   GRANT EXECUTE ON FUNCTION xp_sklonadd(text) TO rules_keeper;
CREATE OR REPLACE FUNCTION xp_sklonstr(text, int4) RETURNS text
  AS 'MODULE_PATHNAME', 'xp_sklonstr' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_sklonstr(text, int4) IS 'Declines every word of a phrase by the declension pads. Arguments: the phrase, the case number (2 and up). Answers the declined phrase (empty when over 8000 bytes).';
CREATE OR REPLACE FUNCTION xp_sklonadd(text) RETURNS int4
  AS 'MODULE_PATHNAME', 'xp_sklonadd' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_sklonadd(text) IS 'Adds a rule line to the user declension pad, or empties it with #clear#. Arguments: the rule (no line break). Answers 0.';
REVOKE EXECUTE ON FUNCTION xp_sklonadd(text) FROM PUBLIC;

-- Single-statement check of an SQL text.
CREATE OR REPLACE FUNCTION xp_checksinglecmd(text) RETURNS bool
  AS 'MODULE_PATHNAME', 'xp_checksinglecmd' LANGUAGE C CALLED ON NULL INPUT VOLATILE;
COMMENT ON FUNCTION xp_checksinglecmd(text) IS 'Tells whether an SQL text holds a single statement, as the server counts statements. Arguments: the SQL text. Answers true or false.';
