#include "result_writer.h"

#include <stdexcept>

#include "frame/pg_frame.h"
#include "frame/spi_read.h"

extern "C" {
#include "catalog/pg_type.h"
}

extern "C" {
#include "utils/lsyscache.h"
#include "utils/memutils.h"
}

struct ResultWriter::Plan {
    SPIPlanPtr plan = nullptr;
    std::vector<Oid> inputFunctions;
    std::vector<Oid> ioParams;
};

namespace {

// The name an unquoted identifier stands for.
std::string folded(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

ResultWriter::ResultWriter()
{
    int rc = 0;
    pgCall([&] {
        rc = SPI_execute("select attname::text, atttypid::int4 from pg_attribute "
                         "where attrelid = 'dbo.sys_regexp_result'::regclass and attnum > 0 and not attisdropped",
                         true, 0);
    });
    if (rc > 0 && SPI_tuptable != nullptr)
        for (uint64 row = 0; row < SPI_processed; ++row)
            types_[textAt(SPI_tuptable, row, 1).value_or(std::string())] =
                static_cast<unsigned>(DatumGetInt32(binaryAt(SPI_tuptable, row, 2).value_or(0)));
    MemoryContext context = nullptr;
    pgCall([&] { context = AllocSetContextCreate(CurrentMemoryContext, "parse result row", ALLOCSET_DEFAULT_SIZES); });
    rowContext_ = context;
}

ResultWriter::~ResultWriter() = default;

ResultWriter::Plan& ResultWriter::planFor(const std::vector<std::string>& columns)
{
    std::string key;
    for (const std::string& c : columns)
        key += c + ",";
    auto found = plans_.find(key);
    if (found != plans_.end())
        return *found->second;

    auto plan = std::make_unique<Plan>();
    std::vector<Oid> types;
    std::string names;
    std::string params;
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto type = types_.find(folded(columns[i]));
        // The server reports a column it does not have.
        types.push_back(type == types_.end() ? UNKNOWNOID : type->second);
        names += (i ? "," : "") + columns[i];
        params += (i ? ",$" : "$") + std::to_string(i + 1);
    }
    const std::string sql = "insert into dbo.SYS_REGEXP_RESULT(" + names + ") values(" + params + ")";
    plan->inputFunctions.resize(types.size());
    plan->ioParams.resize(types.size());
    pgCall([&] {
        for (size_t i = 0; i < types.size(); ++i)
            getTypeInputInfo(types[i], &plan->inputFunctions[i], &plan->ioParams[i]);
        plan->plan = SPI_prepare(sql.c_str(), static_cast<int>(types.size()), types.data());
    });
    if (plan->plan == nullptr)
        throw std::runtime_error("cannot prepare the result row statement");
    return *plans_.emplace(key, std::move(plan)).first->second;
}

void ResultWriter::insert(const std::vector<std::string>& columns, const std::vector<std::optional<std::string>>& values)
{
    Plan& plan = planFor(columns);
    const size_t n = columns.size();
    std::vector<Datum> datums(n, 0);
    std::vector<char> nulls(n, ' ');
    MemoryContext rowContext = static_cast<MemoryContext>(rowContext_);
    pgCall([&] {
        MemoryContextReset(rowContext);
        MemoryContext previous = MemoryContextSwitchTo(rowContext);
        for (size_t i = 0; i < n; ++i) {
            if (!values[i]) {
                nulls[i] = 'n';
                continue;
            }
            datums[i] = OidInputFunctionCall(plan.inputFunctions[i], const_cast<char*>(values[i]->c_str()),
                                             plan.ioParams[i], -1);
        }
        MemoryContextSwitchTo(previous);
        SPI_execute_plan(plan.plan, datums.data(), nulls.data(), false, 0);
    });
}
