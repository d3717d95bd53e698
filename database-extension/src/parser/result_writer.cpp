/*
 * Writes rows of dbo.SYS_REGEXP_RESULT through SPI. The constructor reads the table's column types
 * and whether its triggers or rules require one row per statement, and creates a memory context
 * for converted values. insert queues rows that share a column list and flushes when the batch is
 * full, when the column list changes, or when the plan takes one row at a time. planFor prepares
 * one insert statement per column list and keeps it. flush converts each queued text with its
 * column's input function inside that context, binds one array per column or the values of a
 * single row, and runs the kept plan.
 */
#include "result_writer.h"

#include <algorithm>
#include <stdexcept>

#include "frame/pg_frame.h"
#include "frame/spi_read.h"

extern "C" {
#include "catalog/pg_type.h"
}

extern "C" {
#include "utils/array.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
}

// A prepared insert for one column list; types, inputFunctions and ioParams run parallel to the
// columns and are indexed by column position.
struct ResultWriter::Plan {
    SPIPlanPtr plan = nullptr;
    bool arrays = false; // one array per column, or a single row's values
    std::vector<Oid> types;
    std::vector<Oid> inputFunctions;
    std::vector<Oid> ioParams;
};

namespace {

// The name an unquoted identifier stands for.
std::string folded(const std::string& name)
{
    // Only ASCII A-Z are lowered; every other byte passes through unchanged.
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

ResultWriter::ResultWriter()
{
    // rc receives SPI_execute's result. Rows are read only when it is positive and a tuple table
    // exists; otherwise types_ stays empty, and every column later counts as unknown, which makes
    // each plan single-row.
    int rc = 0;
    pgCall([&] {
        rc = SPI_execute("select attname::text, atttypid::int4 from pg_attribute "
                         "where attrelid = 'dbo.sys_regexp_result'::regclass and attnum > 0 and not attisdropped",
                         true, 0);
    });
    // Column 1 is the name and column 2 the type oid; a null name becomes an empty key and a null
    // type becomes 0.
    if (rc > 0 && SPI_tuptable != nullptr)
        for (uint64 row = 0; row < SPI_processed; ++row)
            types_[textAt(SPI_tuptable, row, 1).value_or(std::string())] =
                static_cast<unsigned>(DatumGetInt32(binaryAt(SPI_tuptable, row, 2).value_or(0)));
    // Row triggers after the insert, statement triggers and transition tables
    // see each statement's rows, and so do rules: with any of them the rows
    // go one to a statement, as the table's owner expects them.
    pgCall([&] {
        // Triggers on the table and on any partition in its tree count, and internal triggers are
        // ignored; the row count is limited to 1 because only the single exists() row is read.
        rc = SPI_execute("select exists (select 1 from pg_trigger t where t.tgrelid in "
                         "(select 'dbo.sys_regexp_result'::regclass union "
                         "select relid from pg_partition_tree('dbo.sys_regexp_result')) "
                         "and not t.tgisinternal and (t.tgtype & 4) <> 0 "
                         "and ((t.tgtype & 1) = 0 or (t.tgtype & 66) = 0 or t.tgnewtable is not null)) "
                         "or exists (select 1 from pg_rewrite r where r.ev_class = 'dbo.sys_regexp_result'::regclass "
                         "and r.ev_type = '3')",
                         true, 1);
    });
    // A failed query or a missing result leaves perRow_ false, so batching into arrays is the
    // default.
    perRow_ = rc > 0 && SPI_tuptable != nullptr && SPI_processed == 1 &&
              DatumGetBool(binaryAt(SPI_tuptable, 0, 1).value_or(BoolGetDatum(false)));
    // The context is a child of the one current at construction. flush resets it before each
    // statement; the defaulted destructor does not delete it, so it is freed with its parent.
    MemoryContext context = nullptr;
    pgCall([&] { context = AllocSetContextCreate(CurrentMemoryContext, "parse result row", ALLOCSET_DEFAULT_SIZES); });
    rowContext_ = context;
}

ResultWriter::~ResultWriter() = default;

namespace {

// Rows of one statement.
constexpr size_t kBatchRows = 1000;

} // namespace

// The key joins names with trailing commas, e.g. {"a","b"} -> "a,b,". Names are compared as
// written, so "A" and "a" get separate plans.
ResultWriter::Plan& ResultWriter::planFor(const std::vector<std::string>& columns)
{
    std::string key;
    for (const std::string& c : columns)
        key += c + ",";
    auto found = plans_.find(key);
    if (found != plans_.end())
        return *found->second;

    auto plan = std::make_unique<Plan>();
    std::string names;
    plan->arrays = !perRow_;
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto type = types_.find(folded(columns[i]));
        // The server reports a column it does not have.
        plan->types.push_back(type == types_.end() ? UNKNOWNOID : type->second);
        // A single unknown column switches the whole plan to a one-row VALUES statement, with that
        // parameter typed UNKNOWNOID.
        plan->arrays = plan->arrays && type != types_.end();
        // Names go into the SQL unquoted, so the server folds them the same way folded() does for
        // the type lookup.
        names += (i ? "," : "") + columns[i];
    }
    // The arrays unnested side by side in the select list: one row per
    // index, without the tuple store a function in FROM fills first.
    std::string params;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string param = "$" + std::to_string(i + 1);
        // For two columns this gives "select unnest($1),unnest($2)" with arrays, and
        // "values($1,$2)" without them.
        params += (i ? "," : "") + (plan->arrays ? "unnest(" + param + ")" : param);
    }
    const std::string sql = "insert into dbo.SYS_REGEXP_RESULT(" + names + ") " +
                            (plan->arrays ? "select " + params : "values(" + params + ")");
    // Sized before pgCall so that the lambda can fill them by index.
    plan->inputFunctions.resize(columns.size());
    plan->ioParams.resize(columns.size());
    pgCall([&] {
        std::vector<Oid> paramTypes = plan->types;
        for (size_t i = 0; i < columns.size(); ++i) {
            // The input function belongs to the element type; with arrays only the parameter is
            // typed as the array type, and flush still converts values one element at a time.
            getTypeInputInfo(plan->types[i], &plan->inputFunctions[i], &plan->ioParams[i]);
            if (plan->arrays)
                paramTypes[i] = get_array_type(plan->types[i]);
        }
        plan->plan = SPI_prepare(sql.c_str(), static_cast<int>(paramTypes.size()), paramTypes.data());
    });
    // Nothing has been cached yet, so a later call with the same columns tries to prepare again.
    if (plan->plan == nullptr)
        throw std::runtime_error("cannot prepare the result row statement");
    return *plans_.emplace(key, std::move(plan)).first->second;
}

void ResultWriter::insert(const std::vector<std::string>& columns, std::vector<std::optional<std::string>> values)
{
    // A row with a different column list ends the current batch first, so one statement never
    // mixes lists.
    if (!queued_.empty() && columns != queuedColumns_)
        flush();
    if (queued_.empty()) {
        queuedColumns_ = columns;
        // queuedPlan_ points into plans_. The unique_ptr keeps the Plan's address fixed even when
        // the map rehashes.
        queuedPlan_ = &planFor(columns);
    }
    // flush reads values[i] for each column i, so each row needs at least one value per column.
    queued_.push_back(std::move(values));
    // A per-row plan flushes after every row, so its batch holds exactly one row; an array plan
    // flushes at kBatchRows rows.
    if (queued_.size() >= kBatchRows || !queuedPlan_->arrays)
        flush();
}

void ResultWriter::flush()
{
    if (queued_.empty())
        return;
    const Plan& plan = *queuedPlan_;
    const size_t n = queuedColumns_.size();
    const size_t rows = queued_.size();
    // Column-major layout: column i's rows occupy [i*rows, (i+1)*rows), which is the contiguous
    // run construct_md_array takes. With 3 rows, column 1 starts at index 3.
    std::vector<Datum> values(n * rows, 0);
    std::vector<bool> nulls(n * rows, false);
    std::vector<Datum> params(n, 0);
    // In SPI's null flags, ' ' marks a present value and 'n' marks a null.
    std::vector<char> paramNulls(n, ' ');
    MemoryContext rowContext = static_cast<MemoryContext>(rowContext_);
    pgCall([&] {
        // Frees the datums and arrays of the previous flush before new ones are built.
        MemoryContextReset(rowContext);
        // Datums made by the input functions and the arrays are allocated in rowContext while it
        // is current.
        MemoryContext previous = MemoryContextSwitchTo(rowContext);
        for (size_t i = 0; i < n; ++i)
            for (size_t r = 0; r < rows; ++r) {
                const std::optional<std::string>& value = queued_[r][i];
                nulls[i * rows + r] = !value;
                if (!value)
                    continue;
                // A value as the row before has it (the RID, a link) is
                // taken once: the array copies each element.
                const std::optional<std::string>* before = r > 0 ? &queued_[r - 1][i] : nullptr;
                // For rows "7","7","8" in a column, the input function runs twice and row 1 reuses
                // row 0's datum.
                values[i * rows + r] = before != nullptr && *before == value
                                           ? values[i * rows + r - 1]
                                           : OidInputFunctionCall(plan.inputFunctions[i],
                                                                  const_cast<char*>(value->c_str()),
                                                                  plan.ioParams[i], -1);
            }
        for (size_t i = 0; i < n; ++i) {
            // Without arrays, rows is 1, so values[i] is column i's only value.
            if (!plan.arrays) {
                params[i] = values[i];
                paramNulls[i] = nulls[i] ? 'n' : ' ';
                continue;
            }
            int16 length = 0;
            bool byValue = false;
            char align = 0;
            // construct_md_array needs the element's length, by-value flag and alignment to copy
            // the datums.
            get_typlenbyvalalign(plan.types[i], &length, &byValue, &align);
            bool* elementNulls = static_cast<bool*>(palloc(rows * sizeof(bool)));
            for (size_t r = 0; r < rows; ++r)
                elementNulls[r] = nulls[i * rows + r];
            // A one-dimensional array of rows elements, with a lower bound of 1.
            int dims[1] = {static_cast<int>(rows)};
            int lower[1] = {1};
            params[i] = PointerGetDatum(construct_md_array(values.data() + i * rows, elementNulls, 1, dims, lower,
                                                           plan.types[i], length, byValue, align));
        }
        // Restored before execution, so the statement's allocations do not land in the context
        // that the next flush resets.
        MemoryContextSwitchTo(previous);
        SPI_execute_plan(plan.plan, params.data(), paramNulls.data(), false, 0);
    });
    // Reached only when pgCall returns; if it throws, the rows stay queued and queuedPlan_ still
    // points at their plan.
    queued_.clear();
}
