/*
 * Runs queued statements, each in its own subtransaction, so one rejection does not stop the rest
 * or end the caller's transaction. Failed texts are collected and reported together as one server
 * message.
 */
#include "sign/statement_queue.h"

#include "postgresUtils.h"
#include "frame/subtransaction.h"

void runStatements(const std::vector<std::string>& statements, std::vector<std::string>& failures)
{
    for (const std::string& sql : statements) {
        int rc = 0;
        // A statement counts as failed when the server rejects it (the subtransaction reports
        // false) or when it returns a negative code.
        if (!runInSubTransaction([&] { rc = executeStatementOnDB(sql); }) || rc < 0)
            failures.push_back(sql);
    }
}

void runUnreported(const std::string& sql)
{
    // Both the subtransaction's result and the statement's result are ignored.
    runInSubTransaction([&] { executeStatementOnDB(sql); });
}

void raiseFailures(const std::vector<std::string>& failures)
{
    if (failures.empty())
        return;
    std::string report;
    for (const std::string& f : failures)
        report += f + "\r\n";
    // Message 21 with every failed statement, each followed by CR LF.
    logOnDB(21, report.c_str());
}
