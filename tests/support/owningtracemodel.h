#ifndef SUPPORT_OWNINGTRACEMODEL_H
#define SUPPORT_OWNINGTRACEMODEL_H

// The program's trace model lives as long as the program and never deletes
// its traces; the tests release theirs, so that leak checks see only real
// leaks.

#include "tracemodel.h"

// Removes (and so deletes) every trace of the model, now.
inline void freeTraces(TraceModel &model)
{
    while (model.rowCount() > 0) {
        model.removeTrace(0);
    }
}

// A trace model that releases its traces when it goes. Declare it before the
// plots and widgets that show it, so that they are gone first.
class OwningTraceModel : public TraceModel
{
public:
    ~OwningTraceModel() override { freeTraces(*this); }
};

#endif // SUPPORT_OWNINGTRACEMODEL_H
