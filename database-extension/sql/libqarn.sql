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
