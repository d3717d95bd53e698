// What zolk-adm says of a report that the log daemon could not take in.
#pragma once

// From now on, one line on standard error for each such report of the
// command (the same line once): whose change it is and whether it was saved.
void tell_report_notices();
