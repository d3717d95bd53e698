/*
 * Checks every signature of one RID against the JSON service. On the calling thread it reads the
 * service parameters from dbo.SYS_VALUES, probes which optional columns dbo.SYS_SIGN has, and
 * reads the signature rows. It then fills one PervServiceTask per row and submits it to a pool of
 * kWorkers threads. Only after every worker has been joined does it run each task's statements,
 * converted to database text, and raise the collected failures. A stop reported by the join throws
 * WorkStopped before anything of the tasks is written.
 */
#include "sign/json_check.h"

#include <memory>
#include <vector>

#include "text/cross_time.h"
#include "frame/database_text_sql.h"
#include "http/http_call.h"
#include "postgresUtils.h"
#include "sign/check_task.h"
#include "sign/sign_rows.h"
#include "sign/sign_trace.h"
#include "sign/statement_queue.h"
#include "frame/subtransaction.h"
#include "pool/thread_pool.h"
#include "settings/user_language.h"
#include "text/database_text.h"

namespace {

// Number of threads in the pool that runs the tasks.
constexpr int kWorkers = 10;

// Bits of a row's sigtype. kEnhanced sets the task's enhanced flag, and kXml adds CheckXml.
// Together with kXml, kNotBase64 adds SignatureNotInBase64; without kXml it has no effect.
enum SigType : uint64_t {
    kEnhanced = 0x8,
    kNotBase64 = 0x20,
    kXml = 0x80,
};

// Stops the pool's workers and joins them on every way out of the scope.
class PoolJoin {
public:
    explicit PoolJoin(threadPool& pool) : pool(pool) {}
    // Runs on normal exit and on exceptions alike, so the workers are joined before the tasks they
    // hold pointers to are destroyed.
    ~PoolJoin()
    {
        pool.stop = true;
        pool.WaitForAllThreads();
    }

private:
    threadPool& pool;
};

// The column's term of the signature query, or its stand-in when the column
// is absent.
struct OptionalColumn {
    const char* name;
    const char* traceName;
    const char* present;
    const char* absent;
};

// An existing column is read through coalesce, and a missing one as a constant of the same kind,
// so the row query keeps its column count and order either way. traceName is only text for the
// trace note.
constexpr OptionalColumn kOptionalColumns[] = {
    {"hash", "block_hash.c_str(), &nHashExists", "coalesce(hash, '')", "''"},
    {"cert", "block_cert.c_str(), &nCertExists", "coalesce(cert, '')", "''"},
    {"sigtype", "block_sigType.c_str(), &nSigTypeExists", "coalesce(sigtype, 0)", "0"},
    {"encoding", "block_encoding.c_str(), &nEncodingExists", " coalesce(encoding, 0)", "0"},
};

// The task's statements as database text, each in the place of its
// fallback where the database cannot hold it.
std::vector<std::string> databaseStatements(const PervServiceTask& task)
{
    std::vector<std::string> statements;
    for (const TaskStatement& s : task.statements)
        statements.push_back(databaseTextOr(s.sql, s.fallback));
    return statements;
}

// Texts of the database as they go to the service.
std::map<std::string, std::string> utf8Parameters(const std::map<std::string, std::string>& parameters)
{
    // Codes and values go from database text to UTF-8. If two codes convert to the same text,
    // emplace keeps the first.
    std::map<std::string, std::string> utf8;
    for (const auto& [code, value] : parameters)
        utf8.emplace(utf8FromDatabase(code), utf8FromDatabase(value));
    return utf8;
}

// Removes the parameter and returns its value, so it is not also sent among the JSON members;
// gives "" when absent.
std::string takeOut(std::map<std::string, std::string>& parameters, const std::string& code)
{
    const auto it = parameters.find(code);
    if (it == parameters.end())
        return {};
    std::string value = it->second;
    parameters.erase(it);
    return value;
}

} // namespace

int xp_checkdigt02_inner(const std::string& rid, const std::string& address, int debugMode, int dataType,
                         int timeoutSeconds, const ServiceTls& tls)
{
    std::vector<std::string> failures;
    // The calling thread's rows are not checked.
    const SignTrace trace(debugMode, rid, runUnreported);
    trace.note(0, "xp_checkdigt02 - start time: " + CrossTime::GetCurTime());

    trace.note(0, "xp_checkdigt02 - before getParametersForService_new");
    std::map<std::string, std::string> parameters = utf8Parameters(getParametersForService_new(
        "select code, varchar from dbo.SYS_VALUES where varchar is not null and RID = '" + rid + "'"));
    trace.note(0, "xp_checkdigt02 - after getParametersForService_new");
    // codePage and cookies reach each task through their own fields, not through parameters.
    const std::string codePage = takeOut(parameters, "codePage");
    const std::string cookies = takeOut(parameters, "cookies");
    // The cookies go into a header line of every request.
    if (!fitsHeaderLine(cookies))
        logOnDB(21, "Invalid service parameter cookies: it holds a line break");

    trace.note(0, "xp_checkdigt02 - before Organization = getStringFromDB_new");
    getStringFromDB_new("select coalesce(dbo.get_val('NASTR_EDS_ORGANIZATION_PROP','CHAR_VALUE',0),'')");
    trace.note(0, "xp_checkdigt02 - Owner Organization = getStringFromDB_new");
    getStringFromDB_new("select coalesce(dbo.get_val('NASTR_EDS_OWNERNAME','CHAR_VALUE',0),'')");
    trace.note(0, "xp_checkdigt02 - after Owner= getStringFromDB_new");

    // Asked in this order; the query lists cert before hash.
    std::map<std::string, std::string> terms;
    for (const OptionalColumn& column : kOptionalColumns) {
        // Each probe runs in its own subtransaction. A failed probe is recorded in failures and
        // its column treated as absent, and the call goes on.
        const std::string question = "select case when dbo.col_length('dbo.SYS_SIGN', '" + std::string(column.name) +
                                     "') is not null then 1 else 0 end";
        int exists = 0;
        int rc = -1;
        if (!runInSubTransaction([&] { rc = getIntFromDB(question.c_str(), &exists); }) || rc != 0) {
            failures.push_back(question);
            exists = 0;
        }
        trace.note(0, "xp_checkdigt02 - after getIntFromDB(" + std::string(column.traceName) + ");");
        // For example, when sigtype is missing, terms["sigtype"] is "0", so every row reads
        // sigtype 0 and none is enhanced or XML.
        terms[column.name] = exists == 1 ? column.present : column.absent;
    }
    trace.note(0, "xp_checkdigt02 - before signs = getSignatures02FromDB_new(query);");
    // The terms are looked up by name, so the probe order above does not change the column order
    // of this query.
    std::vector<Signature_new> signatures = getSignatures02FromDB_new(
        "select text, signature, id, siglink, " + terms["cert"] + "," + terms["hash"] + "," + terms["sigtype"] + "," +
        terms["encoding"] + ", coalesce(timestamp, '') from dbo.SYS_SIGN where RID = '" + rid + "'");
    trace.note(0, "xp_checkdigt02 - after signs = getSignatures02FromDB_new(query);");
    const Language language = getUserLanguage();

    std::vector<std::unique_ptr<PervServiceTask>> tasks;
    // With no rows no pool is created, and the call only raises failures.
    if (!signatures.empty()) {
        CurlGlobal curl;
        threadPool pool(kWorkers);
        PoolJoin join(pool);
        tasks.reserve(signatures.size());
        const long timeoutMs = checkTimeoutMs(timeoutSeconds);
        for (Signature_new& s : signatures) {
            const std::string iterationStart = CrossTime::GetCurTime();
            trace.note(0, "xp_checkdigt02 - for loop iteration");
            // Each task gets its own copy of the parameters, so the per-row members set below
            // never carry over to later rows.
            std::map<std::string, std::string> request = parameters;
            s.enhanced = (s.sigtype & kEnhanced) != 0;
            if (s.sigtype & kXml) {
                request["CheckXml"] = "true";
                if (s.sigtype & kNotBase64) {
                    request["SignatureNotInBase64"] = "true";
                } else {
                    // For an XML signature in Base64, the signature is sent as the data and the
                    // signature field goes empty.
                    s.text = s.signature;
                    s.signature.clear();
                }
            }
            if (!s.timestamp.empty())
                request["ValidationTime"] = utf8FromDatabase(s.timestamp);
            trace.note(0, "xp_checkdigt02 - before PervServiceTask* pTask = new PervServiceTask");
            // The tasks vector owns each task and the pool gets only a raw pointer. tasks is
            // declared outside this block, so it outlives the pool and its join.
            auto t = std::make_unique<PervServiceTask>();
            t->address = address;
            t->text = utf8FromDatabase(s.text);
            t->signature = utf8FromDatabase(s.signature);
            t->hash = utf8FromDatabase(s.hash);
            t->cert = utf8FromDatabase(s.cert);
            t->rid = rid;
            t->codePage = codePage;
            t->cookies = cookies;
            t->caFile = tls.caFile;
            t->parameters = std::move(request);
            t->id = static_cast<int32_t>(s.id);
            t->dataType = dataType;
            t->timeoutMs = static_cast<int32_t>(timeoutMs);
            t->debugMode = debugMode;
            t->encoding = s.encoding;
            t->verifyHost = tls.verifyHost;
            t->checkRevoked = tls.checkRevoked;
            t->verifyPeer = tls.verifyPeer;
            t->enhanced = s.enhanced;
            t->language = language;
            trace.note(0, "xp_checkdigt02 - after PervServiceTask* pTask = new PervServiceTask");
            tasks.push_back(std::move(t));
            trace.note(0, "xp_checkdigt02 - after tasks.push_back(pTask)");
            pool.submit(tasks.back().get());
            trace.note(0, "xp_checkdigt02 - after PervServicePool.submit(pTask);");
            trace.note(static_cast<int>(s.id),
                       "WHILE iteration - start time: " + iterationStart + "  end time: " + CrossTime::GetCurTime());
        }
        // A cancel while the workers run leaves no statement of theirs to run.
        pool.stop = true;
        // A true result means the work was stopped; the throw skips the writing loop below, so
        // nothing of any task is run.
        if (pool.WaitForAllThreads())
            throw WorkStopped();
    }
    trace.note(0, "xp_checkdigt02 - end time: " + CrossTime::GetCurTime());

    // Statements run on the calling thread in the order the rows were read, one task after
    // another, since workers make no server calls.
    for (const auto& t : tasks) {
        // A signature is never left as if it had not been checked.
        if (!t->finished)
            t->statements.push_back(t->unfinishedStatement());
        runStatements(databaseStatements(*t), failures);
    }
    // The tasks are freed before raiseFailures, which ends the call as a server error when there
    // are failures.
    tasks.clear();
    raiseFailures(failures);
    return 0;
}
