# Writes an installed copy of the SQL script, with the module named by its
# place in the server's libdir. Only the quoted placeholder is replaced, so
# the comments that mention it stay as written.
#
#   cmake -DINPUT=<script> -DOUTPUT=<file> [-DEXTENSION=ON] -P installed_sql.cmake
#
# EXTENSION puts the guard line of an extension script in front, so that psql
# refuses to run it outside CREATE EXTENSION.
file(READ "${INPUT}" text)
string(REPLACE "'MODULE_PATHNAME'" "'$libdir/libqarn'" text "${text}")
if(EXTENSION)
  set(text "\\echo Use \"CREATE EXTENSION libqarn\" to load this file. \\quit\n${text}")
endif()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
