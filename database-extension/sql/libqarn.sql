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
