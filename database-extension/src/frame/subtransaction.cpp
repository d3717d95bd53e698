#include "frame/subtransaction.h"

#include "frame/pg_frame.h"

extern "C" {
#include "access/xact.h"
#include "utils/resowner.h"
}

namespace {

// Ends the current subtransaction and returns to the caller's memory
// context and resource owner.
void endSubTransaction(bool commit, MemoryContext context, ResourceOwner owner)
{
    pgCall([&] {
        if (commit)
            ReleaseCurrentSubTransaction();
        else
            RollbackAndReleaseCurrentSubTransaction();
    });
    MemoryContextSwitchTo(context);
    CurrentResourceOwner = owner;
}

} // namespace

bool runInSubTransaction(const std::function<void()>& body, std::string* message)
{
    const MemoryContext context = CurrentMemoryContext;
    const ResourceOwner owner = CurrentResourceOwner;
    pgCall([] { BeginInternalSubTransaction(nullptr); });
    // Error copies made inside must outlive the subtransaction's memory.
    MemoryContextSwitchTo(context);
    try {
        body();
    } catch (const PgError& e) {
        endSubTransaction(false, context, owner);
        if (e.endsTheCall())
            throw;
        if (message != nullptr)
            *message = e.what();
        return false;
    } catch (...) {
        endSubTransaction(false, context, owner);
        throw;
    }
    endSubTransaction(true, context, owner);
    return true;
}
