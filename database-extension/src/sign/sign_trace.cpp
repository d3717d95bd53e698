/*
 * Routes debug text by mode. In mode 1, note and line hand an INSERT of a dbo.SYS_SIGN_DEBUG row
 * to writeRow. Mode 2 writes to the dump file, and any other mode does nothing.
 */
#include "sign/sign_trace.h"

#include "files/dump_file.h"
#include "text/sql_quote.h"

std::string MakeDebugString(const std::string& rid, int linkDoc, const std::string& note)
{
    // The note goes in as a quoted literal and linkDoc as decimal digits.
    return "INSERT into dbo.SYS_SIGN_DEBUG(rid, link_doc, note) VALUES('" + rid + "', " + std::to_string(linkDoc) +
           ", " + SqlQuoteLiteral(note) + ")";
}

void SignTrace::note(int linkDoc, const std::string& text) const
{
    if (mode == 1)
        writeRow(MakeDebugString(rid, linkDoc, text));
    else if (mode == 2)
        dumpToFile(MakeDebugString(rid, linkDoc, text));
}

void SignTrace::dump(const std::string& line) const
{
    if (mode == 2)
        dumpToFile(line);
}

void SignTrace::line(const std::string& text) const
{
    if (mode == 1)
        writeRow(MakeDebugString(rid, 0, text));
    else
        dump(text);
}
